#pragma once
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

// A forked copy of the test process that runs a body and ends with its result: a launch of
// the program, or a process of another user. It reports lines to the test, and may wait for
// the test's go-ahead. Dropping it ends it.
class ChildProcess {
 public:
  template <class Body>
  explicit ChildProcess(Body body) {
    int report[2], go[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(go[1]);
      report_ = report[1];
      go_ = go[0];
      int result = 99;
      try {
        result = body(*this);
      } catch (...) {
      }
      ::_exit(result);
    }
    ::close(report[1]);
    ::close(go[0]);
    report_ = report[0];
    go_ = go[1];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_);
    ::close(go_);
  }

  pid_t pid() const { return pid_; }

  // In the child: one line to the test.
  void say(const std::string& line) const {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t written = ::write(report_, text.data(), text.size());
  }
  // In the child: waits until the test says go, and gives what it said (0 when it is gone).
  char wait_for_go() const {
    char byte = 0;
    return ::read(go_, &byte, 1) == 1 ? byte : 0;
  }

  // In the test: the child's next line; none when it ended or said nothing within limit.
  std::optional<std::string> hear(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = heard_.find('\n'); end != std::string::npos) {
        std::string line = heard_.substr(0, end);
        heard_.erase(0, end + 1);
        return line;
      }
      using std::chrono::milliseconds;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{report_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[256];
      const ssize_t got = ::read(report_, buffer, sizeof(buffer));
      if (got <= 0) return std::nullopt;
      heard_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // In the test: lets the child go on past wait_for_go, saying what.
  void go(char byte = 'g') const {
    [[maybe_unused]] ssize_t written = ::write(go_, &byte, 1);
  }
  // In the test: the child's exit status once it has ended; none when it is still running after
  // limit.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      else
        ::usleep(1000);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int go_ = -1;
  std::string heard_;
  std::optional<int> status_;
};

// In a child: becomes the user uid (with the group of the same number), unless it is that
// user already.
inline bool become_user(uid_t uid) {
  if (::getuid() == uid) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}
