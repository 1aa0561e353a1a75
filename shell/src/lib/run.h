#pragma once

namespace lib {

// The whole native side. Returns only when another instance holds the single-instance lock:
// the exit status, 0 when that instance was woken, 1 when it could not be.
int run();

}  // namespace lib
