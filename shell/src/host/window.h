#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/config.h"
#include "host/drawn_shape.h"
#include "host/expected.h"
#include "host/footprint.h"
#include "host/physical.h"
#include "host/held_picture.h"
#include "host/reload_backoff.h"
#include "host/sway_ipc.h"

namespace host {

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct LastPress {
  guint button = 0;
  guint32 time = 0;
  int root_x = 0;
  int root_y = 0;
};

// Gives every window the application's icon, in the sizes taskbars and window switchers
// read from _NET_WM_ICON. Call before the windows are created; a PNG that cannot be read
// leaves the windows without an icon.
void set_default_window_icon(std::string_view png);

// PageLost: the page's web process died; the page is loaded again in a new one. Mapped: the
// window manager has placed the window and shown it. FrameChanged: the window manager told the
// frame it puts round the window (_NET_FRAME_EXTENTS), anew or again.
enum class WindowEvent {
  Moved, Resized, ScaleFactorChanged, CloseRequested, Focused, Unfocused, PageLost, Mapped, FrameChanged
};

// A toplevel GTK window hosting one web view. Every member runs on the main thread only;
// other threads queue work with App::run_on_main.
class Window {
 public:
  // Return true from a CloseRequested handler to keep the window open.
  using EventHandler = std::function<bool(WindowEvent)>;

