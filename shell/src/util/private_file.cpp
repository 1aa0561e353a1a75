#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace util {

PrivateFile open_private_append(const std::string& path) {
  // Not blocking on a FIFO's open, not following a link: neither is a file to write to.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                   S_IRUSR | S_IWUSR));
  if (!fd) {
    const int error = errno;
    return {{}, error == ELOOP ? "it is a symbolic link" : std::strerror(error)};
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return {{}, std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return {{}, "it is not a regular file"};
  if (status.st_mode & (S_IRWXG | S_IRWXO)) {
    if (status.st_uid != geteuid()) return {{}, "another user owns it and others may read it"};
    if (fchmod(fd.get(), status.st_mode & S_IRWXU) != 0)
      return {{}, std::string("its mode cannot be narrowed: ") + std::strerror(errno)};
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return {std::move(fd), {}};
}

}  // namespace util
