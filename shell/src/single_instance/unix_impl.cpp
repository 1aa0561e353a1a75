#include "single_instance/unix_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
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

constexpr char kLockName[] = "i.lock";
constexpr char kSocketName[] = "i.sock";
// How often a launch that found the lock held tries the holder's socket again.
constexpr std::chrono::milliseconds kWakePause{10};
// Each race is another launch's step forward; a launch that keeps losing leaves the instance
// to whoever keeps winning.
constexpr int kMaxRaces = 100;
constexpr int kClaimTries = 10;

// The descriptor as a path: through it, a name in the folder is reached however long the
// folder's own path is, and is a name in that very folder.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
std::string in_folder(int dir, const char* name) { return fd_path(dir) + "/" + name; }

UniqueFd local_stream_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool connect_to(int fd, const std::string& path) {
  auto address = socket_address(path);
  return address && ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

std::optional<uid_t> peer_uid(int connection) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

// -1 when binding fails: the process then holds the lock without a listener.
int bind_listener(int dir) {
  UniqueFd fd = local_stream_socket();
  auto address = socket_address(in_folder(dir, kSocketName));
  if (!fd || !address) return -1;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return -1;
  // The socket file takes its mode from the umask; a later launch must be able to connect.
  ::fchmodat(dir, kSocketName, 0600, 0);
  if (::listen(fd.get(), SOMAXCONN) != 0) return -1;
  return fd.release();
}

// Sends "ACTIVATE\n" to the instance listening in the folder. False when no process of uid
// listens there (yet): a socket left by someone else hears nothing.
bool wake_instance(int dir, uid_t uid) {
  UniqueFd fd = local_stream_socket();
  if (!fd || !connect_to(fd.get(), in_folder(dir, kSocketName)) || peer_uid(fd.get()) != uid) return false;
  set_timeout(fd.get(), SO_SNDTIMEO, kWriteTimeout);
  // The running instance may close first; that must not end this process by SIGPIPE.
  ::send(fd.get(), kActivateMessage.data(), kActivateMessage.size(), MSG_NOSIGNAL);
  return true;
}

std::string folder_name(uid_t uid) { return "nilo-" + std::to_string(uid); }

// A descriptor of the folder when it is a real folder (not a link) of uid, made when missing
// and made private; empty when it is anything else. A path-only descriptor needs no permission
// on the folder, which a umask of 0777 leaves with none; the mode is changed through it, so
// the folder checked is the folder changed.
UniqueFd private_folder(const fs::path& folder, uid_t uid) {
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), 0700);
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir || ::fstat(dir.get(), &info) != 0 || info.st_uid != uid) return UniqueFd();
  if ((info.st_mode & 07777) != 0700 && ::chmod(fd_path(dir.get()).c_str(), 0700) != 0) return UniqueFd();
  return dir;
}

struct Folder {
  fs::path path;
  UniqueFd dir;
};

// The folder in the temporary directory, else the one in the user's own folder: a folder
// that another user made first, or a link, would otherwise keep this user from any lock.
std::optional<Folder> open_folder(const Places& places, uid_t uid) {
  std::vector<fs::path> candidates = {instance_paths(places.temp_dir, uid).folder};
  if (!places.own_dir.empty()) candidates.push_back(places.own_dir / folder_name(uid));
  for (fs::path& candidate : candidates)
    if (UniqueFd dir = private_folder(candidate, uid)) return Folder{std::move(candidate), std::move(dir)};
  return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name in the folder still names the file open as fd.
bool names_file(int dir, const char* name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

// Removes an entry of the folder whatever it is; a folder only when it is empty.
void remove_entry(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) != 0 && errno == EISDIR) ::unlinkat(dir, name, AT_REMOVEDIR);
}

// The real user id of a process; none when it cannot be seen.
std::optional<uid_t> process_uid(long pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  return std::nullopt;
}

enum class Holders { None, Own, Foreign };

