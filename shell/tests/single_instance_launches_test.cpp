// Launches at once, each a process of its own calling the guard's acquire as the program does,
// in every state the folder and its lock file can be found in, on each kind of file system:
// exactly one instance runs and stays the instance, and every other launch wakes it and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/child_process.h"
#include "helpers/scratch_file_system.h"
#include "single_instance/single_instance.h"
#include "single_instance/unix_impl.h"

namespace {
namespace fs = std::filesystem;
namespace si = single_instance;
namespace ux = single_instance::unix_impl;
using namespace std::chrono_literals;

const bool kRoot = ::getuid() == 0;
// Launches run as an ordinary user, for whom permissions count: as root every file opens.
const uid_t kUser = kRoot ? 1000 : ::getuid();
constexpr uid_t kOtherUser = 1001;
constexpr uid_t kRootUser = 0;

bool names_file(const fs::path& path, int fd) {
  struct stat named {}, open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

constexpr char kReport = 'r';
constexpr char kEnd = 'e';

// One launch of the program: it waits for the start, then acquires the guard, trying attempts
// times as the program does (100 for an elevated launch). A launch that gets none ends at once,
// with status 0 only when it woke the instance, as the program does; one that gets a guard runs
// as the instance until the test
// ends it, and tells, each time it is asked, the wake-ups it received and whether the file it
// holds locked is still the one "i.lock" names.
// In a jail, the launch runs chrooted there, as in a build root or a container.
int launch(ChildProcess& self, ux::Places places, mode_t mask, int start, int attempts, const fs::path& jail) {
  if (!jail.empty()) {
    if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) return 3;
    places = {"/" / places.temp_dir.lexically_relative(jail), "/" / places.own_dir.lexically_relative(jail)};
  }
  if (!become_user(kUser)) return 1;
  ::umask(mask);
  char byte;
  if (start >= 0 && ::read(start, &byte, 1) != 1) return 2;
  si::Acquired acquired = ux::acquire(places, kUser, attempts);
  if (!acquired.guard) return acquired.woke_instance ? 0 : 1;
  std::optional<si::UnixGuard>& guard = acquired.guard;
  std::atomic<int> wakes{0};
  si::attach(*guard, [&wakes] { ++wakes; });
  self.say("instance");
  while (self.wait_for_go() == kReport) {
    const bool named =
        guard->lock_fd >= 0 && names_file(fs::path(guard->sock_path).parent_path() / "i.lock", guard->lock_fd);
    self.say("wakes " + std::to_string(wakes.load()) + (named ? " named" : " unnamed"));
  }
  return 0;
}

// A round's world on the file system under: a temporary directory that all users share, as /tmp
// is, and the home of the launching user, with the processes that the state needs running beside
// the launches.
class World {
 public:
  World(mode_t mask, const fs::path& under) : mask_(mask) {
    std::string pattern = (under / "zz-launches-XXXXXX").string();
    if (::mkdtemp(pattern.data())) base_ = pattern;
    fs::permissions(base_, static_cast<fs::perms>(0755));
    fs::create_directories(base_ / "tmp");
    fs::permissions(base_ / "tmp", static_cast<fs::perms>(01777));
    fs::create_directories(base_ / "home/.cache");
    own(base_ / "home", 0700);
    own(base_ / "home/.cache", 0700);
    places_ = {base_ / "tmp", base_ / "home/.cache/zazozuzi"};
    paths_ = ux::instance_paths(places_.temp_dir, kUser);
  }
  ~World() {
    helpers_.clear();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const ux::Places& places() const { return places_; }
  const ux::Paths& paths() const { return paths_; }
  const fs::path& base() const { return base_; }
  mode_t mask() const { return mask_; }

  void own(const fs::path& path, mode_t mode, uid_t owner = kUser) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    if (!fs::is_symlink(path)) ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  void folder(uid_t owner = kUser) {
    fs::create_directories(paths_.folder);
    own(paths_.folder, 0700, owner);
  }
  void lock_file(mode_t mode, uid_t owner = kUser) {
    folder();
    std::ofstream(paths_.lock).flush();
    own(paths_.lock, mode, owner);
  }

  // A process of the user as that holds a flock on path (how: LOCK_SH or LOCK_EX) until the
  // round ends. It opened path before, when it still could.
  void hold(const fs::path& path, uid_t as, int how) {
    auto holder = std::make_unique<ChildProcess>([path, as, how](ChildProcess& self) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || !become_user(as) || ::flock(fd, how | LOCK_NB) != 0) return 2;
      self.say("holding");
      self.wait_for_go();
      return 0;
    });
    ASSERT_EQ(holder->hear(), "holding") << path;
    helpers_.push_back(std::move(holder));
  }

