#pragma once
// GTK on a private X server for the whole test process: GTK cannot be set up twice.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "xvfb.h"

namespace testing_x11 {

// Whether GTK runs, on a private Xvfb started the first time this is asked; when it does not,
// a failure that says why. A test asserts it before it uses GTK.
inline ::testing::AssertionResult gtk_on_own_display() {
  static Xvfb xvfb;
  static const std::string failure = [] {
    // No session bus: nothing may start one for the display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zazozuzi-test-bus", 1);
    if (const ::testing::AssertionResult server = xvfb.answered(); !server) return std::string(server.message());
    if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the display " + xvfb.display();
    return std::string();
  }();
  if (failure.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

}  // namespace testing_x11
