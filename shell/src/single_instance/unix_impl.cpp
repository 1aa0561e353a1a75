#include "single_instance/unix_impl.h"

#include <dirent.h>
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
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace single_instance::unix_impl {
namespace fs = std::filesystem;

namespace {

using util::UniqueFd;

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
// listens there (yet), a socket left by someone else hears nothing, or the message did not go.
bool wake_instance(int dir, uid_t uid) {
  UniqueFd fd = local_stream_socket();
  if (!fd || !connect_to(fd.get(), in_folder(dir, kSocketName)) || peer_uid(fd.get()) != uid) return false;
  set_timeout(fd.get(), SO_SNDTIMEO, kWriteTimeout);
  // The running instance may close first; that must not end this process by SIGPIPE.
  const ssize_t sent = ::send(fd.get(), kActivateMessage.data(), kActivateMessage.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(kActivateMessage.size());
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
std::optional<uid_t> process_uid(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  return std::nullopt;
}

// A file as the kernel names it in /proc/locks: the device of its file system's super block and
// the inode number the kernel keeps. On overlayfs, btrfs and NFS that device is not stat's.
struct KernelFile {
  unsigned device_major = 0;
  unsigned device_minor = 0;
  unsigned long long inode = 0;
  bool operator==(const KernelFile&) const = default;
};

struct Flock {
  pid_t pid;
  KernelFile file;
};

// The flocks the kernel lists, each with the process that took it. A "->" entry waits for a
// lock and holds none.
std::vector<Flock> flocks() {
  std::ifstream locks("/proc/locks");
  std::vector<Flock> found;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, file;
    Flock lock{};
    if (!(fields >> id >> kind >> mode >> access >> lock.pid >> file) || kind != "FLOCK") continue;
    KernelFile& named = lock.file;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &named.device_major, &named.device_minor, &named.inode) == 3)
      found.push_back(lock);
  }
  return found;
}

// A number that /proc/self/fdinfo gives for the descriptor ("mnt_id", "ino").
std::optional<unsigned long long> fdinfo_number(int fd, const std::string& field) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  const std::string prefix = field + ":";
  std::string line;
  while (std::getline(info, line))
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  return std::nullopt;
}

// How /proc/locks names the file open as fd: the device comes from the descriptor's mount in
// /proc/self/mountinfo, the inode's number from the descriptor's fdinfo, so both are the
// kernel's own whatever stat reports. A mount whose root lies outside this process's root (in a
// chroot) is left out of its mountinfo; stat's device, the kernel's own on most file systems, is
// the best name left then.
KernelFile kernel_file(int fd, const struct stat& info) {
  // Kernels before 5.14 give no inode number; stat's is the kernel's on all but a few file systems.
  KernelFile file{major(info.st_dev), minor(info.st_dev), fdinfo_number(fd, "ino").value_or(info.st_ino)};
  const std::optional<unsigned long long> mount_id = fdinfo_number(fd, "mnt_id");
  if (!mount_id) return file;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    unsigned long long id = 0, parent = 0;
    unsigned device_major = 0, device_minor = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %u:%u", &id, &parent, &device_major, &device_minor) == 4 &&
        id == *mount_id) {
      file.device_major = device_major;
      file.device_minor = device_minor;
      break;
    }
  }
  return file;
}

struct Holders {
  bool foreign = false;
  // A process of uid that holds it.
  std::optional<pid_t> own;
};

// Who holds a flock on the file open as fd, as far as /proc/locks tells: it lists no holder on
// another machine (NFS) or outside this process's view, and a holder whose process cannot be seen
// (it ended and left its lock to another) counts for neither side.
Holders flock_holders(int fd, const struct stat& info, uid_t uid) {
  Holders holders;
  const std::vector<Flock> locks = flocks();
  if (locks.empty()) return holders;
  const KernelFile file = kernel_file(fd, info);
  for (const Flock& lock : locks) {
    if (!(lock.file == file)) continue;
    const std::optional<uid_t> holder_uid = process_uid(lock.pid);
    if (!holder_uid) continue;
    if (*holder_uid == uid)
      holders.own = lock.pid;
    else
      holders.foreign = true;
  }
  return holders;
}

enum class Verdict {
  Free,     // a regular file of uid, mode 0600, with no holder seen: locked and kept
  Held,     // held by a process of uid and by no other user's: the running instance's
  Unfit,    // any other regular file with no holder seen: replaced once its lock is taken
  Replace,  // held by another user, not a regular file, or missing
};

