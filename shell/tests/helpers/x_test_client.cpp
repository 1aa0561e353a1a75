// A second X client for the end-to-end tests of the pet window.
//   x_test_client clicks X Y WIDTH HEIGHT   a plain window at that place that prints
//                                           "press BUTTON ROOT_X ROOT_Y" for every press
//   x_test_client cover                     a game in full screen: a borderless normal window
//                                           that asks for the full-screen state, over the
//                                           screen but for a pixel at each edge until the window
//                                           manager makes it full screen, that prints the same
//   x_test_client maximised                 a normal window that asks to be maximised, as a
//                                           user's maximised terminal, that prints the same
//   x_test_client typing X Y WIDTH HEIGHT   a user's editor at that place: a normal window that
//                                           takes the focus as the window manager gives it and
//                                           prints the same, "key KEYSYM" for every key pressed
//                                           in it and "focus in" / "focus out" as it gains and
//                                           loses the keyboard focus
// Each prints "ready" once its window is mapped and runs until it is killed.
//   x_test_client compositor                prints "yes" when a compositing manager owns
//                                           the screen's selection, else "no", and ends
//   x_test_client input-shape WINDOW        prints how many rectangles make the input
//                                           shape of the window (0: it takes no click), and ends
//   x_test_client input-region WINDOW       prints the rectangles of the window's input shape,
//                                           "X Y WIDTH HEIGHT" a line, and ends
//   x_test_client cut WINDOW [SCREEN.ppm]   reads at one moment the window's bounding shape (its
//                                           cut), its own ARGB picture and the screen under it,
//                                           where it lies on the screen;
//                                           prints "cut N transparent T black B": the pixels in
//                                           the cut, those of them the picture leaves less than
//                                           half covered, and those the screen shows pure black;
//                                           writes the screen under the window when asked
//   x_test_client black WINDOW SHOTS PAUSE_MS [WORST.ppm]
//                                           takes SHOTS screenshots of the screen under the
//                                           window, wherever it is and whatever its size, PAUSE_MS
//                                           apart, as a user sees it (no grab);
//                                           prints for each the pixels that show pure black (every
//                                           channel at most 8), then "shots S black B most M": the
//                                           shots with any, and the most in one; writes the shot
//                                           with most when asked
//   x_test_client wm-answers                asks the window manager for the frame extents of an
//                                           unmapped window of its own, again and again for up
//                                           to 2 s; prints "answered" and ends with 0 once they
//                                           are set, else ends with 1
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

void set_pid(Display* display, Window window) {
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

void set_placement(Display* display, Window window, int x, int y, int width, int height) {
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
}

// Window states asked for before the window is mapped, which the window manager takes on.
void ask_states(Display* display, Window window, std::initializer_list<const char*> names) {
  std::vector<Atom> states;
  for (const char* name : names) states.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

// The Motif hints with no decorations: flags, functions, decorations, input mode, status.
void drop_decorations(Display* display, Window window) {
  const long hints[5] = {2, 0, 0, 0, 0};
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
}

int usage() {
  std::fprintf(stderr,
               "usage: x_test_client clicks X Y WIDTH HEIGHT | x_test_client typing X Y WIDTH HEIGHT"
               " | x_test_client cover | x_test_client maximised"
               " | x_test_client compositor | x_test_client wm-answers"
               " | x_test_client input-shape WINDOW | x_test_client input-region WINDOW"
               " | x_test_client cut WINDOW [SCREEN.ppm]"
               " | x_test_client black WINDOW SHOTS PAUSE_MS [WORST.ppm]\n");
  return 2;
}

// An ordinary client's hints: it takes the keyboard focus that the window manager gives it.
void take_focus_when_given(Display* display, Window window) {
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
}

// The focus changes a user sees: those the pointer's place makes (NotifyPointer) are not.
const char* focus_change(const XFocusChangeEvent& event) {
  if (event.detail == NotifyPointer || event.detail == NotifyInferior) return nullptr;
  return event.type == FocusIn ? "focus in" : "focus out";
}

// The test GTK makes when it decides whether a window can be see-through.
int report_compositor(Display* display) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
  std::printf("%s\n", owned ? "yes" : "no");
  XCloseDisplay(display);
  return 0;
}

// A window manager takes the screen (its check window, the root's redirection) before its event
// loop runs, and openbox leaves what reached it in between unanswered until something else
// wakes it: a window mapped then stays unmapped. Each request here is such a wake; one that is
// answered shows that the loop runs.
int report_wm_answers(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  using Clock = std::chrono::steady_clock;
  for (int asked = 0; asked < 20; ++asked) {
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = window;
    ask.xclient.message_type = request;
    ask.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XFlush(display);
    for (const auto until = Clock::now() + std::chrono::milliseconds(100); Clock::now() < until;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == extents) {
          std::printf("answered\n");
          XCloseDisplay(display);
          return 0;
        }
      }
      pollfd readable{ConnectionNumber(display), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      ::poll(&readable, 1, static_cast<int>(std::max<long>(left, 0)));
    }
  }
  std::fprintf(stderr, "the window manager set no frame extents within 2 s of being asked\n");
  XCloseDisplay(display);
  return 1;
}

}  // namespace

