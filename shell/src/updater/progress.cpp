#include "updater/progress.h"

#include <algorithm>
#include <limits>

namespace updater {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t saturating_times_100(std::uint64_t a) { return a > kMax / 100 ? kMax : a * 100; }

std::optional<std::uint8_t> percent_of(std::uint64_t received, std::optional<std::uint64_t> announced) {
  if (!announced || *announced == 0) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(saturating_times_100(received) / *announced, 100));
}

UpdateProgressEvent fixed_record(std::string stage, std::optional<std::uint8_t> percent,
                                 std::optional<std::string> message) {
  return {std::move(stage), 0, std::nullopt, percent, std::move(message)};
}

}  // namespace

Json to_json(const UpdateProgressEvent& e) {
  Json record;
  record["stage"] = e.stage;
  record["downloaded"] = e.downloaded;
  record["total"] = e.total ? Json(*e.total) : Json(nullptr);
  record["percent"] = e.percent ? Json(*e.percent) : Json(nullptr);
  record["message"] = e.message ? Json(*e.message) : Json(nullptr);
  return record;
}

UpdateProgressEvent connecting_record() { return fixed_record("downloading", 0, "正在连接更新服务器…"); }
UpdateProgressEvent installing_record() { return fixed_record("installing", 100, "下载完成，正在校验签名并安装…"); }
UpdateProgressEvent restarting_record() { return fixed_record("restarting", 100, "安装完成，正在重启禾伙…"); }
UpdateProgressEvent error_record(const std::string& text) { return fixed_record("error", std::nullopt, text); }

std::optional<UpdateProgressEvent> DownloadProgress::add(std::uint64_t n, std::optional<std::uint64_t> announced) {
  received_ = saturating_add(received_, n);
  const auto percent = percent_of(received_, announced);
  if (percent == percent_at_last_record_ && received_ - bytes_at_last_record_ < kByteStep) return std::nullopt;
  bytes_at_last_record_ = received_;
  percent_at_last_record_ = percent;
  return UpdateProgressEvent{"downloading", received_, announced, percent, std::nullopt};
}

}  // namespace updater
