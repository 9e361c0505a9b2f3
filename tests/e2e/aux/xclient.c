/* Small X clients for the end-to-end tests of the auxiliary windows, built by the tests.

     xclient window NAME X Y W H LOG   an ordinary top-level window that takes the focus and
                                       appends "press X Y", "focus-in" and "focus-out" lines
                                       (root coordinates) to LOG
     xclient grab                      holds a passive grab of Ctrl+Shift+Space on the root
                                       window; prints "grabbed" once it holds it
     xclient startup-info              prints "ready" once it listens, then every startup
                                       notification message sent to the root window
                                       (_NET_STARTUP_INFO), one a line

   Both run until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int grab_failed;

static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) grab_failed = 1;
  return 0;
}

static int run_window(Display* display, int argc, char** argv) {
  if (argc != 8) return 2;
  const char* name = argv[2];
  int x = atoi(argv[3]), y = atoi(argv[4]);
  unsigned w = (unsigned)atoi(argv[5]), h = (unsigned)atoi(argv[6]);
  FILE* log = fopen(argv[7], "a");
  if (log == NULL) return 1;
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, w, h, 0,
                                      BlackPixel(display, screen), 0x3c5a99);
  XStoreName(display, window, name);
  XClassHint class_hint = {(char*)name, (char*)"QuorvelTestClient"};
  XSetClassHint(display, window, &class_hint);
  XWMHints hints = {0};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XSizeHints size = {0};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = (int)w;
  size.height = (int)h;
  XSetWMNormalHints(display, window, &size);
  Atom role = XInternAtom(display, "WM_WINDOW_ROLE", False);
  XChangeProperty(display, window, role, XA_STRING, 8, PropModeReplace, (const unsigned char*)name,
                  (int)strlen(name));
  XSelectInput(display, window, ButtonPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ButtonPress) {
      fprintf(log, "press %d %d\n", event.xbutton.x_root, event.xbutton.y_root);
    } else if (event.type == FocusIn || event.type == FocusOut) {
      /* Focus moved by keyboard grabs is not a change of the focused window. */
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) continue;
      if (event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) continue;
      fputs(event.type == FocusIn ? "focus-in\n" : "focus-out\n", log);
    } else if (event.type == MapNotify) {
      fputs("mapped\n", log);
    }
    fflush(log);
  }
}

static int run_grab(Display* display) {
  Window root = DefaultRootWindow(display);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  /* The same combination with and without Caps Lock and Num Lock, as a key binder grabs it. */
  const unsigned extra[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  XSetErrorHandler(on_error);
  for (unsigned i = 0; i < sizeof extra / sizeof extra[0]; ++i)
    XGrabKey(display, space, ControlMask | ShiftMask | extra[i], root, True, GrabModeAsync,
             GrabModeAsync);
  XSync(display, False);
  if (grab_failed) {
    puts("taken");
    return 1;
  }
  puts("grabbed");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

/* A message comes in pieces of 20 bytes, the first typed _NET_STARTUP_INFO_BEGIN, all from the
   same sender window, and ends at its NUL byte. */
static int run_startup_info(Display* display) {
  Window root = DefaultRootWindow(display);
  Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  XSelectInput(display, root, PropertyChangeMask);
  XSync(display, False);
  puts("ready");
  fflush(stdout);
  char message[4096];
  size_t length = 0;
  Window sender = None;
  XEvent event;
  while (XNextEvent(display, &event) == 0) {
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    if (event.xclient.message_type == begin) {
      sender = event.xclient.window;
      length = 0;
    } else if (event.xclient.message_type != more || event.xclient.window != sender) {
      continue;
    }
    for (int i = 0; i < 20 && sender != None; ++i) {
      char c = event.xclient.data.b[i];
      if (c == '\0') {
        fwrite(message, 1, length, stdout);
        fputc('\n', stdout);
        fflush(stdout);
        sender = None;
      } else if (length < sizeof message) {
        message[length++] = c;
      }
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL || argc < 2) return 2;
  if (strcmp(argv[1], "window") == 0) return run_window(display, argc, argv);
  if (strcmp(argv[1], "grab") == 0) return run_grab(display);
  if (strcmp(argv[1], "startup-info") == 0) return run_startup_info(display);
  return 2;
}
