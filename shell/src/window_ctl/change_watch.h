#pragma once
#include <chrono>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace window_ctl {

// What the X server reported since the last look.
struct Changes {
  bool pointer = false;     // a pointing device moved the pointer
  bool pet_window = false;  // the pet window moved, changed size, or was mapped, unmapped or destroyed
  bool windows = false;     // something the full-screen check reads: top-level windows, their
                            // properties, the displays
  bool displays = false;    // the screen, an output or a CRTC changed (RandR)
  bool any() const { return pointer || pet_window || windows || displays; }
  Changes& operator|=(const Changes& other) {
    pointer |= other.pointer;
    pet_window |= other.pet_window;
    windows |= other.windows;
    displays |= other.displays;
    return *this;
  }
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

  // Sleeps for `period` while listening on the connection, in place of a plain sleep between
  // passes: when nothing arrives, the next take() already knows and looks no further. What
  // arrives meanwhile is read at once and kept for take(); the period is slept out all the same,
  // so a stream of pointer motion does not make the passes come faster.
  void wait(std::chrono::milliseconds period);

 private:
  Changes read_queued();

  _XDisplay* display_;
  int xi_opcode_ = -1;
  int randr_event_base_ = -1;
  unsigned long pet_ = 0;
  std::vector<unsigned long> watched_;
  Changes heard_;       // read during a wait, not yet taken
  bool quiet_ = false;  // a wait has just ended with nothing on the socket
};

}  // namespace window_ctl
