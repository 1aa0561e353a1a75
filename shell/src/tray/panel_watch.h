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

// Follows the tone of the panel that shows the tray icon while the program runs: the Xfce
// panel's own settings while Xfce's settings service is on the session bus, else the GTK
// theme. Main thread only.
class PanelToneWatch {
 public:
  using Listener = std::function<void(PanelTone)>;

  PanelToneWatch();
  ~PanelToneWatch();
  PanelToneWatch(const PanelToneWatch&) = delete;
  PanelToneWatch& operator=(const PanelToneWatch&) = delete;

  PanelTone tone() const { return tone_; }
  // Called with every new tone.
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
  std::optional<PanelTone> xfce_tone_;
  PanelTone tone_ = PanelTone::Light;
  Listener listener_;
};

}  // namespace tray
