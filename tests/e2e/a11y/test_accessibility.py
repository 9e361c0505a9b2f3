"""What a screen reader meets, read over the real accessibility bus (AT-SPI) with the
screen-reader flag set as Orca sets it: the splash's status, each window's description, the
notification overlay's role and its absence while empty, the offline page's heading, alert and
button, the update dialog's owner and name; and the tray item's themed icon and tooltip as a
panel reads them over D-Bus."""

import json
import os
import re
import shutil
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(os.path.dirname(_HERE), "tray"))
import harness  # noqa: E402
from conftest import wait_main_page, wait_main_window  # noqa: E402
from harness import wait_until  # noqa: E402
from tray_host import Watcher, wait_item  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(_HERE)))
TREE = os.path.join(_HERE, "atspi_tree.py")
CHECK_UPDATE, QUICK = 6, 2
DESCRIPTIONS = {
    "main": "quorvel main window",
    "capture": "Quick capture",
    "preview": "Task preview",
    "quick": "Quick composer",
    "notify": "quorvel notifications",
}
UNREACHABLE = "quorvel can't reach the service right now. It will reconnect by itself."
DIALOG_TITLES = {"quorvel is up to date", "Couldn't check for updates",
                 "Updates come from where quorvel was installed"}


# -- the accessibility bus ----------------------------------------------------------------------


def screen_reader_on(desktop):
    """Sets the flags Orca sets on the session's accessibility bus (which D-Bus starts)."""
    for prop in ("IsEnabled", "ScreenReaderEnabled"):
        desktop.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                     "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                     "org.a11y.Status", prop, "<true>"], timeout=30)


def start_app(desktop, *args, name="app", env=None):
    # The session's default keeps GTK off the accessibility bus; a screen reader's user has it.
    return harness.App(desktop, *args, name=name, env={"NO_AT_BRIDGE": "0", **(env or {})})


def tree(desktop, app):
    """The application's accessibility tree as a screen reader reads it now, or None."""
    result = desktop.run(["/usr/bin/python3", TREE, str(app.pid)], timeout=60, check=False)
    if result.returncode != 0:
        raise AssertionError(f"reading the accessibility tree failed: {result.stderr}")
    return json.loads(result.stdout)


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def frames(root):
    return root["children"] if root else []


def frame_described(root, description):
    found = [f for f in frames(root) if f["description"] == description]
    return found[0] if found else None


