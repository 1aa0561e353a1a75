#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace updater {

// Where the program that an update replaced is kept.
std::string previous_program_path(const std::string& program);

// nullopt when a new program file can be made in the program's folder.
host::ErrorText check_program_folder(const std::string& program);

// Asked of a candidate program file before it takes the program's place.
using CandidateCheck = std::function<host::ErrorText(const std::string& candidate)>;

// Writes bytes to an executable temporary file beside the program and syncs it, has
// check approve it, keeps the program as <program>.previous and renames the new file
// over the program. On any failure every temporary file is gone and the program file
// is untouched.
host::ErrorText replace_program(const std::string& program, std::string_view bytes, const CandidateCheck& check);

// Puts <program>.previous back in the program's place.
host::ErrorText restore_previous_program(const std::string& program);

}  // namespace updater
