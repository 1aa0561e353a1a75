#pragma once
#include <chrono>
#include <optional>

namespace host {

// How long a window waits before it reloads a page whose web process died. The first
// death after a quiet spell reloads at once; each further one in a row waits twice as
// long as the one before, up to a minute, so a page that kills its process on load
// costs a reload a minute instead of a busy loop.
class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{60'000};
  // A page that lived this long after its last death starts a new count.
  static constexpr std::chrono::milliseconds kQuietSpell{120'000};

  // Counts one death at now and gives the wait before the reload.
  std::chrono::milliseconds on_process_died(Clock::time_point now);
  // Deaths in the current run, the last one included.
  int deaths_in_a_row() const { return deaths_; }

 private:
  int deaths_ = 0;
  std::optional<Clock::time_point> last_death_;
};

}  // namespace host