int report_input_shape(Display* display, const char* window, bool rectangles) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, std::strtoul(window, nullptr, 0), ShapeInput, &count, &ordering);
  if (!rectangles) std::printf("%d\n", count);
  for (int i = 0; rectangles && i < count; ++i) std::printf("%d %d %u %u\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
  if (rects) XFree(rects);
  XCloseDisplay(display);
  return 0;
}

namespace {

struct Area {
  int x, y;
  unsigned width, height;
};

// The part of the window that lies on the screen, in the root's coordinates: a window being
// moved or resized can reach past the screen's edge.
std::optional<Area> on_screen(Display* display, Window window) {
  XWindowAttributes attributes, root;
  int x = 0, y = 0;
  Window child;
  if (!XGetWindowAttributes(display, window, &attributes) || !XGetWindowAttributes(display, attributes.root, &root) ||
      !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child))
    return std::nullopt;
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + attributes.width, root.width), bottom = std::min(y + attributes.height, root.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Area{left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top)};
}

// The pixels of a window that its bounding shape keeps, row by row.
std::vector<bool> cut_mask(Display* display, Window window, int width, int height) {
  std::vector<bool> inside(static_cast<size_t>(width) * height, false);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rects[i];
    for (int y = std::max<int>(r.y, 0); y < std::min(r.y + r.height, height); ++y)
      for (int x = std::max<int>(r.x, 0); x < std::min(r.x + r.width, width); ++x) inside[static_cast<size_t>(y) * width + x] = true;
  }
  if (rects) XFree(rects);
  return inside;
}

bool write_ppm(const char* file, XImage* screen) {
  FILE* out = std::fopen(file, "wb");
  if (!out) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", screen->width, screen->height);
  for (int y = 0; y < screen->height; ++y) {
    for (int x = 0; x < screen->width; ++x) {
      const unsigned long p = XGetPixel(screen, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, out);
    }
  }
  return std::fclose(out) == 0;
}

// The three reads are made under a server grab: the program cannot change its cut or its
// picture between them, so a sample never mixes two of its frames. Only the part of the window
// on the screen is read.
int report_cut(Display* display, const char* window_arg, const char* screen_file) {
  const Window window = std::strtoul(window_arg, nullptr, 0);
  XGrabServer(display);
  XWindowAttributes attributes;
  const std::optional<Area> area = XGetWindowAttributes(display, window, &attributes) ? on_screen(display, window) : std::nullopt;
  int root_x = 0, root_y = 0;
  Window child;
  XImage *picture = nullptr, *screen = nullptr;
  std::vector<bool> inside;
  if (area && XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child)) {
    inside = cut_mask(display, window, attributes.width, attributes.height);
    picture = XGetImage(display, window, area->x - root_x, area->y - root_y, area->width, area->height, AllPlanes, ZPixmap);
    screen = XGetImage(display, attributes.root, area->x, area->y, area->width, area->height, AllPlanes, ZPixmap);
  }
  XUngrabServer(display);
  XSync(display, False);
  if (!picture || !screen || attributes.depth != 32) {
    std::fprintf(stderr, "cannot read the window's ARGB picture and the screen under it\n");
    return 1;
  }
  long cut = 0, transparent = 0, black = 0;
  for (int y = 0; y < screen->height; ++y) {
    for (int x = 0; x < screen->width; ++x) {
      const int window_x = x + area->x - root_x, window_y = y + area->y - root_y;
      if (!inside[static_cast<size_t>(window_y) * attributes.width + window_x]) continue;
      ++cut;
      if ((XGetPixel(picture, x, y) >> 24) < 128) ++transparent;
      if ((XGetPixel(screen, x, y) & 0xffffff) == 0) ++black;
    }
  }
  const bool written = !screen_file || write_ppm(screen_file, screen);
  XDestroyImage(picture);
  XDestroyImage(screen);
  XCloseDisplay(display);
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", screen_file);
    return 1;
  }
  std::printf("cut %ld transparent %ld black %ld\n", cut, transparent, black);
  return 0;
}

