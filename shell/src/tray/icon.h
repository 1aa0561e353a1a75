#pragma once
#include <cstddef>

namespace tray {

// The tray icon PNG (44 x 44, RGBA), built into the program from shell/icons/tray-icon.png.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPng_size;

}  // namespace tray
