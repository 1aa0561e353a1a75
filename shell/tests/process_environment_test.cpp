#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/process_environment.h"

namespace {

using host::Environment;
using Entries = std::vector<std::string>;

constexpr const char* kKeptHeap = "glibc.malloc.trim_threshold=4294967296";

Environment make(const Entries& entries) {
  std::vector<const gchar*> pointers;
  for (const auto& e : entries) pointers.push_back(e.c_str());
  pointers.push_back(nullptr);
  return Environment(g_strdupv(const_cast<gchar**>(pointers.data())));
}

Entries sorted(const Environment& environment) {
  Entries entries(environment.get(), environment.get() + g_strv_length(environment.get()));
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::optional<std::string> value(const Environment& environment, const char* name) {
  const char* v = g_environ_getenv(environment.get(), name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(ProcessEnvironment, WebProcessesKeepTheirHeapAndOtherProgramsGetTheUsersOwnEnvironment) {
  struct Case {
    const char* name;
    Entries own;
    std::string web_tunables;
  };
  const Case cases[] = {
      {"the user set no tunables", {"HOME=/home/u", "PATH=/usr/bin"}, kKeptHeap},
      {"the user set tunables of their own",
       {"HOME=/home/u", "GLIBC_TUNABLES=glibc.malloc.arena_max=2"},
       std::string("glibc.malloc.arena_max=2:") + kKeptHeap},
      {"the user chose a trim threshold",
       {"GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072", "HOME=/home/u"},
       "glibc.malloc.trim_threshold=131072"},
      {"the user set empty tunables and painting of their own",
       {"GLIBC_TUNABLES=", "WEBKIT_SKIA_ENABLE_CPU_RENDERING=0"},
       kKeptHeap},
      {"the user's session has a bus", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/7/bus", "HOME=/home/u"}, kKeptHeap},
      {"the user chose GDK's Wayland backend", {"GDK_BACKEND=wayland", "HOME=/home/u"}, kKeptHeap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment own = make(c.own);
    const Environment web = host::web_process_environment(own.get());
    EXPECT_EQ(value(web, "GLIBC_TUNABLES"), c.web_tunables);
    const auto own_painting = value(own, "WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    EXPECT_EQ(value(web, "WEBKIT_SKIA_ENABLE_CPU_RENDERING"), own_painting.value_or("1"));
    EXPECT_EQ(value(web, "GDK_BACKEND"), "x11");

    // The session bus the program found or started goes back to the user's, or to none. What
    // the program's environment became meanwhile besides (a variable GTK took out, one added)
    // stays as it is now.
    Environment current = host::web_process_environment(own.get());
    current.reset(g_environ_setenv(current.release(), "DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/dbus-started", TRUE));
    current.reset(g_environ_unsetenv(current.release(), "HOME"));
    current.reset(g_environ_setenv(current.release(), "ADDED", "1", TRUE));
    Entries expected = c.own;
    std::erase_if(expected, [](const std::string& e) { return e.starts_with("HOME="); });
    expected.push_back("ADDED=1");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(host::user_environment(own.get(), std::move(current))), expected);
  }
}

}  // namespace
