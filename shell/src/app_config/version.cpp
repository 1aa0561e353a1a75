#include "app_config/version.h"

#ifndef ZAZOZUZI_APP_VERSION
#define ZAZOZUZI_APP_VERSION "0.4.0"
#endif

namespace config {

const char* app_version() { return ZAZOZUZI_APP_VERSION; }

}  // namespace config
