#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// A release version: one to four whole numbers joined by dots, optionally after a "v".
struct Version {
  std::vector<std::uint64_t> parts;
  std::string text;  // as written, without the "v"
};

std::optional<Version> parse_version(std::string_view text);

// Numeric, part by part; missing parts count as 0, so 1.2 equals 1.2.0.
int compare_versions(const Version& a, const Version& b);

}  // namespace updater
