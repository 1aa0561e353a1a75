#include "updater/settings.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace updater {
namespace {

#ifdef ZAZOZUZI_TEST_BUILD
const char* test_setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

void apply_test_overrides(UpdaterSettings& settings) {
  settings.allow_loopback_http = true;
  if (const char* endpoints = test_setting("ZAZOZUZI_TEST_UPDATE_ENDPOINTS")) {
    settings.endpoints.clear();
    std::istringstream words(endpoints);
    for (std::string endpoint; words >> endpoint;) settings.endpoints.push_back(endpoint);
  }
  if (const char* pubkey = test_setting("ZAZOZUZI_TEST_UPDATE_PUBKEY")) settings.pubkey = pubkey;
  if (const char* stall = test_setting("ZAZOZUZI_TEST_UPDATE_STALL_SECONDS"))
    settings.stall_seconds = std::max(1L, std::strtol(stall, nullptr, 10));
}
#else
void apply_test_overrides(UpdaterSettings&) {}
#endif

}  // namespace

UpdaterSettings settings_from(const config::AppConfig& config) {
  UpdaterSettings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.package_name = config.package_name;
  settings.current_version = config.version;
  apply_test_overrides(settings);
  return settings;
}

}  // namespace updater
