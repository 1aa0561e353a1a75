#pragma once
#include <sys/stat.h>

namespace util {

// Whatever umask the program starts with, its owner keeps every permission on what the program
// makes: a lock file, folders or WebKit's storage that their owner could not open again would
// lose settings and let a second instance start. What the umask takes from others stays taken.
inline void keep_owner_permissions() { ::umask(::umask(0) & 077); }

}  // namespace util
