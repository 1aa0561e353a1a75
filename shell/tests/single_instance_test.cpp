#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/shared_states.h"
#include "helpers/child_process.h"
#include "helpers/scoped_env.h"
#include "single_instance/single_instance.h"
#include "single_instance/unix_impl.h"

namespace {
namespace fs = std::filesystem;
namespace si = single_instance;
namespace ux = single_instance::unix_impl;
using Clock = std::chrono::steady_clock;
// Another user, for the cases that need one (and root to act as it).
constexpr uid_t kNobody = 65534;

// A client connection to a socket path; closes on destruction.
class Client {
 public:
  explicit Client(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Client() { ::close(fd_); }
  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Waits until the listener has closed its end (it calls back before closing).
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    pollfd p{fd_, POLLIN, 0};
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (::poll(&p, 1, 50) > 0) {
        char buffer[64];
        if (::read(fd_, buffer, sizeof(buffer)) <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

bool lock_is_free(const fs::path& lock) {
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

bool is_socket_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether the other end has been closed, without waiting.
bool closed_by_peer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zz-si-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    paths_ = ux::instance_paths(runtime_, uid_);
    places_ = {runtime_, runtime_ / "own"};
  }
  void TearDown() override { fs::remove_all(runtime_); }

  // The guard of the test folder, listening with a counting callback.
  si::UnixGuard attached_guard() {
    auto guard = ux::acquire(places_, uid_, 1).guard;
    if (!guard) {
      ADD_FAILURE() << "another instance holds the lock";
      return si::UnixGuard{};
    }
    si::attach(*guard, [this] { ++activations_; });
    return std::move(*guard);
  }

  // Whether the listener has been woken count times, within a generous limit.
  bool wait_for_activations(int count) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (activations_ < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return activations_ == count;
  }

  const uid_t uid_ = ::getuid();
  fs::path runtime_;
  ux::Paths paths_;
  ux::Places places_;
  std::atomic<int> activations_{0};
};

TEST_F(SingleInstance, SocketPathOf96BytesStaysInTheRuntimeFolderAnd97MovesToTmp) {
  const std::string name = "nilo-" + std::to_string(uid_);
  auto runtime_with_socket_length = [&](std::size_t length) {
    std::size_t padding = length - runtime_.native().size() - 1 - name.size() - std::strlen("/i.sock") - 1;
    return runtime_ / std::string(padding, 'd');
  };

  const fs::path fits = runtime_with_socket_length(96);
  const ux::Paths kept = ux::instance_paths(fits, uid_);
  EXPECT_EQ(kept.socket.native().size(), 96u);
  EXPECT_EQ(kept.folder, fits / name);
  EXPECT_EQ(kept.lock, fits / name / "i.lock");

  const ux::Paths moved = ux::instance_paths(runtime_with_socket_length(97), uid_);
  EXPECT_EQ(moved.folder, fs::path("/tmp") / name);
  EXPECT_EQ(moved.socket, fs::path("/tmp") / name / "i.sock");
  EXPECT_EQ(moved.lock, fs::path("/tmp") / name / "i.lock");

  // A real socket binds at the longest path that stays.
  auto guard = ux::acquire({fits, {}}, uid_, 1).guard;
  ASSERT_TRUE(guard);
  EXPECT_GE(guard->listener_fd, 0);
  EXPECT_TRUE(is_socket_file(kept.socket));
}

TEST_F(SingleInstance, TempFolderPrefersTheRuntimeFolderAndTrustsNoRelativePath) {
  struct Case {
    const char* runtime;
    const char* tmpdir;
    const char* expected;
  };
  for (const Case& c : {Case{"/run/user/7", "/var/tmp", "/run/user/7"}, Case{nullptr, "/var/tmp", "/var/tmp"},
                        Case{"", "/var/tmp", "/var/tmp"}, Case{"run", "tmp", "/tmp"}, Case{nullptr, nullptr, "/tmp"}}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(ux::user_temp_dir(), fs::path(c.expected)) << (c.runtime ? c.runtime : "(unset)");
  }
}

TEST_F(SingleInstance, FirstGuardHoldsTheLockAndListensWithCloseOnExecDescriptors) {
  auto guard = ux::acquire(places_, uid_, 1).guard;
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->sock_path, paths_.socket.native());
  ASSERT_GE(guard->lock_fd, 0);
  ASSERT_GE(guard->listener_fd, 0);
  EXPECT_TRUE(::fcntl(guard->lock_fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(guard->listener_fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(lock_is_free(paths_.lock));
  EXPECT_TRUE(is_socket_file(paths_.socket));
}

TEST_F(SingleInstance, SecondAcquireSendsActivateAndGivesNoGuard) {
  si::UnixGuard first = attached_guard();
  const si::Acquired second = ux::acquire(places_, uid_, 1);
  EXPECT_FALSE(second.guard.has_value());
  EXPECT_TRUE(second.woke_instance);
  // The wake-up comes over the socket; give the listener its time.
  EXPECT_TRUE(wait_for_activations(1));
}

TEST_F(SingleInstance, OnlyTheFirstEightBytesDecideAWakeUp) {
  si::UnixGuard guard = attached_guard();
  struct Case {
    std::string message;
    bool wakes;
  };
  const Case cases[] = {
      {"ACTIVATE\n", true},
      {"ACTIVATE", true},
      {"ACTIVATE and then a good deal more than the thirty-two bytes read", true},
      {"ACTIVATEX", true},
      {"ACTIVAT", false},
      {"activate\n", false},
      {"XACTIVATE\n", false},
  };
  for (const Case& c : cases) {
    const int before = activations_;
    Client client(paths_.socket);
    ASSERT_TRUE(client.connected());
    client.send(c.message);
    ASSERT_TRUE(client.wait_closed()) << c.message;
    EXPECT_EQ(activations_ - before, c.wakes ? 1 : 0) << c.message;
  }
}

TEST_F(SingleInstance, SilentSenderIsDroppedAfter250MsAndCannotWakeLater) {
  si::UnixGuard guard = attached_guard();
  Client silent(paths_.socket);
  ASSERT_TRUE(silent.connected());
  auto started = Clock::now();
  ASSERT_TRUE(silent.wait_closed());
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(240));
  silent.send("ACTIVATE\n");

  Client next(paths_.socket);
  next.send("ACTIVAT");
  ASSERT_TRUE(next.wait_closed());
  EXPECT_EQ(activations_, 0);
}

TEST_F(SingleInstance, FolderLockAndSocketArePrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    fs::remove_all(paths_.folder);
    std::optional<si::UnixGuard> guard;
    {
      ScopedUmask umask(mask);
      guard = ux::acquire(places_, uid_, 1).guard;
    }
    ASSERT_TRUE(guard) << std::oct << mask;
    EXPECT_GE(guard->lock_fd, 0) << std::oct << mask;
    EXPECT_GE(guard->listener_fd, 0) << std::oct << mask;
    EXPECT_EQ(mode_of(paths_.folder), 0700u) << std::oct << mask;
    EXPECT_EQ(mode_of(paths_.lock), 0600u) << std::oct << mask;
    EXPECT_EQ(mode_of(paths_.socket), 0600u) << std::oct << mask;
  }
}

// What another user may have left: a folder of ours open to all (made by an older build
// under a lax umask) whose lock file they opened then and hold with a shared lock, or a lock
// file that is a link to somewhere else.
TEST_F(SingleInstance, AFolderOpenToOthersIsMadePrivateAndANotPrivateLockFileReplaced) {
  struct Case {
    const char* name;
    mode_t folder_mode;
    std::function<void()> plant;
    bool needs_root = false;
  };
  std::unique_ptr<ChildProcess> holder;
  const fs::path elsewhere = runtime_ / "elsewhere";
  const Case cases[] = {
      {"world-writable folder, lock 0644 held shared by another user", 0777,
       [&] {
         { std::ofstream(paths_.lock) << ""; }
         ASSERT_EQ(::chmod(paths_.lock.c_str(), 0644), 0);
         holder = std::make_unique<ChildProcess>([this](ChildProcess& self) {
           const int held = ::open(paths_.lock.c_str(), O_RDONLY | O_CLOEXEC);
           if (held < 0 || !become_user(kNobody) || ::flock(held, LOCK_SH | LOCK_NB) != 0) return 1;
           self.say("holding");
           self.wait_for_go();
           return 0;
         });
         ASSERT_EQ(holder->hear(), "holding");
       },
       true},
      {"group-writable folder, lock a link", 0770,
       [&] {
         { std::ofstream(elsewhere) << "kept"; }
         fs::create_symlink(elsewhere, paths_.lock);
       }},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::getuid() != 0) continue;
    fs::remove_all(paths_.folder);
    fs::create_directories(paths_.folder);
    c.plant();
    fs::permissions(paths_.folder, static_cast<fs::perms>(c.folder_mode));

    si::UnixGuard guard = attached_guard();
    EXPECT_GE(guard.lock_fd, 0) << c.name;
    EXPECT_EQ(mode_of(paths_.folder), 0700u) << c.name;
    EXPECT_EQ(mode_of(paths_.lock), 0600u) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(paths_.lock))) << c.name;
    struct stat locked {};
    ASSERT_EQ(::fstat(guard.lock_fd, &locked), 0);
    EXPECT_EQ(locked.st_ino, inode_of(paths_.lock)) << c.name;
    EXPECT_FALSE(ux::acquire(places_, uid_, 1).guard.has_value()) << c.name;
    holder.reset();
  }
  std::ifstream kept(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// The running instance's lock file opened to others by hand, or by an older build: the
// instance still holds it and answers on its socket, so a second launch wakes it and ends.
TEST_F(SingleInstance, ALockFileOpenToOthersHeldByTheRunningInstanceIsKept) {
  si::UnixGuard running = attached_guard();
  ASSERT_EQ(::chmod(paths_.lock.c_str(), 0644), 0);
  const ino_t held = inode_of(paths_.lock);

  EXPECT_FALSE(ux::acquire(places_, uid_, 1).guard.has_value());
  EXPECT_EQ(inode_of(paths_.lock), held);
  EXPECT_FALSE(lock_is_free(paths_.lock));
  EXPECT_TRUE(wait_for_activations(1));
}

// Launches that meet a lock file open to others at the same moment each replace it: one may
// lock the file another has just put in its place, and another the file that replaced that.
// Only the launch whose locked file still has the name is the running instance.
TEST_F(SingleInstance, LaunchesMeetingALockFileOpenToOthersAtOnceStartOneInstance) {
  constexpr int kRounds = 40;
  constexpr int kLaunches = 6;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(paths_.folder);
    fs::create_directories(paths_.folder);
    fs::permissions(paths_.folder, fs::perms::owner_all);
    { std::ofstream(paths_.lock) << ""; }
    ASSERT_EQ(::chmod(paths_.lock.c_str(), 0644), 0);

    std::atomic<int> waiting{kLaunches};
    std::vector<std::optional<si::UnixGuard>> guards(kLaunches);
    std::vector<std::thread> launches;
    for (int i = 0; i < kLaunches; ++i)
      launches.emplace_back([&, i] {
        for (--waiting; waiting > 0;) std::this_thread::yield();
        guards[i] = ux::acquire(places_, uid_, 1).guard;
      });
    for (auto& launch : launches) launch.join();
    int running = 0;
    for (const auto& guard : guards) running += guard && guard->lock_fd >= 0;
    ASSERT_EQ(running, 1) << "round " << round;
  }
}

TEST_F(SingleInstance, AWakeUpIsServedWhileFortySilentClientsWait) {
  std::vector<std::unique_ptr<Client>> silent;
  std::atomic<int> dropped_before_wake{-1};
  auto guard = ux::acquire(places_, uid_, 1).guard;
  ASSERT_TRUE(guard);
  si::attach(*guard, [&] {
    int dropped = 0;
    for (auto& client : silent) dropped += closed_by_peer(client->fd()) ? 1 : 0;
    dropped_before_wake = dropped;
    ++activations_;
  });
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<Client>(paths_.socket));
    ASSERT_TRUE(silent.back()->connected());
  }
  const auto sent = Clock::now();
  Client waking(paths_.socket);
  waking.send("ACTIVATE\n");
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (activations_ == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(activations_, 1);
  // Served one after the other, each silent client would have been dropped first.
  EXPECT_EQ(dropped_before_wake, 0);
  std::printf("wake-up %lld ms after it was sent, with 40 silent clients\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
  for (auto& client : silent) EXPECT_TRUE(client->wait_closed());
}

TEST_F(SingleInstance, ReleaseTwiceActsOnce) {
  si::UnixGuard old_guard = attached_guard();
  si::release(old_guard);
  EXPECT_FALSE(fs::exists(paths_.socket));
  EXPECT_TRUE(lock_is_free(paths_.lock));
  EXPECT_TRUE(fs::exists(paths_.lock));
  EXPECT_EQ(old_guard.lock_fd, -1);

  si::UnixGuard next = attached_guard();
  si::release(old_guard);
  EXPECT_TRUE(is_socket_file(paths_.socket));
  EXPECT_FALSE(lock_is_free(paths_.lock));
  EXPECT_FALSE(ux::acquire(places_, uid_, 1).guard.has_value());
}

TEST_F(SingleInstance, StaleSocketFileIsReplaced) {
  fs::create_directories(paths_.folder);
  {
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths_.socket.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
  }
  Client refused(paths_.socket);
  EXPECT_FALSE(refused.connected());

  si::UnixGuard guard = attached_guard();
  Client client(paths_.socket);
  ASSERT_TRUE(client.connected());
  client.send("ACTIVATE\n");
  ASSERT_TRUE(client.wait_closed());
  EXPECT_EQ(activations_, 1);
}

// A folder in the temporary directory that is a link (or another user's) gives way to the
// folder of the same name in the user's own folder, and every launch finds the instance there.
TEST_F(SingleInstance, AFolderThatIsALinkGivesWayToTheUsersOwnFolder) {
  const fs::path target = runtime_ / "elsewhere";
  fs::create_directories(target);
  fs::create_directory_symlink(target, paths_.folder);
  const fs::path own = places_.own_dir / paths_.folder.filename();
  {
    si::UnixGuard linked = attached_guard();
    EXPECT_GE(linked.lock_fd, 0);
    EXPECT_EQ(linked.sock_path, (own / "i.sock").native());
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(mode_of(own / "i.lock"), 0600u);
    EXPECT_TRUE(is_socket_file(own / "i.sock"));
    EXPECT_FALSE(ux::acquire(places_, uid_, 1).guard.has_value());
    EXPECT_TRUE(wait_for_activations(1));
  }
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_symlink(paths_.folder));
  EXPECT_FALSE(fs::exists(own / "i.sock"));

  // For another user id both folders here are this one's: nothing is held, and nothing made.
  const uid_t other = uid_ + 1;
  auto foreign = ux::acquire(places_, other, 1).guard;
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->lock_fd, -1);
  EXPECT_EQ(foreign->listener_fd, -1);
  EXPECT_FALSE(fs::exists(ux::instance_paths(runtime_, other).lock));
  EXPECT_FALSE(fs::exists(places_.own_dir / ("nilo-" + std::to_string(other)) / "i.lock"));
}

