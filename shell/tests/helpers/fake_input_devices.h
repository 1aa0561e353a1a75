#pragma once
// A stand-in for the kernel's input devices: a folder with dev/input/eventN as FIFOs (or
// files) and sys/class/input/eventN/device with the capability masks udev reads, as the
// kernel writes them on a 64-bit machine; records as the kernel sends them.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "temp_folder.h"
#include "util/unique_fd.h"

namespace fake_input {

namespace fs = std::filesystem;

// What sysfs says of a device: capabilities/{ev,key,rel,abs,led} and properties.
struct Capabilities {
  std::string ev, key, rel, abs, led, properties;
};

inline const std::string kFullKeyboardKeys = "402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe";
// An AT keyboard with its three lights.
inline const Capabilities kKeyboard{"120013", kFullKeyboardKeys, "", "", "7", "0"};
inline const Capabilities kKeyboardWithoutLights{"100013", kFullKeyboardKeys, "", "", "", "0"};
// A wheel mouse with eight buttons and high-resolution wheels.
inline const Capabilities kMouse{"17", "ff0000 0 0 0 0", "1943", "", "", "0"};
// A clickpad that counts up to five fingers.
inline const Capabilities kTouchpad{"b", "e520 10000 0 0 0 0", "", "660800011000003", "", "5"};
// A wireless receiver's one device for both.
inline const Capabilities kKeyboardAndMouse{"120017", "ff0000 " + kFullKeyboardKeys, "1943", "", "1f", "0"};
// A virtual machine's absolute pointer.
inline const Capabilities kVmTablet{"1f", "1f0000 0 0 0 0", "900", "3", "", "0"};
inline const Capabilities kPowerButton{"3", "10000000000000 0", "", "", "", "0"};
inline const Capabilities kLidSwitch{"21", "", "", "", "", "0"};
inline const Capabilities kTouchscreen{"b", "400 0 0 0 0 0", "", "2608000 3", "", "2"};

class FakeInputRoot {
 public:
  FakeInputRoot() {
    fs::create_directories(folder());
    fs::create_directories(folder_.path() / "sys/class/input");
  }

  const fs::path& path() const { return folder_.path(); }
  fs::path folder() const { return folder_.path() / "dev/input"; }
  fs::path node(const std::string& name) const { return folder() / name; }

  void describe(const std::string& name, const Capabilities& c) const {
    const fs::path device = folder_.path() / "sys/class/input" / name / "device";
    fs::create_directories(device / "capabilities");
    const std::pair<const char*, const std::string*> files[] = {
        {"capabilities/ev", &c.ev}, {"capabilities/key", &c.key}, {"capabilities/rel", &c.rel},
        {"capabilities/abs", &c.abs}, {"capabilities/led", &c.led}, {"properties", &c.properties}};
    for (const auto& [file, text] : files) write_file(device / file, (text->empty() ? "0" : *text) + "\n");
  }

  // As the kernel does, the device's description comes before its node.
  void add_fifo(const std::string& name, const Capabilities& c, mode_t mode = 0600) const {
    describe(name, c);
    ::mkfifo(node(name).c_str(), 0600);
    ::chmod(node(name).c_str(), mode);
  }

  void remove(const std::string& name) const { fs::remove(node(name)); }
  void chmod(const std::string& name, mode_t mode) const { ::chmod(node(name).c_str(), mode); }

 private:
  TempFolder folder_;
};

// The writing end of a FIFO device, or nothing while no reader has it open.
inline util::UniqueFd open_writer(const fs::path& node) {
  return util::UniqueFd(::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

inline std::string records(std::initializer_list<std::array<int, 3>> list) {
  std::string bytes;
  for (const auto& [type, code, value] : list) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    bytes.append(reinterpret_cast<const char*>(&event), sizeof event);
  }
  return bytes;
}

inline bool write_all(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Lines written to stderr meanwhile; stderr is given back when it is dropped.
class StderrCapture {
 public:
  StderrCapture() : file_(folder_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const {
    std::fflush(stderr);
    return read_file(file_);
  }

 private:
  TempFolder folder_;
  fs::path file_;
  int saved_ = -1;
};

// The calling thread without the capabilities that let root open any file, so that a file's
// mode stops root as it stops a user; given back when dropped. Without them already, as an
// ordinary user, it changes nothing.
class WithoutAccessOverride {
 public:
  WithoutAccessOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutAccessOverride() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutAccessOverride(const WithoutAccessOverride&) = delete;
  WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// An environment variable set (or unset, for nothing) until dropped.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace fake_input
