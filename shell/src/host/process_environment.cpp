#include "host/process_environment.h"

#include <string>
#include <vector>

#include "host/heap_tunables.h"

namespace host {
namespace {

constexpr const char* kCpuLayers = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kTunables = "GLIBC_TUNABLES";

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
std::vector<Variable> web_process_variables(gchar** own) {
  std::vector<Variable> variables;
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

}  // namespace

Environment web_process_environment(gchar** own) {
  gchar** environment = g_strdupv(own);
  for (const auto& v : web_process_variables(own)) environment = g_environ_setenv(environment, v.name, v.value.c_str(), TRUE);
  return Environment(environment);
}

Environment user_environment(gchar** own, Environment current) {
  gchar** environment = current.release();
  for (const auto& v : web_process_variables(own)) {
    const char* users = g_environ_getenv(own, v.name);
    environment = users ? g_environ_setenv(environment, v.name, users, TRUE) : g_environ_unsetenv(environment, v.name);
  }
  return Environment(environment);
}

void set_web_process_environment() {
  Environment& own = started_with();
  own.reset(g_get_environ());
  for (const auto& v : web_process_variables(own.get())) g_setenv(v.name, v.value.c_str(), TRUE);
}

Environment user_environment() {
  const Environment& own = started_with();
  Environment current(g_get_environ());
  if (!own) return current;
  return user_environment(own.get(), std::move(current));
}

}  // namespace host