// Who holds a flock on the file: the kernel lists each lock with its holder's process in
// /proc/locks. A holder that cannot be seen is not one of uid's.
Holders flock_holders(const struct stat& file, uid_t uid) {
  std::ifstream locks("/proc/locks");
  Holders found = Holders::None;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, device;
    long pid = 0;
    // A "->" entry waits for a lock and holds none.
    if (!(fields >> id >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    unsigned device_major = 0, device_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &device_major, &device_minor, &inode) != 3) continue;
    if (device_major != major(file.st_dev) || device_minor != minor(file.st_dev) || inode != file.st_ino) continue;
    if (process_uid(pid) != uid) return Holders::Foreign;
    found = Holders::Own;
  }
  return found;
}

enum class Verdict {
  Free,     // a regular file of uid, mode 0600, held by nobody: to lock
  Held,     // held by a process of uid and by no other user's: the running instance's
  Replace,  // anything else, missing included
};

struct Judged {
  Verdict verdict;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Judged&) const = default;
};

Judged judge_lock_file(int dir, uid_t uid) {
  struct stat info {};
  if (::fstatat(dir, kLockName, &info, AT_SYMLINK_NOFOLLOW) != 0) return {Verdict::Replace};
  auto verdict = [&] {
    if (!S_ISREG(info.st_mode)) return Verdict::Replace;
    switch (flock_holders(info, uid)) {
      case Holders::Foreign:
        return Verdict::Replace;
      case Holders::Own:
        return Verdict::Held;
      case Holders::None:
        break;
    }
    // Permissions for others would let another user open it and lock it later.
    return info.st_uid == uid && (info.st_mode & 07777) == 0600 ? Verdict::Free : Verdict::Replace;
  };
  return {verdict(), info.st_dev, info.st_ino};
}

// Held while a launch acts on one file that "i.lock" names: any other launch that would act on
// the same file waits for it. Its holder removes it before letting it go; one whose holder
// died is taken over by the first launch to lock it while it still has its name.
class Claim {
 public:
  static std::optional<Claim> take(int dir, const Judged& judged, uid_t uid) {
    const std::string name = "i.claim." + std::to_string(judged.dev) + "." + std::to_string(judged.ino);
    for (int tries = 0; tries < kClaimTries; ++tries) {
      UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      struct stat info {};
      // Only launches of uid make claims in a private folder: anything else under the name was
      // left from before it was private.
      if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid) {
        remove_entry(dir, name.c_str());
        continue;
      }
      int locked;
      while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) return std::nullopt;
      if (names_file(dir, name.c_str(), fd.get())) return Claim(dir, name, std::move(fd));
    }
    return std::nullopt;
  }

  Claim(Claim&&) noexcept = default;
  Claim& operator=(Claim&&) = delete;
  ~Claim() {
    if (fd_) ::unlinkat(dir_, name_.c_str(), 0);
  }

  // The new lock file's own name until it takes the place of "i.lock": only this claim's
  // holder makes it.
  std::string new_file_name() const { return name_ + ".new"; }

 private:
  Claim(int dir, std::string name, UniqueFd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

  int dir_;
  std::string name_;
  UniqueFd fd_;
};

// A new lock file under name, mode 0600 whatever the umask, locked before anyone can find it
// as "i.lock". One left under that name by a launch that died is removed first.
UniqueFd new_lock_file(int dir, const std::string& name) {
  ::unlinkat(dir, name.c_str(), 0);
  UniqueFd fresh(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fresh && ::fchmod(fresh.get(), 0600) == 0 && ::flock(fresh.get(), LOCK_EX | LOCK_NB) == 0) return fresh;
  ::unlinkat(dir, name.c_str(), 0);
  return UniqueFd();
}

// Puts the new file in the place of whatever "i.lock" is in one step. What was there comes out
// under the new file's name and is removed. On a file system without the exchange, a plain
// rename does the same for anything but a folder.
bool put_in_place(int dir, const std::string& fresh) {
  if (::renameat2(dir, fresh.c_str(), dir, kLockName, RENAME_EXCHANGE) == 0) {
    remove_entry(dir, fresh.c_str());
    return true;
  }
  return ::renameat(dir, fresh.c_str(), dir, kLockName) == 0;
}

enum class Outcome { Taken, Held, Raced, Failed };

struct Attempt {
  Outcome outcome;
  UniqueFd lock = UniqueFd();
};

