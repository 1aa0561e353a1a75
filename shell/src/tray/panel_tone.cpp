#include "tray/panel_tone.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tray {
namespace {

double linear_channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double relative_luminance(Rgb c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

// Xfconf boxes array elements in variants of their own; this reads through the boxes.
GVariant* unboxed(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

std::optional<long long> as_integer(GVariant* value) {
  const GVariantType* type = g_variant_get_type(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) return static_cast<long long>(g_variant_get_uint64(value));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT16)) return g_variant_get_int16(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT16)) return g_variant_get_uint16(value);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  return std::nullopt;
}

// One setting of the channel, the caller's to release; nullptr when it is not set.
GVariant* setting(GVariant* properties, const std::string& key) {
  return unboxed(g_variant_lookup_value(properties, key.c_str(), nullptr));
}

std::optional<long long> integer_setting(GVariant* properties, const std::string& key) {
  GVariant* value = setting(properties, key);
  if (!value) return std::nullopt;
  auto number = as_integer(value);
  g_variant_unref(value);
  return number;
}

bool boolean_setting(GVariant* properties, const std::string& key) {
  GVariant* value = setting(properties, key);
  if (!value) return false;
  const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return on;
}

std::string string_setting(GVariant* properties, const std::string& key) {
  GVariant* value = setting(properties, key);
  if (!value) return {};
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  return text;
}

// The elements of an array setting that are of the kind `read` accepts.
template <class T, class Read>
std::vector<T> array_setting(GVariant* properties, const std::string& key, Read read) {
  std::vector<T> items;
  GVariant* value = setting(properties, key);
  if (!value) return items;
  if (g_variant_is_container(value) && !g_variant_is_of_type(value, G_VARIANT_TYPE_DICTIONARY)) {
    const gsize count = g_variant_n_children(value);
    for (gsize i = 0; i < count; ++i) {
      GVariant* item = unboxed(g_variant_get_child_value(value, i));
      if (auto read_item = read(item)) items.push_back(*read_item);
      g_variant_unref(item);
    }
  }
  g_variant_unref(value);
  return items;
}

std::vector<long long> integer_array(GVariant* properties, const std::string& key) {
  return array_setting<long long>(properties, key, as_integer);
}

std::vector<double> double_array(GVariant* properties, const std::string& key) {
  return array_setting<double>(properties, key, [](GVariant* item) -> std::optional<double> {
    if (!g_variant_is_of_type(item, G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
    return g_variant_get_double(item);
  });
}

std::string panel_key(long long panel) { return "/panels/panel-" + std::to_string(panel); }

// Whether one of the panel's plugins shows status-notifier items.
bool holds_tray(GVariant* properties, long long panel) {
  for (long long plugin : integer_array(properties, panel_key(panel) + "/plugin-ids")) {
    const std::string kind = string_setting(properties, "/plugins/plugin-" + std::to_string(plugin));
    if (kind == "systray" || kind == "statusnotifier") return true;
  }
  return false;
}

}  // namespace

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

PanelTone tone_for_background(Rgb background) {
  return contrast_ratio(background, kIconForLightPanel) >= contrast_ratio(background, kIconForDarkPanel)
             ? PanelTone::Light
             : PanelTone::Dark;
}

PanelTone tone_for_text(Rgb text) {
  return contrast_ratio(text, kIconForLightPanel) <= contrast_ratio(text, kIconForDarkPanel) ? PanelTone::Light
                                                                                           : PanelTone::Dark;
}

std::optional<PanelLook> xfce_panel_look(GVariant* properties) {
  if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  const std::vector<long long> panels = integer_array(properties, "/panels");
  auto tray_panel = std::find_if(panels.begin(), panels.end(),
                                 [properties](long long panel) { return holds_tray(properties, panel); });
  if (tray_panel == panels.end()) tray_panel = panels.begin();
  if (tray_panel != panels.end()) {
    const std::string key = panel_key(*tray_panel);
    constexpr long long kSolidColour = 1;
    const std::vector<double> rgba = double_array(properties, key + "/background-rgba");
    if (integer_setting(properties, key + "/background-style") == kSolidColour && rgba.size() >= 3)
      return PanelLook{tone_for_background({rgba[0], rgba[1], rgba[2]}), false};
  }
  if (boolean_setting(properties, "/panels/dark-mode")) return PanelLook{PanelTone::Dark, true};
  return std::nullopt;
}

}  // namespace tray