TEST_F(SingleInstance, ElevatedLaunchWaitsForAnEndingInstance) {
  fs::create_directories(paths_.folder);
  fs::permissions(paths_.folder, fs::perms::owner_all);
  int holder = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(ux::acquire(places_, uid_, 1).guard.has_value());

  std::thread ending([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(holder);
  });
  auto guard = ux::acquire(places_, uid_, ux::kElevatedAttempts).guard;
  ending.join();
  ASSERT_TRUE(guard);
  EXPECT_GE(guard->lock_fd, 0);
  EXPECT_GE(guard->listener_fd, 0);
}

// A launch as a process of its own: whether it got a guard or woke the instance, and what it
// said on stderr.
struct Heard {
  bool guard = false;
  bool woke = false;
  std::string said;
};

class Launches : public SingleInstance {
 protected:
  Heard launch() {
    const fs::path said = runtime_ / "said";
    ChildProcess launch([&](ChildProcess& self) {
      const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || ::dup2(out, 2) != 2) return 1;
      const si::Acquired acquired = ux::acquire(places_, uid_, 1);
      self.say(acquired.guard ? "guard" : acquired.woke_instance ? "woke" : "none");
      return 0;
    });
    Heard heard;
    const std::optional<std::string> came_to = launch.hear();
    heard.guard = came_to == "guard";
    heard.woke = came_to == "woke";
    EXPECT_EQ(launch.wait(), 0);
    std::ifstream in(said);
    heard.said.assign(std::istreambuf_iterator<char>(in), {});
    return heard;
  }

  // The folder with a private lock file, open here.
  int lock_file_opened() {
    fs::create_directories(paths_.folder);
    fs::permissions(paths_.folder, fs::perms::owner_all);
    return ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
};

