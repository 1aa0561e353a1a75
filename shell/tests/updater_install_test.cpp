#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app_config/config.h"
#include "helpers/scoped_env.h"
#include "helpers/temp_folder.h"
#include "lib/commands.h"
#include "updater/http.h"
#include "updater/program_file.h"
#include "updater/progress.h"
#include "updater/self_check.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(program_, "old program");
    fs::permissions(program_, fs::perms(0750));
  }
  std::string program() const { return program_.string(); }

  TempFolder dir_;
  fs::path program_ = dir_ / "kovi-desk";
};

TEST_F(ProgramFile, ReplacesTheProgramAndKeepsTheOldOneBesideIt) {
  std::string checked;
  auto error = updater::replace_program(program(), "new program", [&](const std::string& candidate) {
    checked = read_file(candidate);
    EXPECT_EQ(fs::path(candidate).parent_path(), dir_.path());
    EXPECT_EQ(fs::status(candidate).permissions(), fs::perms(0750) | fs::perms::owner_exec);
    return host::ErrorText();
  });
  ASSERT_EQ(error, std::nullopt) << *error;
  EXPECT_EQ(checked, "new program");
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(read_file(updater::previous_program_path(program())), "old program");
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"kovi-desk", "kovi-desk.previous"}));

  ASSERT_EQ(updater::replace_program(program(), "newest", [](const std::string&) { return host::ErrorText(); }),
            std::nullopt);
  EXPECT_EQ(read_file(updater::previous_program_path(program())), "new program");
}

TEST_F(ProgramFile, ARefusedCandidateLeavesTheFolderAsItWas) {
  auto error = updater::replace_program(program(), "bad program",
                                        [](const std::string&) { return host::ErrorText("新版本程序无法启动"); });
  EXPECT_EQ(error, "新版本程序无法启动");
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"kovi-desk"});
}

TEST_F(ProgramFile, TheOldProgramGoesBackInPlace) {
  ASSERT_EQ(updater::replace_program(program(), "new program", [](const std::string&) { return host::ErrorText(); }),
            std::nullopt);
  EXPECT_EQ(updater::restore_previous_program(program()), std::nullopt);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"kovi-desk"});
  EXPECT_NE(updater::restore_previous_program(program()), std::nullopt);
  EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(ProgramFile, AFolderWithoutRoomForANewFileIsNamed) {
  EXPECT_EQ(updater::check_program_folder(program()), std::nullopt);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"kovi-desk"});
  auto error = updater::check_program_folder((dir_ / "missing/kovi-desk").string());
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("程序所在的文件夹 " + (dir_ / "missing").string() + " 不可写")) << *error;
}

class SelfCheck : public ::testing::Test {
 protected:
  std::string script(const std::string& body) {
    const fs::path path = dir_ / ("candidate-" + std::to_string(count_++));
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path.string();
  }
  host::ErrorText check(const std::string& body, std::chrono::milliseconds limit = 10s) {
    return updater::check_candidate(script(body), "kovi-desk", "v0.5.0", limit);
  }

  TempFolder dir_;
  int count_ = 0;
};

TEST_F(SelfCheck, AcceptsOnlyAProgramThatNamesItselfAndTheAnnouncedVersion) {
  struct Case {
    std::string body;
    host::ErrorText error;
  };
  const std::vector<Case> cases = {
      {R"([ "$1" = --update-self-check ] && echo "kovi-desk 0.5.0")", std::nullopt},
      {"echo 'kovi-desk 0.5'", std::nullopt},
      {"echo 'kovi-desk 0.4.0'", "新版本程序的版本 0.4.0 与更新清单的 v0.5.0 不符"},
      {"echo 'other-app 0.5.0'", "新版本程序不是禾伙"},
      {"exit 0", "新版本程序不是禾伙"},
      {"echo 'kovi-desk 0.5.0'; echo 'missing library' >&2; exit 127", "新版本程序无法启动（missing library）"},
      {"kill -SEGV $$", "新版本程序无法启动"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.body), c.error) << c.body;
}

TEST_F(SelfCheck, AProgramThatDoesNotEndInTimeIsStoppedAndRefused) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check("echo 'kovi-desk 0.5.0'; exec sleep 30", 300ms), "新版本程序自检超时");
  EXPECT_EQ(check("exec 1>&- 2>&-; exec sleep 30", 300ms), "新版本程序自检超时");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(SelfCheck, AFileThatCannotRunIsRefused) {
  write_file(dir_ / "not-a-program", "plain text");
  auto error = updater::check_candidate((dir_ / "not-a-program").string(), "kovi-desk", "0.5.0", 10s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("新版本程序无法启动")) << *error;
}

