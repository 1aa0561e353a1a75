#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/shell_commands.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Records its arguments, NUL-separated, and waits for a release file when told to.
constexpr const char* kStubScript = R"(#!/bin/sh
echo $$ > "$STUB_RECORD.pid"
printf '%s\0' "$@" > "$STUB_RECORD.part"
mv "$STUB_RECORD.part" "$STUB_RECORD"
if [ -n "$STUB_RELEASE" ]; then
  while [ ! -e "$STUB_RELEASE" ]; do sleep 0.02; done
fi
)";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

class OpenExternalUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zz-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    const fs::path stub = dir_ / "bin" / "xdg-open";
    std::ofstream(stub) << kStubScript;
    fs::permissions(stub, fs::perms::owner_all);
    record_ = dir_ / "record";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", ((dir_ / "bin").native() + ":" + old_path_).c_str(), 1);
    setenv("STUB_RECORD", record_.c_str(), 1);
    unsetenv("STUB_RELEASE");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("STUB_RECORD");
    unsetenv("STUB_RELEASE");
    fs::remove_all(dir_);
  }

  std::optional<std::vector<std::string>> wait_for_record() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (auto text = read_file(record_)) return split_nul(*text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  fs::path dir_;
  fs::path record_;
  std::string old_path_;
};

TEST_F(OpenExternalUrl, AcceptedLinksReachXdgOpenTrimmedAsTheOnlyArgument) {
  struct Case {
    std::string given;
    std::string opened;
  };
  const Case cases[] = {
      {"  https://zazozuzi.example/guide.html \t\r\n", "https://zazozuzi.example/guide.html"},
      {"\u3000\u00a0http://zazozuzi.example\u2029\u0085", "http://zazozuzi.example"},
      {"http://", "http://"},
      {"ms-windows-store://pdp/?productid=9N", "ms-windows-store://pdp/?productid=9N"},
      {"https://zazozuzi.example/a b", "https://zazozuzi.example/a b"},
  };
  for (const Case& c : cases) {
    fs::remove(record_);
    EXPECT_EQ(lib::open_external_url(c.given), std::nullopt) << c.given;
    auto args = wait_for_record();
    ASSERT_TRUE(args) << c.given;
    EXPECT_EQ(*args, std::vector<std::string>{c.opened}) << c.given;
  }
}

TEST_F(OpenExternalUrl, OtherSchemesAndCapitalsAreRefusedWithoutStartingAnything) {
  for (const char* link : {"HTTPS://zazozuzi.example", "Http://zazozuzi.example", "ftp://zazozuzi.example",
                           "file:///etc/passwd", "javascript:alert(1)", "zazozuzi.example", "", "   ",
                           "\u200bhttps://zazozuzi.example", "https:/zazozuzi.example", "-https://x"}) {
    EXPECT_EQ(lib::open_external_url(link), "仅支持打开 http/https 或 Microsoft Store 链接") << link;
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenExternalUrl, ReturnsWithoutWaitingAndTheEndedProcessIsCollected) {
  const fs::path release = dir_ / "release";
  setenv("STUB_RELEASE", release.c_str(), 1);
  // The stub cannot end before the release file exists, so a waiting call would never return.
  ASSERT_EQ(lib::open_external_url("https://zazozuzi.example"), std::nullopt);
  ASSERT_TRUE(wait_for_record());
  std::ofstream(release).put('x');

  const std::string pid = read_file(record_.native() + ".pid").value_or("");
  const fs::path entry = fs::path("/proc") / pid.substr(0, pid.find('\n'));
  ASSERT_TRUE(fs::exists(entry));

  // An ended child keeps its process entry until it is collected.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  bool collected = false;
  while (!collected && Clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    collected = !fs::exists(entry);
    if (!collected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(collected);
}

TEST_F(OpenExternalUrl, MissingXdgOpenGivesTheBrowserErrorWithTheSystemText) {
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  EXPECT_EQ(lib::open_external_url("https://zazozuzi.example"), "打开浏览器失败：No such file or directory");
}

TEST(TrimUnicodeSpace, KeepsInnerSpaceAndNonSpaceFormatCharacters) {
  EXPECT_EQ(lib::trim_unicode_space("\t a b \u3000"), "a b");
  EXPECT_EQ(lib::trim_unicode_space("\u2000\u200a\u202f\u205f\u1680x\u2028"), "x");
  EXPECT_EQ(lib::trim_unicode_space("\u200bx\ufeff"), "\u200bx\ufeff");
  EXPECT_EQ(lib::trim_unicode_space(" \u00a0 "), "");
  EXPECT_EQ(lib::trim_unicode_space("é"), "é");
}

}  // namespace
