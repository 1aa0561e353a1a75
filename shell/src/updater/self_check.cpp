#include "updater/self_check.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "app_config/assets.h"
#include "app_config/config.h"
#include "host/process_environment.h"
#include "updater/version.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOutput = 4096;

struct ChildOutput {
  std::string out;
  std::string err;
};

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads both pipes until both end or the deadline passes; false on the deadline.
bool read_until_closed(int out_fd, int err_fd, ChildOutput& output, Clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> into{&output.out, &output.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int timeout = remaining_ms(deadline);
    if (timeout == 0 || ::poll(fds.data(), fds.size(), timeout) == 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[512];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      if (into[i]->size() < kMaxOutput) into[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

// The child's exit status, or nothing when it has not ended by the deadline.
std::optional<int> wait_for_exit(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (remaining_ms(deadline) == 0) return std::nullopt;
    g_usleep(10'000);
  }
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

host::ErrorText judge(int status, const ChildOutput& output, const std::string& package_name,
                      const std::string& expected_version) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string detail = first_line(output.err);
    return "新版本程序无法启动" + (detail.empty() ? std::string() : "（" + detail + "）");
  }
  const std::string line = first_line(output.out);
  const auto blank = line.rfind(' ');
  const auto expected = parse_version(expected_version);
  const auto reported = blank == std::string::npos ? std::nullopt : parse_version(line.substr(blank + 1));
  if (blank == std::string::npos || line.substr(0, blank) != package_name || !reported)
    return "新版本程序不是禾伙";
  if (!expected || compare_versions(*reported, *expected) != 0)
    return "新版本程序的版本 " + reported->text + " 与更新清单的 " + expected_version + " 不符";
  return std::nullopt;
}

}  // namespace

bool is_self_check_run(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], kSelfCheckArg) == 0; }

int run_self_check() {
  const config::AppConfig config = config::build_app_config();
  for (const auto& window : config.windows) {
    const auto page = assets::lookup("/" + window.page);
    if (!page || page->bytes.empty()) {
      std::fprintf(stderr, "the embedded page %s cannot be read\n", window.page.c_str());
      return 1;
    }
  }
  std::printf("%s %s\n", config.package_name.c_str(), config.version.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

host::ErrorText check_candidate(const std::string& candidate, const std::string& package_name,
                                const std::string& expected_version, std::chrono::milliseconds limit) {
  std::string program = candidate;
  std::string flag = kSelfCheckArg;
  std::array<char*, 3> argv{program.data(), flag.data(), nullptr};
  GPid pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  const host::Environment environment = host::user_environment();
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), environment.get(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                nullptr, &out_fd, &err_fd, &error)) {
    std::string text = "新版本程序无法启动（" + std::string(error->message) + "）";
    g_error_free(error);
    return text;
  }
  const auto deadline = Clock::now() + limit;
  ChildOutput output;
  const bool closed = read_until_closed(out_fd, err_fd, output, deadline);
  ::close(out_fd);
  ::close(err_fd);
  auto status = closed ? wait_for_exit(pid, deadline) : std::nullopt;
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "新版本程序自检超时";
  }
  return judge(*status, output, package_name, expected_version);
}

}  // namespace updater
