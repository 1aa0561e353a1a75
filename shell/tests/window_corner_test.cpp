// The pet window's corner under a stand-in window manager that frames every window it manages
// (its frame's top-left where the window asked to be, as window managers read a place asked for)
// and may tell that frame (_NET_FRAME_EXTENTS) only after the window has taken its corner, as
// awesome does on a busy machine. A frame told late, before or after the window manager has moved
// the window where it asked to be, still leaves the framed window in its corner. A window asked
// elsewhere, or moved through the window manager, stays where it was put; a frame told again after
// the window has taken its corner for the late one moves it no more.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app_config/config.h"
#include "gtk_display.h"
#include "host/window.h"
#include "platform/x11.h"
#include "window_ctl/window_ctl.h"

namespace host {
void PrintTo(const PhysicalPosition& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
}  // namespace host

namespace {

using namespace std::chrono_literals;

struct Frame {
  long left = 0, right = 0, top = 0, bottom = 0;
};

// Xvfb's screen (see xvfb.h) less the pet's 24-pixel margin: where a window in its corner ends.
constexpr int kCornerRight = 1280 - 24;
constexpr int kCornerBottom = 800 - 24;
constexpr int kWidth = 420;
constexpr int kHeight = 330;

// Answers map and configure requests as a window manager that does not reparent; it draws no
// frame, it only keeps room for one round every window and tells it. It names itself on the root, with
// _NET_FRAME_EXTENTS among the hints it supports, as GDK reads a window's frame only then.
class FramingWindowManager {
 public:
  explicit FramingWindowManager(Frame room) : display_(platform::open_display()), room_(room) {
    if (!display_) return;
    Display* display = display_.get();
    const ::Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureRedirectMask);
    check_ = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    for (::Window on : {root, check_})
      XChangeProperty(display, on, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&check_), 1);
    Atom supported = atom("_NET_FRAME_EXTENTS");
    XChangeProperty(display, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&supported), 1);
    XSync(display, False);
  }
  // Leaves the root as it found it; GDK forgets the window manager once it sees the check window go.
  ~FramingWindowManager() {
    if (!display_) return;
    Display* display = display_.get();
    XDeleteProperty(display, DefaultRootWindow(display), atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(display, DefaultRootWindow(display), atom("_NET_SUPPORTED"));
    XDestroyWindow(display, check_);
    XSync(display, False);
  }
  FramingWindowManager(const FramingWindowManager&) = delete;
  FramingWindowManager& operator=(const FramingWindowManager&) = delete;

  bool running() const { return display_ != nullptr; }
  // Whether it tells a window's frame as it maps it, or only when tell_frame is called.
  void tell_frame_at_map(bool at_map) { frame_at_map_ = at_map; }
  // Whether it moves windows as they ask, or keeps their requests until it does again.
  void hold_moves(bool hold) { holding_ = hold; }

  // Answers every request that has come in, and those it held once it holds them no longer;
  // tells whether there was any.
  bool handle_requests() {
    bool handled = testing_x11::take_pending_events(display_.get(), [this](const XEvent& event) {
      if (event.type == MapRequest) map(event.xmaprequest.window);
      if (event.type == ConfigureRequest) held_.push_back(event.xconfigurerequest);
    });
    if (holding_ || held_.empty()) return handled;
    for (const auto& request : held_) place(request);
    held_.clear();
    XSync(display_.get(), False);
    return true;
  }

  // Tells a frame; the room it keeps round windows stays that of the frame it was made with.
  void tell_frame(::Window window, Frame frame) {
    long extents[] = {frame.left, frame.right, frame.top, frame.bottom};
    XChangeProperty(display_.get(), window, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents), 4);
    XSync(display_.get(), False);
  }

  // A move the user makes through the window manager (a drag of its frame).
  void move(::Window window, int x, int y) {
    XMoveWindow(display_.get(), window, x + static_cast<int>(room_.left), y + static_cast<int>(room_.top));
    XSync(display_.get(), False);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_.get(), name, False); }

  void map(::Window window) {
    if (frame_at_map_) tell_frame(window, room_);
    XMapWindow(display_.get(), window);
  }

  // The frame's top-left goes where the window asked to be, the window inside it.
  void place(const XConfigureRequestEvent& request) {
    XWindowChanges changes{request.x + static_cast<int>(room_.left), request.y + static_cast<int>(room_.top),
                           request.width, request.height, 0, request.above, request.detail};
    XConfigureWindow(display_.get(), request.window, static_cast<unsigned>(request.value_mask & ~CWBorderWidth),
                     &changes);
  }

  platform::XDisplayPtr display_;
  Frame room_;
  ::Window check_ = None;
  bool frame_at_map_ = false;
  bool holding_ = false;
  std::vector<XConfigureRequestEvent> held_;
};

config::WindowDef pet_def() {
  config::WindowDef def;
  def.label = "pet";
  def.inner_size = {kWidth, kHeight};
  def.decorations = false;
  def.skip_taskbar = true;
  return def;
}

// The frame the window manager keeps room for, and another it may tell later.
constexpr Frame kFrame{3, 5, 24, 4};
constexpr Frame kAgain{6, 6, 30, 6};

