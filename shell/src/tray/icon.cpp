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

}  // namespace

std::string tray_icon_name(PanelTone tone) {
  return tone == PanelTone::Light ? "zazozuzi-tray-light-panel-symbolic" : "zazozuzi-tray-dark-panel-symbolic";
}

std::string tray_icon_svg(PanelTone tone) {
  std::string svg(reinterpret_cast<const char*>(kTrayIconSvg), kTrayIconSvg_size);
  if (tone == PanelTone::Light) return svg;
  const std::string drawn = hex_colour(kIconForLightPanel);
  const std::string wanted = hex_colour(kIconForDarkPanel);
  for (auto at = svg.find(drawn); at != std::string::npos; at = svg.find(drawn, at + wanted.size()))
    svg.replace(at, drawn.size(), wanted);
  return svg;
}

host::Expected<std::string> write_icon_theme(const std::filesystem::path& folder) {
  // The fallback theme's layout, which every icon host searches under a theme path.
  const std::filesystem::path icons = folder / "hicolor" / "scalable" / "status";
  std::error_code ec;
  std::filesystem::create_directories(icons, ec);
  if (ec) return host::Expected<std::string>::fail("cannot create the tray icon folder: " + ec.message());
  for (PanelTone tone : {PanelTone::Light, PanelTone::Dark}) {
    const std::string path = (icons / (tray_icon_name(tone) + ".svg")).string();
    const std::string svg = tray_icon_svg(tone);
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), svg.data(), static_cast<gssize>(svg.size()), &error)) {
      std::string text = "cannot write the tray icon: " + std::string(error->message);
      g_error_free(error);
      return host::Expected<std::string>::fail(text);
    }
  }
  return host::Expected<std::string>::ok(folder.string());
}

}  // namespace tray
