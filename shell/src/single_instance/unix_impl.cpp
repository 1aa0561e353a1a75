#include "single_instance/unix_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
  // The socket file takes its mode from the umask; a later launch must be able to connect.
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), SOMAXCONN) != 0) return -1;
  return fd.release();
}

// The folder, made when missing with mode 0700 whatever the umask. It must be a real
// folder (not a link) of uid; one that others may enter or write to is made private
// first (another user could plant a socket in it, or hold its lock file open), and when
// that fails it is not used.
bool make_private_folder(const fs::path& folder, uid_t uid) {
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), 0700);
  // A path-only descriptor needs no permission on the folder, which a umask of 0777 leaves
  // with none; the mode is changed through it, so the folder checked is the folder changed.
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0 || info.st_uid != uid) return false;
  const std::string through = "/proc/self/fd/" + std::to_string(dir.get());
  return (info.st_mode & 07777) == 0700 || ::chmod(through.c_str(), 0700) == 0;
}

bool is_private_file(int fd, uid_t uid) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

// Whether path still names the file open as fd.
bool names_file(const fs::path& path, int fd) {
  struct stat named {}, open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// The user id of the process listening on the socket, when one answers there.
std::optional<uid_t> listener_uid(const fs::path& socket) {
  UniqueFd fd = local_stream_socket();
  if (!fd || !connect_to(fd.get(), socket)) return std::nullopt;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

// Whether a running instance of uid holds the lock: somebody holds it, and an instance of
// uid answers on the socket beside it.
bool held_by_own_instance(int lock, const fs::path& socket, uid_t uid) {
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    ::flock(lock, LOCK_UN);
    return false;
  }
  return listener_uid(socket) == uid;
}

// Whether what path names now is what was judged replaceable: the file open as judged, or,
// when it could not be opened, anything but a regular file (a link, say), or nothing.
bool still_judged(const fs::path& path, int judged) {
  if (judged >= 0) return names_file(path, judged);
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT;
  return !S_ISREG(named.st_mode);
}

// Launches of this user that replace the lock file take turns by a lock on the folder, so
// that none replaces a file another has just put in place. Another user who opened the folder
// while it was open to all could hold that lock for good: after kReplaceTurnWait a launch
// replaces the file without its turn rather than never start.
constexpr auto kReplaceTurnWait = std::chrono::seconds(1);
constexpr auto kReplaceTurnPoll = std::chrono::milliseconds(5);

UniqueFd take_replace_turn(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return dir;
  const auto until = std::chrono::steady_clock::now() + kReplaceTurnWait;
  while (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= until) return UniqueFd();
    std::this_thread::sleep_for(kReplaceTurnPoll);
  }
  return dir;
}

// Puts a new private lock file, locked already so that no other launch takes it for its
// own, in the place of the one judged replaceable, unless another launch replaced that one
// first. Empty when the new file was not put in place.
UniqueFd replace_lock_file(const Paths& paths, int judged) {
  UniqueFd turn = take_replace_turn(paths.folder);
  if (!still_judged(paths.lock, judged)) return UniqueFd();
  std::string fresh_path = (paths.folder / "i.lock.XXXXXX").string();
  UniqueFd fresh(::mkostemp(fresh_path.data(), O_CLOEXEC));
  if (!fresh) return fresh;
  if (::flock(fresh.get(), LOCK_EX | LOCK_NB) == 0 && ::rename(fresh_path.c_str(), paths.lock.c_str()) == 0)
    return fresh;
  ::unlink(fresh_path.c_str());
  return UniqueFd();
}

// "i.lock" in a private folder, mode 0600 whatever the umask. A lock file that others
// could open may be held open by one of them, who could keep it locked for good: it is
// replaced by a new file, which nobody else can reach. One that a running instance of
// this user holds stays whatever its mode (an older build's, or opened up by hand):
// replacing it would start a second instance beside that one.
UniqueFd open_lock_file(const Paths& paths, uid_t uid) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock && is_private_file(lock.get(), uid)) {
      ::fchmod(lock.get(), 0600);
      return lock;
    }
    if (lock && held_by_own_instance(lock.get(), paths.socket, uid)) return lock;
    if (UniqueFd fresh = replace_lock_file(paths, lock.get())) return fresh;
  }
  return UniqueFd();
}

