#pragma once
// A file system of a given kind mounted for one test under /tmp: a tmpfs, ext4 or btrfs on an
// image file (kept in memory) through a loop device, or an overlay whose lower layer is on an
// ext4 image and whose upper layer is on a tmpfs. Unmounted and removed again, its loop devices
// with it, when the test is done. Mounting needs root and loop devices; without them it says
// why not.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class ScratchFileSystem {
 public:
  enum class Kind { Tmpfs, Ext4, Overlay, Btrfs };

  static const char* name(Kind kind) {
    switch (kind) {
      case Kind::Tmpfs:
        return "tmpfs";
      case Kind::Ext4:
        return "ext4";
      case Kind::Overlay:
        return "overlay";
      case Kind::Btrfs:
        return "btrfs";
    }
    return "";
  }
  // How GoogleTest shows a test's kind.
  friend void PrintTo(Kind kind, std::ostream* out) { *out << name(kind); }

  explicit ScratchFileSystem(Kind kind) {
    if (::geteuid() != 0) {
      // Without root a tmpfs is still at hand in /dev/shm.
      struct statfs shm {};
      if (kind == Kind::Tmpfs && ::statfs("/dev/shm", &shm) == 0 && shm.f_type == kTmpfsMagic)
        root_ = "/dev/shm";
      else
        why_not_ = std::string("mounting ") + name(kind) + " needs root";
      return;
    }
    char pattern[] = "/tmp/zz-fs-XXXXXX";
    if (!::mkdtemp(pattern)) {
      why_not_ = "cannot make a folder under /tmp";
      return;
    }
    work_ = pattern;
    std::filesystem::permissions(work_, static_cast<std::filesystem::perms>(0755));
    // In a mount namespace of its own, what is mounted here goes with the test's last process
    // however that ends, the loop devices too. A process that already runs threads cannot have
    // one; then only the unmounting at the end takes it all down.
    if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    // The images lie in memory beside the mounts, so nothing of them stays on the disk either.
    images_ = mount_tmpfs("images", "512m");
    if (images_.empty()) return;
    switch (kind) {
      case Kind::Tmpfs:
        root_ = mount_tmpfs("root", "64m");
        break;
      case Kind::Ext4:
        root_ = mount_image("root", "ext4", {"mkfs.ext4", "-q", "-F"}, 32);
        break;
      case Kind::Btrfs:
        // mkfs.btrfs needs 109 MiB at least with its default profiles; the image is sparse.
        root_ = mount_image("root", "btrfs", {"mkfs.btrfs", "-q", "-f"}, 128);
        break;
      case Kind::Overlay:
        root_ = mount_overlay();
        break;
    }
    if (root_.empty()) return;
    // Launches of an ordinary user make their folders under it.
    std::filesystem::permissions(root_, static_cast<std::filesystem::perms>(0755));
  }

  ~ScratchFileSystem() {
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) unmount(*mount);
    std::error_code ignored;
    if (!work_.empty()) std::filesystem::remove_all(work_, ignored);
  }
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  // Where the file system is mounted; empty when it is not, and why_not() tells why.
  const std::filesystem::path& root() const { return root_; }
  const std::string& why_not() const { return why_not_; }

 private:
  static constexpr long kTmpfsMagic = 0x01021994;

  std::filesystem::path mount_point(const std::string& name) {
    std::filesystem::path point = work_ / name;
    std::filesystem::create_directories(point);
    return point;
  }

  std::filesystem::path mount_tmpfs(const std::string& name, const std::string& size) {
    std::filesystem::path point = mount_point(name);
    if (::mount("zz-scratch", point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      why_not_ = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
      return {};
    }
    mounts_.push_back(point);
    return point;
  }

  // A sparse image of size_mib made by mkfs and mounted through a loop device, which mount
  // frees again at the unmount.
  std::filesystem::path mount_image(const std::string& name, const std::string& type, std::vector<std::string> mkfs,
                                    int size_mib) {
    const std::filesystem::path image = images_ / (name + ".img");
    const int made = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = made >= 0 && ::ftruncate(made, static_cast<off_t>(size_mib) << 20) == 0;
    if (made >= 0) ::close(made);
    if (!sized) {
      why_not_ = "cannot make the image " + image.string();
      return {};
    }
    mkfs.push_back(image);
    if (std::string said; !run(mkfs, said)) {
      why_not_ = mkfs.front() + " failed: " + said;
      return {};
    }
    std::filesystem::path point = mount_point(name);
    if (std::string said; !run({"mount", "-t", type, "-o", "loop", image, point}, said)) {
      why_not_ = "cannot mount " + type + " through a loop device: " + said;
      return {};
    }
    mounts_.push_back(point);
    return point;
  }

  // Layers on two file systems: the lower on ext4, the upper and its work folder on a tmpfs.
  std::filesystem::path mount_overlay() {
    const std::filesystem::path lower = mount_image("lower", "ext4", {"mkfs.ext4", "-q", "-F"}, 32);
    const std::filesystem::path upper = lower.empty() ? lower : mount_tmpfs("upper", "64m");
    if (upper.empty()) return {};
    std::filesystem::create_directories(upper / "data");
    std::filesystem::create_directories(upper / "work");
    std::filesystem::path point = mount_point("root");
    const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + (upper / "data").string() +
                                ",workdir=" + (upper / "work").string();
    if (::mount("zz-scratch", point.c_str(), "overlay", 0, options.c_str()) != 0) {
      why_not_ = "cannot mount an overlay: " + std::string(std::strerror(errno));
      return {};
    }
    mounts_.push_back(point);
    return point;
  }

  // Processes a test left behind may hold a mount for a moment; it goes once they have ended.
  static void unmount(const std::filesystem::path& point) {
    for (int tries = 0; tries < 100; ++tries) {
      if (::umount2(point.c_str(), 0) == 0 || errno != EBUSY) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::umount2(point.c_str(), MNT_DETACH);
  }

  // Runs a command and gives whether it succeeded, with what it said.
  static bool run(const std::vector<std::string>& command, std::string& said) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(output[1], 1);
      ::dup2(output[1], 2);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::dprintf(1, "cannot run %s: %s", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    ::close(output[1]);
    char buffer[256];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof(buffer))) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::filesystem::path work_;
  std::filesystem::path images_;
  std::filesystem::path root_;
  std::vector<std::filesystem::path> mounts_;
  std::string why_not_;
};