TEST(UpdateAddresses, OnlyHttpsAndInTestBuildsPlainHttpToLoopback) {
  struct Case {
    const char* url;
    bool release;
    bool test_build;
  };
  const std::vector<Case> cases = {
      {"https://updates.example.com/latest.json", true, true},
      {"https://127.0.0.1/latest.json", true, true},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://127.1.2.3/x", false, true},
      {"http://localhost:9/x", false, true},
      {"http://[::1]:9/x", false, true},
      {"http://updates.example.com/latest.json", false, false},
      {"http://127.0.0.1.nip.io/x", false, false},
      {"http://10.0.0.1/x", false, false},
      {"file:///usr/bin/kovi-desk", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"HTTPS://updates.example.com/x", true, true},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!updater::http::refusal(c.url, false), c.release) << c.url;
    EXPECT_EQ(!updater::http::refusal(c.url, true), c.test_build) << c.url;
  }
  EXPECT_EQ(updater::http::refusal("file:///etc/passwd", true), "只允许 https 地址：file:///etc/passwd");
}

TEST(UpdateAddresses, FetchRefusesAnAddressBeforeConnecting) {
  updater::http::FetchOptions options;
  options.max_bytes = 1024;
  EXPECT_EQ(updater::http::fetch("http://127.0.0.1:1/latest.json", options).error(),
            "只允许 https 地址：http://127.0.0.1:1/latest.json");
  options.allow_loopback_http = true;
  EXPECT_TRUE(updater::http::fetch("http://127.0.0.1:1/latest.json", options).error().starts_with("无法连接服务器"));
}

// An application around the updater that records what it is asked to do.
struct Recorder {
  std::vector<std::string> calls;
  updater::UpdateEffects effects;

  explicit Recorder(const std::string& program) {
    updater::UpdaterSettings settings;
    settings.current_version = "0.4.0";
    settings.package_name = "kovi-desk";
    settings.allow_loopback_http = true;
    // Nothing listens on port 1 of the loopback interface: every fetch is refused at once.
    settings.endpoints = {"http://127.0.0.1:1/latest.json"};
    settings.pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkY1NDk0QzM5Q0NDNDcwOApSV1FJUj"
                      "h5Y3c1UlVieVN4Vmt5V1VkRWRhcUg0ZjBSMTdMZWVHNlFzSE1DQm5ZRVhTYVphdjF1RAo=";
    effects.settings = settings;
    effects.program = program;
    effects.broadcast = [this](const std::string& event, const updater::Json& payload) {
      calls.push_back(event + " " + payload.dump());
    };
    effects.refresh_tray = [this] { calls.push_back("refresh tray"); };
    effects.release_single_instance = [this] { calls.push_back("release guard"); };
    effects.restart = [this] { calls.push_back("restart"); };
    effects.startup_delay = 0ms;
  }
};

TEST(UpdateCheck, AFailedCheckKeepsTheEarlierResultAndTellsNobody) {
  TempFolder dir;
  Recorder app((dir / "kovi-desk").string());
  updater::UpdaterState state;
  updater::AppUpdateInfo earlier = updater::up_to_date(app.effects.settings);
  earlier.has_update = true;
  earlier.latest_version = "0.5.0";
  updater::set_pending(state, updater::Update{"0.5.0", "0.4.0", {}, {}, "https://x.test/p", "s"}, earlier);

  auto result = updater::check_for_update(app.effects, state);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("检查更新失败：http://127.0.0.1:1/latest.json：无法连接服务器")) << result.error();
  EXPECT_EQ(updater::cached_info(state)->latest_version, "0.5.0");
  EXPECT_EQ(updater::take_pending(state)->version, "0.5.0");
  EXPECT_TRUE(app.calls.empty());

  updater::check_for_update_silent(app.effects, state);
  EXPECT_TRUE(app.calls.empty());
}

TEST(UpdateCheck, EveryEndpointIsTriedInOrder) {
  TempFolder dir;
  Recorder app((dir / "kovi-desk").string());
  app.effects.settings.endpoints = {"http://127.0.0.1:1/a.json", "http://127.0.0.1:1/b.json"};
  updater::UpdaterState state;
  const std::string error = updater::check_for_update(app.effects, state).error();
  const auto first = error.find("/a.json：无法连接服务器");
  const auto second = error.find("；http://127.0.0.1:1/b.json：无法连接服务器");
  EXPECT_NE(first, std::string::npos) << error;
  EXPECT_NE(second, std::string::npos) << error;
  EXPECT_LT(first, second);
}

