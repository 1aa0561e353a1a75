#include "host/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace host {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kRunCommand = 0;
// An answer comes within a millisecond; one that does not come is not waited for long, as the
// main thread waits.
constexpr int kAnswerWaitMs = 250;
constexpr size_t kHeaderSize = sizeof kMagic + 2 * sizeof(uint32_t);
constexpr uint32_t kLongestAnswer = 1 << 20;

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The answer to a command is a list of results, one per command run.
bool all_succeeded(const std::string& answer) {
  const auto results = nlohmann::json::parse(answer, nullptr, false);
  if (!results.is_array() || results.empty()) return false;
  for (const auto& result : results)
    if (!result.is_object() || result.value("success", false) != true) return false;
  return true;
}

}  // namespace

std::string sway_move_command(unsigned long xid, int32_t x, int32_t y) {
  return "[id=" + std::to_string(xid) + "] move absolute position " + std::to_string(x) + " px " + std::to_string(y) +
         " px";
}

std::unique_ptr<SwayIpc> SwayIpc::from_environment() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return nullptr;
  return connect_to(path);
}

std::unique_ptr<SwayIpc> SwayIpc::connect_to(const std::string& socket_path) {
  std::unique_ptr<SwayIpc> ipc(new SwayIpc(socket_path));
  if (!ipc->connect_socket()) return nullptr;
  return ipc;
}

bool SwayIpc::connect_socket() {
  sockaddr_un address{};
  if (path_.size() >= sizeof address.sun_path) return false;
  socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socket_.reset();
    return false;
  }
  return true;
}

// A connection sway closed (it restarted, say) is made anew once.
bool SwayIpc::run_command(const std::string& command) {
  std::optional<bool> ran;
  if (socket_) ran = exchange(command);
  if (!ran && connect_socket()) ran = exchange(command);
  return ran.value_or(false);
}

std::optional<bool> SwayIpc::exchange(const std::string& command) {
  std::vector<char> message(std::begin(kMagic), std::end(kMagic));
  const auto length = static_cast<uint32_t>(command.size());
  const char* length_bytes = reinterpret_cast<const char*>(&length);
  const char* type_bytes = reinterpret_cast<const char*>(&kRunCommand);
  message.insert(message.end(), length_bytes, length_bytes + sizeof length);
  message.insert(message.end(), type_bytes, type_bytes + sizeof kRunCommand);
  message.insert(message.end(), command.begin(), command.end());
  char header[kHeaderSize];
  uint32_t answer_length = 0;
  // An answer that does not come whole leaves the connection out of step: it is dropped.
  if (!write_all(socket_.get(), message.data(), message.size()) || !read_all(socket_.get(), header, sizeof header) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    socket_.reset();
    return std::nullopt;
  }
  std::memcpy(&answer_length, header + sizeof kMagic, sizeof answer_length);
  std::string answer(std::min(answer_length, kLongestAnswer), '\0');
  if (answer_length > kLongestAnswer || !read_all(socket_.get(), answer.data(), answer.size())) {
    socket_.reset();
    return std::nullopt;
  }
  return all_succeeded(answer);
}

}  // namespace host
