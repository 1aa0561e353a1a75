#include "tray/panel_watch.h"

namespace tray {
namespace {

constexpr const char* kXfconfName = "org.xfce.Xfconf";
constexpr const char* kXfconfPath = "/org/xfce/Xfconf";
constexpr const char* kPanelChannel = "xfce4-panel";
constexpr int kReadTimeoutMs = 5000;
constexpr guint kPanelSettleMs = 500;

}  // namespace

PanelTone gtk_theme_tone() {
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, -1, "window");
  gtk_widget_path_iter_add_class(path, -1, GTK_STYLE_CLASS_BACKGROUND);
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  GdkRGBA text{};
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &text);
  g_object_unref(style);
  gtk_widget_path_unref(path);
  return tone_for_text({text.red, text.green, text.blue});
}

PanelLookWatch::PanelLookWatch() : settings_(gtk_settings_get_default()), look_{gtk_theme_tone()} {
  if (settings_) {
    theme_handler_ = g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), this);
    dark_handler_ =
        g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), this);
  }
  // Watching does not start the service: only a running Xfce session has one.
  xfconf_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kXfconfName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_xfconf_appeared,
                                   on_xfconf_vanished, this, nullptr);
}

PanelLookWatch::~PanelLookWatch() {
  g_bus_unwatch_name(xfconf_watch_);
  forget_xfconf();
  if (theme_idle_) g_source_remove(theme_idle_);
  if (theme_handler_) g_signal_handler_disconnect(settings_, theme_handler_);
  if (dark_handler_) g_signal_handler_disconnect(settings_, dark_handler_);
}

void PanelLookWatch::on_theme_setting(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  // Read the theme once GTK has loaded the new one and both settings have settled.
  if (!self->theme_idle_) self->theme_idle_ = g_idle_add(on_theme_settled, self);
}

gboolean PanelLookWatch::on_theme_settled(gpointer self_ptr) {
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  self->theme_idle_ = 0;
  self->update();
  return G_SOURCE_REMOVE;
}

void PanelLookWatch::on_xfconf_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self_ptr) {
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  self->forget_xfconf();
  self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  self->panel_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kXfconfName, kXfconfName, nullptr, kXfconfPath, kPanelChannel, G_DBUS_SIGNAL_FLAGS_NONE, on_panel_setting,
      self, nullptr);
  self->read_panel_settings();
}

void PanelLookWatch::on_xfconf_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  self->forget_xfconf();
  self->xfce_look_.reset();
  self->update();
}

void PanelLookWatch::on_panel_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant*, gpointer self_ptr) {
  // The channel is read again once the changes have settled: a switch of the panel's
  // look sets several keys at once, and the panel restyles itself first. Panels that
  // recolour symbolic icons do so when they load the icon named next, with the colours
  // they have then.
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  if (self->panel_settle_) g_source_remove(self->panel_settle_);
  self->panel_settle_ = g_timeout_add(kPanelSettleMs, on_panel_settled, self);
}

gboolean PanelLookWatch::on_panel_settled(gpointer self_ptr) {
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  self->panel_settle_ = 0;
  self->read_panel_settings();
  return G_SOURCE_REMOVE;
}

void PanelLookWatch::read_panel_settings() {
  stop_reading();
  reading_ = g_cancellable_new();
  g_dbus_connection_call(bus_, kXfconfName, kXfconfPath, kXfconfName, "GetAllProperties",
                         g_variant_new("(ss)", kPanelChannel, "/"), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, reading_, on_panel_settings, this);
}

void PanelLookWatch::on_panel_settings(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // A cancelled read belongs to a watch that was replaced or destroyed: touch nothing.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<PanelLookWatch*>(self_ptr);
    self->xfce_look_.reset();
    self->update();
    return;
  }
  auto* self = static_cast<PanelLookWatch*>(self_ptr);
  GVariant* properties = g_variant_get_child_value(reply, 0);
  self->xfce_look_ = xfce_panel_look(properties);
  g_variant_unref(properties);
  g_variant_unref(reply);
  self->update();
}

void PanelLookWatch::stop_reading() {
  if (!reading_) return;
  g_cancellable_cancel(reading_);
  g_clear_object(&reading_);
}

void PanelLookWatch::forget_xfconf() {
  stop_reading();
  if (panel_settle_) g_source_remove(panel_settle_);
  panel_settle_ = 0;
  if (panel_subscription_) g_dbus_connection_signal_unsubscribe(bus_, panel_subscription_);
  panel_subscription_ = 0;
  g_clear_object(&bus_);
}

void PanelLookWatch::update() {
  const PanelLook look = xfce_look_.value_or(PanelLook{gtk_theme_tone()});
  if (look == look_) return;
  look_ = look;
  if (listener_) listener_(look);
}

}  // namespace tray
