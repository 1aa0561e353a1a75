#include "host/heap_tunables.h"

namespace host {
namespace {

constexpr std::string_view kTrimThreshold = "glibc.malloc.trim_threshold";
// 4 GiB: more than a web process ever has free at the top of its heap.
constexpr std::string_view kNeverTrimmed = "4294967296";

bool names_trim_threshold(std::string_view tunables) {
  while (!tunables.empty()) {
    const auto end = tunables.find(':');
    const std::string_view entry = tunables.substr(0, end);
    if (entry.substr(0, entry.find('=')) == kTrimThreshold) return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string tunables_keeping_freed_heap(std::string_view own) {
  if (names_trim_threshold(own)) return std::string(own);
  std::string tunables(own);
  if (!tunables.empty()) tunables += ':';
  tunables += kTrimThreshold;
  tunables += '=';
  tunables += kNeverTrimmed;
  return tunables;
}

}  // namespace host
