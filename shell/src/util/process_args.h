#pragma once
#include <string>
#include <vector>

namespace util {

// The process's own arguments, program name first, as the kernel holds them.
std::vector<std::string> process_arguments();

}  // namespace util