// One look at "i.lock": taken (the locked file that has the name), held by the running
// instance, changed by another launch meanwhile, or nothing can be made in the folder.
Attempt try_lock(int dir, uid_t uid) {
  const Judged seen = judge_lock_file(dir, uid);
  if (seen.verdict == Verdict::Held) return {Outcome::Held};
  std::optional<Claim> claim = Claim::take(dir, seen, uid);
  if (!claim) return {Outcome::Failed};
  if (judge_lock_file(dir, uid) != seen) return {Outcome::Raced};
  if (seen.verdict == Verdict::Free) {
    UniqueFd lock(::openat(dir, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // One that cannot be opened after all is replaced as well.
    if (lock) {
      // Locked meanwhile by a process that takes no claims: judged again.
      const bool locked = names_file(dir, kLockName, lock.get()) && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
      return locked ? Attempt{Outcome::Taken, std::move(lock)} : Attempt{Outcome::Raced};
    }
  }
  const std::string fresh_name = claim->new_file_name();
  UniqueFd fresh = new_lock_file(dir, fresh_name);
  if (!fresh) return {Outcome::Failed};
  if (!put_in_place(dir, fresh_name)) {
    ::unlinkat(dir, fresh_name.c_str(), 0);
    return {Outcome::Failed};
  }
  return {Outcome::Taken, std::move(fresh)};
}

// The running instance's guard: the old socket file is removed and a new one bound.
UnixGuard running_guard(const Folder& folder, UniqueFd lock) {
  ::unlinkat(folder.dir.get(), kSocketName, 0);
  UnixGuard guard;
  guard.sock_path = folder.path / kSocketName;
  guard.listener_fd = bind_listener(folder.dir.get());
  guard.lock_fd = lock.release();
  return guard;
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

// Wakes the listener thread of a guard being released and removes its socket file. The
// folder is reached through its descriptor, so a long path reaches the socket as well.
void remove_socket(const fs::path& socket) {
  UniqueFd dir(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string name = socket.filename();
  struct stat info {};
  if (!dir || ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (UniqueFd fd = local_stream_socket()) connect_to(fd.get(), in_folder(dir.get(), name.c_str()));
  ::unlinkat(dir.get(), name.c_str(), 0);
}

}  // namespace

fs::path user_temp_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
  }
  return "/tmp";
}

fs::path user_own_dir() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return fs::path(cache) / "zazozuzi";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".cache" / "zazozuzi";
  return {};
}

Paths instance_paths(const fs::path& temp_dir, uid_t uid) {
  fs::path folder = temp_dir / folder_name(uid);
  if ((folder / kSocketName).native().size() >= kSocketPathLimit) folder = fs::path("/tmp") / folder_name(uid);
  return {folder, folder / kLockName, folder / kSocketName};
}

std::optional<UnixGuard> acquire(const Places& places, uid_t uid, int attempts) {
  std::optional<Folder> folder = open_folder(places, uid);
  if (!folder) return UnixGuard{};
  const int dir = folder->dir.get();
  int held = 0;
  int raced = 0;
  auto wake_until = std::chrono::steady_clock::time_point::max();
  for (;;) {
    Attempt attempt = try_lock(dir, uid);
    switch (attempt.outcome) {
      case Outcome::Taken:
        return running_guard(*folder, std::move(attempt.lock));
      case Outcome::Failed:
        return UnixGuard{};
      case Outcome::Raced:
        if (++raced == kMaxRaces) return std::nullopt;
        continue;
      case Outcome::Held:
        break;
    }
    if (++held < attempts) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // From here the holder is woken; until its socket answers, it may also let the lock go.
    if (held == attempts) wake_until = std::chrono::steady_clock::now() + kWakeWait;
    if (wake_instance(dir, uid) || std::chrono::steady_clock::now() >= wake_until) return std::nullopt;
    std::this_thread::sleep_for(kWakePause);
  }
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
  if (!guard.sock_path.empty()) unix_impl::remove_socket(guard.sock_path);
  if (guard.listener_fd >= 0) ::close(std::exchange(guard.listener_fd, -1));
  if (guard.lock_fd >= 0) {
    ::flock(guard.lock_fd, LOCK_UN);
    ::close(std::exchange(guard.lock_fd, -1));
  }
}

}  // namespace single_instance
