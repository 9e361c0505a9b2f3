/* Key presses and clicks through KWin's fake-input protocol (KWin has no virtual keyboard
 * protocol and the machine no uinput). Reads lines "keys CODE..." (evdev codes: pressed in
 * order, released in reverse), "move X Y" (an output position) and "click" (the left button),
 * and answers "done" to each once the compositor has taken it (a round trip). KWin accepts the
 * device without asking when KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client.h"

enum { left_button = 0x110 };

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener listener = {on_global, on_global_remove};

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    puts("no display");
    return 1;
  }
  wl_registry_add_listener(wl_display_get_registry(display), &listener, NULL);
  wl_display_roundtrip(display);
  if (!fake_input) {
    puts("no fake input");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "quorvel tests", "key presses");
  wl_display_roundtrip(display);
  puts("ready");
  fflush(stdout);
  char line[512];
  unsigned x, y;
  while (fgets(line, sizeof line, stdin)) {
    if (sscanf(line, "move %u %u", &x, &y) == 2) {
      org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int((int)x),
                                                      wl_fixed_from_int((int)y));
      wl_display_roundtrip(display);
      puts("done");
      fflush(stdout);
      continue;
    }
    if (strncmp(line, "click", 5) == 0) {
      org_kde_kwin_fake_input_button(fake_input, left_button, 1);
      org_kde_kwin_fake_input_button(fake_input, left_button, 0);
      wl_display_roundtrip(display);
      puts("done");
      fflush(stdout);
      continue;
    }
    if (strncmp(line, "keys ", 5) != 0) continue;
    unsigned codes[32];
    int count = 0;
    for (char* p = strtok(line + 5, " \n"); p && count < 32; p = strtok(NULL, " \n"))
      codes[count++] = (unsigned)strtoul(p, NULL, 10);
    for (int i = 0; i < count; ++i) org_kde_kwin_fake_input_keyboard_key(fake_input, codes[i], 1);
    for (int i = count - 1; i >= 0; --i)
      org_kde_kwin_fake_input_keyboard_key(fake_input, codes[i], 0);
    wl_display_roundtrip(display);
    puts("done");
    fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
