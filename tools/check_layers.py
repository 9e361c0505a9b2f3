#!/usr/bin/env python3
"""The include rule between the layers of src/, checked on every build.

    core/utf8  <-  url  <-  shell  <-  core  <-  features  <-  app
                                 ^       ^
                                 |       +---  platform/{gtk,linux,win32}
                                 +---  update_package  <---  platform/{linux,win32}
                        core  <-  webshell  <---  platform/{gtk,win32}

- A layer includes only its own files and the layers below it (the table LAYERS); core/base64
  sits at the bottom beside core/utf8 and includes nothing.
- A feature includes core, shell and url, and another feature only through a header of
  that feature that says so on one of its first lines ("Feature interface"); the graph
  of such includes between features has no cycle.
- Platforms include shell, core and url (and the Linux platforms each other; the window
  shells also webshell), never a feature; app (the assembly and main) may include anything.
- core, webshell and the features include no GTK, GLib, WebKit, X11 or Win32 header, and reach the
  system through the shell::SystemFacts service, not the platform's free functions
  (shell/system.h).

Usage: check_layers.py <src folder>. Prints every violation and exits 1 when there is one.
To add a feature, add its folder to FEATURES; to add a platform, add it to LAYERS.
"""
import pathlib
import re
import sys

FEATURES = ["navigation", "windows", "tray", "shortcuts", "auto_update", "recovery"]

GROUND = {"url", "shell", "core", "core/utf8", "core/base64"}
# Folder, or file stem, relative to src/ -> the layers its files may include, besides their
# own. The UTF-8 module of core sits below everything (the URL layer decodes with it too).
LAYERS = {
    "core/utf8": set(),
    "core/base64": set(),
    "url": {"core/utf8"},
    "shell": {"url"},
    "core": {"shell", "url", "core/utf8", "core/base64"},
    # The checks of an update package, values in and out; the platforms' updaters use them.
    "update_package": {"shell", "url", "core/utf8", "core/base64"},
    # What both window shells decide the same way about their web views.
    "webshell": GROUND,
    "platform/linux": GROUND | {"update_package"},
    "platform/gtk": GROUND | {"platform/linux", "webshell"},
    "platform/win32": GROUND | {"update_package", "webshell"},
    "app": None,  # the assembly: anything
}
for _feature in FEATURES:
    LAYERS[_feature] = GROUND  # plus other features' interface headers, checked below

INTERFACE_MARK = "Feature interface"
# Headers of a lower layer that only platforms and the assembly may include.
PLATFORM_ONLY = {"shell/system.h"}
# Headers of the platforms' own toolkits, kept out of the portable layers.
PLATFORM_HEADER = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2|webkit|jsc|libsoup|X11|libnotify|keybinder"
    r"|libdbusmenu-glib|windows|winbase|winuser|shlobj|shellapi|wrl|WebView2)[./]", re.I)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".in"}


def layer_of(relative: str):
    """The layer a path under src/ belongs to (longest matching folder), or None."""
    best = None
    for layer in LAYERS:
        if relative == layer or relative.startswith((layer + "/", layer + ".")):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def is_interface(src: pathlib.Path, header: str) -> bool:
    path = src / header
    try:
        head = path.read_text(encoding="utf-8").splitlines()[:5]
    except OSError:
        return False
    return any(INTERFACE_MARK in line for line in head)


def find_cycle(edges):
    """One cycle of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in sorted(edges.get(node, ())):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(src: pathlib.Path):
    problems = []
    feature_edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        layer = layer_of(relative)
        if layer is None:
            if "/" in relative:
                problems.append(f"{relative}: in no layer (add its folder to tools/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            kind, header = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            where = f"src/{relative}:{line}"
            if kind == "<":
                portable = layer in ("core", "webshell") or layer in FEATURES
                if portable and PLATFORM_HEADER.match(header):
                    problems.append(f"{where}: {layer} includes the platform header <{header}>")
                continue
            target = layer_of(header)
            if target is None or target == layer or LAYERS[layer] is None:
                continue
            if header in PLATFORM_ONLY and not layer.startswith("platform/"):
                problems.append(f'{where}: only platforms and the assembly include "{header}"')
                continue
            if target in LAYERS[layer]:
                continue
            if layer in FEATURES and target in FEATURES:
                if not is_interface(src, header):
                    problems.append(
                        f'{where}: feature {layer} includes "{header}", which is not a header '
                        f'of feature {target} marked "{INTERFACE_MARK}"')
                feature_edges.setdefault(layer, set()).add(target)
                continue
            problems.append(f'{where}: {layer} may not include "{header}" ({target})')
    cycle = find_cycle(feature_edges)
    if cycle:
        problems.append("features include each other in a circle: " + " -> ".join(cycle))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(f"layer rule: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
