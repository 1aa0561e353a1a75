#include "updater/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace updater::http {
namespace {

using Body = host::Expected<std::string>;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using CurlText = std::unique_ptr<char, CurlDeleter>;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

bool is_loopback_host(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

struct Transfer {
  const FetchOptions* options;
  const OnPiece* on_piece;
  CURL* curl;
  std::string body;
  std::uint64_t received = 0;
  bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status < 300; }
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::size_t on_data(char* data, std::size_t, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->received += n;
  if (t->received > t->options->max_bytes) {
    t->too_large = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only the final answer's body counts; a redirect's own body is dropped.
  if (!is_success(status)) return n;
  t->body.append(data, n);
  if (*t->on_piece) {
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*t->on_piece)(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  return n;
}

std::string size_text(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string failure_text(CURLcode code, const Transfer& t, const char* detail) {
  const std::string why = *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
      return "文件过大（上限 " + size_text(t.options->max_bytes) + "）";
    case CURLE_WRITE_ERROR:
      if (t.too_large) return "文件过大（上限 " + size_text(t.options->max_bytes) + "）";
      break;
    case CURLE_PARTIAL_FILE:
      return "下载不完整，连接提前断开（" + why + "）";
    case CURLE_OPERATION_TIMEDOUT:
      if (t.received > 0 || why.starts_with("Operation too slow"))
        return "下载停滞，" + std::to_string(t.options->stall_seconds) + " 秒内几乎没有收到数据";
      return "连接超时（" + why + "）";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return "无法连接服务器（" + why + "）";
    default:
      break;
  }
  return "网络错误（" + why + "）";
}

Easy make_easy(const std::string& url, const FetchOptions& options, Transfer& t, char* error_buffer) {
  Easy easy(curl_easy_init());
  if (!easy) return easy;
  CURL* c = easy.get();
  t.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.stall_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  return easy;
}

}  // namespace

host::ErrorText refusal(std::string_view url, bool allow_loopback_http) {
  UrlHandle handle(curl_url());
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return "地址无效：" + text;
  const auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  const auto host = url_part(handle.get(), CURLUPART_HOST);
  if (scheme == "https") return std::nullopt;
  if (allow_loopback_http && scheme == "http" && host && is_loopback_host(*host)) return std::nullopt;
  return "只允许 https 地址：" + text;
}

Body fetch(const std::string& url, const FetchOptions& options, const OnPiece& on_piece) {
  init_curl_once();
  std::string current = url;
  for (int hop = 0;; ++hop) {
    if (auto refused = refusal(current, options.allow_loopback_http)) return Body::fail(*refused);
    Transfer t{&options, &on_piece, nullptr, {}, 0, false};
    char error_buffer[CURL_ERROR_SIZE] = {};
    Easy easy = make_easy(current, options, t, error_buffer);
    if (!easy) return Body::fail("无法初始化网络连接");
    const CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) return Body::fail(failure_text(code, t, error_buffer));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) return Body::ok(std::move(t.body));
    char* location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(status) || !location) return Body::fail("服务器返回 HTTP " + std::to_string(status));
    if (hop == options.max_redirects) return Body::fail("重定向次数过多（最多 " + std::to_string(options.max_redirects) + " 次）");
    current = location;
  }
}

}  // namespace updater::http
