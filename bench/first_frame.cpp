// Watches $DISPLAY for the first painted frame of a window, from outside the program, as a
// person would see it. Prints, as wall-clock microseconds, one line each:
//   created US    a top-level window whose name holds NAME exists
//   mapped US     it is viewable
//   painted US    what it shows is no longer one flat colour: enough of the sampled pixels
//                 differ from the most common one (the pet on a black or white ground)
// and exits, or exits with status 1 after TIMEOUT_MS.
//   first_frame NAME TIMEOUT_MS
// Only a few rows of the window are read on each 5 ms pass, to keep the watcher's own
// cost small beside the program it watches.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 12;
// A frame counts as painted when at least this share of the sampled pixels stand out.
constexpr double kPaintedShare = 0.01;
constexpr int kChannelStep = 48;

long long now_us() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_nsec / 1000;
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

std::string window_name(Display* d, Window w) {
  static Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  static Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char* plain = nullptr;
    if (XFetchName(d, w, &plain) && plain) {
      name = plain;
      XFree(plain);
    }
  }
  return name;
}

// Depth-first through the top of the tree: a window manager puts clients one or two
// levels down inside its frames.
Window find_named(Display* d, Window w, const char* wanted, int depth) {
  if (depth > 0 && window_name(d, w).find(wanted) != std::string::npos) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.width >= 100 && a.height >= 100) return w;
  }
  if (depth >= 3) return None;
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned i = 0; i < count && found == None; ++i) found = find_named(d, children[i], wanted, depth + 1);
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(d, w, a.root, 0, 0, &x, &y, &child);
  std::map<unsigned long, int> counts;
  int total = 0;
  std::vector<unsigned long> pixels;
  for (int r = 0; r < kRows; ++r) {
    const int row = y + a.height * (r + 1) / (kRows + 1);
    XImage* image = XGetImage(d, a.root, x, row, a.width, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    for (int i = 0; i < a.width; ++i) {
      const unsigned long p = XGetPixel(image, i, 0) & 0xffffff;
      pixels.push_back(p);
      ++counts[p];
      ++total;
    }
    XDestroyImage(image);
  }
  unsigned long ground = 0;
  int most = 0;
  for (auto [pixel, n] : counts)
    if (n > most) most = n, ground = pixel;
  auto channel = [](unsigned long p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  int standing_out = 0;
  for (unsigned long p : pixels)
    for (int shift : {0, 8, 16})
      if (std::abs(channel(p, shift) - channel(ground, shift)) > kChannelStep) {
        ++standing_out;
        break;
      }
  return total > 0 && standing_out >= total * kPaintedShare;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_frame NAME TIMEOUT_MS\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const long long deadline = now_us() + std::atoll(argv[2]) * 1000LL;
  Window window = None;
  bool mapped = false;
  while (now_us() < deadline) {
    if (window == None) {
      window = find_named(d, DefaultRootWindow(d), argv[1], 0);
      if (window != None) std::printf("created %lld\n", now_us());
    }
    if (window != None && !mapped) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) {
        mapped = true;
        std::printf("mapped %lld\n", now_us());
      }
    }
    if (mapped && painted(d, window)) {
      std::printf("painted %lld\n", now_us());
      return 0;
    }
    std::fflush(stdout);
    sleep_ms(5);
  }
  return 1;
}