class WindowCorner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display());
    manager_ = std::make_unique<FramingWindowManager>(kFrame);
    probe_ = platform::open_display();
    ASSERT_TRUE(manager_->running() && probe_) << "cannot connect to the private Xvfb";
    // GDK looks for a window manager again at most every 15 s: an earlier test of this process
    // may have had it look while none ran.
    ASSERT_TRUE(pump_until([] { return gdk_reads_frames(); }, 30s)) << "GDK never saw the stand-in window manager";
  }
  void TearDown() override {
    manager_.reset();
    EXPECT_TRUE(pump_until([] { return !gdk_reads_frames(); }, 30s)) << "GDK still sees the stand-in window manager";
  }

  static bool gdk_reads_frames() {
    return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"));
  }

  // Runs GTK's main loop and the window manager's requests until done() holds; false when it
  // does not within the limit.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    return testing_x11::pump_until(done, [this] { if (manager_) manager_->handle_requests(); }, limit);
  }

  // A pet window settling in its corner, shown and mapped by the window manager.
  std::unique_ptr<host::Window> show_pet() {
    auto pet = std::make_unique<host::Window>(pet_def(), WEBKIT_WEB_VIEW(webkit_web_view_new()));
    window_ctl::settle_in_corner(*pet);
    pet->add_event_handler([this](host::WindowEvent event) {
      frames_told_ += event == host::WindowEvent::FrameChanged;
      return false;
    });
    pet->show();
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(pet->gtk_window())); })) << "never mapped";
    settle();
    return pet;
  }

  // Until the window manager has nothing left to answer and GTK nothing left to do.
  void settle() {
    pump_until([&] { return !manager_->handle_requests() && !g_main_context_pending(nullptr); });
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Tells the window its frame and waits until the window has heard of it.
  void tell_frame(host::Window& pet, Frame frame) {
    const int before = frames_told_;
    manager_->tell_frame(pet.xid(), frame);
    ASSERT_TRUE(pump_until([&] { return frames_told_ > before; })) << "the window never heard of its frame";
    settle();
  }

  // The window's place on the screen, as the X server has it.
  host::PhysicalPosition place_of(const host::Window& pet) {
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates(probe_.get(), pet.xid(), DefaultRootWindow(probe_.get()), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // Where the window's frame ends, right and bottom, when its corner is taken with the frame.
  bool framed_in_corner(const host::Window& pet) {
    const auto at = place_of(pet);
    return at.x + kWidth + kFrame.right == kCornerRight && at.y + kHeight + kFrame.bottom == kCornerBottom;
  }

  std::unique_ptr<FramingWindowManager> manager_;
  platform::XDisplayPtr probe_;
  int frames_told_ = 0;
};

TEST_F(WindowCorner, AFrameToldAtAnyTimeLeavesTheFramedWindowInItsCorner) {
  struct Case {
    const char* what;
    bool told_at_map;
    bool told_before_moved;
  };
  for (const Case& c : {Case{"told as the window is mapped", true, false},
                        Case{"told after the window was moved where it asked", false, false},
                        Case{"told before the window manager moved the window where it asked", false, true}}) {
    SCOPED_TRACE(c.what);
    manager_->tell_frame_at_map(c.told_at_map);
    manager_->hold_moves(c.told_before_moved);
    auto pet = show_pet();
    if (!c.told_at_map) tell_frame(*pet, kFrame);
    manager_->hold_moves(false);
    EXPECT_TRUE(pump_until([&] { return framed_in_corner(*pet); }))
        << "the window lies at " << testing::PrintToString(place_of(*pet)) << ", its frame ending "
        << place_of(*pet).x + kWidth + kFrame.right - kCornerRight << ", "
        << place_of(*pet).y + kHeight + kFrame.bottom - kCornerBottom << " px beyond the corner";
  }
}

TEST_F(WindowCorner, AWindowPutElsewhereOrFramedAgainStaysWhereItIsWhenAFrameComes) {
  // Each puts the window somewhere and says where the window manager will have it.
  struct Case {
    const char* what;
    std::function<host::PhysicalPosition(host::Window&)> put;
  };
  const std::vector<Case> cases{
      {"asked elsewhere by the program (a drag, a place restored), not moved there yet",
       [this](host::Window& pet) {
         manager_->hold_moves(true);
         pet.set_position({100, 100});
         settle();
         return host::PhysicalPosition{100 + kFrame.left, 100 + kFrame.top};
       }},
      {"moved by the user through the window manager",
       [this](host::Window& pet) {
         manager_->move(pet.xid(), 300, 200);
         settle();
         return place_of(pet);
       }},
      {"in its corner for a frame told late before",
       [this](host::Window& pet) {
         tell_frame(pet, kFrame);
         EXPECT_TRUE(pump_until([&] { return framed_in_corner(pet); })) << "not in its corner for the first frame";
         return place_of(pet);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pet = show_pet();
    const host::PhysicalPosition place = c.put(*pet);
    const auto asked = pet->asked_position();
    tell_frame(*pet, kAgain);
    manager_->hold_moves(false);
    settle();
    EXPECT_EQ(pet->asked_position(), asked) << "asked for another place";
    EXPECT_EQ(place_of(*pet), place);
  }
}

}  // namespace
