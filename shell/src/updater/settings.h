#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app_config/config.h"

namespace updater {

// The product page where a release can be downloaded by hand.
inline constexpr const char* kFallbackUrl = "https://zazozuzi.com/";

// Everything the self-update facility is built from.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string package_name;
  std::string current_version;
  bool allow_loopback_http = false;
  long connect_timeout_seconds = 15;
  long stall_bytes_per_second = 1024;
  long stall_seconds = 30;
  std::uint64_t max_manifest_bytes = 1024 * 1024;
  std::uint64_t max_package_bytes = 256ull * 1024 * 1024;
  std::uint64_t max_program_bytes = 512ull * 1024 * 1024;
};

// From the built-in configuration. Test builds also take the endpoints (blank-separated),
// the public key and the stall time from ZAZOZUZI_TEST_UPDATE_ENDPOINTS,
// ZAZOZUZI_TEST_UPDATE_PUBKEY and ZAZOZUZI_TEST_UPDATE_STALL_SECONDS, and allow plain
// http to the loopback interface; release builds read no environment at all.
UpdaterSettings settings_from(const config::AppConfig& config);

}  // namespace updater