  // A launch that became the instance before the round and still runs.
  void run_instance() {
    live_ = start_launch(-1);
    ASSERT_EQ(live_->hear(), "instance");
  }
  // An instance that ran before the round, under the round's umask, and ended.
  void run_instance_that_ends() {
    std::unique_ptr<ChildProcess> earlier = start_launch(-1);
    ASSERT_EQ(earlier->hear(), "instance");
    earlier->go(kEnd);
    EXPECT_EQ(earlier->wait(), 0);
  }

  std::unique_ptr<ChildProcess> start_launch(int start, int attempts = 1, const fs::path& jail = {}) {
    return std::make_unique<ChildProcess>([this, start, attempts, jail](ChildProcess& self) {
      return launch(self, places_, mask_, start, attempts, jail);
    });
  }
  ChildProcess* live() const { return live_.get(); }

 private:
  mode_t mask_;
  fs::path base_;
  ux::Places places_;
  ux::Paths paths_;
  std::vector<std::unique_ptr<ChildProcess>> helpers_;
  std::unique_ptr<ChildProcess> live_;
};

struct State {
  const char* name;
  std::function<void(World&)> prepare;
  bool needs_root = false;
  mode_t mask = 022;
  // Rounds for 1, 2 and 5 launches at once.
  std::vector<int> rounds = {1, 5, 5};
  // Run on every file system, not only on tmpfs, unless the whole table is asked for.
  bool everywhere = false;
};

// What the instance tells of itself.
struct Report {
  int wakes = -1;
  bool named = false;
};

// The instance's report once it has received wakes wake-ups, or its last one when that does not
// come: the launches that ended sent theirs before they did, but the listener may not have read
// them all yet.
Report report_of(ChildProcess& instance, int wakes) {
  Report report;
  for (int tries = 0; tries < 2000 && report.wakes < wakes; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(5ms);
    instance.go(kReport);
    std::istringstream words(instance.hear().value_or(""));
    std::string word, named;
    words >> word >> report.wakes >> named;
    report.named = named == "named";
  }
  return report;
}

struct Round {
  int instances = 0;
  int expected_wakes = 0;
  Report report;
};

// Starts the launches at the same moment and counts the instances that ran; the instance tells
// its wake-ups once every other launch has ended.
Round run_round(const State& state, int launches, const fs::path& under) {
  World world(state.mask, under);
  state.prepare(world);
  int start[2];
  if (::pipe2(start, O_CLOEXEC) != 0) return {};
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < launches; ++i) children.push_back(world.start_launch(start[0]));
  const std::string go(static_cast<std::size_t>(launches), 'g');
  [[maybe_unused]] ssize_t written = ::write(start[1], go.data(), go.size());
  ::close(start[0]);
  ::close(start[1]);

  Round round;
  std::vector<ChildProcess*> instances;
  if (world.live()) instances.push_back(world.live());
  for (auto& child : children) {
    if (child->hear(60s) == "instance")
      instances.push_back(child.get());
    else
      EXPECT_EQ(child->wait(), 0) << state.name;
  }
  round.instances = static_cast<int>(instances.size());
  if (instances.size() != 1) return round;
  ChildProcess* instance = instances.front();
  round.expected_wakes = world.live() ? launches : launches - 1;
  round.report = report_of(*instance, round.expected_wakes);
  instance->go(kEnd);
  return round;
}

// States where launches once met each other replacing the lock file.
const std::vector<int> kRacing = {1, 15, 10};

