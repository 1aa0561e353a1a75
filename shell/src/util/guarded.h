#pragma once
#include <mutex>
#include <optional>
#include <utility>

namespace util {

// A value behind a lock that becomes unusable for good when a thread fails (throws)
// while holding it: from then on readers get nothing and writers skip their write.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs fn (which returns a value) under the lock. nullopt when the lock is unusable.
  template <class Fn>
  auto with(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))> {
    std::lock_guard lock(mutex_);
    return run_locked(std::forward<Fn>(fn));
  }

  // As with(), but gives up at once when another thread holds the lock.
  template <class Fn>
  auto try_with(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))> {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return run_locked(std::forward<Fn>(fn));
  }

  std::optional<T> copy() {
    return with([](T& v) { return v; });
  }

  // false when the lock is unusable and nothing was written.
  bool set(T value) {
    return with([&](T& v) {
             v = std::move(value);
             return true;
           })
        .value_or(false);
  }

  bool usable() {
    std::lock_guard lock(mutex_);
    return !unusable_;
  }

 private:
  template <class Fn>
  auto run_locked(Fn&& fn) -> std::optional<decltype(fn(std::declval<T&>()))> {
    if (unusable_) return std::nullopt;
    try {
      return fn(value_);
    } catch (...) {
      unusable_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  T value_{};
  bool unusable_ = false;
};

}  // namespace util
