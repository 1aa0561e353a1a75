#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/unique_fd.h"

// sway floats the pet's X window and places it itself: it centres every floating window when it
// maps it and whenever the window asks for a new place or size, so an X window cannot move
// itself there. Its own IPC socket moves a window where asked: under sway the pet moves that way.
namespace host {

// The sway IPC message that moves the X window with this id to (x, y) of the layout.
std::string sway_move_command(unsigned long xid, int32_t x, int32_t y);

// One connection to sway's IPC socket (the i3 protocol). Main thread only.
class SwayIpc {
 public:
  // The connection to the socket SWAYSOCK names; none when it names none or sway does not answer.
  static std::unique_ptr<SwayIpc> from_environment();
  static std::unique_ptr<SwayIpc> connect_to(const std::string& socket_path);

  // Runs a command and waits briefly for sway's answer: whether sway ran it.
  bool run_command(const std::string& command);

 private:
  explicit SwayIpc(std::string path) : path_(std::move(path)) {}
  bool connect_socket();
  // Whether sway ran the command; nothing when the connection failed on the way.
  std::optional<bool> exchange(const std::string& command);

  std::string path_;
  util::UniqueFd socket_;
};

}  // namespace host
