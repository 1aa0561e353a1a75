#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/manifest.h"
#include "updater/progress.h"
#include "updater/release_date.h"
#include "updater/state.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace {

using updater::Json;

TEST(UpdateVersion, ComparesNumericallyPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const std::vector<Case> cases = {
      {"0.10.0", "0.9.9", 1},  {"0.4.1", "0.4.0", 1}, {"0.4.0", "0.4.0", 0},  {"v0.4.0", "0.4.0", 0},
      {"0.4", "0.4.0", 0},     {"1.0.0.1", "1", 1},   {"0.3.99", "0.4.0", -1}, {"010.0.0", "9.0.0", 1},
      {"2", "10", -1},         {"999999999.0", "1.0", 1},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_version(c.a);
    auto b = updater::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(updater::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(updater::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(UpdateVersion, KeepsTheTextWithoutItsLeadingV) {
  EXPECT_EQ(updater::parse_version("v0.10.0")->text, "0.10.0");
  EXPECT_EQ(updater::parse_version("0.4.1")->text, "0.4.1");
}

TEST(UpdateVersion, RefusesWhatIsNotDigitsAndDots) {
  for (const char* text : {"", "v", "V1.0", "vv1.0", "1..0", ".1", "1.", "1.0-beta", "1.0.0+build", " 1.0", "1.0 ",
                           "1,0", "1.2.3.4.5", "1234567890.0", "x1.0", "-1.0"})
    EXPECT_FALSE(updater::parse_version(text)) << '"' << text << '"';
}

TEST(ReleaseDate, WritesTheRecordsTextForm) {
  struct Case {
    const char* manifest;
    const char* record;
  };
  const std::vector<Case> cases = {
      {"2025-06-01T08:30:00Z", "2025-06-01 8:30:00.0 +00:00:00"},
      {"2025-06-01T14:05:09.25+02:00", "2025-06-01 14:05:09.25 +02:00:00"},
      {"2025-06-01t00:00:00.000000001z", "2025-06-01 0:00:00.000000001 +00:00:00"},
      {"2024-02-29 23:59:59.5-05:30", "2024-02-29 23:59:59.5 -05:30:00"},
      {"2025-12-31T10:00:00.120+00:00", "2025-12-31 10:00:00.12 +00:00:00"},
      {"0999-01-01T00:00:00-00:00", "0999-01-01 0:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto date = updater::parse_release_date(c.manifest);
    ASSERT_TRUE(date) << c.manifest;
    EXPECT_EQ(updater::format_release_date(*date), c.record) << c.manifest;
  }
}

TEST(ReleaseDate, RefusesWhatIsNotADateTimeWithOffset) {
  for (const char* text : {"", "2025-06-01", "2025-06-01T08:30:00", "2025-06-01T08:30Z", "2025-13-01T00:00:00Z",
                           "2025-02-29T00:00:00Z", "2025-06-31T00:00:00Z", "2025-06-01T24:00:00Z",
                           "2025-06-01T08:60:00Z", "2025-06-01T08:30:60Z", "2025-06-01T08:30:00.Z",
                           "2025-06-01T08:30:00.0123456789Z", "2025-06-01T08:30:00+2:00", "2025-06-01T08:30:00+24:00",
                           "2025-06-01T08:30:00Z ", "2025/06/01T08:30:00Z", "Sun, 01 Jun 2025 08:30:00 GMT"})
    EXPECT_FALSE(updater::parse_release_date(text)) << '"' << text << '"';
}

std::string manifest_with(const std::string& fields) {
  return "{" + fields + R"(, "platforms": {"linux-x86_64": {"url": "https://x.test/p.tar.gz", "signature": "c2ln"}}})";
}

TEST(ReleaseManifest, ReadsVersionNotesDateAndThisPlatformsPackage) {
  auto m = updater::parse_manifest(R"({"version": "v0.5.0", "notes": "修复若干问题", "pub_date": "2025-06-01T08:30:00Z",
    "platforms": {"windows-x86_64": {"url": "https://x.test/w.zip", "signature": "d"},
                  "linux-x86_64": {"url": "https://x.test/p.tar.gz", "signature": "c2ln"}}, "extra": 1})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.text, "0.5.0");
  EXPECT_EQ(m->notes, "修复若干问题");
  ASSERT_TRUE(m->pub_date);
  EXPECT_EQ(updater::format_release_date(*m->pub_date), "2025-06-01 8:30:00.0 +00:00:00");
  EXPECT_EQ(m->url, "https://x.test/p.tar.gz");
  EXPECT_EQ(m->signature, "c2ln");
}

TEST(ReleaseManifest, NotesAndDateMayBeMissingOrNull) {
  for (const std::string fields : {R"("version": "0.5.0")", R"("version": "0.5.0", "notes": null, "pub_date": null)"}) {
    auto m = updater::parse_manifest(manifest_with(fields));
    ASSERT_TRUE(m) << fields << ": " << m.error();
    EXPECT_EQ(m->notes, std::nullopt);
    EXPECT_FALSE(m->pub_date);
  }
}

TEST(ReleaseManifest, RefusesEveryBrokenFieldWithItsReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "更新清单不是有效的 JSON 对象"},
      {"[1]", "更新清单不是有效的 JSON 对象"},
      {R"({"version": "0.5.0", "platforms": {)", "更新清单不是有效的 JSON 对象"},
      {manifest_with(R"("notes": "x")"), "更新清单缺少 version"},
      {manifest_with(R"("version": 5)"), "更新清单缺少 version"},
      {manifest_with(R"("version": "0.5.0-beta")"), "更新清单的版本号无法识别：0.5.0-beta"},
      {manifest_with(R"("version": "latest")"), "更新清单的版本号无法识别：latest"},
      {manifest_with(R"("version": "0.5.0", "notes": ["a"])"), "更新清单的 notes 不是文本"},
      {manifest_with(R"("version": "0.5.0", "pub_date": 20250601)"), "更新清单的 pub_date 不是文本"},
      {manifest_with(R"("version": "0.5.0", "pub_date": "yesterday")"), "更新清单的发布时间无法识别：yesterday"},
      {R"({"version": "0.5.0"})", "更新清单缺少 platforms"},
      {R"({"version": "0.5.0", "platforms": {"darwin-x86_64": {"url": "https://x.test/a", "signature": "s"}}})",
       "更新清单里没有 linux-x86_64 的安装包"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "更新清单缺少 platforms.linux-x86_64.url"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "https://x.test/a", "signature": ""}}})",
       "更新清单缺少 platforms.linux-x86_64.signature"},
  };
  for (const auto& c : cases) {
    auto m = updater::parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(UpdateRecords, AppUpdateInfoKeepsItsKeysInOrderAndAlwaysPresent) {
  updater::UpdaterSettings settings;
  settings.current_version = "0.4.0";
  EXPECT_EQ(updater::to_json(updater::up_to_date(settings)).dump(),
            R"({"hasUpdate":false,"currentVersion":"0.4.0","latestVersion":"0.4.0","notes":"","pubDate":null,)"
            R"("canAutoInstall":true,"fallbackUrl":"https://zazozuzi.com/"})");
  EXPECT_EQ(std::string(updater::kFallbackUrl).size(), 21u);
}

TEST(UpdateRecords, ProgressRecordsKeepTheirKeysInOrder) {
  EXPECT_EQ(updater::to_json(updater::connecting_record()).dump(),
            R"({"stage":"downloading","downloaded":0,"total":null,"percent":0,"message":"正在连接更新服务器…"})");
  EXPECT_EQ(updater::to_json(updater::installing_record()).dump(),
            R"({"stage":"installing","downloaded":0,"total":null,"percent":100,"message":"下载完成，正在校验签名并安装…"})");
  EXPECT_EQ(updater::to_json(updater::restarting_record()).dump(),
            R"({"stage":"restarting","downloaded":0,"total":null,"percent":100,"message":"安装完成，正在重启禾伙…"})");
  EXPECT_EQ(updater::to_json(updater::error_record("更新安装失败：x")).dump(),
            R"({"stage":"error","downloaded":0,"total":null,"percent":null,"message":"更新安装失败：x"})");
}

// Feeds a download in pieces and gives every record it sends.
std::vector<updater::UpdateProgressEvent> running_records(std::uint64_t size, std::uint64_t piece,
                                                          std::optional<std::uint64_t> announced) {
  updater::DownloadProgress progress;
  std::vector<updater::UpdateProgressEvent> sent;
  for (std::uint64_t got = 0; got < size; got += piece)
    if (auto record = progress.add(std::min(piece, size - got), announced)) sent.push_back(*record);
  return sent;
}

TEST(DownloadProgress, SendsARecordForEachNewPercentAndEach32KiB) {
  const auto sent = running_records(1'000'000, 4096, 1'000'000);
  std::uint64_t last_bytes = 0;
  std::optional<std::uint8_t> last_percent;
  for (const auto& r : sent) {
    EXPECT_EQ(r.stage, "downloading");
    EXPECT_EQ(r.total, 1'000'000u);
    EXPECT_EQ(r.percent, r.downloaded * 100 / 1'000'000);
    EXPECT_TRUE(r.percent != last_percent || r.downloaded - last_bytes >= 32'768) << r.downloaded;
    EXPECT_EQ(r.message, std::nullopt);
    last_bytes = r.downloaded;
    last_percent = r.percent;
  }
  // 4,096-byte pieces cross a whole percent (10,000 bytes) at least every third piece,
  // so every percent from 0 to 100 shows exactly once.
  ASSERT_EQ(sent.size(), 101u);
  EXPECT_EQ(sent.front().downloaded, 4096u);
  EXPECT_EQ(sent.front().percent, 0);
  EXPECT_EQ(sent.back().downloaded, 1'000'000u);
  EXPECT_EQ(sent.back().percent, 100);
}

TEST(DownloadProgress, WithoutALengthSendsOneRecordPer32KiB) {
  const auto sent = running_records(200'000, 4096, std::nullopt);
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].downloaded, (i + 1) * 8 * 4096) << i;
    EXPECT_EQ(sent[i].total, std::nullopt);
    EXPECT_EQ(sent[i].percent, std::nullopt);
  }
}

TEST(DownloadProgress, AnAnnouncedLengthOfZeroGivesNoPercent) {
  updater::DownloadProgress progress;
  EXPECT_FALSE(progress.add(100, 0));
  auto record = progress.add(40'000, 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->total, 0u);
  EXPECT_EQ(record->percent, std::nullopt);
}

TEST(DownloadProgress, MoreThanAnnouncedStaysAtOneHundredAndHugeCountsSaturate) {
  updater::DownloadProgress progress;
  EXPECT_EQ(progress.add(10, 10)->percent, 100);
  EXPECT_FALSE(progress.add(10, 10));
  auto huge = progress.add(UINT64_MAX, 1000);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->downloaded, UINT64_MAX);
  EXPECT_EQ(huge->percent, 100);
}

updater::Update update_to(const std::string& version) {
  return updater::Update{version, "0.4.0", std::nullopt, std::nullopt, "https://x.test/p", "sig"};
}

TEST(UpdaterStateOps, PendingAndInfoChangeTogetherAndTakeEmptiesPending) {
  updater::UpdaterState state;
  EXPECT_EQ(updater::cached_info(state), std::nullopt);
  EXPECT_EQ(updater::available_version(state), std::nullopt);

  updater::AppUpdateInfo offer;
  offer.has_update = true;
  offer.latest_version = "0.5.0";
  updater::set_pending(state, update_to("0.5.0"), offer);
  EXPECT_EQ(updater::available_version(state), "0.5.0");
  EXPECT_EQ(updater::take_pending(state)->version, "0.5.0");
  EXPECT_EQ(updater::take_pending(state), std::nullopt);
  EXPECT_TRUE(updater::cached_info(state)->has_update);

  updater::set_pending(state, std::nullopt, std::nullopt);
  EXPECT_EQ(updater::cached_info(state), std::nullopt);
}

TEST(UpdaterStateOps, AnUnusableLockSkipsOnlyItsOwnHalf) {
  updater::UpdaterState state;
  EXPECT_THROW(state.pending.with([](auto&) -> int { throw std::runtime_error("writer failed"); }), std::runtime_error);
  updater::AppUpdateInfo offer;
  offer.has_update = true;
  offer.latest_version = "0.5.0";
  updater::set_pending(state, update_to("0.5.0"), offer);
  EXPECT_EQ(updater::take_pending(state), std::nullopt);
  EXPECT_EQ(updater::available_version(state), "0.5.0");

  EXPECT_THROW(state.info.with([](auto&) -> int { throw std::runtime_error("writer failed"); }), std::runtime_error);
  EXPECT_EQ(updater::cached_info(state), std::nullopt);
  EXPECT_EQ(updater::available_version(state), std::nullopt);
}

}  // namespace
