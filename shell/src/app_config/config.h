#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Size {
  int width;
  int height;
};

// One window the host creates when its loop is ready.
struct WindowDef {
  std::string label;
  std::string page;
  std::string title;
  Size inner_size;
  bool centered = false;
  bool visible = true;
  bool focus_at_start = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool content_protected = false;
  bool accept_first_mouse = false;
  bool file_drop = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
  std::string windows_install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  // The application's icon, a 256 x 256 PNG built into the program.
  std::string_view icon_png;
  std::vector<WindowDef> windows;
  UpdaterConfig updater;
  bool inject_bridge = true;
  std::optional<std::string> content_security_policy;
};

AppConfig build_app_config();

const WindowDef* find_window(const AppConfig& config, const std::string& label);

}  // namespace config