TEST(UpdateCheck, AnUpdaterThatCannotBeMadeIsReportedAsSuch) {
  TempFolder dir;
  Recorder app((dir / "kovi-desk").string());
  updater::UpdaterState state;
  app.effects.settings.pubkey = "not base64!";
  EXPECT_EQ(updater::check_for_update(app.effects, state).error(), "初始化更新模块失败：内置公钥无效：Base64 编码无效");
  app.effects.settings.pubkey = Recorder("").effects.settings.pubkey;
  app.effects.settings.endpoints = {"http://updates.example.com/latest.json"};
  EXPECT_EQ(updater::check_for_update(app.effects, state).error(),
            "初始化更新模块失败：只允许 https 地址：http://updates.example.com/latest.json");
  EXPECT_EQ(updater::cached_info(state), std::nullopt);
}

TEST(UpdateInstall, OnlyOneInstallRunsAtATime) {
  TempFolder dir;
  Recorder app((dir / "kovi-desk").string());
  updater::UpdaterState state;
  state.installing = true;
  EXPECT_EQ(updater::install_pending_update(app.effects, state), "更新正在下载安装中，请稍候");
  EXPECT_TRUE(state.installing);
  EXPECT_TRUE(app.calls.empty());
}

TEST(UpdateInstall, AFailedFreshCheckRejectsWithoutAnyProgressRecord) {
  TempFolder dir;
  Recorder app((dir / "kovi-desk").string());
  updater::UpdaterState state;
  auto error = updater::install_pending_update(app.effects, state);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("获取更新包失败：http://127.0.0.1:1/latest.json：无法连接服务器")) << *error;
  EXPECT_FALSE(state.installing);
  EXPECT_TRUE(app.calls.empty());

  app.effects.settings.pubkey = "";
  EXPECT_EQ(updater::install_pending_update(app.effects, state), "初始化更新模块失败：公钥文件格式不对");
  EXPECT_FALSE(state.installing);
}

TEST(UpdateInstall, APendingUpdateWithAnUnreadableSignatureEndsInTheErrorRecord) {
  TempFolder dir;
  write_file(dir / "kovi-desk", "old program");
  Recorder app((dir / "kovi-desk").string());
  updater::UpdaterState state;
  updater::set_pending(state, updater::Update{"0.5.0", "0.4.0", {}, {}, "http://127.0.0.1:1/p.tar.gz", "c2ln"},
                       updater::up_to_date(app.effects.settings));
  auto error = updater::install_pending_update(app.effects, state);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "更新安装失败：签名文件格式不对");
  const std::vector<std::string> records = {
      "app-update-progress " + updater::to_json(updater::connecting_record()).dump(),
      "app-update-progress " + updater::to_json(updater::error_record(*error)).dump()};
  EXPECT_EQ(app.calls, records);
  EXPECT_FALSE(state.installing);
  EXPECT_EQ(updater::take_pending(state), std::nullopt);
  EXPECT_TRUE(updater::cached_info(state));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kovi-desk"});
}

TEST(UpdateSettings, TestBuildsTakeEndpointsKeyAndStallTimeFromTheEnvironment) {
  const config::AppConfig config = config::build_app_config();
  const updater::UpdaterSettings built_in = updater::settings_from(config);
  EXPECT_EQ(built_in.endpoints, config.updater.endpoints);
  EXPECT_EQ(built_in.pubkey, config.updater.pubkey);
  EXPECT_EQ(built_in.current_version, "0.4.0");
  EXPECT_EQ(built_in.stall_seconds, 30);
  EXPECT_EQ(built_in.connect_timeout_seconds, 15);
  EXPECT_EQ(built_in.max_package_bytes, 256u << 20);

  const updater::UpdaterSettings overridden = [&config] {
    const ScopedEnv endpoints("ZAZOZUZI_TEST_UPDATE_ENDPOINTS", " http://127.0.0.1:9/a.json  http://127.0.0.1:9/b.json ");
    const ScopedEnv pubkey("ZAZOZUZI_TEST_UPDATE_PUBKEY", "a2V5");
    const ScopedEnv stall("ZAZOZUZI_TEST_UPDATE_STALL_SECONDS", "3");
    return updater::settings_from(config);
  }();
  EXPECT_EQ(overridden.endpoints, (std::vector<std::string>{"http://127.0.0.1:9/a.json", "http://127.0.0.1:9/b.json"}));
  EXPECT_EQ(overridden.pubkey, "a2V5");
  EXPECT_EQ(overridden.stall_seconds, 3);
  EXPECT_TRUE(overridden.allow_loopback_http);
}

TEST(UpdateCommands, CheckAndInstallRunOnTheWorkerPoolAndTheCachedRecordOnTheMainThread) {
  const dispatch::CommandTable table = lib::command_table();
  for (const auto& [name, thread] : std::vector<std::pair<std::string, dispatch::Thread>>{
           {"check_app_update", dispatch::Thread::Worker},
           {"get_cached_update", dispatch::Thread::Main},
           {"install_app_update", dispatch::Thread::Worker}}) {
    const dispatch::Command* command = dispatch::find_command(table, name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->thread, thread) << name;
  }
}

}  // namespace
