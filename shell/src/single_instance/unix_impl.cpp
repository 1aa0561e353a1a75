#include "single_instance/unix_impl.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace single_instance::unix_impl {
namespace fs = std::filesystem;

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(-1); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

UniqueFd local_stream_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool connect_to(int fd, const fs::path& path) {
  auto address = socket_address(path);
  return address && ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// -1 when binding fails: the process then holds the lock without a listener.
int bind_listener(const fs::path& path) {
  UniqueFd fd = local_stream_socket();
  auto address = socket_address(path);
  if (!fd || !address) return -1;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return -1;
  if (::listen(fd.get(), SOMAXCONN) != 0) return -1;
  return fd.release();
}

bool reads_activate(int connection) {
  set_timeout(connection, SO_RCVTIMEO, kReadTimeout);
  char buffer[32] = {};
  ssize_t got = ::read(connection, buffer, sizeof(buffer));
  return got >= static_cast<ssize_t>(kActivateCompared) &&
         std::memcmp(buffer, kActivateMessage.data(), kActivateCompared) == 0;
}

void serve(UniqueFd listener, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_activate) {
  // Linux thread names hold 15 bytes: "single-instance-ipc" is cut there.
  pthread_setname_np(pthread_self(), "single-instance");
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (stop->load()) break;
    if (!connection) {
      // A lasting failure (no descriptors left) would otherwise spin the thread.
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    if (reads_activate(connection.get())) on_activate();
  }
}

void wake_listener(const fs::path& socket) {
  UniqueFd fd = local_stream_socket();
  if (fd) connect_to(fd.get(), socket);
}

}  // namespace

fs::path user_temp_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
  }
  return "/tmp";
}

Paths instance_paths(const fs::path& temp_dir, uid_t uid) {
  const std::string name = "nilo-" + std::to_string(uid);
  fs::path folder = temp_dir / name;
  if ((folder / "i.sock").native().size() >= kSocketPathLimit) folder = fs::path("/tmp") / name;
  return {folder, folder / "i.lock", folder / "i.sock"};
}

bool is_private_folder(const fs::path& folder, uid_t uid) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid;
}

std::optional<UnixGuard> acquire(const fs::path& temp_dir, uid_t uid, int attempts) {
  const Paths paths = instance_paths(temp_dir, uid);
  std::error_code ignored;
  fs::create_directories(paths.folder, ignored);
  if (!is_private_folder(paths.folder, uid)) return UnixGuard{};

  for (int attempt = 1; attempt <= attempts; ++attempt) {
    UniqueFd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!lock) return UnixGuard{};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlink(paths.socket.c_str());
      UnixGuard guard;
      guard.sock_path = paths.socket;
      guard.listener_fd = bind_listener(paths.socket);
      guard.lock_fd = lock.release();
      return guard;
    }
    lock.reset(-1);
    if (attempt < attempts) std::this_thread::sleep_for(kRetryPause);
  }
  send_activate(paths.socket);
  return std::nullopt;
}

void send_activate(const fs::path& socket) {
  UniqueFd fd = local_stream_socket();
  if (!fd || !connect_to(fd.get(), socket)) return;
  set_timeout(fd.get(), SO_SNDTIMEO, kWriteTimeout);
  // The running instance may close first; that must not end this process by SIGPIPE.
  ::send(fd.get(), kActivateMessage.data(), kActivateMessage.size(), MSG_NOSIGNAL);
}

void start_listener(int listener_fd, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_activate) {
  UniqueFd listener(listener_fd);
  try {
    std::thread(serve, std::move(listener), std::move(stop), std::move(on_activate)).detach();
  } catch (const std::system_error&) {
    // Without a listener later launches connect in vain; the socket closed with the work.
  }
}

}  // namespace single_instance::unix_impl

namespace single_instance {

void release(UnixGuard& guard) {
  if (guard.stop->exchange(true)) return;
  if (!guard.sock_path.empty()) {
    std::error_code ignored;
    const std::filesystem::path socket = guard.sock_path;
    if (std::filesystem::exists(socket, ignored)) {
      unix_impl::wake_listener(socket);
      std::filesystem::remove(socket, ignored);
    }
  }
  if (guard.listener_fd >= 0) ::close(std::exchange(guard.listener_fd, -1));
  if (guard.lock_fd >= 0) {
    ::flock(guard.lock_fd, LOCK_UN);
    ::close(std::exchange(guard.lock_fd, -1));
  }
}

}  // namespace single_instance
