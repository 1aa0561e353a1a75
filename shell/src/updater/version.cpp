#include "updater/version.h"

#include <algorithm>

namespace updater {
namespace {

constexpr std::size_t kMaxParts = 4;
// Nine digits always fit the part's type, so no part can overflow.
constexpr std::size_t kMaxDigits = 9;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version version{{}, std::string(text)};
  std::string_view rest = text;
  for (;;) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (!all_digits(part) || part.size() > kMaxDigits || version.parts.size() == kMaxParts) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    version.parts.push_back(value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.parts.size(), b.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.parts.size() ? a.parts[i] : 0;
    const std::uint64_t y = i < b.parts.size() ? b.parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace updater
