// Pointer and keys for the end-to-end tests under KDE Plasma's compositor (kwin_wayland), which
// has no virtual pointer of wlroots' kind nor mutter's remote-desktop interface: its own
// org_kde_kwin_fake_input protocol, offered to a client KWin trusts (KWIN_WAYLAND_NO_PERMISSION_CHECKS
// in KWin's environment, or a desktop file naming the interface). KWin routes the input as a real
// device's, to whatever window lies under the pointer, Xwayland's included. Commands on standard
// input, a line each:
//   to X Y              moves the pointer to (X, Y) of the layout
//   move DX DY          moves the pointer by (DX, DY)
//   button CODE 1|0     presses or releases the button with that kernel code (BTN_LEFT 272)
//   key CODE 1|0        presses or releases the key with that kernel code (KEY_A 30)
// Prints "ready" once the interface is bound and "ok" after each command the compositor has taken
// (after a round trip), or "error <message>"; ends with standard input. One process holds a whole
// gesture: KWin keeps a button pressed by a client that leaves.
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client.h"

static struct org_kde_kwin_fake_input *fake;
static uint32_t bound_version;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
  bound_version = version < 4 ? version : 4;
  fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, bound_version);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

// The request a line asks for; the error text when it cannot be sent.
static const char *send_line(const char *line) {
  double x = 0, y = 0;
  unsigned code = 0, pressed = 0;
  if (sscanf(line, "to %lf %lf", &x, &y) == 2) {
    if (bound_version < 3) return "absolute motion needs version 3 of the interface";
    org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
  } else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
    org_kde_kwin_fake_input_pointer_motion(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
  } else if (sscanf(line, "button %u %u", &code, &pressed) == 2) {
    org_kde_kwin_fake_input_button(fake, code, pressed ? 1 : 0);
  } else if (sscanf(line, "key %u %u", &code, &pressed) == 2) {
    if (bound_version < 4) return "keys need version 4 of the interface";
    org_kde_kwin_fake_input_keyboard_key(fake, code, pressed ? 1 : 0);
  } else {
    return "unknown command";
  }
  return NULL;
}

int main(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "kwin_fake_input: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!fake) {
    fprintf(stderr, "kwin_fake_input: the compositor offers no org_kde_kwin_fake_input to this program\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake, "kwin_fake_input", "input for the end-to-end tests");
  if (wl_display_roundtrip(display) < 0) {
    fprintf(stderr, "kwin_fake_input: the compositor closed the connection\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    if (line[0] == '\n') continue;
    const char *error = send_line(line);
    if (!error && wl_display_roundtrip(display) < 0) error = "the compositor closed the connection";
    if (error)
      printf("error %s\n", error);
    else
      printf("ok\n");
    fflush(stdout);
  }
  org_kde_kwin_fake_input_destroy(fake);
  wl_display_disconnect(display);
  return 0;
}
