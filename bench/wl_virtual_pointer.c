// A virtual pointer for the compositors built on wlroots (sway among them), which have no other
// way in for a test's pointer: it moves and clicks through the compositor, which routes it to
// whatever window lies under it, Xwayland's included. Commands on standard input, a line each:
//   to X Y        the pointer to (X, Y) of the layout
//   button CODE 1|0   presses or releases the button with that kernel code (BTN_LEFT 272)
// Prints "ready" once the pointer exists and "ok" after each command the compositor has taken.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1.h"

static struct zwlr_virtual_pointer_manager_v1 *manager;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wl_virtual_pointer LAYOUT_WIDTH LAYOUT_HEIGHT\n");
    return 2;
  }
  unsigned width = 0, height = 0;
  sscanf(argv[1], "%u", &width);
  sscanf(argv[2], "%u", &height);
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wl_virtual_pointer: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!manager) {
    fprintf(stderr, "wl_virtual_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1 *pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    unsigned x = 0, y = 0, code = 0, pressed = 0;
    if (sscanf(line, "to %u %u", &x, &y) == 2)
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
    else if (sscanf(line, "button %u %u", &code, &pressed) == 2)
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), code, pressed);
    else
      continue;
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    printf("ok\n");
    fflush(stdout);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_disconnect(display);
  return 0;
}
