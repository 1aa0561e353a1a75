#include "app_config/config.h"

#include <cstddef>

#include "app_config/version.h"

#ifndef ZAZOZUZI_UPDATE_ENDPOINT_PRIMARY
#define ZAZOZUZI_UPDATE_ENDPOINT_PRIMARY "https://updates.zazozuzi.invalid/updates/latest.json"
#endif
#ifndef ZAZOZUZI_UPDATE_ENDPOINT_FALLBACK
#define ZAZOZUZI_UPDATE_ENDPOINT_FALLBACK \
  "https://code.zazozuzi.invalid/zazozuzi/kovi-desk/releases/latest/download/latest.json"
#endif
// A key whose secret half was never kept: until a release key is configured at
// build time, no package can verify and updates fail without touching anything.
#ifndef ZAZOZUZI_UPDATE_PUBKEY
#define ZAZOZUZI_UPDATE_PUBKEY                                                           \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkY1NDk0QzM5Q0NDNDcwOApSV1FJUj" \
  "h5Y3c1UlVieVN4Vmt5V1VkRWRhcUg0ZjBSMTdMZWVHNlFzSE1DQm5ZRVhTYVphdjF1RAo="
#endif

namespace config {

extern const unsigned char kAppIconPng[];
extern const std::size_t kAppIconPng_size;

namespace {

WindowDef pet_window() {
  WindowDef w;
  w.label = "pet";
  w.page = "desktop.html";
  w.title = "禾伙";
  w.inner_size = {420, 330};
  w.visible = true;
  w.focus_at_start = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.all_workspaces = true;
  w.skip_taskbar = true;
  w.resizable = false;
  return w;
}

WindowDef settings_window() {
  WindowDef w;
  w.label = "settings";
  w.page = "settings.html";
  w.title = "禾伙 · 桌面控制台";
  w.inner_size = {368, 540};
  w.centered = true;
  w.visible = false;
  w.focus_at_start = true;
  w.always_on_top = true;
  w.resizable = false;
  return w;
}

}  // namespace

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = "ZazoZuzi";
  c.version = app_version();
  c.identifier = "com.zazozuzi.desktop";
  c.package_name = "kovi-desk";
  c.description = "禾伙 ZazoZuzi · 极简 3D 桌面陪伴宠物";
  c.icon_png = std::string_view(reinterpret_cast<const char*>(kAppIconPng), kAppIconPng_size);
  c.windows = {pet_window(), settings_window()};
  c.updater.endpoints = {ZAZOZUZI_UPDATE_ENDPOINT_PRIMARY, ZAZOZUZI_UPDATE_ENDPOINT_FALLBACK};
  c.updater.pubkey = ZAZOZUZI_UPDATE_PUBKEY;
  c.updater.windows_install_mode = "passive";
  c.inject_bridge = true;
  c.content_security_policy = std::nullopt;
  return c;
}

const WindowDef* find_window(const AppConfig& config, const std::string& label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace config
