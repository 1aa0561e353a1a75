// The floor under a polling thread on this machine: a thread that only sleeps for the
// given period, again and again, for the given time, then prints its CPU use as a
// percentage of one core. Run beside a measurement, it shows what the wake-ups alone cost.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wake_floor PERIOD_MS SECONDS\n");
    return 2;
  }
  const auto period = std::chrono::milliseconds(std::atoi(argv[1]));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  timespec start{}, stop{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(period);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stop);
  const double ns = (stop.tv_sec - start.tv_sec) * 1e9 + (stop.tv_nsec - start.tv_nsec);
  std::printf("%.4f\n", ns / (std::atof(argv[2]) * 1e9) * 100);
}
