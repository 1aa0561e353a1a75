#pragma once
#include <string>
#include <string_view>

namespace host {

// The glibc tunables (a GLIBC_TUNABLES value) under which a process keeps the heap memory it
// frees mapped: `own` with a malloc trim threshold above anything a web process frees at once,
// or `own` as it is when it names a trim threshold of its own.
std::string tunables_keeping_freed_heap(std::string_view own);

}  // namespace host
