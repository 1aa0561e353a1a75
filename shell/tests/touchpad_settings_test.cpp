// GNOME's touchpad settings followed as they change: a real schema compiled into a private
// folder (GSETTINGS_SCHEMA_DIR), GLib's memory backend, and a stand-in touchpad read by the
// device reader.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "helpers/fake_input_devices.h"
#include "platform/input_devices.h"
#include "platform/touchpad_settings.h"

namespace {

using namespace std::chrono_literals;
using namespace fake_input;
using platform::ClickMethod;
using platform::DesktopTouchpadSettings;

// GNOME's own schema for these keys, with its defaults.
constexpr const char* kSchema = R"(<schemalist>
  <enum id="org.gnome.desktop.GDesktopTouchpadClickMethod">
    <value nick="default" value="0"/>
    <value nick="none" value="1"/>
    <value nick="areas" value="2"/>
    <value nick="fingers" value="3"/>
  </enum>
  <schema id="org.gnome.desktop.peripherals.touchpad" path="/org/gnome/desktop/peripherals/touchpad/">
    <key name="tap-to-click" type="b"><default>false</default></key>
    <key name="click-method" enum="org.gnome.desktop.GDesktopTouchpadClickMethod"><default>'fingers'</default></key>
  </schema>
</schemalist>
)";

TEST(DesktopTouchpadSettings, OnlyAGnomeSessionSaysSo) {
  struct Case {
    const char* desktop;
    bool gnome;
  };
  for (const Case& c : std::vector<Case>{{"GNOME", true},
                                         {"ubuntu:GNOME", true},
                                         {"GNOME-Classic:GNOME", true},
                                         {"KDE", false},
                                         {"sway", false},
                                         {"GNOME-Flashback", false},
                                         {"", false},
                                         {"gnome", false}})
    EXPECT_EQ(platform::session_is_gnome(c.desktop), c.gnome) << c.desktop;
  EXPECT_EQ(platform::click_method_named("areas"), ClickMethod::ButtonAreas);
  EXPECT_EQ(platform::click_method_named("fingers"), ClickMethod::Clickfinger);
  EXPECT_EQ(platform::click_method_named("none"), ClickMethod::LeftOnly);
  EXPECT_EQ(platform::click_method_named("default"), std::nullopt);
}

// What one tap on the stand-in touchpad gives.
std::string tap_once(platform::InputDeviceReader& reader, int device) {
  const std::string tap =
      records({{EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 500}, {EV_KEY, BTN_TOUCH, 1},
               {EV_KEY, BTN_TOOL_FINGER, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
               {EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_FINGER, 0}, {EV_SYN, SYN_REPORT, 0}});
  if (!write_all(device, tap)) return "not written";
  std::vector<platform::CGEvent> events;
  std::vector<pollfd> fds;
  reader.add_descriptors(fds);
  if (::poll(fds.data(), fds.size(), 10000) > 0) reader.read_ready(fds, events);
  std::string clicks;
  for (const auto& e : events) {
    if (e.type == platform::kCGEventLeftMouseDown) clicks += "down ";
    if (e.type == platform::kCGEventLeftMouseUp) clicks += "up ";
  }
  return clicks;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_usleep(10'000);
  }
  return true;
}

// In a process of its own, whose GLib has not yet looked for schemas or a backend: the
// reader's settings start as the schema's defaults and follow each change. Exits 0 when all
// holds, else says what did not.
int follow_changes(const char* schema_dir) {
  ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", schema_dir);
  ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
  };

  FakeInputRoot root;
  root.add_fifo("event0", kTouchpad);
  platform::InputDeviceReader reader(root.path());
  util::UniqueFd device = open_writer(root.node("event0"));
  if (!device) return fail("the stand-in touchpad was not opened");
  if (tap_once(reader, device.get()) != "") return fail("a tap counted while tap-to-click is off");

  g_autoptr(GSettings) desktop_settings = g_settings_new(platform::kGnomeTouchpadSchema);
  g_settings_set_boolean(desktop_settings, "tap-to-click", TRUE);
  if (!eventually([&] { return tap_once(reader, device.get()) == "down up "; }))
    return fail("taps did not count once tap-to-click was switched on");
  g_settings_set_boolean(desktop_settings, "tap-to-click", FALSE);
  if (!eventually([&] { return tap_once(reader, device.get()) == ""; }))
    return fail("taps still counted once tap-to-click was switched off");

  // The same follower by itself, for the press's method.
  auto followed = DesktopTouchpadSettings::follow();
  if (!followed) return fail("the settings were not followed");
  if (followed->current().click_method != ClickMethod::Clickfinger) return fail("click-method's default not read");
  g_settings_set_string(desktop_settings, "click-method", "areas");
  if (!eventually([&] { return followed->current().click_method == ClickMethod::ButtonAreas; }))
    return fail("click-method's change not followed");
  g_settings_set_string(desktop_settings, "click-method", "default");
  if (!eventually([&] { return !followed->current().click_method; }))
    return fail("click-method's default value not taken as the pad's own");

  ScopedEnv other_desktop("XDG_CURRENT_DESKTOP", "KDE");
  if (DesktopTouchpadSettings::follow()) return fail("followed outside a GNOME session");
  return 0;
}

TEST(DesktopTouchpadSettings, GnomesTapToClickAndClickMethodAreFollowedAsTheyChange) {
  TempFolder schemas;
  write_file(schemas / "org.gnome.desktop.peripherals.gschema.xml", kSchema);
  const std::string compile = "glib-compile-schemas " + schemas.path().string();
  ASSERT_EQ(std::system(compile.c_str()), 0) << "glib-compile-schemas (Debian's libglib2.0-bin) must compile the schema";
  // A fresh process: GLib looks for schemas and its backend once per process. The other
  // tests keep their own style.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(follow_changes(schemas.path().c_str())), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
