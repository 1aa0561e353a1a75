#pragma once

namespace lib {

// The whole native side. Returns only when another instance is already running.
void run();

}  // namespace lib
