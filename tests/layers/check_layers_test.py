#!/usr/bin/env python3
"""The layer check refuses each kind of crossing and accepts the allowed ones (small trees)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from small_trees import check_cases  # noqa: E402

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_layers.py"
INTERFACE = "// Feature interface: for tests.\n#pragma once\n"
PLAIN = "// Internal.\n#pragma once\n"

# (name, files, expected violation text or None)
CASES = [
    ("allowed", {
        "core/log.h": PLAIN + '#include "shell/error.h"\n#include "url/url.h"\n',
        "windows/w.h": INTERFACE + '#include "navigation/n.h"\n#include "core/log.h"\n',
        "navigation/n.h": INTERFACE,
        "platform/gtk/g.cpp": '#include <gtk/gtk.h>\n#include "core/log.h"\n',
        "app/main.cpp": '#include "windows/w.h"\n#include "platform/gtk/g.h"\n',
    }, None),
    ("core reaches up", {
        "core/log.h": PLAIN + '#include "windows/w.h"\n', "windows/w.h": INTERFACE,
    }, 'core may not include "windows/w.h"'),
    ("feature reaches the assembly", {
        "tray/t.cpp": '#include "app/application.h"\n', "app/application.h": PLAIN,
    }, 'tray may not include "app/application.h"'),
    ("platform reaches a feature", {
        "platform/linux/l.cpp": '#include "tray/t.h"\n', "tray/t.h": INTERFACE,
    }, 'platform/linux may not include "tray/t.h"'),
    ("feature header not meant for others", {
        "tray/t.cpp": '#include "windows/internal.h"\n', "windows/internal.h": PLAIN,
    }, 'not a header of feature windows marked'),
    ("circle of features", {
        "windows/w.h": INTERFACE + '#include "navigation/n.h"\n',
        "navigation/n.h": INTERFACE,
        "navigation/n.cpp": '#include "windows/w.h"\n',
    }, "in a circle"),
    ("toolkit header in a feature", {
        "windows/w.cpp": "#include <webkit2/webkit2.h>\n",
    }, "platform header <webkit2/webkit2.h>"),
    ("Win32 header in core", {
        "core/c.cpp": "#include <windows.h>\n",
    }, "platform header <windows.h>"),
    ("core reaches the platform's free functions", {
        "core/c.cpp": '#include "shell/system.h"\n', "shell/system.h": PLAIN,
    }, 'only platforms and the assembly include "shell/system.h"'),
    ("base64 and UTF-8 below the update package checks", {
        "update_package/m.cpp": '#include "core/base64.h"\n#include "core/utf8.h"\n',
        "core/base64.h": PLAIN, "core/utf8.h": PLAIN,
    }, None),
    ("update package checks reach into core", {
        "update_package/m.cpp": '#include "core/log.h"\n', "core/log.h": PLAIN,
    }, 'update_package may not include "core/log.h"'),
    ("base64 reaches up", {
        "core/base64.cpp": '#include "core/log.h"\n', "core/log.h": PLAIN,
    }, 'core/base64 may not include "core/log.h"'),
    ("window shells on the web-view layer", {
        "webshell/w.cpp": '#include "core/assets.h"\n#include "shell/window_shell.h"\n',
        "core/assets.h": PLAIN, "shell/window_shell.h": PLAIN,
        "platform/gtk/g.cpp": '#include "webshell/w.h"\n',
        "platform/win32/v.cpp": '#include "webshell/w.h"\n', "webshell/w.h": PLAIN,
    }, None),
    ("feature reaches the web-view layer", {
        "windows/w.cpp": '#include "webshell/w.h"\n', "webshell/w.h": PLAIN,
    }, 'windows may not include "webshell/w.h"'),
    ("web-view layer reaches a shell", {
        "webshell/w.cpp": '#include "platform/gtk/g.h"\n', "platform/gtk/g.h": PLAIN,
    }, 'webshell may not include "platform/gtk/g.h"'),
    ("toolkit header in the web-view layer", {
        "webshell/w.cpp": "#include <webkit2/webkit2.h>\n",
    }, "platform header <webkit2/webkit2.h>"),
    ("folder in no layer", {
        "elsewhere/e.cpp": "\n",
    }, "in no layer"),
]


def main():
    return check_cases(CHECKER, CASES)


if __name__ == "__main__":
    sys.exit(main())
