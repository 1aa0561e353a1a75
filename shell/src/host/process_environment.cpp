#include "host/process_environment.h"

#include <gio/gio.h>

#include <array>
#include <string>
#include <vector>

#include "host/heap_tunables.h"

namespace host {
namespace {

constexpr const char* kCpuLayers = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kGdkBackend = "GDK_BACKEND";
// Every variable this process may set in its own environment.
constexpr std::array kSetHere = {kCpuLayers, kTunables, kSessionBus, kGdkBackend};

struct Variable {
  const char* name;
  std::string value;
};

// What the web processes are given in place of the user's own values.
//
// On software GL, which is what most machines without a working GPU driver get, Skia's GPU
// painting of page layers sets up GL contexts and compiles its shaders through LLVM in every
// painting thread the first time a layer with text or shadows is painted (the pet's key chips):
// some 50 MiB that buy nothing for layers this small. A user's own choice is kept.
//
// Mesa's software rasteriser (llvmpipe) frees each drawn batch of the page's WebGL work on the
// page's thread while the web view's compositor thread may be reading the batch's texture list:
// before it draws a texture it asks every GL context, without their locks, whether the texture
// is still being drawn to. A read of memory just freed is harmless while it stays mapped, but by
// default glibc hands the top of the heap back to the system whenever more than 128 KiB of it
// is free, which on software GL is every frame, and the read then kills the web process. Their
// heap keeps what it freed. A user's own glibc tunables are kept, a trim threshold of their own too.
//
// The web processes draw for windows on this process's X display, whatever the session: in a
// Wayland session GDK would give them a Wayland display of their own, whose seat a compositor may
// offer without a keyboard (one GDK warning from every web process under weston).
std::vector<Variable> web_process_variables(gchar** own) {
  std::vector<Variable> variables{{kGdkBackend, "x11"}};
  if (!g_environ_getenv(own, kCpuLayers)) variables.push_back({kCpuLayers, "1"});
  const char* tunables = g_environ_getenv(own, kTunables);
  variables.push_back({kTunables, tunables_keeping_freed_heap(tunables ? tunables : "")});
  return variables;
}

// The environment the program was started with, kept by set_web_process_environment before any
// other thread runs and only read after. What starts a program reaches it without being handed
// it: open_external_url takes nothing but the link. (The system's copy in /proc/self/environ will
// not do: glibc cuts GLIBC_TUNABLES there at each ':' when it reads them.)
Environment& started_with() {
  static Environment environment;
  return environment;
}

// In a session without a bus, every connection to the session bus that GLib makes without an
// address in the environment runs `dbus-launch --autolaunch` again (GTK, WebKit and the tray each
// make one), and the bus it starts for the X display, with the services that bus starts in turn,
// inherits the environment of whichever process came first. So the bus is found, or started,
// while this process still has the user's environment, and its address put in that
// environment: the libraries here and the web processes then all go to that one bus.
void settle_session_bus() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address) g_setenv(kSessionBus, address, TRUE);
}

}  // namespace

Environment web_process_environment(gchar** own) {
  gchar** environment = g_strdupv(own);
  for (const auto& v : web_process_variables(own)) environment = g_environ_setenv(environment, v.name, v.value.c_str(), TRUE);
  return Environment(environment);
}

Environment user_environment(gchar** own, Environment current) {
  gchar** environment = current.release();
  for (const char* name : kSetHere) {
    const char* users = g_environ_getenv(own, name);
    environment = users ? g_environ_setenv(environment, name, users, TRUE) : g_environ_unsetenv(environment, name);
  }
  return Environment(environment);
}

void set_web_process_environment() {
  Environment& own = started_with();
  own.reset(g_get_environ());
  settle_session_bus();
  for (const auto& v : web_process_variables(own.get())) g_setenv(v.name, v.value.c_str(), TRUE);
}

Environment user_environment() {
  const Environment& own = started_with();
  Environment current(g_get_environ());
  if (!own) return current;
  return user_environment(own.get(), std::move(current));
}

}  // namespace host
