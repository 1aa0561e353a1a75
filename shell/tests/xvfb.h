#pragma once
// A private X server for the tests that need a real one. A test that cannot get one fails and
// says why; it never skips, or a slow or broken server would quietly leave the X code untested.
#include <gtest/gtest.h>
// clang-format off
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// clang-format on

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "helpers/scoped_env.h"
#include "platform/x11.h"

namespace testing_x11 {

// How long a test waits for its X server to tell its display number. Xvfb answers within a
// second on an idle machine; on a loaded two-core one, with ctest starting a server per test on
// every core and xkbcomp compiling each server's keymap, it can take tens of seconds. 90 s leaves
// room for that, beyond the 60 s the end-to-end helpers give the same server, and still ends a
// test whose server never answers well inside the native layer's limit. The harness's own test
// sets a short wait.
inline constexpr const char* kWaitVariable = "ZAZOZUZI_TEST_XVFB_WAIT_S";
inline constexpr int kDefaultWaitSeconds = 90;

// The wait from the environment, or why its value is none.
inline std::optional<int> wait_seconds(std::string& error) {
  const char* text = std::getenv(kWaitVariable);
  if (!text || !*text) return kDefaultWaitSeconds;
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 3600) {
    error = std::string(kWaitVariable) + "=" + text + " is no number of seconds from 1 to 3600";
    return std::nullopt;
  }
  return static_cast<int>(seconds);
}

// The file a command name runs from, found on PATH as execvp finds it; empty when none.
inline std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string file = (folder.empty() ? "." : folder) + "/" + name;
    struct stat st{};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

// The last of what a process wrote to a file, as one line of text.
inline std::string tail_of(int fd, off_t most = 1500) {
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return "nothing";
  const off_t from = st.st_size > most ? st.st_size - most : 0;
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = '|';
  return (from > 0 ? "…" : "") + text;
}

// Xvfb on a display number it picks itself; DISPLAY points at it while it runs, and at what it
// pointed to before once it has ended. Only the process that started it ends it: a copy of the
// test process forked while it runs (a death test's) leaves it running as it ends. A test asserts
// answered() before it uses the server.
class Xvfb {
 public:
  Xvfb() : owner_(getpid()) {
    // One server of this process that never answered was waited for already: the next would be
    // too, once per test, and a whole run in one process would take that wait times its tests.
    if (!unanswered().empty()) {
      failure_ = "an earlier Xvfb of this test process did not answer, so this test did not wait again: " + unanswered();
      return;
    }
    const std::optional<int> wait = wait_seconds(failure_);
    if (!wait) return;
    const std::string file = on_path("Xvfb");
    if (file.empty()) {
      failure_ = std::string("no Xvfb on PATH (") + (std::getenv("PATH") ? std::getenv("PATH") : "") + ")";
      return;
    }
    start(file, *wait);
  }
  ~Xvfb() {
    if (getpid() != owner_) return;
    end();
    if (output_ >= 0) ::close(output_);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Success once the server has told its display; else a failure that says which server, how
  // long it was waited for and what it printed.
  ::testing::AssertionResult answered() const {
    if (failure_.empty()) return ::testing::AssertionSuccess() << "Xvfb answered on " << display_;
    return ::testing::AssertionFailure() << "no X server for this test: " << failure_;
  }
  const std::string& display() const { return display_; }

 private:
  static std::string& unanswered() {
    static std::string reason;
    return reason;
  }

  void start(const std::string& file, int wait) {
    int fds[2];
    output_ = ::memfd_create("xvfb-output", MFD_CLOEXEC);
    if (output_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
      failure_ = "could not make the pipes to start Xvfb: " + std::string(std::strerror(errno));
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Copies above the three places first: either descriptor may itself be 1, 2 or 3.
      const int out = ::fcntl(output_, F_DUPFD_CLOEXEC, 10);
      const int told = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::dup2(told, 3);
      ::execl(file.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      static const char kCannotRun[] = "could not run it (exec failed)\n";
      [[maybe_unused]] ssize_t written = ::write(2, kCannotRun, sizeof kCannotRun - 1);
      ::_exit(127);
    }
    ::close(fds[1]);
    const auto started = std::chrono::steady_clock::now();
    const Told told = read_display_number(fds[0], started + std::chrono::seconds(wait));
    ::close(fds[0]);
    if (!told.number.empty()) {
      display_ = ":" + told.number;
      display_variable_.emplace("DISPLAY", display_.c_str());
      return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::ostringstream why;
    why << "Xvfb (" << file << ") ";
    // A server that closed the pipe is ending, or has ended: its status says how.
    const std::optional<int> status = end(told.closed ? std::chrono::seconds(5) : std::chrono::seconds(0));
    if (!told.closed) {
      why << "did not tell its display number within " << wait << " s (" << kWaitVariable << " sets the wait)";
    } else if (status && WIFEXITED(*status)) {
      why << "ended with status " << WEXITSTATUS(*status) << " after " << waited.count() << " ms without a display number";
    } else if (status) {
      why << "was ended by signal " << WTERMSIG(*status) << " after " << waited.count() << " ms without a display number";
    } else {
      why << "closed the pipe for its display number after " << waited.count() << " ms without writing one";
    }
    failure_ = why.str() + "; it printed: " + tail_of(output_);
    if (!told.closed) unanswered() = failure_;
  }

  struct Told {
    std::string number;  // empty when none came
    bool closed = false;  // the server closed the pipe (it ended, or failed) before the deadline
  };

  // The number the server writes to the pipe once it takes connections.
  static Told read_display_number(int fd, std::chrono::steady_clock::time_point deadline) {
    Told told;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd pfd{fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      char c = 0;
      const ssize_t got = ::read(fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) return {"", true};
      if (c == '\n') return told;
      told.number += c;
    }
  }

  // Ends the server: its status when it ends by itself within `grace`, nothing when it has to be
  // ended here. A server that ignores SIGTERM is killed.
  std::optional<int> end(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    if (pid_ <= 0) return std::nullopt;
    const pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    const auto ended = [&](std::chrono::milliseconds within) {
      for (auto deadline = std::chrono::steady_clock::now() + within;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    if (ended(grace)) return status;
    ::kill(pid, SIGTERM);
    if (!ended(std::chrono::seconds(5))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    return std::nullopt;
  }

  pid_t owner_;
  pid_t pid_ = -1;
  int output_ = -1;
  std::string failure_;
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

// Hands every event that has come to a client (a stand-in window manager's requests) to handle,
// and lets the server act on what handle asked of it; tells whether there was any.
inline bool take_pending_events(Display* display, const std::function<void(const XEvent&)>& handle) {
  bool any = false;
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
    any = true;
  }
  XSync(display, False);
  return any;
}

}  // namespace testing_x11
