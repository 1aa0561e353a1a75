#pragma once
// GTK on a private X server for the whole test process: GTK cannot be set up twice.
#include <gtk/gtk.h>

#include <cstdlib>

#include "xvfb.h"

namespace testing_x11 {

// Whether GTK runs, on a private Xvfb started the first time this is asked.
inline bool gtk_on_own_display() {
  static Xvfb xvfb;
  static const bool running = [] {
    // No session bus: nothing may start one for the display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zazozuzi-test-bus", 1);
    return xvfb.running() && gtk_init_check(nullptr, nullptr);
  }();
  return running;
}

}  // namespace testing_x11
