#pragma once
#include <gio/gio.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/touchpad.h"

// The desktop's own touchpad settings, where the session keeps them: GNOME's compositor
// applies org.gnome.desktop.peripherals.touchpad (tap-to-click, click-method) to every
// touchpad. Other desktops keep theirs where no program may read them, and so leave
// libinput's defaults, taps counted.
namespace platform {

inline constexpr const char* kGnomeTouchpadSchema = "org.gnome.desktop.peripherals.touchpad";

// Whether XDG_CURRENT_DESKTOP names GNOME among the desktops it lists.
bool session_is_gnome(std::string_view current_desktop);

// click-method's value as the desktop's choice; nothing for "default" (or a value unknown).
std::optional<ClickMethod> click_method_named(std::string_view name);

// Follows the settings on a thread of its own, so that a change is taken up while the
// devices are read, whatever thread reads them.
class DesktopTouchpadSettings {
 public:
  // Nothing when the session is not GNOME's or its schema is not installed.
  static std::unique_ptr<DesktopTouchpadSettings> follow();
  DesktopTouchpadSettings(const DesktopTouchpadSettings&) = delete;
  DesktopTouchpadSettings& operator=(const DesktopTouchpadSettings&) = delete;
  ~DesktopTouchpadSettings();

  TouchpadPreferences current() const;

 private:
  struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
  };
  struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  };
  struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
  };

  explicit DesktopTouchpadSettings(GSettingsSchema* schema);
  void run(std::promise<void>& started);
  void read(GSettings* settings);
  static void changed(GSettings* settings, const char* key, gpointer self);

  std::unique_ptr<GSettingsSchema, SchemaUnref> schema_;
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::atomic<bool> tapping_{true};
  // -1 for the device's own default, else a ClickMethod.
  std::atomic<int> click_method_{-1};
  std::thread thread_;
};

}  // namespace platform