struct Judged {
  Verdict verdict;
  dev_t dev = 0;
  ino_t ino = 0;
  // The process of uid that holds it, when it is Held.
  std::optional<pid_t> holder = std::nullopt;
  bool operator==(const Judged&) const = default;
};

Judged judge_lock_file(int dir, uid_t uid) {
  // A path-only descriptor opens whatever the name holds, a link or a FIFO too, without acting on it.
  UniqueFd named(::openat(dir, kLockName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!named || ::fstat(named.get(), &info) != 0) return {Verdict::Replace};
  auto judged = [&info](Verdict verdict, std::optional<pid_t> holder = std::nullopt) {
    return Judged{verdict, info.st_dev, info.st_ino, holder};
  };
  if (!S_ISREG(info.st_mode)) return judged(Verdict::Replace);
  const Holders holders = flock_holders(named.get(), info, uid);
  if (holders.foreign) return judged(Verdict::Replace);
  if (holders.own) return judged(Verdict::Held, holders.own);
  // Permissions for others would let another user open it and lock it later.
  return judged(info.st_uid == uid && (info.st_mode & 07777) == 0600 ? Verdict::Free : Verdict::Unfit);
}

constexpr std::string_view kClaimPrefix = "i.claim.";
constexpr std::string_view kNewFileSuffix = ".new";

std::string claim_name(unsigned long long dev, unsigned long long ino) {
  return std::string(kClaimPrefix) + std::to_string(dev) + "." + std::to_string(ino);
}

// The claim an entry of the folder belongs to: a claim itself or the new lock file its holder
// makes; none for anything else.
std::optional<std::string> claim_of(std::string_view entry) {
  std::string_view claim = entry;
  if (claim.ends_with(kNewFileSuffix)) claim.remove_suffix(kNewFileSuffix.size());
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(std::string(claim).c_str(), "i.claim.%llu.%llu", &dev, &ino) != 2 || claim_name(dev, ino) != claim)
    return std::nullopt;
  return std::string(claim);
}

