// Key presses for the input benchmarks, injected with XTest on $DISPLAY.
//   xtest_keys latency COUNT INTERVAL_MS  one press every INTERVAL_MS (plus up to 1 ms of
//                                         jitter, so presses fall at every phase of a
//                                         millisecond); prints each press's wall-clock
//                                         time in microseconds, one a line
//   xtest_keys rate KEYS_PER_SECOND SECONDS  steady key strokes (press and release)
//   xtest_keys baseline COUNT INTERVAL_MS as latency, but prints for each press the
//                                         microseconds until a plain X client of its
//                                         own received it as a raw XInput2 event: what
//                                         the X server alone takes
//   xtest_keys relay                      prints every raw key press and release on the
//                                         display as "d KEYCODE" or "u KEYCODE", one a line,
//                                         at once: the key events a browser page gets
//                                         through the benchmarks' own event path
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// a s d f g h j k l on a PC keyboard.
constexpr unsigned kKeys[] = {38, 39, 40, 41, 42, 43, 44, 45, 46};
constexpr long kNanos = 1000000000L;

timespec add_ns(timespec t, long long ns) {
  long long total = t.tv_nsec + ns;
  t.tv_sec += total / kNanos;
  t.tv_nsec = total % kNanos;
  return t;
}

void sleep_until(const timespec& t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

void key(Display* d, unsigned code, bool press) {
  XTestFakeKeyEvent(d, code, press, 0);
  XFlush(d);
}

// A second connection that hears raw key presses, as the hook's tap does.
Display* open_raw_listener(bool releases = false) {
  Display* d = XOpenDisplay(nullptr);
  int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
  if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != 0)
    return nullptr;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  if (releases) XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  return d;
}

long long now_us(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_nsec / 1000;
}

int latency(Display* d, int count, double interval_ms, Display* listener) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> jitter(0, 1000000);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  next = add_ns(next, 200000000);
  for (int i = 0; i < count; ++i) {
    next = add_ns(next, static_cast<long long>(interval_ms * 1e6) + jitter(rng));
    sleep_until(next);
    const unsigned code = kKeys[i % (sizeof kKeys / sizeof kKeys[0])];
    const long long pressed = now_us(listener ? CLOCK_MONOTONIC : CLOCK_REALTIME);
    key(d, code, true);
    if (listener) {
      XEvent event;
      XNextEvent(listener, &event);
      std::printf("%lld\n", now_us(CLOCK_MONOTONIC) - pressed);
    } else {
      std::printf("%lld\n", pressed);
    }
    sleep_until(add_ns(next, 3000000));
    key(d, code, false);
  }
  XSync(d, False);
  return 0;
}

int rate(Display* d, double keys_per_second, double seconds) {
  const long long period = static_cast<long long>(1e9 / keys_per_second);
  const long long strokes = static_cast<long long>(keys_per_second * seconds);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long long i = 0; i < strokes; ++i) {
    const unsigned code = kKeys[i % (sizeof kKeys / sizeof kKeys[0])];
    sleep_until(next);
    key(d, code, true);
    sleep_until(add_ns(next, period / 2));
    key(d, code, false);
    next = add_ns(next, period);
  }
  XSync(d, False);
  std::printf("%lld\n", strokes);
  return 0;
}

int relay(Display* listener) {
  for (;;) {
    XEvent event;
    XNextEvent(listener, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || !XGetEventData(listener, cookie)) continue;
    const auto* raw = static_cast<XIRawEvent*>(cookie->data);
    const char kind = cookie->evtype == XI_RawKeyPress ? 'd' : 'u';
    std::printf("%c %d\n", kind, raw->detail);
    std::fflush(stdout);
    XFreeEventData(listener, cookie);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "relay") == 0) {
    Display* listener = open_raw_listener(true);
    if (!listener) {
      std::fprintf(stderr, "no XInput2 2.1 on the display\n");
      return 1;
    }
    return relay(listener);
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s latency|baseline COUNT INTERVAL_MS | rate KEYS_PER_SECOND SECONDS | relay\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int status = 0;
  if (std::strcmp(argv[1], "rate") == 0) {
    status = rate(d, std::atof(argv[2]), std::atof(argv[3]));
  } else if (std::strcmp(argv[1], "baseline") == 0) {
    Display* listener = open_raw_listener();
    if (!listener) {
      std::fprintf(stderr, "no XInput2 2.1 on the display\n");
      return 1;
    }
    status = latency(d, std::atoi(argv[2]), std::atof(argv[3]), listener);
    XCloseDisplay(listener);
  } else {
    status = latency(d, std::atoi(argv[2]), std::atof(argv[3]), nullptr);
  }
  XCloseDisplay(d);
  return status;
}
