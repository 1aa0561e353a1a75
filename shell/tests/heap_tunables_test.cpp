#include <gtest/gtest.h>

#include <string>

#include "host/heap_tunables.h"

namespace {

using host::tunables_keeping_freed_heap;

TEST(HeapTunables, AddsATrimThresholdToWhateverTheUserSet) {
  struct Case {
    std::string own;
    std::string expected;
  };
  const Case cases[] = {
      {"", "glibc.malloc.trim_threshold=4294967296"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=4294967296"},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0",
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.trim_threshold=4294967296"},
      // A longer name that starts the same is another tunable.
      {"glibc.malloc.trim_threshold_x=1", "glibc.malloc.trim_threshold_x=1:glibc.malloc.trim_threshold=4294967296"},
  };
  for (const auto& c : cases) EXPECT_EQ(tunables_keeping_freed_heap(c.own), c.expected) << c.own;
}

TEST(HeapTunables, KeepsATrimThresholdTheUserChose) {
  for (const std::string own : {"glibc.malloc.trim_threshold=131072", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=0",
                                "glibc.malloc.trim_threshold=1:glibc.malloc.arena_max=2"}) {
    EXPECT_EQ(tunables_keeping_freed_heap(own), own);
  }
}

}  // namespace
