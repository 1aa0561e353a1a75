#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/guarded.h"

namespace dispatch {
struct SharedStates;
}

namespace single_instance {

// The held guard: the locked "i.lock" and the listening "i.sock". A guard with both
// descriptors at -1 lets the process run alone without a lock and without a listener.
struct UnixGuard {
  // Empty when this guard never bound the socket, so its release leaves the file alone.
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

// Dropping it releases the guard it holds.
struct SingleInstanceGuard {
  UnixGuard unix_guard;
};

struct SingleInstanceState {
  util::Guarded<std::optional<SingleInstanceGuard>> guard;
};

// True when one of the process's arguments is exactly "--relaunch-elevated".
bool has_relaunch_elevated_arg();
bool has_relaunch_elevated_arg(const std::vector<std::string>& args);

// What a launch came to: the guard when this process became the running instance; else whether
// the instance that holds the lock was sent "ACTIVATE\n". A launch that could not wake it (the
// lock held and nobody answering) has said why on stderr.
struct Acquired {
  std::optional<UnixGuard> guard;
  bool woke_instance = false;
};

// With elevated, waits up to about 5 s for an ending instance to let the lock go.
Acquired acquire_default(bool elevated);

// Starts the "single-instance-ipc" listener; on_activate runs on that thread, once per
// activation message.
void attach(UnixGuard& guard, std::function<void()> on_activate);

// Stops the listener, removes the socket file and unlocks; only the first call acts.
void release(UnixGuard& guard);

// Takes the guard out of its shared state and releases it; later calls do nothing.
void release_single_instance(dispatch::SharedStates& states);

}  // namespace single_instance
