#pragma once
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "util/unique_fd.h"

namespace platform {

// Whether the user's session may be read now: not while it is locked or another session is
// in front. The session's follower sets it on a thread of its own; the tap reads it, and waits
// on wake_fd() to learn of a change at once.
class SessionGate {
 public:
  SessionGate() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool reading_allowed() const { return allowed_.load(std::memory_order_acquire); }
  void set_reading_allowed(bool allowed) {
    if (allowed_.exchange(allowed, std::memory_order_acq_rel) == allowed) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
  }

  int wake_fd() const { return wake_.get(); }
  // After wake_fd() was readable.
  void take_wake() const {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(wake_.get(), &count, sizeof count);
  }

 private:
  std::atomic<bool> allowed_{true};
  util::UniqueFd wake_;
};

}  // namespace platform
