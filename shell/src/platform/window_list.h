#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cg_event.h"

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace platform {

using CGWindowListOption = uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

using CGWindowLevel = int32_t;
inline constexpr CGWindowLevel kCGNormalWindowLevel = 0;
inline constexpr CGWindowLevel kCGFloatingWindowLevel = 3;
inline constexpr CGWindowLevel kCGDockWindowLevel = 20;
inline constexpr CGWindowLevel kCGPopUpMenuWindowLevel = 101;
inline constexpr CGWindowLevel kCGOverlayWindowLevel = 102;

// One record of the window list. A value the window does not offer is absent, as a key
// missing from a CoreGraphics window dictionary.
struct WindowInfo {
  std::optional<int64_t> layer;
  std::optional<int64_t> owner_pid;
  std::optional<CGRect> bounds;  // points, global, origin at the top-left of the screen
  // Whether the window is in the full-screen state (_NET_WM_STATE_FULLSCREEN). Absent when no
  // window manager runs: nothing then keeps that state, and a window covers the screen only
  // because it placed itself there.
  std::optional<bool> fullscreen;
};

// A window's rectangle in physical pixels on the root.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The rectangle of a top-level window, read on the calling thread's own connection
// (XGetGeometry and XTranslateCoordinates; a window manager's frame is not included).
std::optional<PixelRect> window_rect(_XDisplay* display, unsigned long window);
// The same for a window whose inside starts at (x, y) on the root, as a pointer query on
// the window tells, saving the coordinate translation.
std::optional<PixelRect> window_rect_at(_XDisplay* display, unsigned long window, int32_t x, int32_t y);

// The top-level windows, back to front: the window manager's stacking list, or the root's
// children when no window manager runs. Empty when the display is missing.
std::vector<unsigned long> top_level_windows(_XDisplay* display);

// Whether a window manager runs: some client holds the root's substructure redirection, which
// is what makes it the window manager, whether or not it names itself (_NET_SUPPORTING_WM_CHECK).
bool window_manager_runs(_XDisplay* display);

// The top-level windows, front to back: the window manager's stacking list, or the root's
// children when no window manager runs. Normal, dialog and untyped windows are on the
// normal level; kept-above windows float, unless they are full screen; docks, menus and
// override-redirect windows sit higher. Bounds are divided by scale into points. Nothing when
// the display is missing.
std::optional<std::vector<WindowInfo>> CGWindowListCopyWindowInfo(_XDisplay* display, CGWindowListOption option,
                                                                  double scale);

}  // namespace platform
