#include "lib/version.h"

#ifndef ZAZOZUZI_APP_VERSION
#define ZAZOZUZI_APP_VERSION "0.4.0"
#endif

namespace lib {

const char* app_version() { return ZAZOZUZI_APP_VERSION; }

}  // namespace lib
