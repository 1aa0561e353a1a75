#pragma once
// A private X server for the tests that need a real one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "helpers/scoped_env.h"
#include "platform/x11.h"

namespace testing_x11 {

// Xvfb on a display number it picks itself; DISPLAY points at it while it runs, and at what it
// pointed to before once it has ended. Only the process that started it ends it: a copy of the
// test process forked while it runs (a death test's) leaves it running as it ends.
class Xvfb {
 public:
  Xvfb() : owner_(getpid()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&pfd, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      display_variable_.emplace("DISPLAY", display_.c_str());
    }
  }
  ~Xvfb() {
    if (getpid() != owner_) return;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t owner_;
  pid_t pid_ = -1;
  std::string display_;
  std::optional<ScopedEnv> display_variable_;
};

// A client that takes the root's substructure redirection, as a window manager does, until it
// is let go. It maps nothing itself: windows mapped before it takes the screen stay mapped.
inline platform::XDisplayPtr take_screen_as_window_manager() {
  platform::XDisplayPtr manager = platform::open_display();
  if (!manager) return manager;
  XSelectInput(manager.get(), DefaultRootWindow(manager.get()), SubstructureRedirectMask);
  XSync(manager.get(), False);
  return manager;
}

}  // namespace testing_x11