// A claim another launch made under a umask that leaves its owner no access (0277 makes it
// 0400): it is a regular file of uid, and gets mode 0600 so that it can be opened and waited
// for. Removed as a stranger's, it would let two launches hold the same claim at once.
bool give_owner_access(int dir, const std::string& name, uid_t uid) {
  UniqueFd path(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  return path && ::fstat(path.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == uid &&
         ::chmod(fd_path(path.get()).c_str(), 0600) == 0;
}

// Held while a launch acts on one file that "i.lock" names: any other launch that would act on
// the same file waits for it. Its holder removes it before letting it go; one whose holder
// died is taken over by the first launch to lock it while it still has its name.
class Claim {
 public:
  enum class Wait { UntilFree, No };

  static std::optional<Claim> take(int dir, const std::string& name, uid_t uid, Wait wait) {
    for (int tries = 0; tries < kClaimTries; ++tries) {
      UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (!fd && errno == EACCES && give_owner_access(dir, name, uid)) continue;
      struct stat info {};
      // Only launches of uid make claims in a private folder: anything else under the name was
      // left from before it was private.
      if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid) {
        remove_entry(dir, name.c_str());
        continue;
      }
      int locked;
      while ((locked = ::flock(fd.get(), wait == Wait::No ? LOCK_EX | LOCK_NB : LOCK_EX)) != 0 && errno == EINTR) {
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
  std::string new_file_name() const { return name_ + std::string(kNewFileSuffix); }

 private:
  Claim(int dir, std::string name, UniqueFd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

  int dir_;
  std::string name_;
  UniqueFd fd_;
};

// The names of the claims in the folder, with those whose new files alone are left.
std::set<std::string> claims_in(int dir) {
  std::set<std::string> claims;
  UniqueFd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, int (*)(DIR*)> listing(readable ? ::fdopendir(readable.get()) : nullptr, ::closedir);
  if (!listing) return claims;
  // The listing closes it now.
  readable.release();
  while (const dirent* entry = ::readdir(listing.get()))
    if (std::optional<std::string> claim = claim_of(entry->d_name)) claims.insert(std::move(*claim));
  return claims;
}

// A launch killed while it held a claim leaves it, and maybe its new file, under the name of a
// file that "i.lock" may never hold again. Each claim that nobody holds is taken as its holder
// would take it, its new file removed, and let go; one that a launch holds is left to it.
void remove_stale_claims(int dir, uid_t uid) {
  for (const std::string& name : claims_in(dir))
    if (std::optional<Claim> claim = Claim::take(dir, name, uid, Claim::Wait::No))
      remove_entry(dir, claim->new_file_name().c_str());
}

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

enum class Taking { Taken, Busy, Moved, Unusable };

struct NamedLock {
  Taking taking;
  UniqueFd fd = UniqueFd();
};

// Takes the lock of the regular file that "i.lock" names, opened with access. Busy when another
// holds it; unusable when it cannot be opened or the file system cannot lock it.
NamedLock lock_named_file(int dir, int access) {
  UniqueFd fd(::openat(dir, kLockName, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {Taking::Unusable};
  if (!names_file(dir, kLockName, fd.get())) return {Taking::Moved};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {errno == EWOULDBLOCK ? Taking::Busy : Taking::Unusable};
  return {Taking::Taken, std::move(fd)};
}

enum class Outcome { Taken, Held, Raced, Failed };

struct Attempt {
  Outcome outcome;
  UniqueFd lock = UniqueFd();
  // For Held: the process of uid seen holding it.
  std::optional<pid_t> holder = std::nullopt;
};

// One look at "i.lock": taken (the locked file that has the name), held by the running
// instance, changed by another launch meanwhile, or nothing can be made in the folder.
Attempt try_lock(int dir, uid_t uid) {
  const Judged seen = judge_lock_file(dir, uid);
  if (seen.verdict == Verdict::Held) return {Outcome::Held, UniqueFd(), seen.holder};
  std::optional<Claim> claim = Claim::take(dir, claim_name(seen.dev, seen.ino), uid, Claim::Wait::UntilFree);
  if (!claim) return {Outcome::Failed};
  if (judge_lock_file(dir, uid) != seen) return {Outcome::Raced};
  // A lock that cannot be taken is held, whether or not /proc/locks shows by whom: neither kept
  // nor replaced. A file that cannot be opened is replaced.
  NamedLock named{Taking::Unusable};
  if (seen.verdict == Verdict::Free || seen.verdict == Verdict::Unfit) {
    named = lock_named_file(dir, seen.verdict == Verdict::Free ? O_RDWR : O_RDONLY);
    if (named.taking == Taking::Busy) return {Outcome::Held};
    if (named.taking == Taking::Moved) return {Outcome::Raced};
    if (named.taking == Taking::Taken && seen.verdict == Verdict::Free) return {Outcome::Taken, std::move(named.fd)};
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

// Why this launch ends with nobody woken.
void tell_unanswered(const fs::path& folder, std::optional<pid_t> holder) {
  const std::string lock = folder / kLockName, socket = folder / kSocketName;
  if (holder)
    std::fprintf(stderr, "zazozuzi: not started: process %d holds the single-instance lock %s and does not answer on %s\n",
                 static_cast<int>(*holder), lock.c_str(), socket.c_str());
  else
    std::fprintf(stderr, "zazozuzi: not started: the single-instance lock %s is held, and no instance answers on %s\n",
                 lock.c_str(), socket.c_str());
  std::fflush(stderr);
}

// Why this launch gave up, waking nobody: other launches kept changing the lock file under it.
void tell_outraced(const fs::path& folder) {
  std::fprintf(stderr, "zazozuzi: not started: other launches kept changing the single-instance lock %s\n",
               (folder / kLockName).c_str());
  std::fflush(stderr);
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

Acquired acquire(const Places& places, uid_t uid, int attempts) {
  std::optional<Folder> folder = open_folder(places, uid);
  if (!folder) return {UnixGuard{}};
  const int dir = folder->dir.get();
  int held = 0;
  int raced = 0;
  std::optional<pid_t> holder;
  auto wake_until = std::chrono::steady_clock::time_point::max();
  for (;;) {
    Attempt attempt = try_lock(dir, uid);
    switch (attempt.outcome) {
      case Outcome::Taken: {
        UnixGuard guard = running_guard(*folder, std::move(attempt.lock));
        remove_stale_claims(dir, uid);
        return {std::move(guard)};
      }
      case Outcome::Failed:
        return {UnixGuard{}};
      case Outcome::Raced:
        if (++raced < kMaxRaces) continue;
        tell_outraced(folder->path);
        return {};
      case Outcome::Held:
        holder = attempt.holder;
        break;
    }
    if (++held < attempts) {
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // From here the holder is woken; until its socket answers, it may also let the lock go.
    if (held == attempts) wake_until = std::chrono::steady_clock::now() + kWakeWait;
    if (wake_instance(dir, uid)) return {std::nullopt, true};
    if (std::chrono::steady_clock::now() >= wake_until) {
      tell_unanswered(folder->path, holder);
      return {};
    }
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
