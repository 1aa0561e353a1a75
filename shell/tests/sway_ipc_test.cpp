// The pet window under sway: moves asked through sway's IPC socket, to a stand-in for sway on a
// real Unix socket that answers as sway does, or fails to.
#include "host/sway_ipc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk_display.h"
#include "helpers/temp_folder.h"
#include "host/window.h"
#include "util/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// What the stand-in does with each command it reads, in turn; after the list, it answers success.
enum class Answer { Succeed, Refuse, CloseConnection, Silence };

// A stand-in for sway's IPC socket: takes connections one after another, reads i3-ipc
// messages and answers each as told; records the commands it read and the connections it took.
class FakeSway {
 public:
  FakeSway(std::string path, std::vector<Answer> answers)
      : path_(std::move(path)), answers_(answers.begin(), answers.end()) {
    listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_.get(), 4) != 0)
      listening_.reset();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    stopping_ = true;
    thread_.join();
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd incoming{listening_.get(), POLLIN, 0};
      if (::poll(&incoming, 1, 20) <= 0) continue;
      util::UniqueFd client(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      ++connections_;
      while (!stopping_ && answer_one(client.get())) {
      }
    }
  }

  // False once the connection is over.
  bool answer_one(int fd) {
    char header[14];
    if (!read_exactly(fd, header, sizeof header)) return false;
    uint32_t length = 0;
    std::memcpy(&length, header + 6, sizeof length);
    std::string command(length, '\0');
    if (!read_exactly(fd, command.data(), length)) return false;
    Answer answer = Answer::Succeed;
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
    }
    switch (answer) {
      case Answer::CloseConnection:
        return false;
      case Answer::Silence:
        return true;
      case Answer::Succeed:
        return reply(fd, R"([ { "success": true } ])");
      case Answer::Refuse:
        return reply(fd, R"([ { "success": false, "parse_error": false, "error": "No matching node." } ])");
    }
    return false;
  }

  bool read_exactly(int fd, char* data, size_t size) {
    while (size > 0) {
      pollfd readable{fd, POLLIN, 0};
      if (stopping_) return false;
      if (::poll(&readable, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(fd, data, size, 0);
      if (got <= 0) return false;
      data += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  static bool reply(int fd, const std::string& payload) {
    std::string message = "i3-ipc";
    const auto length = static_cast<uint32_t>(payload.size());
    const uint32_t type = 0;
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message += payload;
    return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }

  std::string path_;
  util::UniqueFd listening_;
  std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> commands_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct IpcCase {
  const char* name;
  std::vector<Answer> answers;
  bool ran;
  int commands_read;
  int connections;
};

// A command sway refuses is an answer, not a broken connection; a connection that broke or went
// silent is made anew once, so no late answer is ever taken for the next command's.
TEST(SwayIpc, RunsACommandAndTellsWhetherSwayRanIt) {
  const IpcCase cases[] = {
      {"ran", {Answer::Succeed}, true, 1, 1},
      {"refused: no such window", {Answer::Refuse}, false, 1, 1},
      {"connection closed by sway, made anew", {Answer::CloseConnection}, true, 2, 2},
      {"no answer, connection made anew", {Answer::Silence}, true, 2, 2},
      {"closed, then refused", {Answer::CloseConnection, Answer::Refuse}, false, 2, 2},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.path() / "sway-ipc.sock";
    FakeSway sway(path, c.answers);
    auto ipc = host::SwayIpc::connect_to(path);
    ASSERT_TRUE(ipc) << c.name;
    EXPECT_EQ(ipc->run_command(host::sway_move_command(6291471, 1476, 726)), c.ran) << c.name;
    const auto commands = sway.commands();
    ASSERT_EQ(static_cast<int>(commands.size()), c.commands_read) << c.name;
    for (const auto& command : commands) EXPECT_EQ(command, "[id=6291471] move absolute position 1476 px 726 px");
    EXPECT_EQ(sway.connections(), c.connections) << c.name;
  }
}

TEST(SwayIpc, NoneWithoutSwaysSocket) {
  TempFolder folder;
  const char* before = std::getenv("SWAYSOCK");
  const std::string kept = before ? before : "";
  unsetenv("SWAYSOCK");
  EXPECT_FALSE(host::SwayIpc::from_environment());
  setenv("SWAYSOCK", (folder.path() / "nobody-listens.sock").c_str(), 1);
  EXPECT_FALSE(host::SwayIpc::from_environment());
  if (before)
    setenv("SWAYSOCK", kept.c_str(), 1);
  else
    unsetenv("SWAYSOCK");
}

// A real window on Xvfb, moved as the pet window is under sway.
class WindowUnderSway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display());
    config::WindowDef def;
    def.label = "pet";
    def.inner_size = {200, 150};
    def.decorations = false;
    window_ = std::make_unique<host::Window>(def, WEBKIT_WEB_VIEW(webkit_web_view_new()));
  }
  void TearDown() override { window_.reset(); }

  void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  host::PhysicalPosition x_position() {
    auto position = window_->outer_position();
    return position ? *position : host::PhysicalPosition{};
  }

  std::unique_ptr<host::Window> window_;
};

// sway would centre the window again on any move of its own: a shown window moves through
// sway alone, one not shown yet asks X as usual and goes there through sway once it is shown.
TEST_F(WindowUnderSway, MovesThroughSwayOnceShownAndAsksXBefore) {
  TempFolder folder;
  const std::string path = folder.path() / "sway-ipc.sock";
  FakeSway sway(path, {Answer::Refuse});
  auto ipc = host::SwayIpc::connect_to(path);
  ASSERT_TRUE(ipc);
  window_->move_through(ipc.get());
  EXPECT_TRUE(window_->moved_by_compositor_only());

  window_->set_position({300, 200});
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(sway.commands().empty()) << "sway knows no window that is not shown";

  window_->show();
  pump_until([&] { return !sway.commands().empty() && x_position().x == 300; });
  const std::string xid = std::to_string(window_->xid());
  ASSERT_EQ(sway.commands(), std::vector<std::string>{"[id=" + xid + "] move absolute position 300 px 200 px"});
  EXPECT_EQ(x_position().x, 300);
  EXPECT_EQ(x_position().y, 200);

  window_->set_position({40, 30});
  pump_until([&] { return sway.commands().size() == 2; });
  EXPECT_EQ(sway.commands().back(), "[id=" + xid + "] move absolute position 40 px 30 px");
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(x_position().x, 300) << "the window asked X for no move of its own";
}

}  // namespace
