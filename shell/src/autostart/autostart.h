#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app_config/config.h"
#include "host/expected.h"

namespace autostart {

using Json = nlohmann::ordered_json;

// Whether the application starts at login. The entry file is the whole state.
struct AutostartStatus {
  bool enabled = false;
  bool supported = true;
  std::string mode = "xdg_autostart";
  std::optional<std::string> detail;
};

Json to_json(const AutostartStatus& status);

// What the login item depends on: the user's folders as the environment gives them
// (nullopt when unset), the application's identity and icon, and the running program.
struct LoginItemContext {
  std::optional<std::string> home;
  std::optional<std::string> config_home;
  std::optional<std::string> data_home;
  std::string identifier;
  std::string app_name;
  std::string_view icon_png;
  // The program file's absolute path as the system gives it, or why it cannot be found.
  host::Expected<std::string> program;
};

LoginItemContext current_context(const config::AppConfig& config);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, with ~/.config when XDG_CONFIG_HOME
// is unset or not absolute; the failure text when neither folder can be found.
host::Expected<std::filesystem::path> entry_path(const LoginItemContext& context);

AutostartStatus get_status(const LoginItemContext& context);
// The status after the change, or the failure text.
host::Expected<AutostartStatus> set_enabled(bool enabled, const LoginItemContext& context);
// Opens the autostart folder in the file manager; the failure text when that cannot be started.
host::ErrorText open_system_settings(const LoginItemContext& context);

// The work of `set_autostart_enabled`: on success the tray is refreshed, then the pages
// hear of the change, then the status is answered; a failure touches neither.
host::Expected<AutostartStatus> switch_and_announce(bool enabled, const LoginItemContext& context,
                                                    const std::function<void()>& refresh_tray,
                                                    const std::function<void(const Json&)>& broadcast);

// --- the file formats, pure ---

// The Exec value that starts this program with "--autostart", or why no value can: the
// reason, a sentence for the user. Launchers disagree on every escape the Desktop Entry
// rules define (GLib follows them, dex keeps the backslashes and "%%"), so the only line
// that all of them read back as the same path is the path in double quotes, unescaped.
host::Expected<std::string> exec_line(std::string_view program_path);
// The desktop entry that starts the program at login, with the application's icon by name.
std::string desktop_entry(std::string_view app_name, std::string_view icon_name, std::string_view exec);

// The launchd property list of the same login item, for systems that use one.
std::string launch_agent_plist(std::string_view identifier, std::string_view program_path);
std::string xml_escape(std::string_view text);

}  // namespace autostart
