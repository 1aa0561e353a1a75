// A Wayland window for the end-to-end tests in a Wayland session, as GNOME's own applications,
// browsers, terminals and the desktop are: a GTK window on GDK's Wayland backend, which X programs
// cannot see and which learns nothing through X.
//   wayland_test_client clicks   a window that asks to be maximised; prints "ready WIDTH HEIGHT"
//                                once it lies maximised across its monitor, and "press BUTTON X Y"
//                                for every press it gets, in the window's own coordinates (a
//                                Wayland window does not know where it lies on the screen)
// It runs until it is killed, and ends with status 1 when there is no Wayland display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

bool told_ready = false;
// The most a compositor's borders take of the window's width.
constexpr int kBorders = 8;

// Ready once the window shows maximised (or tiled, where a tiling compositor lays it out itself)
// across its monitor's width, less the border a compositor may draw around it (sway's 2 pixels a
// side): a press before that could land on a window the compositor has not laid out yet. A title
// bar the compositor draws (KWin's, sway's) and a bar take some of its height.
void tell_ready_once(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (told_ready || !gdk || !gtk_widget_get_mapped(window)) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk), &area);
  const GdkWindowState laid_out = static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED);
  if (!(gdk_window_get_state(gdk) & laid_out) || gdk_window_get_width(gdk) < area.width - kBorders) return;
  told_ready = true;
  std::printf("ready %d %d\n", gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  std::fflush(stdout);
}

gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer) {
  tell_ready_once(window);
  return FALSE;
}

gboolean on_state(GtkWidget* window, GdkEventWindowState*, gpointer) {
  tell_ready_once(window);
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) {
    std::printf("press %u %.0f %.0f\n", event->button, event->x, event->y);
    std::fflush(stdout);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "clicks") != 0) {
    std::fprintf(stderr, "usage: wayland_test_client clicks\n");
    return 2;
  }
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "wayland_test_client: no Wayland display to show a window on\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "wayland click recorder");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
