#pragma once
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "tray/panel_tone.h"

namespace tray {

// The tone of the GTK theme in use, its dark preference included: what panels built on
// GTK draw with unless told otherwise.
PanelTone gtk_theme_tone();

// Follows the look of the panel that shows the tray icon while the program runs: the Xfce
// panel's own settings while Xfce's settings service is on the session bus, else the GTK
// theme. Main thread only.
class PanelLookWatch {
 public:
  using Listener = std::function<void(PanelLook)>;

  PanelLookWatch();
  ~PanelLookWatch();
  PanelLookWatch(const PanelLookWatch&) = delete;
  PanelLookWatch& operator=(const PanelLookWatch&) = delete;

  PanelLook look() const { return look_; }
  // Called with every new look.
  void on_change(Listener listener) { listener_ = std::move(listener); }

 private:
  static void on_theme_setting(GObject*, GParamSpec*, gpointer self);
  static gboolean on_theme_settled(gpointer self);
  static void on_xfconf_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self);
  static void on_xfconf_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_panel_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               gpointer self);
  static gboolean on_panel_settled(gpointer self);
  static void on_panel_settings(GObject* bus, GAsyncResult* result, gpointer self);
  void read_panel_settings();
  void stop_reading();
  void forget_xfconf();
  void update();

  GtkSettings* settings_ = nullptr;
  gulong theme_handler_ = 0;
  gulong dark_handler_ = 0;
  guint theme_idle_ = 0;
  guint xfconf_watch_ = 0;
  GDBusConnection* bus_ = nullptr;
  guint panel_subscription_ = 0;
  guint panel_settle_ = 0;
  GCancellable* reading_ = nullptr;
  std::optional<PanelLook> xfce_look_;
  PanelLook look_;
  Listener listener_;
};

}  // namespace tray
