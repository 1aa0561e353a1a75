#include "single_instance/single_instance.h"

#include <unistd.h>

#include <utility>

#include "dispatch/shared_states.h"
#include "single_instance/unix_impl.h"
#include "util/process_args.h"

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

bool has_relaunch_elevated_arg(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--relaunch-elevated") return true;
  return false;
}

bool has_relaunch_elevated_arg() { return has_relaunch_elevated_arg(util::process_arguments()); }

Acquired acquire_default(bool elevated) {
  const unix_impl::Places places{unix_impl::user_temp_dir(), unix_impl::user_own_dir()};
  return unix_impl::acquire(places, ::getuid(), elevated ? unix_impl::kElevatedAttempts : 1);
}

void attach(UnixGuard& guard, std::function<void()> on_activate) {
  const int listener_fd = std::exchange(guard.listener_fd, -1);
  if (listener_fd < 0) return;
  unix_impl::start_listener(listener_fd, guard.stop, std::move(on_activate));
}

void release_single_instance(dispatch::SharedStates& states) {
  if (!states.single_instance) return;
  auto taken = states.single_instance->guard.with(
      [](std::optional<SingleInstanceGuard>& held) { return std::exchange(held, std::nullopt); });
  if (taken && *taken) release((*taken)->unix_guard);
}

}  // namespace single_instance
