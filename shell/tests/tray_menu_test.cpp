#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tray/menu_actions.h"
#include "tray/menu_model.h"

namespace {

using tray::Json;
using tray::MenuNode;

// One line per entry, submenu entries indented: "id label", "---" for separators,
// "> label" for submenus and "(off)" after disabled items.
void flatten(const std::vector<MenuNode>& nodes, const std::string& indent, std::vector<std::string>& lines) {
  for (const auto& node : nodes) {
    switch (node.kind) {
      case MenuNode::Kind::Separator:
        lines.push_back(indent + "---");
        break;
      case MenuNode::Kind::Submenu:
        lines.push_back(indent + "> " + node.label);
        flatten(node.children, indent + "  ", lines);
        break;
      case MenuNode::Kind::Item:
        lines.push_back(indent + node.id + " " + node.label + (node.enabled ? "" : " (off)"));
        break;
    }
  }
}

std::vector<std::string> lines_of(const tray::MenuInputs& inputs) {
  std::vector<std::string> lines;
  flatten(tray::build_menu_model(inputs), "", lines);
  return lines;
}

const MenuNode& find_item(const std::vector<MenuNode>& nodes, const std::string& id) {
  for (const auto& node : nodes) {
    if (node.kind == MenuNode::Kind::Item && node.id == id) return node;
    if (node.kind == MenuNode::Kind::Submenu)
      for (const auto& child : node.children)
        if (child.id == id) return child;
  }
  throw std::runtime_error("no item " + id);
}

autostart::AutostartStatus status(bool enabled, bool supported = true, std::string mode = "xdg_autostart") {
  autostart::AutostartStatus s;
  s.enabled = enabled;
  s.supported = supported;
  s.mode = std::move(mode);
  return s;
}

TEST(TrayMenuModel, WholeMenuWithoutUpdateAndLoginItemOff) {
  const std::vector<std::string> expected = {
      "open_settings 打开设置…",
      "---",
      "> 伙伴",
      "  skin_liquid_black 液态黑猫",
      "  skin_silver_fold 银斑折耳",
      "  skin_british_blue 英短蓝猫",
      "  skin_ink_spider 极简黑蜘蛛",
      "  skin_moss_mochi 嫩绿圆蛙",
      "  skin_zen_capybara 佛系卡皮巴拉",
      "> 大小",
      "  scale_075 小（75%）",
      "  scale_100 中（100%）",
      "  scale_125 大（125%）",
      "  scale_150 特大（150%）",
      "---",
      "pomo_toggle 开始 / 暂停专注",
      "trigger_water 休息一下",
      "---",
      "> 更多选项",
      "  pomo_reset 重置番茄钟",
      "  ---",
      "  toggle_privacy 隐私模式 (Alt+Shift+P)",
      "  toggle_lock 锁定点击穿透",
      "  toggle_game_safe 安全游戏模式（自动穿透）",
      "  toggle_autostart 开机自启动",
      "  toggle_lefthand 左手鼠标",
      "  toggle_key_sound 键盘音效",
      "  toggle_mouse_sound 鼠标音效",
      "  toggle_sleep 切换打盹",
      "  ---",
      "  reset_pos 重置桌宠位置",
      "---",
      "quit 退出禾伙",
  };
  EXPECT_EQ(lines_of({std::nullopt, status(false)}), expected);
}

TEST(TrayMenuModel, AKnownUpdateLeadsTheMenuWithASeparator) {
  auto lines = lines_of({"0.4.1", status(false)});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "open_update 发现新版本 v0.4.1 · 立即更新…");
  EXPECT_EQ(lines[1], "---");
  EXPECT_EQ(lines[2], "open_settings 打开设置…");
  EXPECT_EQ(lines.size(), lines_of({std::nullopt, status(false)}).size() + 2);
}

TEST(TrayMenuModel, LoginItemEntryShowsItsState) {
  struct Case {
    autostart::AutostartStatus status;
    std::string label;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {status(false), "开机自启动", true},
      {status(true), "✓ 开机自启动", true},
      {status(false, false), "开机自启动（不可用）", false},
      {status(true, true, "msix_settings"), "开机自启动（系统设置…）", true},
  };
  for (const auto& c : cases) {
    const auto menu = tray::build_menu_model({std::nullopt, c.status});
    const MenuNode& entry = find_item(menu, "toggle_autostart");
    EXPECT_EQ(entry.label, c.label);
    EXPECT_EQ(entry.enabled, c.enabled);
  }
}

TEST(TrayMenuModel, OfferedUpdateVersionComesFromTheCachedCheck) {
  updater::UpdaterState state;
  EXPECT_EQ(tray::offered_update_version(state), std::nullopt);

  updater::AppUpdateInfo info;
  info.current_version = "0.4.0";
  info.latest_version = "0.4.0";
  state.info.set(info);
  EXPECT_EQ(tray::offered_update_version(state), std::nullopt);

  info.has_update = true;
  info.latest_version = "0.4.1";
  state.info.set(info);
  EXPECT_EQ(tray::offered_update_version(state), "0.4.1");

  EXPECT_THROW(state.info.with([](auto&) -> int { throw std::runtime_error("writer failed"); }), std::runtime_error);
  EXPECT_EQ(tray::offered_update_version(state), std::nullopt);
}

