#include "platform/touchpad_settings.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>

namespace platform {
namespace {

constexpr const char* kTapToClick = "tap-to-click";
constexpr const char* kClickMethod = "click-method";

bool has_key_of_type(GSettingsSchema* schema, const char* name, const GVariantType* type) {
  if (!g_settings_schema_has_key(schema, name)) return false;
  g_autoptr(GSettingsSchemaKey) key = g_settings_schema_get_key(schema, name);
  return g_variant_type_equal(g_settings_schema_key_get_value_type(key), type);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

bool session_is_gnome(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    const size_t end = current_desktop.find(':');
    if (current_desktop.substr(0, end) == "GNOME") return true;
    if (end == std::string_view::npos) break;
    current_desktop.remove_prefix(end + 1);
  }
  return false;
}

std::optional<ClickMethod> click_method_named(std::string_view name) {
  if (name == "areas") return ClickMethod::ButtonAreas;
  if (name == "fingers") return ClickMethod::Clickfinger;
  if (name == "none") return ClickMethod::LeftOnly;
  return std::nullopt;
}

std::unique_ptr<DesktopTouchpadSettings> DesktopTouchpadSettings::follow() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktop || !session_is_gnome(desktop)) return nullptr;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeTouchpadSchema, TRUE);
  if (!schema) return nullptr;
  if (!has_key_of_type(schema, kTapToClick, G_VARIANT_TYPE_BOOLEAN)) {
    std::fprintf(stderr, "zazozuzi: the schema %s has no boolean %s; taps are counted\n", kGnomeTouchpadSchema,
                 kTapToClick);
    g_settings_schema_unref(schema);
    return nullptr;
  }
  try {
    return std::unique_ptr<DesktopTouchpadSettings>(new DesktopTouchpadSettings(schema));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

DesktopTouchpadSettings::DesktopTouchpadSettings(GSettingsSchema* schema)
    : schema_(schema), context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] { run(started); });
  ready.wait();
}

DesktopTouchpadSettings::~DesktopTouchpadSettings() {
  // Quit from inside the loop, so that a loop not yet running cannot miss it.
  g_autoptr(GSource) quit = g_idle_source_new();
  g_source_set_callback(quit, quit_loop, loop_.get(), nullptr);
  g_source_attach(quit, context_.get());
  thread_.join();
}

TouchpadPreferences DesktopTouchpadSettings::current() const {
  TouchpadPreferences preferences;
  preferences.tapping = tapping_.load(std::memory_order_relaxed);
  if (const int method = click_method_.load(std::memory_order_relaxed); method >= 0)
    preferences.click_method = static_cast<ClickMethod>(method);
  return preferences;
}

void DesktopTouchpadSettings::run(std::promise<void>& started) {
  pthread_setname_np(pthread_self(), "touchpad-prefs");
  // The settings tell their changes in the context that was the thread's own when they were
  // made: this thread's loop.
  g_main_context_push_thread_default(context_.get());
  {
    g_autoptr(GSettings) settings = g_settings_new_full(schema_.get(), nullptr, nullptr);
    read(settings);
    gulong handler = g_signal_connect(settings, "changed", G_CALLBACK(changed), this);
    started.set_value();
    g_main_loop_run(loop_.get());
    g_clear_signal_handler(&handler, settings);
  }
  g_main_context_pop_thread_default(context_.get());
}

void DesktopTouchpadSettings::read(GSettings* settings) {
  tapping_.store(g_settings_get_boolean(settings, kTapToClick), std::memory_order_relaxed);
  int method = -1;
  if (has_key_of_type(schema_.get(), kClickMethod, G_VARIANT_TYPE_STRING)) {
    g_autofree gchar* name = g_settings_get_string(settings, kClickMethod);
    if (const auto chosen = click_method_named(name)) method = static_cast<int>(*chosen);
  }
  click_method_.store(method, std::memory_order_relaxed);
}

void DesktopTouchpadSettings::changed(GSettings* settings, const char*, gpointer self) {
  static_cast<DesktopTouchpadSettings*>(self)->read(settings);
}

}  // namespace platform
