#include "host/reload_backoff.h"

#include <algorithm>

namespace host {

std::chrono::milliseconds ReloadBackoff::on_process_died(Clock::time_point now) {
  if (last_death_ && now - *last_death_ >= kQuietSpell) deaths_ = 0;
  last_death_ = now;
  ++deaths_;
  if (deaths_ == 1) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = kFirstRetryDelay;
  for (int n = 2; n < deaths_ && delay < kLongestDelay; ++n) delay *= 2;
  return std::min(delay, kLongestDelay);
}

}  // namespace host
