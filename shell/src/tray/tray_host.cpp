#include "tray/tray_host.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace tray {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

bool system_tray_on_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  return XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False)) != None;
}

void say_no_tray_host() {
  std::fprintf(stderr,
               "zazozuzi: this desktop shows no tray icons (no status-notifier host, no system tray); "
               "to open the pet's settings, right-click the pet or start ZazoZuzi again\n");
  std::fflush(stderr);
}

// The watcher's answer: a host is registered with it. No watcher, or no answer, is no host.
void on_host_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  bool registered = false;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (!registered) say_no_tray_host();
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    say_no_tray_host();
    return;
  }
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_host_registered,
                         nullptr);
  g_object_unref(bus);
}

gboolean check_tray_host(gpointer) {
  if (!system_tray_on_screen()) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void tell_when_no_tray_host() { g_timeout_add_seconds(kTrayHostGraceSeconds, check_tray_host, nullptr); }

}  // namespace tray
