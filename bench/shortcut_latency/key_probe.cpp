// Presses Ctrl+Shift+Space through XTest and measures, for one window, the time from the key
// press to the window being mapped and focused, then presses again and waits for it to hide.
//
//   quorvel_key_probe WINDOW_ID TOGGLES [--stamps]
//
// Prints one latency in milliseconds per line; with --stamps also the press, the map and the
// focus on CLOCK_MONOTONIC (ms), for a timeline taken with other tools on the same clock. Times
// are this client's monotonic clock: the press is taken when the XTest request has reached the
// server (XSync), the map and the focus when their events arrive.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void press_shortcut(Display* display) {
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L),
                          XKeysymToKeycode(display, XK_Shift_L),
                          XKeysymToKeycode(display, XK_space)};
  for (KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(display, keys[i], False, CurrentTime);
}

struct Arrivals {
  double mapped = 0, focused = 0;
};

// Waits for the window's map and a focus change into it that is not caused by the key grab
// itself (showing), or for its unmap (hiding).
bool wait_for(Display* display, Window window, bool showing, double deadline_ms,
              Arrivals* arrivals = nullptr) {
  bool mapped = false, focused = false, unmapped = false;
  while (showing ? !(mapped && focused) : !unmapped) {
    while (XPending(display) == 0) {
      if (now_ms() > deadline_ms) return false;
      timespec pause{0, 200'000};
      nanosleep(&pause, nullptr);
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.xany.window != window) continue;
    if (event.type == MapNotify && !mapped) {
      mapped = true;
      if (arrivals != nullptr) arrivals->mapped = now_ms();
    }
    if (event.type == UnmapNotify) unmapped = true;
    if (event.type == FocusIn && event.xfocus.mode != NotifyGrab &&
        event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer && !focused) {
      focused = true;
      if (arrivals != nullptr) arrivals->focused = now_ms();
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "--stamps") == 0)) return 2;
  const bool stamps = argc == 4;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int toggles = std::atoi(argv[2]);
  XSelectInput(display, window, StructureNotifyMask | FocusChangeMask);
  XSync(display, False);
  for (int i = 0; i < toggles; ++i) {
    XSync(display, True);  // drop what came before this press
    press_shortcut(display);
    XSync(display, False);
    const double pressed = now_ms();
    Arrivals arrivals;
    if (!wait_for(display, window, true, pressed + 10'000, &arrivals)) {
      std::fprintf(stderr, "toggle %d: the window did not show with the focus\n", i);
      return 1;
    }
    if (stamps)
      std::printf("%.3f %.3f %.3f %.3f\n", now_ms() - pressed, pressed, arrivals.mapped,
                  arrivals.focused);
    else
      std::printf("%.3f\n", now_ms() - pressed);
    std::fflush(stdout);
    press_shortcut(display);
    XSync(display, False);
    if (!wait_for(display, window, false, now_ms() + 10'000)) {
      std::fprintf(stderr, "toggle %d: the window did not hide\n", i);
      return 1;
    }
    timespec pause{0, 150'000'000};  // let the hide settle before the next press
    nanosleep(&pause, nullptr);
  }
  return 0;
}