// A lock that cannot be taken, with nobody answering on the socket: the launch ends without a
// guard and without having woken anybody, says why, and keeps the file. It names the process of
// this user that holds the lock; one that took it and ended, leaving it to another that
// /proc/locks does not name, is not seen, but its lock is still held.
TEST_F(Launches, ALaunchThatFindsTheLockHeldAndNobodyAnsweringSaysWhyAndKeepsTheFile) {
  const int opened = lock_file_opened();
  ASSERT_GE(opened, 0);
  const ino_t kept = inode_of(paths_.lock);
  {
    ChildProcess holder([&](ChildProcess& self) {
      if (::flock(opened, LOCK_EX | LOCK_NB) != 0) return 1;
      self.say("holding");
      self.wait_for_go();
      return 0;
    });
    ASSERT_EQ(holder.hear(), "holding");
    const Heard heard = launch();
    EXPECT_FALSE(heard.guard);
    EXPECT_FALSE(heard.woke);
    EXPECT_NE(heard.said.find("process " + std::to_string(holder.pid()) + " holds the single-instance lock " +
                              paths_.lock.string() + " and does not answer on " + paths_.socket.string()),
              std::string::npos)
        << heard.said;
  }
  // The lock now stays with this process's descriptor, taken by one that has ended.
  ChildProcess taker([&](ChildProcess&) { return ::flock(opened, LOCK_EX | LOCK_NB) == 0 ? 0 : 1; });
  ASSERT_EQ(taker.wait(), 0);
  const Heard heard = launch();
  EXPECT_FALSE(heard.guard);
  EXPECT_FALSE(heard.woke);
  EXPECT_NE(heard.said.find("the single-instance lock " + paths_.lock.string() + " is held, and no instance answers on " +
                            paths_.socket.string()),
            std::string::npos)
      << heard.said;
  EXPECT_EQ(inode_of(paths_.lock), kept);
  EXPECT_FALSE(lock_is_free(paths_.lock));
  ::close(opened);
}

