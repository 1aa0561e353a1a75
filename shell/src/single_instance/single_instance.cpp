#include "single_instance/single_instance.h"

#include <unistd.h>

#include "lib/process_args.h"
#include "lib/states.h"

namespace single_instance {

UnixGuard::UnixGuard(UnixGuard&& other) noexcept
    : sock_path(std::move(other.sock_path)),
      stop(other.stop),
      lock_fd(std::exchange(other.lock_fd, -1)),
      listener_fd(std::exchange(other.listener_fd, -1)) {
  other.stop = std::make_shared<std::atomic<bool>>(true);
}

UnixGuard& UnixGuard::operator=(UnixGuard&& other) noexcept {
  if (this != &other) {
    release(*this);
    sock_path = std::move(other.sock_path);
    stop = other.stop;
    lock_fd = std::exchange(other.lock_fd, -1);
    listener_fd = std::exchange(other.listener_fd, -1);
    other.stop = std::make_shared<std::atomic<bool>>(true);
  }
  return *this;
}

UnixGuard::~UnixGuard() { release(*this); }

bool has_relaunch_elevated_arg() {
  for (const auto& arg : lib::process_arguments())
    if (arg == "--relaunch-elevated") return true;
  return false;
}

std::optional<UnixGuard> acquire_default(bool) { return UnixGuard{}; }

void attach(UnixGuard&, std::function<void()>) {}

void release(UnixGuard& guard) {
  if (guard.stop->exchange(true)) return;
}

void release_single_instance(lib::SharedStates&) {}

}  // namespace single_instance
