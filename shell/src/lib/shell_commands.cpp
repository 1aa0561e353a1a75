#include "lib/shell_commands.h"

#include <glib.h>
#include <spawn.h>

#include <array>
#include <optional>
#include <system_error>

#include "host/process_environment.h"

namespace lib {
namespace {

constexpr std::array<std::string_view, 3> kAcceptedPrefixes = {"https://", "http://", "ms-windows-store://"};

// Code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that the UTF-8 sequence text spells in full; nullopt for anything else.
std::optional<char32_t> decode_one(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length != text.size()) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return std::nullopt;
    c = (c << 6) | (byte & 0x3F);
  }
  return c;
}

std::size_t first_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && is_continuation(static_cast<unsigned char>(text[length]))) ++length;
  return length;
}

std::size_t last_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && is_continuation(static_cast<unsigned char>(text[text.size() - length])))
    ++length;
  return length;
}

bool starts_with_space(std::string_view text, std::size_t length) {
  auto c = decode_one(text.substr(0, length));
  return c && is_unicode_space(*c);
}

bool is_accepted_link(std::string_view link) {
  for (auto prefix : kAcceptedPrefixes)
    if (link.starts_with(prefix)) return true;
  return false;
}

void reap_when_done(pid_t pid) {
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

dispatch::Outcome open_external_url_command(dispatch::CommandContext&, const dispatch::Args& args) {
  const std::string url = args.text("url");
  if (auto error = open_external_url(url)) return dispatch::Outcome::rejection(*error);
  return dispatch::Outcome::success();
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = first_length(text);
    if (!starts_with_space(text, length)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t length = last_length(text);
    if (!starts_with_space(text.substr(text.size() - length), length)) break;
    text.remove_suffix(length);
  }
  return text;
}

host::ErrorText open_external_url(const std::string& url) {
  const std::string link(trim_unicode_space(url));
  if (!is_accepted_link(link)) return "仅支持打开 http/https 或 Microsoft Store 链接";
  std::string program = "xdg-open";
  std::array<char*, 3> argv = {program.data(), const_cast<char*>(link.c_str()), nullptr};
  const host::Environment environment = host::user_environment();
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.get()))
    return "打开浏览器失败：" + std::system_category().message(error);
  reap_when_done(pid);
  return std::nullopt;
}

std::vector<dispatch::Command> shell_commands() { return {{"open_external_url", dispatch::Thread::Main, open_external_url_command}}; }

}  // namespace lib
