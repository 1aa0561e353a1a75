#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.h"
#include "host/expected.h"

namespace lib {

// The commands the application shell answers itself.
std::vector<dispatch::Command> shell_commands();

// The text without the Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// Opens a web link in the user's browser through xdg-open, without waiting for it.
host::ErrorText open_external_url(const std::string& url);

}  // namespace lib
