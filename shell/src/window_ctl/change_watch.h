#pragma once
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace window_ctl {

// What the X server reported since the last look.
struct Changes {
  bool pointer = false;     // a pointing device moved the pointer
  bool pet_window = false;  // the pet window moved, changed size, or was mapped, unmapped or destroyed
  bool windows = false;     // something the full-screen check reads: top-level windows, their
                            // properties, the displays
  bool any() const { return pointer || pet_window || windows; }
};

// Listens on a thread's own connection for the events that say when the pointer, the pet window
// or the desktop's windows change, so that a poller need not ask the server while none does.
// A program that warps the pointer (XWarpPointer) raises no device event: that move goes unseen.
class ChangeWatch {
 public:
  explicit ChangeWatch(_XDisplay* display);

  // Whether pointer motion can be heard (the server offers XInput 2); without it every look
  // reports the pointer as moved.
  bool hears_pointer() const { return xi_opcode_ >= 0; }

  // Watches the pet window; a new id replaces the old one.
  void watch_pet(unsigned long window);
  // Watches each of these top-level windows' own changes (state, type, owner, frame, geometry).
  void watch_windows(const std::vector<unsigned long>& windows);

  // What arrived since the last call. Reads only what the server has already sent: it sends no
  // request and never waits.
  Changes take();

 private:
  _XDisplay* display_;
  int xi_opcode_ = -1;
  unsigned long pet_ = 0;
  std::vector<unsigned long> watched_;
};

}  // namespace window_ctl
