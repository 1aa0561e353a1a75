// Virtual input for the end-to-end tests in a Wayland session: pointer motion, buttons and keys
// sent to the compositor over its remote-desktop interface on the session bus, so they reach
// whichever window the compositor routes them to, X clients of Xwayland and Wayland clients
// alike. The compositor ends the session when its creator leaves the bus, so one process
// holds it and takes commands on standard input, a line each:
//   move DX DY          moves the pointer by (DX, DY) logical pixels
//   button CODE 1|0     presses or releases the mouse button with that kernel code (BTN_LEFT 272)
//   key CODE 1|0        presses or releases the key with that kernel code (KEY_A 30)
// It prints "ready" once the session runs and "ok" after each command the compositor took, or
// "error <message>" for one it refused, and ends with standard input.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// The call's error text, or an empty text when it went through.
std::string call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
                 GVariant* args, GVariant** reply = nullptr) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(bus, kService, path.c_str(), interface, method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!result) {
    std::string text = error ? error->message : "no reply";
    g_clear_error(&error);
    return text.empty() ? "failed" : text;
  }
  if (reply)
    *reply = result;
  else
    g_variant_unref(result);
  return {};
}

std::string run_command(GDBusConnection* bus, const std::string& session, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "move") {
    double dx = 0, dy = 0;
    if (!(words >> dx >> dy)) return "move takes DX DY";
    return call(bus, session, kSessionInterface, "NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
  }
  if (verb == "button" || verb == "key") {
    unsigned code = 0;
    int pressed = 0;
    if (!(words >> code >> pressed)) return verb + " takes CODE 1|0";
    if (verb == "button")
      return call(bus, session, kSessionInterface, "NotifyPointerButton",
                  g_variant_new("(ib)", static_cast<gint32>(code), pressed != 0));
    return call(bus, session, kSessionInterface, "NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed != 0));
  }
  return "unknown command " + verb;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "remote_input: no session bus: %s\n", error ? error->message : "unknown");
    return 1;
  }
  GVariant* created = nullptr;
  if (auto failed = call(bus, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr, &created);
      !failed.empty()) {
    std::fprintf(stderr, "remote_input: cannot create a session: %s\n", failed.c_str());
    return 1;
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);
  if (auto failed = call(bus, session, kSessionInterface, "Start", nullptr); !failed.empty()) {
    std::fprintf(stderr, "remote_input: cannot start the session: %s\n", failed.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    const std::string failed = run_command(bus, session, line);
    std::printf("%s\n", failed.empty() ? "ok" : ("error " + failed).c_str());
    std::fflush(stdout);
  }
  call(bus, session, kSessionInterface, "Stop", nullptr);
  g_object_unref(bus);
  return 0;
}
