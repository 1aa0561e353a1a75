#include "tray/menu_model.h"

namespace tray {
namespace {

MenuNode item(std::string id, std::string label, bool enabled = true) {
  return MenuNode{MenuNode::Kind::Item, std::move(id), std::move(label), enabled, {}};
}

MenuNode separator() { return MenuNode{MenuNode::Kind::Separator, {}, {}, true, {}}; }

MenuNode submenu(std::string label, std::vector<MenuNode> children) {
  return MenuNode{MenuNode::Kind::Submenu, {}, std::move(label), true, std::move(children)};
}

}  // namespace

std::string autostart_label(const autostart::AutostartStatus& status) {
  if (status.mode == "msix_settings") return "开机自启动（系统设置…）";
  // A greyed-out item alone does not tell the user that it is this system that cannot.
  if (!status.supported) return "开机自启动（不可用）";
  return status.enabled ? "✓ 开机自启动" : "开机自启动";
}

std::vector<MenuNode> build_menu_model(const MenuInputs& inputs) {
  std::vector<MenuNode> menu;
  if (inputs.update_version) {
    menu.push_back(item("open_update", "发现新版本 v" + *inputs.update_version + " · 立即更新…"));
    menu.push_back(separator());
  }
  menu.push_back(item("open_settings", "打开设置…"));
  menu.push_back(separator());
  menu.push_back(submenu("伙伴", {
                                     item("skin_liquid_black", "液态黑猫"),
                                     item("skin_silver_fold", "银斑折耳"),
                                     item("skin_british_blue", "英短蓝猫"),
                                     item("skin_ink_spider", "极简黑蜘蛛"),
                                     item("skin_moss_mochi", "嫩绿圆蛙"),
                                     item("skin_zen_capybara", "佛系卡皮巴拉"),
                                 }));
  menu.push_back(submenu("大小", {
                                     item("scale_075", "小（75%）"),
                                     item("scale_100", "中（100%）"),
                                     item("scale_125", "大（125%）"),
                                     item("scale_150", "特大（150%）"),
                                 }));
  menu.push_back(separator());
  menu.push_back(item("pomo_toggle", "开始 / 暂停专注"));
  menu.push_back(item("trigger_water", "休息一下"));
  menu.push_back(separator());
  menu.push_back(submenu("更多选项", {
                                         item("pomo_reset", "重置番茄钟"),
                                         separator(),
                                         item("toggle_privacy", "隐私模式 (Alt+Shift+P)"),
                                         item("toggle_lock", "锁定点击穿透"),
                                         item("toggle_game_safe", "安全游戏模式（自动穿透）"),
                                         item("toggle_autostart", autostart_label(inputs.autostart),
                                              inputs.autostart.supported),
                                         item("toggle_lefthand", "左手鼠标"),
                                         item("toggle_key_sound", "键盘音效"),
                                         item("toggle_mouse_sound", "鼠标音效"),
                                         item("toggle_sleep", "切换打盹"),
                                         separator(),
                                         item("reset_pos", "重置桌宠位置"),
                                     }));
  menu.push_back(separator());
  menu.push_back(item("quit", "退出禾伙"));
  return menu;
}

std::optional<std::string> offered_update_version(updater::UpdaterState& state) {
  return updater::available_version(state);
}

}  // namespace tray