  Window(const config::WindowDef& def, WebKitWebView* view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The X window id, 0 before the window is realized.
  unsigned long xid() const;

  Expected<PhysicalPosition> outer_position() const;
  Expected<PhysicalSize> outer_size() const;
  Expected<PhysicalSize> inner_size() const;
  Expected<double> scale_factor() const;
  Expected<PhysicalPosition> cursor_position() const;
  bool is_visible() const;

  ErrorText set_size(double logical_width, double logical_height);
  ErrorText set_position(PhysicalPosition position);
  // The place set_position last asked for, as the window asked X for it (whole points), in
  // physical pixels; none before the first.
  std::optional<PhysicalPosition> asked_position() const;
  // None of the window takes the pointer (true) or all of it (false).
  ErrorText set_ignore_cursor_events(bool ignore);
  // Only these rectangles of the window take the pointer (none when empty).
  ErrorText set_input_region(std::vector<PhysicalBox> boxes);
  ErrorText show();
  ErrorText hide();
  ErrorText unminimize();
  ErrorText set_focus();
  // The system's own move drag, under the button press the window saw last, only while
  // that button is still held: a drag begun after its release would follow the pointer
  // until the next click.
  ErrorText start_dragging();

  // Under sway, which ignores the place an X window asks for, the window is moved through its
  // IPC as well; null elsewhere. The connection outlives the window. There the X window covers
  // its whole layout.
  void move_through(SwayIpc* sway);

  // Whether the X window covers only the part of the window's layout its page draws on and takes
  // clicks in, and follows it (see footprint.h): a see-through window in a Wayland session. Its
  // outer position and size are those of its layout all the same, and so are the rectangles of
  // its input region.
  bool follows_footprint() const { return following_footprint_; }
  // The part of the layout the X window covers now, physical pixels of the layout.
  PhysicalBox footprint() const;
  // There, what X tells of the pointer moves with the window until the pointer moves again, so
  // nothing can follow the pointer by moving the window: only the compositor's own drag can.
  bool moved_by_compositor_only() const { return sway_ != nullptr; }

  void add_event_handler(EventHandler handler);
  // Called once when the window is destroyed by anything but this object (another X client
  // destroyed its X window, and GTK its widgets with it). By then this object has let go of
  // the window and its view, and the handler may drop it.
  void on_destroyed(std::function<void()> handler) { destroyed_handler_ = std::move(handler); }

  // The events the window's page listens for, as its bridge subscribed them. A page that is
  // replaced or lost takes its subscriptions with it.
  void listen(const std::string& event) { listened_events_.insert(event); }
  void unlisten(const std::string& event) { listened_events_.erase(event); }
  bool listens(const std::string& event) const { return listened_events_.contains(event); }

  void load_page(const std::string& uri);
  // Keeps the page for later: it loads when the window is first shown, and the window appears
  // once the page's scripts have run (or after kFirstShowWaitMs), so that it never shows an
  // empty frame.
  void defer_page(const std::string& uri);
  // Called for every message from the window's page.
  void page_spoke();

  // A page loaded late must not miss what was broadcast before it could listen. From defer_page
  // until the page's first message the window keeps the last broadcast of each event its page
  // does not listen for; take_kept hands one over once, when that document listens for it.
  void keep_for_late_page(const std::string& event, const std::string& payload_json);
  std::optional<std::string> take_kept(const std::string& event);

  // The running state the page last handed over (JSON text), kept for the next page of this
  // window should this one's process die: the next load of the page carries it, the document
  // that commits takes it, and it is then forgotten until the page hands over a new one. So a page
  // is given a state only once, and a state that took its page down is not given again.
  void keep_page_state(std::string state_json) { kept_page_state_ = std::move(state_json); }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  bool move_through_sway();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean reload_page(gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean on_footprint_look(gpointer self);
  void look_at_footprint();
  std::optional<PhysicalBox> drawn_bounds();
  void log_look(const std::optional<PhysicalBox>& drawn, std::chrono::steady_clock::duration took) const;
  void ask_footprint(GdkRectangle footprint);
  void apply_window_size();
  void stop_following_footprint();
  GdkRectangle whole_layout() const { return {0, 0, layout_width_, layout_height_}; }
  // Disconnects and removes everything of GTK's and GLib's that points into this object.
  void let_go();
  bool deliver(WindowEvent event);
  GdkWindow* gdk_window() const;
  void apply_input_shape();
  bool press_still_held() const;
  void load_deferred_page();
  void map_now();
  static gboolean on_first_show_wait_over(gpointer self);
  void start_load(const std::string& uri);
  void drop_kept_state_script();

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Takes no keyboard focus as it appears, and no focus that a window manager would give it:
  // only a press on it gives it the focus.
  bool focused_by_clicks_only_ = false;
  std::vector<EventHandler> handlers_;
  std::function<void()> destroyed_handler_;
  std::optional<LastPress> last_press_;
  std::string page_uri_;
  ReloadBackoff reload_backoff_;
  guint reload_source_ = 0;
  std::unique_ptr<DrawnShape> drawn_shape_;
  // A see-through window goes on showing its page's last picture until the next page draws.
  std::unique_ptr<HeldPicture> held_picture_;
  // The rectangles that take the pointer; all of the window when absent.
  std::optional<std::vector<PhysicalBox>> input_boxes_;
  std::string deferred_uri_;
  // Shown while its deferred page still loads: mapped (and focused, if asked) once the page speaks.
  bool waiting_for_page_ = false;
  bool focus_when_mapped_ = false;
  guint first_show_wait_source_ = 0;
  bool keeping_for_late_page_ = false;
  // The page of the last load has spoken, and its web process lives.
  bool page_running_ = false;
  std::map<std::string, std::string, std::less<>> kept_events_;
  std::set<std::string, std::less<>> listened_events_;
  std::string kept_page_state_;
  // In the view's user scripts from the start of a load that carries the kept state to its commit.
  WebKitUserScript* kept_state_script_ = nullptr;
  // Configured as not resizable by the user; set_size still changes it.
  bool fixed_size_ = false;
  // Where the layout last lay and its size, in the window's units (the X window's own where the
  // window follows no footprint).
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
  // The layout's size in the window's units, as set_size asked.
  int layout_width_ = 0;
  int layout_height_ = 0;
  // Where the window follows its footprint: the container that holds the view at the footprint's
  // offset, the part of the layout asked of the X window and the part it covers now (in the
  // window's units, from the layout's corner), and what decides it.
  GtkWidget* layout_ = nullptr;
  bool following_footprint_ = false;
  GdkRectangle footprint_asked_{};
  GdkRectangle footprint_shown_{};
  FootprintPlan footprint_plan_;
  guint footprint_source_ = 0;
  // When a move or a footprint was last asked for: until it has been carried out, the window's
  // place as X tells it is not yet where it goes.
  std::chrono::steady_clock::time_point moved_at_{};
  std::chrono::steady_clock::time_point footprint_asked_at_{};
  // The view's picture, painted aside to see what it draws.
  cairo_surface_t* look_picture_ = nullptr;
  SwayIpc* sway_ = nullptr;
  // Where the window last asked to be, in X coordinates (its layout's place, where it follows a
  // footprint), and whether a size asked for since may have sent it back to the middle of the
  // screen under sway (see sway_ipc.h).
  std::optional<std::pair<int, int>> asked_place_;
  bool resized_since_asked_ = false;
};

}  // namespace host
