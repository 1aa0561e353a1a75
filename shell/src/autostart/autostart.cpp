#include "autostart/autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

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

host::Expected<std::string> program_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return host::Expected<std::string>::fail(ec.message());
  return host::Expected<std::string>::ok(path.string());
}

host::ErrorText switch_on(const fs::path& path, const LoginItemContext& context) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "无法创建 autostart 目录：" + ec.message();
  auto program = program_path();
  if (!program) return "无法获取当前应用路径：" + program.error();
  if (auto error = write_whole_file(path, desktop_entry(context.app_name, utf8_lossy(*program))))
    return "写入开机自启配置失败：" + *error;
  return std::nullopt;
}

host::ErrorText switch_off(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // unlink, not remove: a folder at the entry's path is an error, never deleted.
  if (::unlink(path.c_str()) != 0) return "移除开机自启配置失败：" + system_text(errno);
  return std::nullopt;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Json to_json(const AutostartStatus& status) {
  return Json{{"enabled", status.enabled},
              {"supported", status.supported},
              {"mode", status.mode},
              {"detail", status.detail ? Json(*status.detail) : Json(nullptr)}};
}

LoginItemContext current_context(const config::AppConfig& config) {
  return LoginItemContext{env_value("HOME"), env_value("XDG_CONFIG_HOME"), config.identifier, config.product_name};
}

host::Expected<fs::path> entry_path(const LoginItemContext& context) {
  fs::path config_home;
  if (context.config_home && fs::path(*context.config_home).is_absolute())
    config_home = *context.config_home;
  else if (context.home && !context.home->empty())
    config_home = fs::path(*context.home) / ".config";
  else
    return host::Expected<fs::path>::fail("无法获取用户主目录（HOME）");
  return host::Expected<fs::path>::ok(config_home / "autostart" / (context.identifier + ".desktop"));
}

AutostartStatus get_status(const LoginItemContext& context) {
  AutostartStatus status;
  if (auto path = entry_path(context)) {
    std::error_code ec;
    status.enabled = fs::is_regular_file(*path, ec);
  }
  return status;
}

host::Expected<AutostartStatus> set_enabled(bool enabled, const LoginItemContext& context) {
  auto path = entry_path(context);
  if (!path) return host::Expected<AutostartStatus>::fail(path.error());
  host::ErrorText error = enabled ? switch_on(*path, context) : switch_off(*path);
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
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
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

std::string exec_quote(std::string_view program_path) {
  std::string quoted = "\"";
  for (char c : program_path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The key's value is unescaped before the quoting is read, so every backslash doubles.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string desktop_entry(std::string_view app_name, std::string_view program_path) {
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=" + std::string(app_name) + "\n";
  entry += "Exec=" + exec_quote(program_path) + " --autostart\n";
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

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < n) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    int length = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid start of a sequence becomes one replacement character.
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= n || byte(j) < lo || byte(j) > hi) {
        complete = false;
        break;
      }
      code = (code << 6) | (byte(j) & 0x3F);
    }
    if (complete)
      append_code_point(out, code);
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

}  // namespace autostart
