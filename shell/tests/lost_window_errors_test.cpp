// Errors left behind by a window another program destroyed: the rule that tells them from the
// program's own faults, and the real thing against a private Xvfb with GDK on it, where they are
// passed over whatever X error handler is in place, while every other error still ends the
// program with GDK's message. Each case on the X server runs in a child process, as an unhandled
// X error ends it, on a GDK display of its own: GDK may already be up in the test process, on
// another server. A child that lived ends with std::_Exit, as GDK's own X error handler ends one
// with _exit: what the test process set up before the fork (WebKit 2.54 in a test that ran
// first) must not run its exit handlers in the copy, where they crash.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/scoped_env.h"
#include "host/lost_window_errors.h"
#include "xvfb.h"
// Last: it defines min and max as macros. For the GC's record, to keep one past its free.
#include <X11/Xlibint.h>

namespace {

using host::GdkBelief;
using host::LostIds;

constexpr XID kOwnBase = 0x400000;
constexpr XID kOwnMask = 0x1fffff;
constexpr int kBadPicture = 143;
constexpr XID kWindow = 0x40000f;
constexpr XID kInside = 0x400010;
constexpr XID kPixmap = 0x400100;
constexpr XID kGc = 0x400101;
constexpr XID kPicture = 0x400102;
constexpr XID kOthersWindow = 0x20000a;

// One thing the connection saw, in the order it saw them: an id made by the request of a serial
// (a window inside `parent`), a DestroyNotify read, or an error read, passed over or not.
struct Step {
  enum Kind { Made, Destroyed, Error } kind;
  unsigned long serial = 0;
  XID id = 0;
  XID parent = 0;
  int code = 0;
  GdkBelief belief = GdkBelief::NoWindow;
  bool passed = false;
};

Step made(unsigned long serial, XID id, XID parent = 0) { return {Step::Made, serial, id, parent}; }
Step destroyed(XID window, GdkBelief belief) { return {Step::Destroyed, 0, window, 0, 0, belief}; }
Step error(int code, XID id, unsigned long serial, GdkBelief belief, bool passed) {
  return {Step::Error, serial, id, 0, code, belief, passed};
}

LostIds fresh_ids(int bad_picture = kBadPicture) {
  LostIds ids;
  ids.own = {kOwnBase, kOwnMask};
  ids.bad_picture = bad_picture;
  return ids;
}

// Plays the steps; answers the first error that was not judged as the step says, or "".
std::string play(LostIds& ids, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.kind == Step::Made) host::note_made(ids, step.serial, step.id, step.parent);
    if (step.kind == Step::Destroyed) host::note_destroyed(ids, step.id, step.belief);
    if (step.kind != Step::Error) continue;
    XErrorEvent event{};
    event.error_code = static_cast<unsigned char>(step.code);
    event.resourceid = step.id;
    event.serial = step.serial;
    if (host::pass_over_error(ids, event, step.belief) != step.passed)
      return "error " + std::to_string(step.code) + " at serial " + std::to_string(step.serial) +
             (step.passed ? " not passed over" : " passed over");
  }
  return "";
}

