#include "platform/display_list.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "util/pixels.h"

namespace platform {
namespace {

bool contains(const CGRect& r, CGPoint p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

CGDirectDisplayID choose_main(const DisplayList& list, std::optional<CGDirectDisplayID> primary) {
  if (primary) return *primary;
  for (const auto& d : list.displays)
    if (contains(d.bounds, {0, 0})) return d.id;
  return list.displays.empty() ? 0 : list.displays.front().id;
}

CGRect to_points(int x, int y, int width, int height, double scale) {
  return {{x / scale, y / scale}, {width / scale, height / scale}};
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool big_endian = false;

  std::optional<uint32_t> read(size_t bytes) {
    if (pos_ + bytes > data_.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const uint32_t b = data_[pos_ + i];
      v |= big_endian ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
    }
    pos_ += bytes;
    return v;
  }
  std::optional<std::string_view> text(size_t length) {
    if (pos_ + length > data_.size()) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), length);
    pos_ += length;
    return s;
  }
  bool skip(size_t bytes) {
    if (pos_ + bytes > data_.size()) return false;
    pos_ += bytes;
    return true;
  }
  bool align4() { return skip((4 - pos_ % 4) % 4); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

Atom settings_selection(Display* display) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  return XInternAtom(display, selection.c_str(), False);
}

std::optional<int32_t> scale_from_xsettings(Display* display) {
  Window owner = XGetSelectionOwner(display, settings_selection(display));
  if (owner == 0) return std::nullopt;
  Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, owner, settings, 0, 1 << 16, False, settings, &type, &format, &count, &after,
                         &data) != 0 ||
      !data)
    return std::nullopt;
  std::optional<int32_t> value;
  if (format == 8) value = xsettings_integer({data, count}, "Gdk/WindowScalingFactor");
  XFree(data);
  return value;
}

}  // namespace

CGError CGGetDisplaysWithPoint(const DisplayList& list, CGPoint point, uint32_t max_displays,
                               CGDirectDisplayID* displays, uint32_t* matching) {
  if (!matching) return kCGErrorIllegalArgument;
  uint32_t found = 0;
  for (const auto& d : list.displays) {
    if (!contains(d.bounds, point)) continue;
    if (displays && found < max_displays) displays[found] = d.id;
    ++found;
  }
  *matching = displays ? std::min(found, max_displays) : found;
  return kCGErrorSuccess;
}

CGRect CGDisplayBounds(const DisplayList& list, CGDirectDisplayID display) {
  for (const auto& d : list.displays)
    if (d.id == display) return d.bounds;
  return {};
}

CGDirectDisplayID CGMainDisplayID(const DisplayList& list) { return list.main; }

CGError CGGetActiveDisplayList(const DisplayList& list, uint32_t max_displays, CGDirectDisplayID* displays,
                               uint32_t* count) {
  if (!count) return kCGErrorIllegalArgument;
  const auto total = static_cast<uint32_t>(list.displays.size());
  if (!displays) {
    *count = total;
    return kCGErrorSuccess;
  }
  *count = std::min(total, max_displays);
  for (uint32_t i = 0; i < *count; ++i) displays[i] = list.displays[i].id;
  return kCGErrorSuccess;
}

DisplayList read_display_list(Display* display, double scale) {
  DisplayList list;
  std::optional<CGDirectDisplayID> primary;
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count)) {
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      const auto id = static_cast<CGDirectDisplayID>(m.name);
      list.displays.push_back({id, to_points(m.x, m.y, m.width, m.height, scale)});
      if (m.primary && !primary) primary = id;
    }
    XRRFreeMonitors(monitors);
  }
  if (list.displays.empty()) {
    const int screen = DefaultScreen(display);
    list.displays.push_back({1, to_points(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), scale)});
  }
  list.main = choose_main(list, primary);
  return list;
}

PixelRect pixel_bounds(const DisplayInfo& display) {
  const CGRect& b = display.bounds;
  const auto length = [](double v) { return static_cast<uint32_t>(std::max(0, util::round_to_pixel(v))); };
  return {util::round_to_pixel(b.origin.x), util::round_to_pixel(b.origin.y), length(b.size.width), length(b.size.height)};
}

double read_scale_factor(Display* display) {
  if (const char* env = std::getenv("GDK_SCALE")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= 1) return static_cast<double>(v);
  }
  if (auto v = scale_from_xsettings(display); v && *v >= 1) return *v;
  return 1.0;
}

ScaleSettingsWatch::ScaleSettingsWatch(Display* display) : display_(display) {
  if (!display_) return;
  selection_ = settings_selection(display_);
  settings_ = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
  announce_ = XInternAtom(display_, "MANAGER", False);
  // A manager that takes over tells the root's structure listeners.
  XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask);
  watch_manager();
}

void ScaleSettingsWatch::watch_manager() {
  manager_ = XGetSelectionOwner(display_, selection_);
  // A manager gone meanwhile makes the server answer with an error, which is ignored: the next
  // one announces itself.
  if (manager_ != 0) XSelectInput(display_, manager_, PropertyChangeMask | StructureNotifyMask);
  XFlush(display_);
}

bool ScaleSettingsWatch::changed_by(const XEvent& event) {
  if (!display_) return false;
  if (event.type == ClientMessage && event.xclient.message_type == announce_ &&
      static_cast<Atom>(event.xclient.data.l[1]) == selection_) {
    watch_manager();
    return true;
  }
  if (manager_ == 0) return false;
  if (event.type == PropertyNotify && event.xproperty.window == manager_ && event.xproperty.atom == settings_)
    return true;
  // A manager that goes changes no scale (GTK keeps the one it had); its successor announces itself.
  if (event.type == DestroyNotify && event.xdestroywindow.window == manager_) manager_ = 0;
  return false;
}

std::optional<int32_t> xsettings_integer(std::span<const uint8_t> data, std::string_view name) {
  Reader r(data);
  auto order = r.read(1);
  if (!order) return std::nullopt;
  r.big_endian = *order == MSBFirst;
  if (!r.skip(3) || !r.read(4)) return std::nullopt;
  auto count = r.read(4);
  if (!count) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    auto type = r.read(1);
    if (!type || !r.skip(1)) return std::nullopt;
    auto length = r.read(2);
    if (!length) return std::nullopt;
    auto key = r.text(*length);
    if (!key || !r.align4() || !r.read(4)) return std::nullopt;
    if (*type == 0) {
      auto v = r.read(4);
      if (!v) return std::nullopt;
      if (*key == name) return static_cast<int32_t>(*v);
    } else if (*type == 1) {
      auto len = r.read(4);
      if (!len || !r.skip(*len) || !r.align4()) return std::nullopt;
    } else if (*type == 2) {
      if (!r.skip(8)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace platform
