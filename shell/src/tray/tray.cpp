#include "tray/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "autostart/autostart.h"
#include "tray/icon.h"
#include "tray/menu_actions.h"
#include "tray/menu_model.h"
#include "tray/panel_watch.h"
#include "tray/tray_host.h"
#include "util/bridge_events.h"
#include "window_ctl/window_ctl.h"

namespace tray {
namespace {

constexpr const char* kTrayId = "zazozuzi-tray";
constexpr const char* kTooltip = "禾伙 ZazoZuzi";

using UpdaterPtr = std::shared_ptr<updater::UpdaterState>;

struct ItemClick {
  host::App* app;
  UpdaterPtr updater;
  std::string id;
};

AppIndicator* find_indicator(host::App& app) {
  GObject* tray = app.tray(kTrayId);
  return tray ? APP_INDICATOR(tray) : nullptr;
}

// The tray icon as the indicator shows it: the icon theme its icons are written to, for
// indicator hosts load icons by name from one; the number of the look shown; the watch
// that follows the panel.
struct TrayIcon {
  std::filesystem::path theme = std::filesystem::path(g_get_user_runtime_dir()) / "zazozuzi" / "icons";
  unsigned generation = 1;
  PanelLookWatch watch;
};

// Keeps the icon legible on the panel: each new look of the panel gets its icon under a
// new name, which hosts must load afresh. The icon lives as long as the indicator.
void follow_panel_look(AppIndicator* indicator, std::unique_ptr<TrayIcon> icon) {
  TrayIcon* shown = icon.get();
  shown->watch.on_change([indicator, shown](PanelLook look) {
    // A look that cannot be written keeps the icon shown, like any other failed tray update.
    auto name = write_tray_icon(shown->theme, look, ++shown->generation);
    if (!name) return;
    app_indicator_set_icon_full(indicator, name->c_str(), kTooltip);
    remove_tray_icons_but(shown->theme, *name);
  });
  g_object_set_data_full(G_OBJECT(indicator), "zazozuzi-tray-icon", icon.release(),
                         [](gpointer data) { delete static_cast<TrayIcon*>(data); });
}

// Debian 13's libayatana-appindicator says on every start, as a warning, that it is deprecated in
// favour of a successor no Debian release packages: a notice for its developers that tells a user
// nothing. Every other message of the library reaches stderr as before.
void pass_over_the_deprecation_notice() {
  constexpr const char* kDomain = "libayatana-appindicator";
  g_log_set_handler(
      kDomain, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        if (g_str_has_prefix(message, "libayatana-appindicator is deprecated.")) return;
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

// The same library marks its constructors deprecated, for the same successor.
AppIndicator* new_indicator(const std::string& icon_name, const std::filesystem::path& theme) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return app_indicator_new_with_path(kTrayId, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                     theme.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  // Handled from the loop rather than inside the menu's own signal, because the
  // handling may replace the very menu that is emitting it.
  auto* click = new ItemClick(*static_cast<ItemClick*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer pending) -> gboolean {
        auto* c = static_cast<ItemClick*>(pending);
        handle_tray_menu_event(*c->app, c->updater, c->id);
        return G_SOURCE_REMOVE;
      },
      click, [](gpointer pending) { delete static_cast<ItemClick*>(pending); });
}

GtkWidget* build_gtk_menu(const std::vector<MenuNode>& nodes, host::App& app, const UpdaterPtr& updater) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuNode& node : nodes) {
    GtkWidget* widget = nullptr;
    switch (node.kind) {
      case MenuNode::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuNode::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(node.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_gtk_menu(node.children, app, updater));
        break;
      case MenuNode::Kind::Item:
        widget = gtk_menu_item_new_with_label(node.label.c_str());
        gtk_widget_set_sensitive(widget, node.enabled);
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_item_activate), new ItemClick{&app, updater, node.id},
            [](gpointer data, GClosure*) { delete static_cast<ItemClick*>(data); }, GConnectFlags(0));
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* build_tray_menu(host::App& app, const UpdaterPtr& updater) {
  MenuInputs inputs{offered_update_version(*updater),
                    autostart::get_status(autostart::current_context(app.config()))};
  return build_gtk_menu(build_menu_model(inputs), app, updater);
}

void replace_menu(host::App& app, const UpdaterPtr& updater) {
  AppIndicator* indicator = find_indicator(app);
  if (!indicator) return;
  GtkWidget* menu = build_tray_menu(app, updater);
  GtkMenu* old = app_indicator_get_menu(indicator);
  if (old) g_object_ref(old);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (old) {
    // The indicator keeps watching the old menu for changes; it must not hear its teardown.
    g_signal_handlers_disconnect_by_data(old, indicator);
    gtk_widget_destroy(GTK_WIDGET(old));
    g_object_unref(old);
  }
}

MenuEffects effects_for(host::App& app, const UpdaterPtr& updater) {
  MenuEffects effects;
  effects.quit = [&app] { app.exit(0); };
  effects.show_settings_window = [&app] { show_settings_window(app); };
  effects.broadcast = [&app](const std::string& event, const Json& payload) { app.emit(event, payload); };
  effects.reset_pet_position = [&app] {
    if (host::Window* pet = app.window("pet")) window_ctl::position_bottom_right(*pet);
  };
  effects.refresh_tray = [&app, updater] { refresh_tray_from_state(app, updater); };
  effects.autostart_status = [&app] { return autostart::get_status(autostart::current_context(app.config())); };
  effects.set_autostart = [&app](bool enabled) {
    return autostart::set_enabled(enabled, autostart::current_context(app.config()));
  };
  effects.open_autostart_settings = [&app] {
    autostart::open_system_settings(autostart::current_context(app.config()));
  };
  return effects;
}

void set_title_on_main(host::App& app, const std::string& title) {
  AppIndicator* indicator = find_indicator(app);
  if (!indicator) return;
  app_indicator_set_label(indicator, title.empty() ? nullptr : title.c_str(), nullptr);
}

}  // namespace

std::optional<std::string> setup_tray(host::App& app, dispatch::SharedStates& states) {
  GtkWidget* menu = build_tray_menu(app, states.updater);
  auto icon = std::make_unique<TrayIcon>();
  auto name = write_tray_icon(icon->theme, icon->watch.look(), icon->generation);
  if (!name) {
    gtk_widget_destroy(menu);
    return name.error();
  }
  pass_over_the_deprecation_notice();
  AppIndicator* indicator = new_indicator(*name, icon->theme);
  if (!indicator) {
    gtk_widget_destroy(menu);
    return std::string("cannot create the tray icon");
  }
  // The icon's description is what screen readers say of it.
  app_indicator_set_icon_full(indicator, name->c_str(), kTooltip);
  remove_tray_icons_but(icon->theme, *name);
  follow_panel_look(indicator, std::move(icon));
  app_indicator_set_title(indicator, kTooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app.add_tray(kTrayId, G_OBJECT(indicator));
  tell_when_no_tray_host();
  return std::nullopt;
}

void refresh_tray_menu(host::App& app, std::shared_ptr<updater::UpdaterState> updater) {
  if (!app.on_main_thread()) {
    app.run_on_main([&app, updater] { replace_menu(app, updater); });
    return;
  }
  replace_menu(app, updater);
}

void refresh_tray_from_state(host::App& app, std::shared_ptr<updater::UpdaterState> updater) {
  refresh_tray_menu(app, std::move(updater));
}

void update_title(host::App& app, const std::string& title) {
  if (!app.on_main_thread()) {
    app.run_on_main([&app, title] { set_title_on_main(app, title); });
    return;
  }
  set_title_on_main(app, title);
}

void show_settings_window(host::App& app) {
  host::Window* settings = app.open_window("settings");
  if (!settings) return;
  settings->show();
  settings->unminimize();
  settings->set_focus();
  app.emit(events::kPetAction, Json{{"action", "request_state"}});
}

void handle_tray_menu_event(host::App& app, const std::shared_ptr<updater::UpdaterState>& updater,
                            const std::string& id) {
  handle_menu_item(id, effects_for(app, updater));
}

}  // namespace tray
