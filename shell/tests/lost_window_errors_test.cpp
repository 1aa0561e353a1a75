// Errors left behind by a window another program destroyed, against a real X server (a private
// Xvfb): passed over when they name what this connection made, and every other error still ends
// the program as before. Each case runs in a child process, as an unhandled X error ends it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "host/lost_window_errors.h"
#include "xvfb.h"

namespace {

using host::is_error_of_lost_window;
using host::ResourceRange;

TEST(LostWindowErrors, PassesOverMissingResourcesOfItsOwnOnly) {
  const ResourceRange own{0x400000, 0x1fffff};
  constexpr int kBadPicture = 143;
  struct Case {
    int code;
    XID resource;
    bool passed_over;
  };
  const Case cases[] = {
      {BadWindow, 0x40000f, true},      {BadDrawable, 0x40000f, true}, {BadPixmap, 0x5fffff, true},
      {BadGC, 0x400123, true},          {kBadPicture, 0x400200, true},
      // Another client's window (the window manager's frame, say), or none of ours at all.
      {BadWindow, 0x20000a, false},     {BadDrawable, 0x600001, false}, {BadWindow, 0x3fffff, false},
      // Errors that a destroyed window does not cause.
      {BadValue, 0x40000f, false},      {BadMatch, 0x40000f, false},   {BadAlloc, 0x40000f, false},
      {BadAccess, 0x40000f, false},     {kBadPicture + 1, 0x400200, false},
  };
  for (const Case& c : cases) {
    XErrorEvent error{};
    error.error_code = static_cast<unsigned char>(c.code);
    error.resourceid = c.resource;
    EXPECT_EQ(is_error_of_lost_window(error, own, kBadPicture), c.passed_over) << c.code << " on " << std::hex << c.resource;
  }
  XErrorEvent error{};
  error.error_code = static_cast<unsigned char>(kBadPicture);
  error.resourceid = 0x400200;
  EXPECT_FALSE(is_error_of_lost_window(error, own, 0)) << "with no Render there is no picture error";
}

class LostWindowOnXServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << "Xvfb is not available";
  }
  testing_x11::Xvfb xvfb_;
};

// A window of `display`'s that another connection destroys.
Window destroyed_elsewhere(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 32, 32, 0, 0, 0);
  XSync(display, False);
  Display* other = XOpenDisplay(nullptr);
  XDestroyWindow(other, window);
  XCloseDisplay(other);
  return window;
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

void lose_a_window_then_paint_it(bool pass_over) {
  Display* display = XOpenDisplay(nullptr);
  if (pass_over) host::pass_over_errors_of_lost_windows(display);
  paint_and_map(display, destroyed_elsewhere(display));
  std::exit(0);
}

TEST_F(LostWindowOnXServer, RequestsOnItsOwnWindowDestroyedElsewhereNoLongerEndTheProgram) {
  EXPECT_EXIT(lose_a_window_then_paint_it(false), ::testing::ExitedWithCode(1), "BadDrawable|BadWindow");
  EXPECT_EXIT(lose_a_window_then_paint_it(true), ::testing::ExitedWithCode(0), "");
}

// Another client's window, destroyed: requests on it are our own fault, and end the program.
void map_another_clients_lost_window() {
  Display* display = XOpenDisplay(nullptr);
  host::pass_over_errors_of_lost_windows(display);
  Display* other = XOpenDisplay(nullptr);
  const Window window = destroyed_elsewhere(other);
  XMapWindow(display, window);
  XSync(display, False);
  std::exit(0);
}

// An error of another kind on a window of its own that is alive.
void make_a_pixmap_of_no_size() {
  Display* display = XOpenDisplay(nullptr);
  host::pass_over_errors_of_lost_windows(display);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 32, 32, 0, 0, 0);
  XCreatePixmap(display, window, 0, 0, static_cast<unsigned>(DefaultDepth(display, 0)));
  XSync(display, False);
  std::exit(0);
}

TEST_F(LostWindowOnXServer, EveryOtherErrorGoesToTheHandlerBefore) {
  EXPECT_EXIT(map_another_clients_lost_window(), ::testing::ExitedWithCode(1), "BadWindow");
  EXPECT_EXIT(make_a_pixmap_of_no_size(), ::testing::ExitedWithCode(1), "BadValue");
}

}  // namespace
