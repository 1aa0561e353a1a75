#include "tray/icon.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <system_error>

namespace tray {
namespace {

std::string hex_colour(Rgb c) {
  auto byte = [](double channel) { return static_cast<int>(std::lround(channel * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The drawing without the colour scheme by which hosts paint it in their own text colour:
// its shapes filled with the scheme's colour itself.
void drop_colour_scheme(std::string& svg, const std::string& colour) {
  const std::string end_tag = "</style>";
  const auto start = svg.find("<style id=\"current-color-scheme\"");
  const auto end = start == std::string::npos ? start : svg.find(end_tag, start);
  if (end != std::string::npos) svg.erase(start, end + end_tag.size() - start);
  replace_all(svg, " class=\"ColorScheme-Text\"", "");
  replace_all(svg, "currentColor", colour);
}

}  // namespace

std::string tray_icon_name(PanelLook look, unsigned generation) {
  std::string name = "zazozuzi-tray-" + std::to_string(generation);
  name += look.tone == PanelTone::Light ? "-light-panel" : "-dark-panel";
  return look.theme_colours ? name + "-symbolic" : name;
}

std::string tray_icon_svg(PanelLook look) {
  std::string svg(reinterpret_cast<const char*>(kTrayIconSvg), kTrayIconSvg_size);
  const std::string drawn = hex_colour(kIconForLightPanel);
  const std::string wanted = hex_colour(look.tone == PanelTone::Light ? kIconForLightPanel : kIconForDarkPanel);
  replace_all(svg, drawn, wanted);
  if (!look.theme_colours) drop_colour_scheme(svg, wanted);
  return svg;
}

std::filesystem::path tray_icon_folder(const std::filesystem::path& theme) {
  // The fallback theme's layout, which every icon host searches under a theme path.
  return theme / "hicolor" / "scalable" / "status";
}

host::Expected<std::string> write_tray_icon(const std::filesystem::path& theme, PanelLook look, unsigned generation) {
  const std::filesystem::path icons = tray_icon_folder(theme);
  std::error_code ec;
  std::filesystem::create_directories(icons, ec);
  if (ec) return host::Expected<std::string>::fail("cannot create the tray icon folder: " + ec.message());
  const std::string name = tray_icon_name(look, generation);
  const std::string path = (icons / (name + ".svg")).string();
  const std::string svg = tray_icon_svg(look);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), svg.data(), static_cast<gssize>(svg.size()), &error)) {
    std::string text = "cannot write the tray icon: " + std::string(error->message);
    g_error_free(error);
    return host::Expected<std::string>::fail(text);
  }
  return host::Expected<std::string>::ok(name);
}

void remove_tray_icons_but(const std::filesystem::path& theme, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tray_icon_folder(theme), ec)) {
    if (entry.path().filename() != name + ".svg") std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace tray
