// Starts a program and reports when its first large top-level window is mapped, without any
// help from the program: it watches the root window's substructure (frames of a reparenting
// window manager, or the window itself without one) for the first MapNotify of a window at least
// MIN_WIDTH pixels wide. Prints "pid", "exec" and "mapped" lines with CLOCK_MONOTONIC seconds to
// stdout and exits; the program keeps running, its stdout sent to stderr.
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MIN_WIDTH PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int min_width = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "map_probe: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = monotonic_seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(display));
    dup2(STDERR_FILENO, STDOUT_FILENO);  // stdout carries only the probe's own lines
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  std::printf("pid %d\nexec %.6f\n", static_cast<int>(pid), start);
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    const double now = monotonic_seconds();
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display, event.xmap.window, &attrs) && attrs.width >= min_width) {
      std::printf("mapped %.6f\n", now);
      std::fflush(stdout);
      break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