TEST(LostWindowErrors, TellsWhatALostWindowLeftBehindFromFaultsOfItsOwn) {
  const GdkBelief alive = GdkBelief::Alive;
  const GdkBelief gone = GdkBelief::NoWindow;
  const GdkBelief by_gdk = GdkBelief::Destroyed;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a window GDK believes alive, before its DestroyNotify is read",
       {error(BadWindow, kWindow, 10, alive, true), error(BadDrawable, kWindow, 11, alive, true)}},
      {"a window whose DestroyNotify came while GDK believed it alive, after GDK let go of it",
       {destroyed(kWindow, alive), error(BadWindow, kWindow, 10, gone, true), error(BadWindow, kWindow, 11, by_gdk, true)}},
      {"a window inside a lost one", {made(5, kInside, kWindow), destroyed(kWindow, alive), error(BadWindow, kInside, 10, gone, true)}},
      {"a window inside one that failed on a lost window",
       {destroyed(kWindow, alive), made(5, kInside, kWindow), error(BadWindow, kWindow, 5, gone, true),
        error(BadWindow, kInside, 6, gone, true)}},
      {"a pixmap named from a lost window, a GC and a picture made on it: none came to exist",
       {destroyed(kWindow, alive), made(20, kPixmap), error(BadDrawable, kWindow, 20, gone, true), made(21, kGc),
        error(BadDrawable, kPixmap, 21, gone, true), made(22, kPicture), error(BadDrawable, kPixmap, 22, gone, true),
        error(BadGC, kGc, 30, gone, true), error(kBadPicture, kPicture, 31, gone, true), error(BadPixmap, kPixmap, 32, gone, true)}},
      {"a window GDK destroyed itself", {destroyed(kWindow, by_gdk), error(BadWindow, kWindow, 10, by_gdk, false)}},
      {"a window GDK destroyed itself and let go of", {destroyed(kWindow, by_gdk), error(BadWindow, kWindow, 10, gone, false)}},
      {"a window of its own GDK never knew, never destroyed by another program", {error(BadWindow, kWindow, 10, gone, false)}},
      {"a pixmap freed and used again", {made(20, kPixmap), error(BadPixmap, kPixmap, 40, gone, false), error(BadDrawable, kPixmap, 41, gone, false)}},
      {"a GC freed and used again", {made(21, kGc), error(BadGC, kGc, 40, gone, false)}},
      {"a picture freed and used again", {made(22, kPicture), error(kBadPicture, kPicture, 40, gone, false)}},
      {"a pixmap made on a window before it was lost", {made(20, kPixmap), destroyed(kWindow, alive), error(BadPixmap, kPixmap, 40, gone, false)}},
      {"an id that names a lost window but is no window error",
       {destroyed(kWindow, alive), error(BadValue, kWindow, 10, gone, false), error(BadMatch, kWindow, 11, alive, false),
        error(BadAlloc, kWindow, 12, gone, false), error(BadAccess, kWindow, 13, gone, false), error(kBadPicture + 1, kWindow, 14, gone, false)}},
      {"a window GDK believes alive, named by an error of another kind", {error(BadPixmap, kWindow, 10, alive, false), error(BadGC, kWindow, 11, alive, false)}},
      {"another client's window, lost or not",
       {destroyed(kOthersWindow, gone), error(BadWindow, kOthersWindow, 10, gone, false), error(BadDrawable, 0x600001, 11, alive, false),
        error(BadWindow, 0x3fffff, 12, gone, false)}},
      {"an id made anew after it was lost", {destroyed(kWindow, alive), made(50, kWindow, 0x50d), error(BadWindow, kWindow, 60, gone, false)}},
      {"a window inside one made anew", {made(5, kInside, kWindow), made(50, kInside), destroyed(kWindow, alive), error(BadPixmap, kInside, 60, gone, false)}},
  };
  for (const Case& c : cases) {
    LostIds ids = fresh_ids();
    EXPECT_EQ(play(ids, c.steps), "") << c.what;
  }
  LostIds no_render = fresh_ids(0);
  EXPECT_EQ(play(no_render, {destroyed(kWindow, alive), made(22, kPicture), error(BadDrawable, kWindow, 22, gone, true),
                             error(kBadPicture, kPicture, 30, gone, false)}),
            "")
      << "with no Render there is no picture error";
}

TEST(LostWindowErrors, KeepsTheLatestLostIdsOnly) {
  LostIds ids = fresh_ids();
  const XID first = kOwnBase + 1;
  for (XID id = first; id <= first + LostIds::kKept; ++id) host::note_destroyed(ids, id, GdkBelief::Alive);
  EXPECT_FALSE(host::is_lost(ids, first));
  EXPECT_TRUE(host::is_lost(ids, first + 1));
  EXPECT_TRUE(host::is_lost(ids, first + LostIds::kKept));
}

class LostWindowOnXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.answered());
  }
  testing_x11::Xvfb xvfb_;
  ScopedEnv backend_{"GDK_BACKEND", "x11"};
};

// A GDK display opened on the test's X server, which DISPLAY names, errors of lost windows
// passed over unless told.
GdkDisplay* gdk_display(bool pass_over = true) {
  GdkDisplay* display = gdk_display_open(std::getenv("DISPLAY"));
  if (pass_over) host::pass_over_errors_of_lost_windows(display);
  return display;
}

Display* xdisplay(GdkDisplay* display) { return GDK_DISPLAY_XDISPLAY(display); }

GdkWindow* gdk_toplevel(GdkDisplay* display) {
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.width = 32;
  attributes.height = 32;
  GdkWindow* window = gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attributes, 0);
  XSync(xdisplay(display), False);
  return window;
}

