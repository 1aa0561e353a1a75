#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/reload_backoff.h"

namespace {

using host::ReloadBackoff;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ReloadBackoff, ReloadsAtOnceThenDoublesItsWaitUpToAMinute) {
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point now{};
  std::vector<long long> waits;
  for (int death = 0; death < 10; ++death) {
    const milliseconds wait = backoff.on_process_died(now);
    waits.push_back(wait.count());
    // Each reloaded page dies again a second after it loads.
    now += wait + seconds(1);
  }
  EXPECT_EQ(waits, (std::vector<long long>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(backoff.deaths_in_a_row(), 10);
}

TEST(ReloadBackoff, APageThatLivedTwoMinutesStartsANewCount) {
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point now{};
  backoff.on_process_died(now);
  EXPECT_EQ(backoff.on_process_died(now += seconds(30)), milliseconds(1000));
  EXPECT_EQ(backoff.on_process_died(now += seconds(119)), milliseconds(2000));
  EXPECT_EQ(backoff.on_process_died(now += seconds(120)), milliseconds(0));
  EXPECT_EQ(backoff.deaths_in_a_row(), 1);
}

}  // namespace
