#pragma once
#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/session_gate.h"
#include "util/gobject_ptr.h"

// The program's login session as logind tells it on the system bus: while it is locked or
// another session is in front, the user's input is not the program's to read.
namespace platform {

// What logind says of a session that matters here.
struct SessionView {
  bool active = true;
  bool locked = false;
};

// Whether input may be read: always, unless a session is followed (not while logind is
// absent, gone or makes no sense) and it is locked or not in front.
bool session_allows_reading(const std::optional<SessionView>& followed);

// Takes the session's properties from a dictionary (a{sv}) into view: a full read when all
// (every property needed must be there), else a change (those there). What was wrong with
// them, if anything; view is then as it was.
std::optional<std::string> take_session_properties(GVariant* properties, bool all, SessionView& view);

// Follows the program's session, and sets the gate by it, on a thread of its own with a main
// context of its own: nothing that waits on the bus holds up another thread. The session is
// XDG_SESSION_ID's, else the process's, else the user's display session. Without a system bus
// or logind the gate stays open; a logind that leaves or answers nonsense opens it, with one
// line on stderr, and is followed again once it is back.
class LoginSessionWatch {
 public:
  explicit LoginSessionWatch(std::shared_ptr<SessionGate> gate);
  LoginSessionWatch(const LoginSessionWatch&) = delete;
  LoginSessionWatch& operator=(const LoginSessionWatch&) = delete;
  ~LoginSessionWatch();

 private:
  void run();

  std::shared_ptr<SessionGate> gate_;
  util::MainContextPtr context_;
  util::GObjectPtr<GCancellable> cancellable_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform
