#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/guarded.h"

namespace lib {
struct SharedStates;
}

namespace single_instance {

// The held guard: the locked "i.lock" and the listening "i.sock".
struct UnixGuard {
  std::string sock_path;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  int lock_fd = -1;
  int listener_fd = -1;

  UnixGuard() = default;
  UnixGuard(UnixGuard&& other) noexcept;
  UnixGuard& operator=(UnixGuard&& other) noexcept;
  UnixGuard(const UnixGuard&) = delete;
  UnixGuard& operator=(const UnixGuard&) = delete;
  ~UnixGuard();
};

struct SingleInstanceGuard {
  UnixGuard unix_guard;
};

struct SingleInstanceState {
  lib::Guarded<std::optional<SingleInstanceGuard>> guard;
};

bool has_relaunch_elevated_arg();

// A guard when this process becomes the running instance; none when another holds
// the lock (it has then been sent "ACTIVATE\n" as far as it could be reached).
std::optional<UnixGuard> acquire_default(bool elevated);

// Starts the "single-instance-ipc" listener; on_activate runs on that thread.
void attach(UnixGuard& guard, std::function<void()> on_activate);

// Stops the listener, removes the socket file and unlocks; only the first call acts.
void release(UnixGuard& guard);

void release_single_instance(lib::SharedStates& states);

}  // namespace single_instance