def wait_tree(desktop, app, predicate, what, timeout=60):
    """The first tree for which `predicate` holds; the last one seen in the error otherwise."""
    seen = [None]

    def check():
        seen[0] = tree(desktop, app)
        return seen[0] if seen[0] and predicate(seen[0]) else None
    try:
        return wait_until(check, timeout, interval=0.5, what=what)
    except TimeoutError as e:
        summary = [(f["role"], f["name"], f["description"]) for f in frames(seen[0])]
        artifacts = os.environ.get("QUORVEL_E2E_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            with open(os.path.join(artifacts, "atspi-tree.json"), "w") as f:
                json.dump(seen[0], f, indent=1, ensure_ascii=False)
        raise AssertionError(f"{e}; windows in the tree: {summary}; stderr:\n{app.stderr()}")


# -- X properties of a window -------------------------------------------------------------------


def xprop(desktop, wid, name):
    return desktop.run(["xprop", "-id", str(wid), name], check=False).stdout


# -- the tests ----------------------------------------------------------------------------------


@pytest.mark.parametrize("language,text,tag", [
    ("en", "quorvel is starting", "en"),
    ("ja", "quorvel を起動しています", "ja"),
    ("vi", "quorvel đang khởi động", "vi"),
])
def test_splash_says_it_is_starting_in_the_users_language_and_is_busy(standin, language, text,
                                                                     tag):
    desktop = harness.Desktop(language=language)
    try:
        screen_reader_on(desktop)
        standin.delay("/me", 20)  # the splash stays while the first page is on its way
        app = start_app(desktop)

        def status(root):
            for f in frames(root):
                for n in walk(f):
                    if n["role"] == "status bar" and n.get("text") == text:
                        return n
            return None
        root = wait_tree(desktop, app, status, f"the splash's status in {language}")
        splash = [f for f in frames(root) if any(n.get("text") == text for n in walk(f))][0]
        assert (splash["name"], splash["description"]) == ("quorvel", text)
        node = status(root)
        assert node["locale"] == tag, node  # in the language's own tag
        assert node["attributes"].get("live") == "polite", node["attributes"]
        # Busy until the ready state: the page's body says so.
        assert [n for n in walk(splash) if "busy" in n["states"]], \
            [(n["role"], n["states"]) for n in walk(splash)]
    finally:
        standin.delay("/me", 0)
        desktop.close()


def test_each_window_says_what_it_is_and_the_overlay_only_while_it_shows(desktop, standin):
    screen_reader_on(desktop)
    watcher = Watcher(desktop.bus)
    try:
        mark = standin.mark()
        app = start_app(desktop)
        wait_main_page(standin, app, mark)
        main = wait_main_window(desktop, app)
        for label in ("capture", "preview", "notify"):
            standin.wait_report(40, after=mark, kind="load", window=label, frame="top")
        wait_until(lambda: not desktop.labelled("splash"), 30, what="the splash to go")

        # The overlay's page has loaded and shows nothing: the main window is in the tree, the
        # overlay (shown on screen all the while) is not.
        root = wait_tree(desktop, app, lambda r: frame_described(r, DESCRIPTIONS["main"]),
                         "the main window in the tree")
        assert frame_described(root, DESCRIPTIONS["main"])["name"] == "quorvel"
        notify_id = desktop.window_by_label("notify")
        assert desktop.mapped(notify_id), "the overlay stays shown"
        assert not frame_described(root, DESCRIPTIONS["notify"]), frames(root)
        assert not [f for f in frames(root) if f["role"] == "notification"], frames(root)

        # Shown by its page: a notification in the tree; dismissed: out of it again, still shown.
        page = standin.url("/desktop/notify")
        standin.navigate_and_wait("notify", f"{page}?desktop-notify=show")
        root = wait_tree(desktop, app, lambda r: frame_described(r, DESCRIPTIONS["notify"]),
                         "the overlay in the tree once shown")
        overlay = frame_described(root, DESCRIPTIONS["notify"])
        assert overlay["role"] == "notification", overlay["role"]
        assert overlay["name"] == "Notifications"
        standin.navigate_and_wait("notify", f"{page}?desktop-notify=dismiss")
        wait_tree(desktop, app, lambda r: not frame_described(r, DESCRIPTIONS["notify"]),
                  "the overlay out of the tree once dismissed")
        assert desktop.mapped(notify_id)

        # The capture and the preview, by their commands; the quick composer from the tray.
        for flag, label in (("--toggle-capture", "capture"), ("--toggle-preview", "preview")):
            command = start_app(desktop, flag, name=f"command-{label}")
            assert command.wait(30) == 0, command.stderr()
            root = wait_tree(desktop, app, lambda r, d=DESCRIPTIONS[label]: frame_described(r, d),
                             f"the {label} window in the tree")
            window = frame_described(root, DESCRIPTIONS[label])
            assert window["role"] == "frame"
        item = wait_item(watcher, app)
        item.click(QUICK)
        root = wait_tree(desktop, app, lambda r: frame_described(r, DESCRIPTIONS["quick"]),
                         "the quick composer in the tree")
        assert frame_described(root, DESCRIPTIONS["quick"])["name"] == "Create a request"
        descriptions = [f["description"] for f in frames(root)]
        assert len(descriptions) == len(set(descriptions)), descriptions

        # The update check's dialog: modal to the main window and named by its title.
        item.click(CHECK_UPDATE)

        def dialog(r):
            found = [f for f in frames(r) if f["name"] in DIALOG_TITLES]
            return found[0] if found else None
        root = wait_tree(desktop, app, dialog, "the update dialog in the tree")
        shown = dialog(root)
        assert shown["role"] in ("alert", "dialog"), shown["role"]
        assert "modal" in shown["states"], shown["states"]
        dialog_id = wait_until(lambda: next((w["id"] for w in desktop.windows()
                                             if w["title"] == shown["name"]), None),
                               20, what="the dialog's X window")
        transient = xprop(desktop, dialog_id, "WM_TRANSIENT_FOR")
        assert f"window id # {hex(main)}" in transient, (transient, hex(main))
        assert "_NET_WM_STATE_MODAL" in xprop(desktop, dialog_id, "_NET_WM_STATE")
        item.close()
    finally:
        watcher.close()


def test_offline_page_heading_alert_and_button(desktop, standin):
    screen_reader_on(desktop)
    standin.stop()
    try:
        app = start_app(desktop)
        wait_main_window(desktop, app, timeout=60)

        # WebKit gives an ARIA alert the notification role and names the ARIA role beside it.
        def is_alert(n):
            return n["attributes"].get("xml-roles") == "alert"

        def offline(r):
            main = frame_described(r, DESCRIPTIONS["main"])
            return main and any(is_alert(n) for n in walk(main))
        root = wait_tree(desktop, app, offline, "the offline page in the main window")
        # The page's document, apart from the window's own controls (the find bar's, say).
        document = next(n for n in walk(frame_described(root, DESCRIPTIONS["main"]))
                        if n["role"] == "document web")
        page = list(walk(document))
        headings = [n for n in page if n["role"] == "heading"]
        assert [h["name"] or h.get("text") for h in headings] == ["quorvel"], headings
        alert = next(n for n in page if is_alert(n))
        assert alert["role"] in ("alert", "notification"), alert["role"]
        assert alert.get("text") == UNREACHABLE, alert
        buttons = [n for n in page if n["role"] == "push button"]
        assert [b["name"] for b in buttons] == ["Try again"], buttons
        assert "focusable" in buttons[0]["states"]
        assert not [n for n in page if n["role"] == "link"], "no link stands in for the button"
    finally:
        standin.start()


def installed_icons(desktop):
    """The hicolor icons, as an installation puts them, in the user's data folder."""
    share = os.path.join(desktop.xdg["XDG_DATA_HOME"], "icons", "hicolor")
    for size in (16, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(share, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(REPO, "assets", "icons", f"{size}x{size}.png"),
                    os.path.join(folder, "com.quorvel.desktop.png"))
    folder = os.path.join(share, "symbolic", "apps")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(REPO, "assets", "icons", "com.quorvel.desktop-symbolic.svg"), folder)


@pytest.mark.parametrize("installed", [True, False], ids=["installed-icon", "no-icon"])
def test_tray_item_names_its_themed_icon_and_says_the_shortcut_is_unavailable(
        desktop, standin, installed):
    env = {}
    if installed:
        installed_icons(desktop)
    else:
        # No icon theme at all, whatever this machine has installed itself.
        env["XDG_DATA_DIRS"] = os.path.join(desktop.dir, "no-data")
    watcher = Watcher(desktop.bus)
    grabber = desktop.hold_key_grab()  # another program holds the add-task shortcut
    try:
        app = start_app(desktop, env=env)
        item = wait_item(watcher, app)
        icon_name = item.property("IconName")
        pixmaps = item.property("IconPixmap")
        assert pixmaps and pixmaps[0][2], "the pixmap stays for hosts that draw pixels"
        assert icon_name == ("com.quorvel.desktop" if installed else ""), (icon_name, app.stderr())
        tooltip_icon, _pixmap, title, text = item.property("ToolTip")
        assert tooltip_icon == icon_name
        assert title == "quorvel"
        assert text == "The Add a task shortcut is unavailable", (title, text)
        assert item.property("Title") == "quorvel"
        item.close()
    finally:
        grabber.terminate()
        watcher.close()


def test_tray_tooltip_is_the_name_alone_when_all_is_well(desktop, standin):
    watcher = Watcher(desktop.bus)
    try:
        app = start_app(desktop)
        item = wait_item(watcher, app)
        _icon, _pixmap, title, text = item.property("ToolTip")
        assert (title, text) == ("quorvel", "")
        item.close()
    finally:
        watcher.close()


# -- the offline page's focus ring --------------------------------------------------------------

CONTRAST_HELPER = os.path.join(_HERE, "focus_contrast.py")


def offline_page(tmpdir):
    """The offline page as the application fills it in (English, an address of the service)."""
    with open(os.path.join(REPO, "assets", "offline.html"), encoding="utf-8") as f:
        html = f.read()
    for key, value in {"lang": "en", "message": UNREACHABLE, "try_again": "Try again",
                       "address": "https://localhost/me", "logo": ""}.items():
        html = html.replace("{{%s}}" % key, value)
    path = os.path.join(tmpdir, "offline.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    return path


def rgb(text):
    values = [float(v) for v in re.findall(r"[\d.]+", text)[:3]]
    assert len(values) == 3, text
    return values


def luminance(colour):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def media_holds(text, dark, more):
    """Whether a media condition of the page holds for a scheme and contrast preference, in a
    window of ordinary height."""
    for condition in re.findall(r"\(([^)]*)\)", text):
        feature, _, value = (part.strip() for part in condition.partition(":"))
        if feature == "prefers-color-scheme" and (value == "dark") != dark:
            return False
        if feature == "prefers-contrast" and (value == "more") != more:
            return False
        if feature == "max-height":
            return False
    return True


def last_value(rules, selector_part, prop, dark, more):
    value = None
    for rule in rules:
        if selector_part in rule["selector"] and rule[prop] and all(
                media_holds(m, dark, more) for m in rule["media"]):
            value = rule[prop]
    return value


def test_offline_focus_ring_stands_out_in_every_scheme(desktop, tmp_path):
    page = offline_page(str(tmp_path))
    result = desktop.run(["/usr/bin/python3", CONTRAST_HELPER, page], timeout=90, check=False)
    assert result.returncode == 0, result.stdout + result.stderr
    measured = json.loads(result.stdout)
    assert measured["focused"], measured
    ratios = {}
    for dark in (False, True):
        for more in (False, True):
            ring = last_value(measured["rules"], "a:focus-visible", "outline", dark, more)
            behind = last_value(measured["rules"], "body", "background", dark, more)
            assert ring and behind, (dark, more, measured["rules"])
            ratios[(dark, more)] = contrast(rgb(ring), rgb(behind))
    print("focus ring contrast:", {f"{'dark' if d else 'light'}{' more' if m else ''}":
                                   round(r, 2) for (d, m), r in ratios.items()})
    assert all(r >= 3.0 for r in ratios.values()), ratios
    # High contrast asks for more than the ordinary look gives.
    assert ratios[(False, True)] > ratios[(False, False)]
    assert ratios[(True, True)] > ratios[(True, False)]
    # The page as the engine draws it in the scheme it runs in agrees with the sheet.
    assert rgb(measured["livePage"]) == rgb(
        last_value(measured["rules"], "body", "background", measured["dark"], False))