// Another connection destroys the window, as `xdotool windowclose` does.
void destroy_elsewhere(Window window) {
  Display* other = XOpenDisplay(nullptr);
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

// What a toolkit may still send to a window it has not yet heard was destroyed: a paint into a
// pixmap made like it, then the window's own properties and mapping.
void paint_and_map(Display* display, Window window) {
  const Pixmap pixmap = XCreatePixmap(display, window, 32, 32, static_cast<unsigned>(DefaultDepth(display, 0)));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XFillRectangle(display, pixmap, gc, 0, 0, 32, 32);
  XCopyArea(display, pixmap, window, gc, 0, 0, 32, 32, 0, 0);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XStoreName(display, window, "gone");
  XMapWindow(display, window);
  XSync(display, False);
}

void paint_a_lost_window(bool pass_over) {
  GdkDisplay* display = gdk_display(pass_over);
  const Window window = GDK_WINDOW_XID(gdk_toplevel(display));
  destroy_elsewhere(window);
  paint_and_map(xdisplay(display), window);
  std::_Exit(0);
}

// The error of an earlier, untrapped request is read during a round trip inside a GDK error trap,
// while GDK's own handler is in place.
void read_a_lost_windows_error_in_a_trap() {
  GdkDisplay* display = gdk_display();
  const Window window = GDK_WINDOW_XID(gdk_toplevel(display));
  destroy_elsewhere(window);
  XMapWindow(xdisplay(display), window);
  gdk_x11_display_error_trap_push(display);
  XSync(xdisplay(display), False);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::_Exit(0);
}

// GDK took its window down after the DestroyNotify (as the host does), and with it what it knew;
// a window made inside it is named after that.
void use_a_window_inside_a_lost_one() {
  GdkDisplay* display = gdk_display();
  GdkWindow* outer = gdk_toplevel(display);
  const Window inside = XCreateSimpleWindow(xdisplay(display), GDK_WINDOW_XID(outer), 0, 0, 1, 1, 0, 0, 0);
  XSync(xdisplay(display), False);
  destroy_elsewhere(GDK_WINDOW_XID(outer));
  XSync(xdisplay(display), False);
  gdk_window_destroy(outer);
  XSync(xdisplay(display), False);
  XStoreName(xdisplay(display), inside, "gone");
  XSync(xdisplay(display), False);
  std::_Exit(0);
}

TEST_F(LostWindowOnXServer, ErrorsOfItsOwnWindowDestroyedElsewhereNoLongerEndTheProgram) {
  EXPECT_EXIT(paint_a_lost_window(false), ::testing::ExitedWithCode(1), "BadDrawable|BadWindow");
  EXPECT_EXIT(paint_a_lost_window(true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(read_a_lost_windows_error_in_a_trap(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(use_a_window_inside_a_lost_one(), ::testing::ExitedWithCode(0), "");
}

void use_a_freed_pixmap() {
  Display* display = xdisplay(gdk_display());
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 8, 8, static_cast<unsigned>(DefaultDepth(display, 0)));
  XFreePixmap(display, pixmap);
  XFreePixmap(display, pixmap);
  XSync(display, False);
  std::_Exit(0);
}

// A copy of the GC kept past its free, as a stale handle would be.
void use_a_freed_gc() {
  Display* display = xdisplay(gdk_display());
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XFlushGC(display, gc);
  _XGC freed = *gc;
  XFreeGC(display, gc);
  XDrawPoint(display, DefaultRootWindow(display), &freed, 0, 0);
  XSync(display, False);
  std::_Exit(0);
}

// A window GDK destroyed itself, mapped again after GDK has heard of its end.
void map_a_window_gdk_destroyed() {
  GdkDisplay* display = gdk_display();
  GdkWindow* window = gdk_toplevel(display);
  const Window id = GDK_WINDOW_XID(window);
  gdk_window_destroy(window);
  XSync(xdisplay(display), False);
  XMapWindow(xdisplay(display), id);
  XSync(xdisplay(display), False);
  std::_Exit(0);
}

// Another client's window, destroyed: requests on it are the program's own fault.
void map_another_clients_lost_window() {
  Display* display = xdisplay(gdk_display());
  Display* other = XOpenDisplay(nullptr);
  const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 32, 32, 0, 0, 0);
  XSync(other, False);
  destroy_elsewhere(window);
  XMapWindow(display, window);
  XSync(display, False);
  std::_Exit(0);
}

// An error of another kind on a window of its own that is alive.
void make_a_pixmap_of_no_size() {
  Display* display = xdisplay(gdk_display());
  XCreatePixmap(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(DefaultDepth(display, 0)));
  XSync(display, False);
  std::_Exit(0);
}

// Whatever handler is in place: inside a GDK error trap too, an error outside the trap's requests.
void use_a_freed_pixmap_during_a_trap() {
  GdkDisplay* gdk = gdk_display();
  Display* display = xdisplay(gdk);
  const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 8, 8, static_cast<unsigned>(DefaultDepth(display, 0)));
  XFreePixmap(display, pixmap);
  XFreePixmap(display, pixmap);
  gdk_x11_display_error_trap_push(gdk);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  std::_Exit(0);
}

TEST_F(LostWindowOnXServer, FaultsOfItsOwnStillEndTheProgramWithGdksMessage) {
  struct Case {
    const char* what;
    void (*fault)();
    const char* error;
  };
  const Case cases[] = {
      {"a freed pixmap used again", use_a_freed_pixmap, "BadPixmap"},
      {"a freed GC used again", use_a_freed_gc, "BadGC"},
      {"a window GDK destroyed, used again", map_a_window_gdk_destroyed, "BadWindow"},
      {"another client's window, destroyed", map_another_clients_lost_window, "BadWindow"},
      {"a pixmap of no size", make_a_pixmap_of_no_size, "BadValue"},
      {"a freed pixmap used again, read during a trap", use_a_freed_pixmap_during_a_trap, "BadPixmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.fault(), ::testing::ExitedWithCode(1), std::string("received an X Window System error.*") + c.error);
  }
}

}  // namespace
