#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace updater {

// The bytes of the one program file in a gzip-compressed tar. The archive must hold
// exactly one entry, a regular file with a relative name without "..", and nothing
// else; the name itself is never used. Files larger than max_file_size are refused.
host::Expected<std::string> extract_single_program(std::string_view tar_gz, std::size_t max_file_size);

// The whole gzip stream inflated; refused once it would exceed max_size.
host::Expected<std::string> gunzip(std::string_view compressed, std::size_t max_size);

}  // namespace updater
