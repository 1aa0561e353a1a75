#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace updater::http {

struct FetchOptions {
  // Plain http to the loopback interface; only test builds allow it.
  bool allow_loopback_http = false;
  int max_redirects = 5;
  long connect_timeout_seconds = 15;
  // A transfer slower than this many bytes per second for stall_seconds is given up.
  long stall_bytes_per_second = 1024;
  long stall_seconds = 30;
  // Larger bodies are refused, by their announced length before any byte arrives.
  std::uint64_t max_bytes = 0;
  std::string user_agent;
};

// Called with each received piece's length and the length the server announced.
using OnPiece = std::function<void(std::size_t n, std::optional<std::uint64_t> announced)>;

// Why an address may not be fetched; nullopt when it may. Only https, and with
// allow_loopback_http plain http to 127.0.0.0/8, ::1 or localhost.
host::ErrorText refusal(std::string_view url, bool allow_loopback_http);

// The body of a successful answer, following at most max_redirects redirects, each
// address checked by refusal first; or the failure's text.
host::Expected<std::string> fetch(const std::string& url, const FetchOptions& options, const OnPiece& on_piece = {});

}  // namespace updater::http