// What a launch killed while it held a claim leaves: the claim, on a file "i.lock" no longer
// holds, and the new lock file it was making. The launch that becomes the instance removes both,
// and leaves the claim that a live launch holds.
TEST_F(Launches, ClaimsLeftByKilledLaunchesAreRemovedByTheNextInstance) {
  ASSERT_GE(lock_file_opened(), 0);
  for (const char* left : {"i.claim.2049.77", "i.claim.2049.77.new", "i.claim.2049.78"})
    std::ofstream(paths_.folder / left).flush();
  const fs::path live = paths_.folder / "i.claim.2049.79";
  ChildProcess claimer([&](ChildProcess& self) {
    const int claim = ::open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (claim < 0 || ::flock(claim, LOCK_EX | LOCK_NB) != 0) return 1;
    self.say("claiming");
    self.wait_for_go();
    return 0;
  });
  ASSERT_EQ(claimer.hear(), "claiming");

  EXPECT_TRUE(launch().guard);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(paths_.folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"i.claim.2049.79", "i.lock"}));
}

TEST_F(SingleInstance, ReleaseFromTheSharedStateActsOnceAndSkipsAnUnusableLock) {
  dispatch::SharedStates states;
  si::release_single_instance(states);

  states.single_instance = std::make_shared<si::SingleInstanceState>();
  states.single_instance->guard.set(si::SingleInstanceGuard{attached_guard()});
  si::release_single_instance(states);
  EXPECT_TRUE(lock_is_free(paths_.lock));
  EXPECT_FALSE(fs::exists(paths_.socket));

  si::UnixGuard next = attached_guard();
  si::release_single_instance(states);
  EXPECT_TRUE(is_socket_file(paths_.socket));
  EXPECT_FALSE(lock_is_free(paths_.lock));

  // A thread that failed while holding the state's lock leaves the guard where it is.
  si::release(next);
  auto broken = std::make_shared<si::SingleInstanceState>();
  broken->guard.set(si::SingleInstanceGuard{attached_guard()});
  EXPECT_THROW(broken->guard.with([](std::optional<si::SingleInstanceGuard>&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  states.single_instance = broken;
  si::release_single_instance(states);
  EXPECT_FALSE(lock_is_free(paths_.lock));
}

TEST(RelaunchElevatedArgument, OnlyTheExactNineteenBytesCount) {
  EXPECT_TRUE(si::has_relaunch_elevated_arg({"kovi-desk", "--autostart", "--relaunch-elevated"}));
  for (const char* near : {"--relaunch-elevated=1", "--Relaunch-Elevated", "--relaunch-elevate", "-relaunch-elevated",
                           "--relaunch-elevated ", ""})
    EXPECT_FALSE(si::has_relaunch_elevated_arg({"kovi-desk", near})) << near;
}

}  // namespace
