#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/commands.h"

namespace {
using dispatch::Args;
using dispatch::Json;
using dispatch::Outcome;
using dispatch::Thread;

struct TestContext {
  std::vector<std::string>* ran;
};
using TestCommand = dispatch::BasicCommand<TestContext>;

std::vector<TestCommand> test_table() {
  return {
      {"set_pet_scale", Thread::Main,
       [](TestContext& c, const Args& a) {
         double scale = a.number("scale");
         c.ran->push_back("set_pet_scale");
         return Outcome::success(scale);
       }},
      {"begin_pet_drag", Thread::Main,
       [](TestContext& c, const Args& a) {
         double x = a.number("grabNx");
         double y = a.number("grabNy");
         c.ran->push_back("begin_pet_drag");
         return Outcome::success(Json::array({x, y}));
       }},
      {"set_privacy_mode", Thread::Main,
       [](TestContext& c, const Args& a) {
         bool enabled = a.boolean("enabled");
         c.ran->push_back("set_privacy_mode");
         return Outcome::success(enabled);
       }},
      {"update_tray_title", Thread::Main,
       [](TestContext& c, const Args& a) {
         std::string title = a.text("title");
         c.ran->push_back("update_tray_title");
         return Outcome::success(title);
       }},
      {"relaunch_as_admin", Thread::Main,
       [](TestContext&, const Args&) { return Outcome::rejection("当前系统无需管理员重启"); }},
      {"check_app_update", Thread::Worker,
       [](TestContext& c, const Args&) {
         c.ran->push_back("check_app_update");
         return Outcome::success("checked");
       }},
      {"failing_command", Thread::Main,
       [](TestContext&, const Args&) -> Outcome { throw std::runtime_error("the command broke"); }},
  };
}

struct Routed {
  std::vector<Outcome> answers;
  std::vector<std::function<void()>> spawned;
  std::vector<std::string> ran;
};

void route(Routed& r, const std::vector<TestCommand>& table, const std::string& name, Json args) {
  dispatch::route<TestContext>(
      table, name, std::move(args), TestContext{&r.ran},
      [&r](std::function<void()> task) { r.spawned.push_back(std::move(task)); },
      [&r](Outcome o) { r.answers.push_back(std::move(o)); });
}

TEST(Dispatch, AnswersEveryMainThreadCallOnceWithTheValueOrTheExactError) {
  struct Case {
    std::string name;
    Json args;
    bool ok;
    Json value;
    std::string error;
  };
  const std::string scale_error = "invalid args `scale` for command `set_pet_scale`: ";
  const std::vector<Case> cases = {
      {"set_pet_scale", {{"scale", 1}}, true, 1.0, ""},
      {"set_pet_scale", {{"scale", 1.25}, {"extra", "ignored"}, {"scale2", false}}, true, 1.25, ""},
      {"set_pet_scale", Json::object(), false, nullptr, scale_error + "command set_pet_scale missing required key scale"},
      {"set_pet_scale", {{"Scale", 1}}, false, nullptr, scale_error + "command set_pet_scale missing required key scale"},
      {"set_pet_scale", {{"scale", "1"}}, false, nullptr, scale_error + "invalid type: string \"1\", expected a number"},
      {"set_pet_scale", {{"scale", nullptr}}, false, nullptr, scale_error + "invalid type: null, expected a number"},
      {"set_pet_scale", Json::array({1}), false, nullptr, scale_error + "command set_pet_scale missing required key scale"},
      {"Set_Pet_Scale", {{"scale", 1}}, false, nullptr, "Command Set_Pet_Scale not found"},
      {"set_pet_scale ", {{"scale", 1}}, false, nullptr, "Command set_pet_scale  not found"},
      {"no_such_command", Json::object(), false, nullptr, "Command no_such_command not found"},
      {"begin_pet_drag", {{"grabNx", 0.25}, {"grabNy", 1}}, true, Json::array({0.25, 1.0}), ""},
      {"begin_pet_drag", {{"grabNy", "x"}}, false, nullptr,
       "invalid args `grabNx` for command `begin_pet_drag`: command begin_pet_drag missing required key grabNx"},
      {"begin_pet_drag", {{"grabNx", 0.5}, {"grabny", 0.5}}, false, nullptr,
       "invalid args `grabNy` for command `begin_pet_drag`: command begin_pet_drag missing required key grabNy"},
      {"set_privacy_mode", {{"enabled", true}}, true, true, ""},
      {"set_privacy_mode", {{"enabled", 1}}, false, nullptr,
       "invalid args `enabled` for command `set_privacy_mode`: invalid type: number 1, expected a boolean"},
      {"update_tray_title", {{"title", "专注 12:00"}}, true, "专注 12:00", ""},
      {"update_tray_title", {{"title", Json::array()}}, false, nullptr,
       "invalid args `title` for command `update_tray_title`: invalid type: array [], expected a string"},
      {"relaunch_as_admin", Json::object(), false, nullptr, "当前系统无需管理员重启"},
      {"failing_command", Json::object(), false, nullptr, "the command broke"},
  };
  const auto table = test_table();
  for (const Case& c : cases) {
    Routed r;
    route(r, table, c.name, c.args);
    const std::string label = c.name + " " + c.args.dump();
    ASSERT_EQ(r.answers.size(), 1u) << label;
    EXPECT_TRUE(r.spawned.empty()) << label;
    const Outcome& answer = r.answers[0];
    EXPECT_EQ(answer.ok, c.ok) << label;
    if (c.ok) {
      EXPECT_EQ(answer.value, c.value) << label;
      EXPECT_EQ(answer.value.is_number_float(), c.value.is_number_float()) << label;
      EXPECT_EQ(r.ran.size(), 1u) << label;
    } else {
      EXPECT_EQ(answer.error, c.error) << label;
      EXPECT_TRUE(r.ran.empty()) << label << ": a rejected call must not do its work";
    }
  }
}

TEST(Dispatch, WorkerCommandRunsOnlyOnThePoolAndAnswersOnceThere) {
  const auto table = test_table();
  Routed r;
  route(r, table, "check_app_update", {{"unused", 1}});
  EXPECT_TRUE(r.answers.empty());
  EXPECT_TRUE(r.ran.empty());
  ASSERT_EQ(r.spawned.size(), 1u);
  r.spawned[0]();
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].value, "checked");
  EXPECT_EQ(r.ran, std::vector<std::string>{"check_app_update"});
}

TEST(Dispatch, ApplicationTableHasUniqueNamesAndOpensLinksOnTheMainThread) {
  const dispatch::CommandTable table = lib::command_table();
  std::set<std::string> names;
  for (const auto& command : table) EXPECT_TRUE(names.insert(command.name).second) << command.name;
  const dispatch::Command* open = dispatch::find_command(table, "open_external_url");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->thread, Thread::Main);
}

}  // namespace