// A pixel no species draws: every channel at most 8 of 255. The darkest species are #111111.
bool pure_black(unsigned long pixel) {
  return ((pixel >> 16) & 0xff) <= 8 && ((pixel >> 8) & 0xff) <= 8 && (pixel & 0xff) <= 8;
}

long black_pixels(XImage* shot) {
  long black = 0;
  for (int y = 0; y < shot->height; ++y)
    for (int x = 0; x < shot->width; ++x) black += pure_black(XGetPixel(shot, x, y)) ? 1 : 0;
  return black;
}

// Each shot reads the window's place and size on the screen afresh, so a window being dragged
// or resized is followed; the screen is read without a grab, between any two requests of other
// clients.
int report_black(Display* display, const char* window_arg, int shots, int pause_ms, const char* worst_file) {
  const Window window = std::strtoul(window_arg, nullptr, 0);
  if (shots < 1 || pause_ms < 0) return usage();
  long shots_with_black = 0, most = -1;
  for (int i = 0; i < shots; ++i) {
    if (i > 0) usleep(static_cast<useconds_t>(pause_ms) * 1000);
    const std::optional<Area> area = on_screen(display, window);
    XImage* shot = area ? XGetImage(display, DefaultRootWindow(display), area->x, area->y, area->width, area->height, AllPlanes, ZPixmap)
                        : nullptr;
    if (!shot) {
      std::fprintf(stderr, "cannot read the screen under the window\n");
      return 1;
    }
    const long black = black_pixels(shot);
    std::printf("%ld\n", black);
    if (black > 0) ++shots_with_black;
    if (black > most) {
      most = black;
      if (worst_file && !write_ppm(worst_file, shot)) {
        std::fprintf(stderr, "cannot write %s\n", worst_file);
        XDestroyImage(shot);
        return 1;
      }
    }
    XDestroyImage(shot);
  }
  std::printf("shots %d black %ld most %ld\n", shots, shots_with_black, most);
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const bool typing = std::strcmp(argv[1], "typing") == 0;
  const bool clicks = typing || std::strcmp(argv[1], "clicks") == 0;
  const bool compositor = std::strcmp(argv[1], "compositor") == 0;
  const bool input_shape = std::strcmp(argv[1], "input-shape") == 0;
  const bool input_region = std::strcmp(argv[1], "input-region") == 0;
  const bool cut = std::strcmp(argv[1], "cut") == 0;
  const bool black = std::strcmp(argv[1], "black") == 0;
  const bool cover = std::strcmp(argv[1], "cover") == 0;
  const bool maximised = std::strcmp(argv[1], "maximised") == 0;
  const bool wm_answers = std::strcmp(argv[1], "wm-answers") == 0;
  if (!clicks && !compositor && !input_shape && !input_region && !cut && !black && !cover && !maximised && !wm_answers)
    return usage();
  if ((clicks && argc != 6) || ((input_shape || input_region) && argc != 3) || (cut && argc != 3 && argc != 4) ||
      (black && argc != 5 && argc != 6))
    return usage();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  if (compositor) return report_compositor(display);
  if (wm_answers) return report_wm_answers(display);
  if (input_shape || input_region) return report_input_shape(display, argv[2], input_region);
  if (cut) return report_cut(display, argv[2], argc == 4 ? argv[3] : nullptr);
  if (black) return report_black(display, argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? argv[5] : nullptr);
  const int screen = DefaultScreen(display);
  // Without a window manager, nothing makes the game full screen: one pixel in, it still covers
  // the screen as a full-screen window's frame-less rectangle does.
  int x = 1, y = 1, width = DisplayWidth(display, screen) - 2, height = DisplayHeight(display, screen) - 2;
  if (clicks) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  } else if (maximised) {
    x = y = 100;
    width = 640;
    height = 480;
  }
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, typing ? "key recorder" : clicks ? "click recorder" : maximised ? "maximised" : "cover");
  set_pid(display, window);
  set_placement(display, window, x, y, width, height);
  if (cover) {
    drop_decorations(display, window);
    ask_states(display, window, {"_NET_WM_STATE_FULLSCREEN"});
  } else if (maximised) {
    ask_states(display, window, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  }
  long events = StructureNotifyMask | ButtonPressMask;
  if (typing) {
    take_focus_when_given(display, window);
    events |= KeyPressMask | FocusChangeMask;
  }
  XSelectInput(display, window, events);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      std::printf("ready\n");
    } else if (event.type == ButtonPress) {
      std::printf("press %u %d %d\n", event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
    } else if (event.type == KeyPress) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      std::printf("key %s\n", name ? name : "unknown");
    } else if (event.type == FocusIn || event.type == FocusOut) {
      if (const char* change = focus_change(event.xfocus)) std::printf("%s\n", change);
    }
    std::fflush(stdout);
  }
}
