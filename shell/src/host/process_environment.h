#pragma once
#include <glib.h>

#include <memory>

namespace host {

struct StrvFree {
  void operator()(gchar** strv) const { g_strfreev(strv); }
};
// An environment as exec and spawn calls take it: "NAME=value" texts, then a null.
using Environment = std::unique_ptr<gchar*, StrvFree>;

// The environment WebKit's web processes need, given `own`, the one the program was started with.
Environment web_process_environment(gchar** own);

// The environment of a program the pet starts itself: `current` with every variable that this
// process sets in its own environment (those web_process_environment changes, the session bus's
// address) as it is in `own`, and without it where `own` has none.
Environment user_environment(gchar** own, Environment current);

// Gives this process the web processes' environment, keeping the one it had for
// user_environment. WebKit starts each web process with this process's environment and offers
// none of their own; glibc read its tunables when this process started, so it runs on with the
// user's. First the session bus is found, or started for a session that has none, while the
// environment is still the user's, and its address is kept in the environment for everything
// here and in the web processes that connects to it. Called before any other thread runs.
void set_web_process_environment();

// For every program the pet starts itself (the user's browser or file manager, the updater's
// self-check, the program restarted after an update): this process's environment with the
// variables set for the web processes as the user had them when the program started; as it is
// when none were set.
Environment user_environment();

}  // namespace host
