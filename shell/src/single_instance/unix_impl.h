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

namespace single_instance::unix_impl {

inline constexpr std::string_view kActivateMessage = "ACTIVATE\n";
// Only this many leading bytes of a message are compared: the newline is not.
inline constexpr std::size_t kActivateCompared = 8;
// A socket path this long or longer moves the folder under /tmp.
inline constexpr std::size_t kSocketPathLimit = 97;
inline constexpr int kElevatedAttempts = 100;
inline constexpr std::chrono::milliseconds kRetryPause{50};
inline constexpr std::chrono::milliseconds kWriteTimeout{500};
// How long each connection may take to send its message.
inline constexpr std::chrono::milliseconds kReadTimeout{250};
// Connections served at once; more wait in the socket's backlog for a free place.
inline constexpr std::size_t kMaxWaiting = 64;

struct Paths {
  std::filesystem::path folder;
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp; relative values are not trusted.
std::filesystem::path user_temp_dir();

// The "nilo-<uid>" folder in temp_dir with its two files, or under /tmp when the
// socket path would not fit.
Paths instance_paths(const std::filesystem::path& temp_dir, uid_t uid);

// The guard of the folder for uid in temp_dir, trying the lock attempts times. The
// folder is made private first; a folder that is not a real folder of uid, or cannot be
// made private, is not used: the guard then holds nothing.
std::optional<UnixGuard> acquire(const std::filesystem::path& temp_dir, uid_t uid, int attempts);

// Writes "ACTIVATE\n" to the running instance's socket; every failure is ignored.
void send_activate(const std::filesystem::path& socket);

// Serves the listening socket on its own thread, all its connections at once, until stop.
void start_listener(int listener_fd, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_activate);

}  // namespace single_instance::unix_impl