// Records every effect a click has, in order.
struct Recorder {
  std::vector<std::string> calls;
  autostart::AutostartStatus current = status(false);
  bool switch_fails = false;

  tray::MenuEffects effects() {
    tray::MenuEffects e;
    e.quit = [this] { calls.push_back("quit"); };
    e.show_settings_window = [this] { calls.push_back("show settings"); };
    e.broadcast = [this](const std::string& event, const Json& payload) {
      calls.push_back(event + " " + payload.dump());
    };
    e.reset_pet_position = [this] { calls.push_back("reset position"); };
    e.refresh_tray = [this] { calls.push_back("refresh"); };
    e.autostart_status = [this] { return current; };
    e.set_autostart = [this](bool enabled) {
      calls.push_back(std::string("set autostart ") + (enabled ? "on" : "off"));
      if (switch_fails) return host::Expected<autostart::AutostartStatus>::fail("移除开机自启配置失败：Is a directory");
      current.enabled = enabled;
      return host::Expected<autostart::AutostartStatus>::ok(current);
    };
    e.open_autostart_settings = [this] { calls.push_back("open autostart settings"); };
    return e;
  }
};

std::vector<std::string> click(const std::string& id) {
  Recorder recorder;
  tray::handle_menu_item(id, recorder.effects());
  return recorder.calls;
}

TEST(TrayMenuClick, EachItemHasItsOneEffect) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"quit", {"quit"}},
      {"open_settings", {"show settings"}},
      {"open_update", {"show settings", "open-update-sheet {}"}},
      {"reset_pos", {"reset position"}},
      {"scale_075", {R"(apply-config {"petScale":0.75})"}},
      {"scale_100", {R"(apply-config {"petScale":1.0})"}},
      {"scale_125", {R"(apply-config {"petScale":1.25})"}},
      {"scale_150", {R"(apply-config {"petScale":1.5})"}},
      {"skin_liquid_black", {R"(apply-config {"skin":"liquid_black"})"}},
      {"skin_silver_fold", {R"(apply-config {"skin":"silver_fold"})"}},
      {"skin_british_blue", {R"(apply-config {"skin":"british_blue"})"}},
      {"skin_ink_spider", {R"(apply-config {"skin":"ink_spider"})"}},
      {"skin_moss_mochi", {R"(apply-config {"skin":"moss_mochi"})"}},
      {"skin_zen_capybara", {R"(apply-config {"skin":"zen_capybara"})"}},
      {"pomo_toggle", {R"(pet-action {"action":"pomo_toggle"})"}},
      {"pomo_reset", {R"(pet-action {"action":"pomo_reset"})"}},
      {"trigger_water", {R"(pet-action {"action":"trigger_water"})"}},
      {"toggle_privacy", {R"(pet-action {"action":"toggle_privacy"})"}},
      {"toggle_lock", {R"(pet-action {"action":"toggle_lock"})"}},
      {"toggle_game_safe", {R"(pet-action {"action":"toggle_game_safe"})"}},
      {"toggle_lefthand", {R"(pet-action {"action":"toggle_lefthand"})"}},
      {"toggle_key_sound", {R"(pet-action {"action":"toggle_key_sound"})"}},
      {"toggle_mouse_sound", {R"(pet-action {"action":"toggle_mouse_sound"})"}},
      {"toggle_sleep", {R"(pet-action {"action":"toggle_sleep"})"}},
      {"skin_", {}},
      {"scale_200", {}},
      {"request_state", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(click(c.id), c.calls) << c.id;
}

TEST(TrayMenuClick, EveryMenuItemIsHandled) {
  std::vector<std::string> ids;
  std::function<void(const std::vector<MenuNode>&)> collect = [&](const std::vector<MenuNode>& nodes) {
    for (const auto& node : nodes) {
      if (node.kind == MenuNode::Kind::Item) ids.push_back(node.id);
      collect(node.children);
    }
  };
  collect(tray::build_menu_model({"0.4.1", status(false)}));
  EXPECT_EQ(ids.size(), 25u);
  for (const auto& id : ids) EXPECT_FALSE(click(id).empty()) << id;
}

TEST(TrayMenuClick, LoginItemSwitchesToTheOppositeThenRefreshesThenAnnounces) {
  Recorder recorder;
  recorder.current = status(true);
  tray::handle_menu_item("toggle_autostart", recorder.effects());
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "set autostart off", "refresh",
                R"(autostart-changed {"enabled":false,"supported":true,"mode":"xdg_autostart","detail":null})"}));
}

TEST(TrayMenuClick, AFailedLoginItemSwitchChangesNothing) {
  Recorder recorder;
  recorder.current = status(true);
  recorder.switch_fails = true;
  tray::handle_menu_item("toggle_autostart", recorder.effects());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"set autostart off"}));
}

TEST(TrayMenuClick, LoginItemInSettingsModeOpensTheSettings) {
  Recorder recorder;
  recorder.current = status(false, true, "msix_settings");
  tray::handle_menu_item("toggle_autostart", recorder.effects());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open autostart settings"}));
}

}  // namespace
