#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "autostart/autostart.h"

namespace {

namespace fs = std::filesystem;
using autostart::LoginItemContext;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string own_program_path() { return fs::read_symlink("/proc/self/exe").string(); }

constexpr std::string_view kIconPng = "\x89PNG icon bytes";

LoginItemContext without_program(std::optional<std::string> home, std::optional<std::string> config_home) {
  return LoginItemContext{std::move(home), std::move(config_home), std::nullopt,
                          "com.zazozuzi.desktop", "ZazoZuzi", kIconPng,
                          host::Expected<std::string>::fail("No such file or directory")};
}

class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zz-autostart-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    context_ = context_for(own_program_path());
  }
  void TearDown() override { fs::remove_all(root_); }

  LoginItemContext context_for(std::string program) const {
    return LoginItemContext{root_.string(), std::nullopt, std::nullopt, "com.zazozuzi.desktop",
                            "ZazoZuzi",     kIconPng,     host::Expected<std::string>::ok(std::move(program))};
  }
  fs::path entry() const { return root_ / ".config/autostart/com.zazozuzi.desktop.desktop"; }
  fs::path icon() const { return root_ / ".local/share/icons/hicolor/256x256/apps/com.zazozuzi.desktop.png"; }

  fs::path root_;
  LoginItemContext context_ = without_program(std::nullopt, std::nullopt);
};

TEST(LaunchAgentPlist, WritesTheWholeListWithTheProgramPathEscaped) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>com.zazozuzi.desktop</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>/Applications/Tom &amp; Jerry&apos;s/禾伙.app/Contents/MacOS/kovi-desk</string>\n"
      "    <string>--autostart</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  <key>KeepAlive</key>\n"
      "  <false/>\n"
      "  <key>ProcessType</key>\n"
      "  <string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(autostart::launch_agent_plist("com.zazozuzi.desktop",
                                          "/Applications/Tom & Jerry's/禾伙.app/Contents/MacOS/kovi-desk"),
            expected);
}

TEST(LaunchAgentPlist, XmlEscapeReplacesTheFiveMarkupCharactersOnly) {
  EXPECT_EQ(autostart::xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(autostart::xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(autostart::xml_escape("禾伙 plain/path-1.0"), "禾伙 plain/path-1.0");
}

TEST(DesktopEntry, StartsTheProgramWithTheAutostartArgumentAndShowsTheIcon) {
  EXPECT_EQ(autostart::desktop_entry("ZazoZuzi", "com.zazozuzi.desktop", "\"/opt/zazozuzi/kovi-desk\" --autostart"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=ZazoZuzi\n"
            "Icon=com.zazozuzi.desktop\n"
            "Exec=\"/opt/zazozuzi/kovi-desk\" --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(ExecLine, QuotesPathsEveryLauncherReadsAlikeAndRefusesTheRest) {
  struct Case {
    std::string path;
    std::string line_or_reason;
  };
  const std::vector<Case> cases = {
      {"/opt/zazozuzi/kovi-desk", R"("/opt/zazozuzi/kovi-desk" --autostart)"},
      {"/home/a b/Tom & Jerry's/kovi-desk", R"("/home/a b/Tom & Jerry's/kovi-desk" --autostart)"},
      {"/home/禾伙 桌宠/é/kovi-desk", R"("/home/禾伙 桌宠/é/kovi-desk" --autostart)"},
      {"/x/a;b|c<d>*?#(e)~=[f]{g}!/kovi-desk", R"("/x/a;b|c<d>*?#(e)~=[f]{g}!/kovi-desk" --autostart)"},
      {"/x/say \"hi\"/kovi-desk", "程序路径中的“\"”会被各启动器解析得不一致，无法设置开机自启"},
      {"/x/$HOME/kovi-desk", "程序路径中的“$”会被各启动器解析得不一致，无法设置开机自启"},
      {"/x/`id`/kovi-desk", "程序路径中的“`”会被各启动器解析得不一致，无法设置开机自启"},
      {"/x/back\\slash/kovi-desk", "程序路径中的“\\”会被各启动器解析得不一致，无法设置开机自启"},
      {"/x/100%/kovi-desk", "程序路径中的“%”会被各启动器解析得不一致，无法设置开机自启"},
      {"/x/line\nbreak/kovi-desk", "程序路径含有控制字符，无法写入开机自启项"},
      {"/x/tab\t/kovi-desk", "程序路径含有控制字符，无法写入开机自启项"},
      {"/x/\xFF\xFE/kovi-desk", "程序路径不是有效的 UTF-8 文本，无法写入开机自启项"},
  };
  for (const auto& c : cases) {
    auto line = autostart::exec_line(c.path);
    EXPECT_EQ(line ? *line : line.error(), c.line_or_reason) << c.path;
  }
}

TEST(AutostartStatus, JsonKeysInOrder) {
  autostart::AutostartStatus status;
  status.enabled = true;
  EXPECT_EQ(autostart::to_json(status).dump(),
            R"({"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})");
}

TEST(EntryPath, FollowsTheXdgConfigFolder) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> config_home;
    std::string path_or_error;
  };
  const std::vector<Case> cases = {
      {"/home/u", std::nullopt, "/home/u/.config/autostart/com.zazozuzi.desktop.desktop"},
      {"/home/u", "/cfg", "/cfg/autostart/com.zazozuzi.desktop.desktop"},
      {"/home/u", "relative/cfg", "/home/u/.config/autostart/com.zazozuzi.desktop.desktop"},
      {"/home/u", "", "/home/u/.config/autostart/com.zazozuzi.desktop.desktop"},
      {std::nullopt, "/cfg", "/cfg/autostart/com.zazozuzi.desktop.desktop"},
      {std::nullopt, std::nullopt, "无法获取用户主目录（HOME）"},
      {"", std::nullopt, "无法获取用户主目录（HOME）"},
  };
  for (const auto& c : cases) {
    auto path = autostart::entry_path(without_program(c.home, c.config_home));
    EXPECT_EQ(path ? path->string() : path.error(), c.path_or_error);
  }
}

TEST_F(LoginItem, SwitchingOnTwiceWritesTheSameEntry) {
  auto first = autostart::set_enabled(true, context_);
  ASSERT_TRUE(first) << first.error();
  const std::string written = read_file(entry());
  EXPECT_EQ(written, autostart::desktop_entry("ZazoZuzi", "com.zazozuzi.desktop",
                                             "\"" + own_program_path() + "\" --autostart"));
  EXPECT_EQ(read_file(icon()), kIconPng);

  auto second = autostart::set_enabled(true, context_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(entry()), written);
  EXPECT_EQ(autostart::to_json(*second).dump(),
            R"({"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})");
  EXPECT_TRUE(autostart::get_status(context_).enabled);

  auto off = autostart::set_enabled(false, context_);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));
}

