#pragma once
#include <chrono>
#include <string>

#include "host/expected.h"

namespace updater {

// The one argument that starts a program in its self-check mode.
inline constexpr const char* kSelfCheckArg = "--update-self-check";

bool is_self_check_run(int argc, char** argv);

// The self-check mode: reads the built-in configuration and pages, prints the package
// name and version on one line and ends, without a display, a window or the
// single-instance lock. The exit status is 0 when all of it worked.
int run_self_check();

// Starts candidate in its self-check mode and waits up to limit for it. nullopt when it
// ended with status 0 and named this package and the expected version.
host::ErrorText check_candidate(const std::string& candidate, const std::string& package_name,
                                const std::string& expected_version, std::chrono::milliseconds limit);

}  // namespace updater
