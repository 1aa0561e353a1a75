#include "autostart/autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/process_environment.h"

namespace autostart {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string system_text(int error) { return std::generic_category().message(error); }

host::ErrorText write_whole_file(const fs::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_text(errno);
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return system_text(error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) return system_text(errno);
  return std::nullopt;
}

host::Expected<std::string> own_program_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return host::Expected<std::string>::fail(ec.message());
  return host::Expected<std::string>::ok(path.string());
}

// An XDG base folder: the variable's value when it is an absolute path, else the
// default below HOME; nothing without either.
std::optional<fs::path> xdg_folder(const std::optional<std::string>& value, const LoginItemContext& context,
                                   const char* below_home) {
  if (value && fs::path(*value).is_absolute()) return fs::path(*value);
  if (context.home && !context.home->empty()) return fs::path(*context.home) / below_home;
  return std::nullopt;
}

// Where launchers look up the entry's icon by name: the user's own icon theme folder.
std::optional<fs::path> icon_path(const LoginItemContext& context) {
  auto data_home = xdg_folder(context.data_home, context, ".local/share");
  if (!data_home) return std::nullopt;
  return *data_home / "icons" / "hicolor" / "256x256" / "apps" / (context.identifier + ".png");
}

// The icon only decorates the entry, which starts the program all the same without it;
// so a failure here fails nothing.
void install_icon(const LoginItemContext& context) {
  auto path = icon_path(context);
  if (!path || context.icon_png.empty()) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (!ec) write_whole_file(*path, std::string(context.icon_png));
}

void remove_icon(const LoginItemContext& context) {
  std::error_code ignored;
  if (auto path = icon_path(context)) fs::remove(*path, ignored);
}

host::ErrorText switch_on(const fs::path& path, const LoginItemContext& context) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "无法创建 autostart 目录：" + ec.message();
  if (!context.program) return "无法获取当前应用路径：" + context.program.error();
  auto exec = exec_line(*context.program);
  if (!exec) return exec.error();
  install_icon(context);
  if (auto error = write_whole_file(path, desktop_entry(context.app_name, context.identifier, *exec)))
    return "写入开机自启配置失败：" + *error;
  return std::nullopt;
}

host::ErrorText switch_off(const fs::path& path, const LoginItemContext& context) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // unlink, not remove: a folder at the entry's path is an error, never deleted.
  if (::unlink(path.c_str()) != 0) return "移除开机自启配置失败：" + system_text(errno);
  remove_icon(context);
  return std::nullopt;
}

// The first character of the path that no Exec line carries to every launcher intact.
std::optional<char> unquotable_character(std::string_view path) {
  for (char c : path)
    if (c == '"' || c == '`' || c == '$' || c == '\\' || c == '%') return c;
  return std::nullopt;
}

bool has_control_character(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

Json to_json(const AutostartStatus& status) {
  return Json{{"enabled", status.enabled},
              {"supported", status.supported},
              {"mode", status.mode},
              {"detail", status.detail ? Json(*status.detail) : Json(nullptr)}};
}

LoginItemContext current_context(const config::AppConfig& config) {
  return LoginItemContext{env_value("HOME"),      env_value("XDG_CONFIG_HOME"), env_value("XDG_DATA_HOME"),
                          config.identifier,      config.product_name,          config.icon_png,
                          own_program_path()};
}

host::Expected<fs::path> entry_path(const LoginItemContext& context) {
  auto config_home = xdg_folder(context.config_home, context, ".config");
  if (!config_home) return host::Expected<fs::path>::fail("无法获取用户主目录（HOME）");
  return host::Expected<fs::path>::ok(*config_home / "autostart" / (context.identifier + ".desktop"));
}

AutostartStatus get_status(const LoginItemContext& context) {
  AutostartStatus status;
  if (auto path = entry_path(context)) {
    std::error_code ec;
    status.enabled = fs::is_regular_file(*path, ec);
  }
  // A program that cannot be found is reported when the switch is tried.
  if (context.program) {
    if (auto exec = exec_line(*context.program); !exec) {
      status.supported = false;
      status.detail = exec.error();
    }
  }
  return status;
}

host::Expected<AutostartStatus> set_enabled(bool enabled, const LoginItemContext& context) {
  auto path = entry_path(context);
  if (!path) return host::Expected<AutostartStatus>::fail(path.error());
  host::ErrorText error = enabled ? switch_on(*path, context) : switch_off(*path, context);
  if (error) return host::Expected<AutostartStatus>::fail(*error);
  return host::Expected<AutostartStatus>::ok(get_status(context));
}

host::ErrorText open_system_settings(const LoginItemContext& context) {
  auto path = entry_path(context);
  if (!path) return "无法打开系统登录项设置：" + path.error();
  // The file manager cannot show a folder that is not there yet.
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  std::string folder = path->parent_path().string();
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), folder.data(), nullptr};
  const host::Environment environment = host::user_environment();
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, environment.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string text = "无法打开系统登录项设置：" + std::string(error->message);
    g_error_free(error);
    return text;
  }
  return std::nullopt;
}

host::Expected<AutostartStatus> switch_and_announce(bool enabled, const LoginItemContext& context,
                                                    const std::function<void()>& refresh_tray,
                                                    const std::function<void(const Json&)>& broadcast) {
  auto status = set_enabled(enabled, context);
  if (!status) return status;
  refresh_tray();
  broadcast(to_json(*status));
  return status;
}

host::Expected<std::string> exec_line(std::string_view program_path) {
  using Line = host::Expected<std::string>;
  if (!g_utf8_validate(program_path.data(), static_cast<gssize>(program_path.size()), nullptr))
    return Line::fail("程序路径不是有效的 UTF-8 文本，无法写入开机自启项");
  if (has_control_character(program_path)) return Line::fail("程序路径含有控制字符，无法写入开机自启项");
  if (auto c = unquotable_character(program_path))
    return Line::fail(std::string("程序路径中的“") + *c + "”会被各启动器解析得不一致，无法设置开机自启");
  return Line::ok("\"" + std::string(program_path) + "\" --autostart");
}

std::string desktop_entry(std::string_view app_name, std::string_view icon_name, std::string_view exec) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + std::string(app_name) + "\n";
  entry += "Icon=" + std::string(icon_name) + "\n";
  entry += "Exec=" + std::string(exec) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launch_agent_plist(std::string_view identifier, std::string_view program_path) {
  std::string plist;
  plist += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n";
  plist += "<dict>\n";
  plist += "  <key>Label</key>\n";
  plist += "  <string>" + xml_escape(identifier) + "</string>\n";
  plist += "  <key>ProgramArguments</key>\n";
  plist += "  <array>\n";
  plist += "    <string>" + xml_escape(program_path) + "</string>\n";
  plist += "    <string>--autostart</string>\n";
  plist += "  </array>\n";
  plist += "  <key>RunAtLoad</key>\n";
  plist += "  <true/>\n";
  plist += "  <key>KeepAlive</key>\n";
  plist += "  <false/>\n";
  plist += "  <key>ProcessType</key>\n";
  plist += "  <string>Interactive</string>\n";
  plist += "</dict>\n";
  plist += "</plist>\n";
  return plist;
}

}  // namespace autostart