TEST_F(LoginItem, SwitchingOffWithoutAnEntryIsNoFailure) {
  auto off = autostart::set_enabled(false, context_);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(fs::exists(entry().parent_path()));
}

TEST_F(LoginItem, AFolderAtTheEntryPathIsNeitherOnNorRemoved) {
  fs::create_directories(entry());
  EXPECT_FALSE(autostart::get_status(context_).enabled);

  auto off = autostart::set_enabled(false, context_);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "移除开机自启配置失败：Is a directory");
  EXPECT_TRUE(fs::is_directory(entry()));

  auto on = autostart::set_enabled(true, context_);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "写入开机自启配置失败：Is a directory");
}

TEST_F(LoginItem, AnAutostartFolderThatCannotBeMadeFails) {
  std::ofstream(root_ / "not-a-folder") << "x";
  LoginItemContext blocked = context_;
  blocked.config_home = (root_ / "not-a-folder").string();
  auto on = autostart::set_enabled(true, blocked);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "无法创建 autostart 目录：Not a directory");
}

TEST_F(LoginItem, WithoutHomeNothingCanBeSwitched) {
  LoginItemContext homeless = without_program(std::nullopt, std::nullopt);
  EXPECT_FALSE(autostart::get_status(homeless).enabled);
  for (bool enabled : {true, false}) {
    auto result = autostart::set_enabled(enabled, homeless);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "无法获取用户主目录（HOME）");
  }
}

TEST_F(LoginItem, AProgramPathNoLauncherReadsAlikeIsUnsupportedAndNeverWritten) {
  const LoginItemContext context = context_for("/opt/100% pure/kovi-desk");
  const std::string reason = "程序路径中的“%”会被各启动器解析得不一致，无法设置开机自启";
  EXPECT_EQ(autostart::to_json(autostart::get_status(context)),
            (autostart::Json{{"enabled", false}, {"supported", false}, {"mode", "xdg_autostart"}, {"detail", reason}}));

  auto on = autostart::set_enabled(true, context);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), reason);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(icon()));

  // An entry an earlier version wrote for that path can still be removed.
  std::ofstream(entry()) << "[Desktop Entry]\n";
  EXPECT_TRUE(autostart::get_status(context).enabled);
  auto off = autostart::set_enabled(false, context);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginItem, AProgramThatCannotBeFoundIsReportedWhenSwitchedOn) {
  LoginItemContext lost = without_program(root_.string(), std::nullopt);
  EXPECT_TRUE(autostart::get_status(lost).supported);
  auto on = autostart::set_enabled(true, lost);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "无法获取当前应用路径：No such file or directory");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginItem, ASuccessfulSwitchRefreshesTheTrayThenAnnounces) {
  std::vector<std::string> calls;
  auto status = autostart::switch_and_announce(
      true, context_, [&] { calls.push_back("refresh"); },
      [&](const autostart::Json& payload) { calls.push_back("broadcast " + payload.dump()); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "refresh",
                       R"(broadcast {"enabled":true,"supported":true,"mode":"xdg_autostart","detail":null})"}));
}

TEST_F(LoginItem, AFailedSwitchNeitherRefreshesNorAnnounces) {
  fs::create_directories(entry());
  int calls = 0;
  auto status = autostart::switch_and_announce(
      false, context_, [&] { ++calls; }, [&](const autostart::Json&) { ++calls; });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "移除开机自启配置失败：Is a directory");
  EXPECT_EQ(calls, 0);
}

}  // namespace
