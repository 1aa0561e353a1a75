// The keyboard focus as a window appears, under a stand-in window manager that gives every window
// it maps the focus whenever the window lets it, as icewm, fluxbox, awesome, herbstluftwm and
// xmonad do whatever the window's user time says: through the input hint, else by offering
// WM_TAKE_FOCUS. A window that takes no focus at start leaves the keyboard with the user's window
// when it is shown and shown again, and takes it at a click on it; one that takes the focus at
// start (the settings window) has it once shown.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app_config/config.h"
#include "gtk_display.h"
#include "host/window.h"
#include "platform/x11.h"

namespace {

// Maps every window asked for and gives it the focus as far as its hints let it; places every
// window where it asks to be.
class FocusingWindowManager {
 public:
  FocusingWindowManager() : display_(platform::open_display()) {
    if (!display_) return;
    XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureRedirectMask);
    XSync(display_.get(), False);
  }
  bool running() const { return display_ != nullptr; }

  // Answers every request that has come in; tells whether there was any.
  bool handle_requests() {
    return testing_x11::take_pending_events(display_.get(), [this](const XEvent& event) {
      if (event.type == MapRequest) map_and_focus(event.xmaprequest.window);
      if (event.type == ConfigureRequest) place(event.xconfigurerequest);
    });
  }

 private:
  void map_and_focus(::Window window) {
    Display* display = display_.get();
    XMapWindow(display, window);
    XWMHints* hints = XGetWMHints(display, window);
    const bool takes_input = !hints || !(hints->flags & InputHint) || hints->input;
    if (hints) XFree(hints);
    if (takes_input) {
      XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    } else if (offers_take_focus(window)) {
      XEvent message{};
      message.xclient.type = ClientMessage;
      message.xclient.window = window;
      message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      message.xclient.format = 32;
      message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_TAKE_FOCUS", False));
      message.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &message);
    }
  }

  bool offers_take_focus(::Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display_.get(), window, &protocols, &count)) return false;
    const Atom take_focus = XInternAtom(display_.get(), "WM_TAKE_FOCUS", False);
    const bool offered = std::find(protocols, protocols + count, take_focus) != protocols + count;
    XFree(protocols);
    return offered;
  }

  void place(const XConfigureRequestEvent& request) {
    XWindowChanges changes{request.x, request.y, request.width, request.height, request.border_width, request.above,
                           request.detail};
    XConfigureWindow(display_.get(), request.window, static_cast<unsigned>(request.value_mask), &changes);
  }

  platform::XDisplayPtr display_;
};

// The window the user types into, mapped through the window manager, which focuses it.
class UsersWindow {
 public:
  explicit UsersWindow(FocusingWindowManager& manager) : display_(platform::open_display()) {
    Display* display = display_.get();
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display, window_);
    XSync(display, False);
    manager.handle_requests();
  }
  ~UsersWindow() {
    XDestroyWindow(display_.get(), window_);
    XSync(display_.get(), False);
  }
  ::Window id() const { return window_; }
  // Gives it the keyboard back, as a click on it would.
  void focus() {
    XSetInputFocus(display_.get(), window_, RevertToPointerRoot, CurrentTime);
    XSync(display_.get(), False);
  }

 private:
  platform::XDisplayPtr display_;
  ::Window window_ = None;
};

config::WindowDef window_def(const std::string& label, bool focus_at_start) {
  config::WindowDef def;
  def.label = label;
  def.inner_size = {200, 150};
  def.decorations = false;
  def.focus_at_start = focus_at_start;
  return def;
}

class WindowFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display());
    manager_ = std::make_unique<FocusingWindowManager>();
    input_ = platform::open_display();
    ASSERT_TRUE(manager_->running() && input_) << "cannot connect to the private Xvfb";
    user_ = std::make_unique<UsersWindow>(*manager_);
    ASSERT_TRUE(pump_until([&] { return focus() == user_->id(); })) << "the stand-in window manager focuses no window";
  }

  // Runs GTK's main loop and the window manager's requests until done() holds; false when it
  // does not within 10 s.
  bool pump_until(const std::function<bool()>& done) {
    return testing_x11::pump_until(done, [this] { manager_->handle_requests(); });
  }

  // Shows the window and lets the window manager and GTK settle: the window mapped, and every
  // request and message of the map handled.
  void show_and_settle(host::Window& window) {
    window.show();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window())); })) << "never mapped";
    pump_until([&] { return !manager_->handle_requests() && !g_main_context_pending(nullptr); });
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  ::Window focus() {
    ::Window focused = None;
    int revert = 0;
    XGetInputFocus(input_.get(), &focused, &revert);
    return focused;
  }

  void click_on(host::Window& window) {
    const auto place = window.outer_position();
    ASSERT_TRUE(place);
    Display* display = input_.get();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + 100, place->y + 75, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }

  std::unique_ptr<FocusingWindowManager> manager_;
  platform::XDisplayPtr input_;
  std::unique_ptr<UsersWindow> user_;
};

TEST_F(WindowFocus, AWindowThatTakesNoFocusAtStartLeavesItWithTheUserWhenShownAndShownAgainAndTakesItAtAClick) {
  host::Window pet(window_def("pet", false), WEBKIT_WEB_VIEW(webkit_web_view_new()));
  show_and_settle(pet);
  EXPECT_EQ(focus(), user_->id()) << "shown";

  pet.hide();
  show_and_settle(pet);
  EXPECT_EQ(focus(), user_->id()) << "shown again";

  click_on(pet);
  EXPECT_TRUE(pump_until([&] { return focus() == pet.xid(); })) << "the focus is with window " << focus() << ", not the clicked one";
}

TEST_F(WindowFocus, AWindowThatTakesTheFocusAtStartHasItOnceShown) {
  host::Window settings(window_def("settings", true), WEBKIT_WEB_VIEW(webkit_web_view_new()));
  show_and_settle(settings);
  EXPECT_NE(focus(), user_->id());
  EXPECT_TRUE(gtk_window_has_toplevel_focus(settings.gtk_window()));
}

}  // namespace