std::vector<State> states() {
  return {
      {"missing", [](World&) {}, false, 022, {1, 5, 5}, true},
      {"private (0600)", [](World& w) { w.lock_file(0600); }, false, 022, {1, 5, 5}, true},
      {"readable by all (0644)", [](World& w) { w.lock_file(0644); }, false, 022, kRacing, true},
      {"unreadable (0400)", [](World& w) { w.lock_file(0400); }, false, 022, kRacing},
      {"another user's", [](World& w) { w.lock_file(0600, kOtherUser); }, true},
      {"a link", [](World& w) {
         w.folder();
         std::ofstream(w.base() / "elsewhere") << "kept";
         fs::create_symlink(w.base() / "elsewhere", w.paths().lock);
       }},
      {"a FIFO", [](World& w) {
         w.folder();
         ASSERT_EQ(::mkfifo(w.paths().lock.c_str(), 0600), 0);
         w.own(w.paths().lock, 0600);
       }},
      {"a folder", [](World& w) {
         w.folder();
         fs::create_directory(w.paths().lock);
         w.own(w.paths().lock, 0700);
       }},
      {"held by our live instance", [](World& w) { w.run_instance(); }, false, 022, {1, 5, 5}, true},
      {"private, held by root", [](World& w) {
         w.lock_file(0600);
         w.hold(w.paths().lock, kRootUser, LOCK_SH);
       }, true, 022, {1, 5, 5}, true},
      {"readable, held by another user", [](World& w) {
         w.lock_file(0644);
         w.hold(w.paths().lock, kOtherUser, LOCK_SH);
       }, true, 022, {1, 5, 5}, true},
      {"made by an instance under umask 0277", [](World& w) {
         w.lock_file(0644);
         w.run_instance_that_ends();
       }, false, 0277, kRacing},
      {"folder taken by another user", [](World& w) { w.folder(kOtherUser); }, true},
      {"folder a link", [](World& w) {
         fs::create_directory(w.base() / "elsewhere");
         w.own(w.base() / "elsewhere", 0700);
         fs::create_directory_symlink(w.base() / "elsewhere", w.paths().folder);
       }},
      {"readable, folder's flock held throughout", [](World& w) {
         w.lock_file(0644);
         w.hold(w.paths().folder, kRoot ? kRootUser : kUser, LOCK_EX);
       }, false, 022, {1, 60, 10}},
  };
}

using Kind = ScratchFileSystem::Kind;

// The launches on one kind of file system, mounted for the test.
class SingleInstanceLaunches : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    mounted_ = std::make_unique<ScratchFileSystem>(GetParam());
    if (mounted_->root().empty()) GTEST_SKIP() << ScratchFileSystem::name(GetParam()) << ": " << mounted_->why_not();
  }

  const fs::path& root() const { return mounted_->root(); }
  // The whole table runs on tmpfs; elsewhere the states where file systems differ, unless
  // ZAZOZUZI_FULL_LAUNCH_TABLE asks for all of them.
  bool runs_here(const State& state) const {
    return state.everywhere || GetParam() == Kind::Tmpfs || std::getenv("ZAZOZUZI_FULL_LAUNCH_TABLE");
  }

 private:
  std::unique_ptr<ScratchFileSystem> mounted_;
};

