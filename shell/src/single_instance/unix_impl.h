#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "single_instance/single_instance.h"

// One running instance per user, whatever state its folder and lock file were left in:
//
// - The folder is "nilo-<uid>" in the temporary directory (under /tmp when the socket path
//   would not fit). It is used when it is a real folder of this user, not a link, and is then
//   made private (0700). When it is anything else (another user's, a link, a file), a folder
//   of the same name in the user's own folder (under the cache folder of the home) is used,
//   made the same way. Everything later is done relative to the folder's descriptor.
// - "i.lock" is the running instance's when it is a regular file whose lock cannot be taken and
//   that no process of another user is seen holding. A launch that finds it so wakes that
//   instance over "i.sock" and ends; when nobody answers, it says on stderr that the lock is
//   held, and by which process when that can be seen. One that finds a regular file of this
//   user, mode 0600, whose lock it can take, locks it and is the instance. Anything else (missing,
//   not 0600, another user's, a link, a FIFO, a folder, held by another user) is replaced by a
//   new file, mode 0600 whatever the umask and locked before it takes the name; a regular file
//   only once its lock has been taken, unless another user holds it or it cannot be opened.
//   Holders are seen in /proc/locks, which names a file by its super block's device (not stat's
//   on overlayfs, btrfs or NFS) and lists none on other machines: a file is looked up there as
//   the kernel names it, and a lock held by nobody it lists still counts as held.
// - A launch acts on what "i.lock" names only while it holds the claim on that very file
//   ("i.claim.<device>.<inode>", locked and removed again by its holder), and judges it again
//   once it holds it: what a launch judged cannot change under it, and no two launches lock
//   or replace the same file. The launch that becomes the instance removes the claims that
//   killed launches left, each under its claim, and leaves those that launches hold.
namespace single_instance::unix_impl {

inline constexpr std::string_view kActivateMessage = "ACTIVATE\n";
// Only this many leading bytes of a message are compared: the newline is not.
inline constexpr std::size_t kActivateCompared = 8;
// A socket path this long or longer moves the folder under /tmp.
inline constexpr std::size_t kSocketPathLimit = 97;
inline constexpr int kElevatedAttempts = 100;
inline constexpr std::chrono::milliseconds kRetryPause{50};
inline constexpr std::chrono::milliseconds kWriteTimeout{500};
// A launch that finds the lock held keeps trying this long to reach the holder's socket: the
// holder binds it a moment after it took the lock.
inline constexpr std::chrono::milliseconds kWakeWait{1000};
// How long each connection may take to send its message.
inline constexpr std::chrono::milliseconds kReadTimeout{250};
// Connections served at once; more wait in the socket's backlog for a free place.
inline constexpr std::size_t kMaxWaiting = 64;

struct Paths {
  std::filesystem::path folder;
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// Where the folder may be: the temporary directory it is named in, and the user's own
// folder for when that one is taken (empty when the user has none).
struct Places {
  std::filesystem::path temp_dir;
  std::filesystem::path own_dir;
};

// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp; relative values are not trusted.
std::filesystem::path user_temp_dir();

// The program's folder in $XDG_CACHE_HOME, else in ~/.cache; empty without either.
std::filesystem::path user_own_dir();

// The "nilo-<uid>" folder in temp_dir with its two files, or under /tmp when the
// socket path would not fit.
Paths instance_paths(const std::filesystem::path& temp_dir, uid_t uid);

// The guard for uid, waiting attempts times for a lock held by a process of uid before it
// wakes that one. The guard holds nothing when neither folder can be used or the lock file
// cannot be made: the process then runs without a lock.
Acquired acquire(const Places& places, uid_t uid, int attempts);

// Serves the listening socket on its own thread, all its connections at once, until stop.
void start_listener(int listener_fd, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_activate);

}  // namespace single_instance::unix_impl