bool is_activate(const char* bytes, ssize_t length) {
  return length >= static_cast<ssize_t>(kActivateCompared) &&
         std::memcmp(bytes, kActivateMessage.data(), kActivateCompared) == 0;
}

// A connection that has sent nothing yet, and the time it is dropped at.
struct Waiting {
  UniqueFd connection;
  std::chrono::steady_clock::time_point deadline;
};

// Serves the listening socket: every connection gets its own 250 ms to send its message,
// so a silent one holds up no other. The callback runs on this thread.
class Listener {
 public:
  Listener(UniqueFd socket, std::shared_ptr<std::atomic<bool>> stop, std::function<void()> on_activate)
      : socket_(std::move(socket)), stop_(std::move(stop)), on_activate_(std::move(on_activate)) {}

  void run() {
    // Linux thread names hold 15 bytes: "single-instance-ipc" is cut there.
    pthread_setname_np(pthread_self(), "single-instance");
    ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK);
    while (!stopped_) {
      std::vector<pollfd> watched = watch_list();
      if (::poll(watched.data(), watched.size(), poll_timeout()) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(kRetryPause);
        continue;
      }
      // Messages that arrived are read before anyone is dropped for being late.
      read_ready(watched);
      if (waiting_.size() < kMaxWaiting && (watched.front().revents & POLLIN)) accept_new();
      drop_late();
    }
  }

 private:
  std::vector<pollfd> watch_list() const {
    std::vector<pollfd> watched;
    // While the waiting list is full, newcomers wait in the socket's backlog.
    watched.push_back({waiting_.size() < kMaxWaiting ? socket_.get() : -1, POLLIN, 0});
    for (const Waiting& w : waiting_) watched.push_back({w.connection.get(), POLLIN, 0});
    return watched;
  }

  int poll_timeout() const {
    if (waiting_.empty()) return -1;
    auto first = std::min_element(waiting_.begin(), waiting_.end(),
                                  [](const Waiting& a, const Waiting& b) { return a.deadline < b.deadline; });
    auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  // Reads once from a connection; true when it has been served (whatever it sent).
  bool served(int connection) {
    char buffer[32] = {};
    ssize_t got = ::read(connection, buffer, sizeof(buffer));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (is_activate(buffer, got)) on_activate_();
    return true;
  }

  void read_ready(const std::vector<pollfd>& watched) {
    // watched[i + 1] belongs to waiting_[i]; served connections close as they leave the list.
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < waiting_.size(); ++i)
      if (watched[i + 1].revents == 0 || !served(waiting_[i].connection.get())) still.push_back(std::move(waiting_[i]));
    waiting_ = std::move(still);
  }

  void accept_new() {
    while (waiting_.size() < kMaxWaiting) {
      UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // After each accept, whether it gave a connection or failed: release() wakes this
      // thread with a connection once it has set stop.
      if (stop_->load()) {
        stopped_ = true;
        return;
      }
      if (!connection) {
        // No descriptors left would otherwise spin the thread.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(kRetryPause);
        return;
      }
      // Most senders have written before they are accepted.
      if (!served(connection.get()))
        waiting_.push_back({std::move(connection), std::chrono::steady_clock::now() + kReadTimeout});
    }
  }

  void drop_late() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(waiting_, [now](const Waiting& w) { return w.deadline <= now; });
  }

  UniqueFd socket_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::function<void()> on_activate_;
  std::vector<Waiting> waiting_;
  bool stopped_ = false;
};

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

std::optional<UnixGuard> acquire(const fs::path& temp_dir, uid_t uid, int attempts) {
  const Paths paths = instance_paths(temp_dir, uid);
  if (!make_private_folder(paths.folder, uid)) return UnixGuard{};

  for (int attempt = 1; attempt <= attempts; ++attempt) {
    UniqueFd lock = open_lock_file(paths, uid);
    if (!lock) return UnixGuard{};
    // A file open to others that a running instance held a moment ago may have been replaced
    // since by another launch, which is then the running instance.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && names_file(paths.lock, lock.get())) {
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
  auto listener = std::make_shared<Listener>(UniqueFd(listener_fd), std::move(stop), std::move(on_activate));
  try {
    std::thread([listener] { listener->run(); }).detach();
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
