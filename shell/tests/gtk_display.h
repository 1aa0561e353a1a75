#pragma once
// GTK on a private X server for the whole test process: GTK cannot be set up twice.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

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

// Runs GTK's main loop, with between() before each round (a stand-in window manager answering
// what came in), until done() holds; false when it does not within the limit.
inline bool pump_until(const std::function<bool()>& done, const std::function<void()>& between,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    between();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testing_x11
