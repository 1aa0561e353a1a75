#pragma once

namespace config {

// The application's version. Each program built from the library links its own
// definition, so a build can carry another version without rebuilding the library.
const char* app_version();

}  // namespace config
