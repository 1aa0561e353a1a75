#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cg_event.h"
#include "platform/window_list.h"

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros
union _XEvent;

namespace platform {

using CGDirectDisplayID = uint32_t;
using CGError = int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorIllegalArgument = 1001;

struct DisplayInfo {
  CGDirectDisplayID id = 0;
  CGRect bounds;  // points, global, origin at the top-left of the screen
};

// A snapshot of the displays; the main display is the primary monitor, else the one
// holding (0,0), else the first.
struct DisplayList {
  std::vector<DisplayInfo> displays;
  CGDirectDisplayID main = 0;
};

CGError CGGetDisplaysWithPoint(const DisplayList& list, CGPoint point, uint32_t max_displays,
                               CGDirectDisplayID* displays, uint32_t* matching);
// The bounds of a display; an empty rectangle for an id the list does not hold.
CGRect CGDisplayBounds(const DisplayList& list, CGDirectDisplayID display);
CGDirectDisplayID CGMainDisplayID(const DisplayList& list);
// Up to max_displays ids of the list in its order; with no buffer, the count alone.
CGError CGGetActiveDisplayList(const DisplayList& list, uint32_t max_displays, CGDirectDisplayID* displays,
                               uint32_t* count);
// X offers no display capture that could be probed without disturbing other programs.
inline bool CGDisplayIsCaptured(CGDirectDisplayID) { return false; }

// The XRandR monitors of the default screen in points (physical pixels / scale).
DisplayList read_display_list(_XDisplay* display, double scale);

// A display's bounds in whole pixels, as a list read with scale 1 holds them.
PixelRect pixel_bounds(const DisplayInfo& display);

// The ratio of physical pixels to points that GTK uses: GDK_SCALE when it is a whole
// number of at least 1, else the XSETTINGS "Gdk/WindowScalingFactor", else 1.
double read_scale_factor(_XDisplay* display);

// Listens on a connection for the display's XSETTINGS manager changing its settings (a desktop's
// display settings changing the scale that read_scale_factor reads) or a new manager taking over.
// The connection's events go through changed_by.
class ScaleSettingsWatch {
 public:
  explicit ScaleSettingsWatch(_XDisplay* display);
  // Whether this event says the settings may have changed; a new manager is watched from then on.
  bool changed_by(const _XEvent& event);

 private:
  void watch_manager();

  _XDisplay* display_;
  unsigned long selection_ = 0;  // the screen's _XSETTINGS_S<n>
  unsigned long settings_ = 0;   // _XSETTINGS_SETTINGS
  unsigned long announce_ = 0;   // MANAGER
  unsigned long manager_ = 0;    // the window that holds the settings, 0 while none does
};

// An integer setting from the XSETTINGS wire format; nothing when absent or malformed.
std::optional<int32_t> xsettings_integer(std::span<const uint8_t> data, std::string_view name);

}  // namespace platform
