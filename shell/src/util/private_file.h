#pragma once
#include <string>

#include "util/unique_fd.h"

namespace util {

// A file opened for appending that only its user may read, or why it could not be had.
struct PrivateFile {
  UniqueFd fd;
  std::string error;
};

// Opens path to append to, made readable and writable by the user alone (0600) when it is new.
// A file already there is taken only when it is a regular file reached through no symbolic link
// at its own name. Where others may read it, its mode is narrowed to its owner's own bits when
// the user owns it, and it is refused otherwise; a mode is never widened.
PrivateFile open_private_append(const std::string& path);

}  // namespace util