TEST_P(SingleInstanceLaunches, EveryStateAndNumberOfLaunchesRunsExactlyOneInstance) {
  const int kLaunches[] = {1, 2, 5};
  std::map<std::string, std::vector<std::string>> table;
  const auto started = std::chrono::steady_clock::now();
  for (const State& state : states()) {
    if (!runs_here(state)) {
      table[state.name] = {"not run here", "", ""};
      continue;
    }
    if (state.needs_root && !kRoot) {
      table[state.name] = {"skipped: needs root", "", ""};
      continue;
    }
    for (std::size_t n = 0; n < std::size(kLaunches); ++n) {
      const int launches = kLaunches[n];
      std::map<int, int> seen;
      int short_of_wakes = 0;
      for (int r = 0; r < state.rounds[n]; ++r) {
        const Round round = run_round(state, launches, root());
        ++seen[round.instances];
        EXPECT_EQ(round.instances, 1) << state.name << ", " << launches << " launches, round " << r;
        if (round.instances != 1) continue;
        EXPECT_TRUE(round.report.named) << state.name << ", " << launches << " launches, round " << r;
        EXPECT_EQ(round.report.wakes, round.expected_wakes)
            << state.name << ", " << launches << " launches, round " << r;
        short_of_wakes += round.report.wakes != round.expected_wakes;
      }
      std::string cell;
      for (auto [instances, rounds] : seen)
        cell += (cell.empty() ? "" : ", ") + std::to_string(instances) + " in " + std::to_string(rounds);
      if (short_of_wakes > 0) cell += ", " + std::to_string(short_of_wakes) + " not woken";
      table[state.name].push_back(cell);
    }
  }
  std::printf(
      "instances that ran on %s (\"1 in 20\": 1 instance in each of 20 rounds; \"3 not woken\": in 3 rounds the "
      "instance missed wake-ups), launches as uid %u\n",
      ScratchFileSystem::name(GetParam()), kUser);
  std::printf("%-42s | %-20s | %-20s | %-20s\n", "state", "N = 1", "N = 2", "N = 5");
  for (const State& state : states()) {
    const auto& cells = table[state.name];
    std::printf("%-42s | %-20s | %-20s | %-20s\n", state.name, cells[0].c_str(), cells[1].c_str(), cells[2].c_str());
  }
  std::printf("%lld s\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()));
}

// An elevated launch keeps trying while the instance before it ends, and is the instance then.
TEST_P(SingleInstanceLaunches, AnElevatedLaunchWaitsForTheInstanceThatEndsAndTakesOver) {
  World world(022, root());
  world.run_instance();
  std::unique_ptr<ChildProcess> elevated = world.start_launch(-1, ux::kElevatedAttempts);
  // The instance goes on for a second before it ends; the launch keeps trying for five.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(elevated->wait(0ms).has_value()) << "the elevated launch ended while the instance ran";
  world.live()->go(kEnd);
  EXPECT_EQ(world.live()->wait(), 0);
  ASSERT_EQ(elevated->hear(60s), "instance");
  EXPECT_TRUE(report_of(*elevated, 0).named);
  elevated->go(kEnd);
}

// Against an instance that keeps the lock, an elevated launch gives up, wakes it and ends.
TEST_P(SingleInstanceLaunches, AnElevatedLaunchWakesAnInstanceThatKeepsTheLock) {
  World world(022, root());
  world.run_instance();
  std::unique_ptr<ChildProcess> elevated = world.start_launch(-1, ux::kElevatedAttempts);
  EXPECT_NE(elevated->hear(60s), "instance");
  EXPECT_EQ(elevated->wait(), 0);
  const Report report = report_of(*world.live(), 1);
  EXPECT_EQ(report.wakes, 1);
  EXPECT_TRUE(report.named);
}

// /proc bound into a folder for as long as it lives, as a chroot's set-up does.
class BoundProc {
 public:
  explicit BoundProc(const fs::path& jail) : point_(jail / "proc") {
    fs::create_directories(point_);
    bound_ = ::mount("/proc", point_.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  ~BoundProc() {
    if (bound_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  BoundProc(const BoundProc&) = delete;
  BoundProc& operator=(const BoundProc&) = delete;
  bool bound() const { return bound_; }

 private:
  fs::path point_;
  bool bound_ = false;
};

// Inside a chroot the file system's mount lies outside the process's root, and
// /proc/self/mountinfo leaves it out: another user's process holding a lock file left readable
// by all is still seen, and the launch replaces the file and runs as the instance.
TEST(SingleInstanceInAChroot, ALaunchSeesAnotherUsersHolderAndBecomesTheInstance) {
  if (!kRoot) GTEST_SKIP() << "a chroot and another user's process need root";
  ScratchFileSystem mounted(Kind::Tmpfs);
  if (mounted.root().empty()) GTEST_SKIP() << "tmpfs: " << mounted.why_not();
  const fs::path jail = mounted.root() / "jail";
  fs::create_directories(jail);
  fs::permissions(jail, static_cast<fs::perms>(0755));
  BoundProc proc(jail);
  ASSERT_TRUE(proc.bound()) << std::strerror(errno);
  World world(022, jail);
  world.lock_file(0644);
  world.hold(world.paths().lock, kOtherUser, LOCK_SH);
  std::unique_ptr<ChildProcess> launch = world.start_launch(-1, 1, jail);
  ASSERT_EQ(launch->hear(60s), "instance") << "exit status " << launch->wait().value_or(-1);
  EXPECT_TRUE(report_of(*launch, 0).named);
  launch->go(kEnd);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SingleInstanceLaunches,
                         ::testing::Values(Kind::Tmpfs, Kind::Ext4, Kind::Overlay, Kind::Btrfs),
                         [](const ::testing::TestParamInfo<Kind>& info) { return ScratchFileSystem::name(info.param); });

}  // namespace
