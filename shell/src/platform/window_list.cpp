#include "platform/window_list.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

// A property of 32-bit items of the given type; nothing when it is absent or of another type.
std::optional<std::vector<unsigned long>> read_items(Display* display, ::Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &raw) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (!raw || actual != type || format != 32) return std::nullopt;
  // Xlib hands 32-bit items out as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(raw);
  return std::vector<unsigned long>(items, items + count);
}

bool is_atom(Display* display, unsigned long atom, std::string_view name) {
  return atom == XInternAtom(display, std::string(name).c_str(), False);
}

struct Placement {
  bool desktop = false;
  CGWindowLevel level = kCGNormalWindowLevel;
};

// The level from the window's type, the first that names a known kind.
Placement placement_by_type(Display* display, ::Window window) {
  constexpr std::string_view kNormal[] = {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG"};
  constexpr std::string_view kFloating[] = {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                            "_NET_WM_WINDOW_TYPE_SPLASH"};
  constexpr std::string_view kMenus[] = {"_NET_WM_WINDOW_TYPE_MENU",         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                         "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                         "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
                                         "_NET_WM_WINDOW_TYPE_DND"};
  auto any_of = [&](unsigned long atom, auto& names) {
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return is_atom(display, atom, n); });
  };
  for (unsigned long atom : read_items(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM).value_or(std::vector<unsigned long>{})) {
    if (is_atom(display, atom, "_NET_WM_WINDOW_TYPE_DESKTOP")) return {.desktop = true};
    if (is_atom(display, atom, "_NET_WM_WINDOW_TYPE_DOCK")) return {.level = kCGDockWindowLevel};
    if (any_of(atom, kMenus)) return {.level = kCGPopUpMenuWindowLevel};
    if (any_of(atom, kFloating)) return {.level = kCGFloatingWindowLevel};
    if (any_of(atom, kNormal)) return {};
  }
  return {};
}

// With the frame that the window manager puts around it (_NET_FRAME_EXTENTS: left,
// right, top, bottom).
std::optional<PixelRect> outer_rect(Display* display, ::Window window) {
  auto rect = window_rect(display, window);
  if (!rect) return std::nullopt;
  auto extents = read_items(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!extents || extents->size() != 4) return rect;
  const auto& e = *extents;
  return PixelRect{static_cast<int32_t>(rect->x - static_cast<long>(e[0])),
                   static_cast<int32_t>(rect->y - static_cast<long>(e[2])),
                   static_cast<uint32_t>(rect->width + e[0] + e[1]), static_cast<uint32_t>(rect->height + e[2] + e[3])};
}

bool has_state(Display* display, const std::vector<unsigned long>& states, std::string_view name) {
  return std::any_of(states.begin(), states.end(), [&](unsigned long atom) { return is_atom(display, atom, name); });
}

Placement placement(Display* display, ::Window window, bool override_redirect, const std::vector<unsigned long>& states) {
  if (override_redirect) return {.level = kCGOverlayWindowLevel};
  Placement p = placement_by_type(display, window);
  if (p.desktop || p.level != kCGNormalWindowLevel) return p;
  // A window manager raises a full-screen window above the others, and some say so with the
  // kept-above state as well (fluxbox): it stays a normal window.
  if (has_state(display, states, "_NET_WM_STATE_ABOVE") && !has_state(display, states, "_NET_WM_STATE_FULLSCREEN"))
    return {.level = kCGFloatingWindowLevel};
  return p;
}

}  // namespace

bool window_manager_runs(Display* display) {
  XWindowAttributes root;
  return display && XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
         (root.all_event_masks & SubstructureRedirectMask) != 0;
}

std::vector<unsigned long> top_level_windows(Display* display) {
  if (!display) return {};
  const ::Window root = DefaultRootWindow(display);
  if (auto listed = read_items(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
    return {listed->begin(), listed->end()};
  ::Window root_return = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return {};
  std::unique_ptr<::Window, XFreeDeleter> owned(children);
  return children ? std::vector<unsigned long>(children, children + count) : std::vector<unsigned long>{};
}

std::optional<PixelRect> window_rect_at(Display* display, unsigned long window, int32_t x, int32_t y) {
  if (!display || window == 0) return std::nullopt;
  ::Window root = 0;
  int wx = 0, wy = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, window, &root, &wx, &wy, &width, &height, &border, &depth)) return std::nullopt;
  return PixelRect{x, y, width, height};
}

std::optional<PixelRect> window_rect(Display* display, unsigned long window) {
  if (!display || window == 0) return std::nullopt;
  ::Window child = 0;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return window_rect_at(display, window, x, y);
}

std::optional<std::vector<WindowInfo>> CGWindowListCopyWindowInfo(Display* display, CGWindowListOption option,
                                                                  double scale) {
  if (!display) return std::nullopt;
  const bool managed = window_manager_runs(display);
  std::vector<unsigned long> order = top_level_windows(display);
  std::reverse(order.begin(), order.end());
  std::vector<WindowInfo> list;
  for (::Window window : order) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs)) continue;
    if ((option & kCGWindowListOptionOnScreenOnly) && attrs.map_state != IsViewable) continue;
    const auto states = read_items(display, window, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{});
    const Placement p = placement(display, window, attrs.override_redirect, states);
    if ((option & kCGWindowListExcludeDesktopElements) && p.desktop) continue;
    WindowInfo info;
    info.layer = p.level;
    if (managed) info.fullscreen = has_state(display, states, "_NET_WM_STATE_FULLSCREEN");
    if (auto pid = read_items(display, window, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty())
      info.owner_pid = static_cast<int64_t>(pid->front() & 0xFFFFFFFFul);
    if (auto r = outer_rect(display, window))
      info.bounds = CGRect{{r->x / scale, r->y / scale}, {r->width / scale, r->height / scale}};
    list.push_back(info);
  }
  return list;
}

}  // namespace platform
