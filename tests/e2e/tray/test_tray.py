"""The tray as a StatusNotifierItem host sees it: the menu exported over D-Bus, a left click
(Activate), the composer items, launch at login and quit."""

import os
import shutil
import sys

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(_HERE))
import harness  # noqa: E402
from conftest import current_address, wait_main_window  # noqa: E402
from tray_host import Watcher, wait_item  # noqa: E402

import gi  # noqa: E402

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

OPEN, QUICK, ADD_TASK, LAUNCH_AT_LOGIN, CHECK_UPDATE, QUIT = 0, 2, 3, 5, 6, 8

MENUS = {
    "en": ["Open quorvel", "-", "Create a request", "Add a task", "-", "[x] Open at Login",
           "Check for Updates", "-", "Quit"],
    "vi": ["Mở quorvel", "-", "Tạo yêu cầu", "Thêm công việc", "-", "[x] Mở khi đăng nhập",
           "Kiểm tra bản cập nhật", "-", "Thoát"],
    "ja": ["quorvel を開く", "-", "リクエストを作る", "タスクを追加", "-", "[x] ログイン時に起動",
           "アップデートを確認", "-", "終了"],
}
TITLES = {"quick": "Create a request", "add-task": "Add a task"}
ENTRY = "com.quorvel.desktop.desktop"


class Session:
    """A desktop with our tray host, and the application started in it."""

    def __init__(self, language="en"):
        self.desktop = harness.Desktop(language=language)
        try:
            self.watcher = Watcher(self.desktop.bus)
        except BaseException:
            self.desktop.close()
            raise
        self.apps = []
        self.item = None

    def start(self, *args, binary=None):
        app = harness.App(self.desktop, *args, binary=binary, name=f"app{len(self.apps)}")
        self.apps.append(app)
        before = len(self.watcher.registered())
        harness.wait_until(lambda: len(self.watcher.registered()) > before or not app.running(),
                           30, what="the tray item's registration")
        assert app.running(), app.stderr()
        if self.item:
            self.item.close()
        self.item = wait_item(self.watcher, app)
        return app

    @property
    def autostart_entry(self):
        return os.path.join(self.desktop.xdg["XDG_CONFIG_HOME"], "autostart", ENTRY)

    @property
    def marker(self):
        return os.path.join(self.desktop.data_dir, "launch-at-login-initialized")

    def close(self):
        if self.item:
            self.item.close()
        self.watcher.close()
        self.desktop.close()


@pytest.fixture
def session(request, standin):
    sessions = []

    def make(language="en"):
        s = Session(language)
        sessions.append(s)
        return s

    yield make
    for s in sessions:
        s.close()


@pytest.mark.parametrize("language", ["en", "vi", "ja"])
def test_menu_reads_in_the_user_language(session, language):
    s = session(language)
    app = s.start("--autostart")
    assert s.item.readable_layout() == MENUS[language], app.stderr()
    entries = s.item.layout()
    assert all(e["enabled"] and e["visible"] for e in entries)
    assert entries[LAUNCH_AT_LOGIN]["toggle-type"] == "checkmark"
    assert [e["toggle-type"] for e in entries if "toggle-type" in e] == ["checkmark"]
    assert s.item.property("Id") == "quorvel"
    assert s.item.property("ToolTip")[2] == "quorvel"
    assert s.item.property("ItemIsMenu") is False
    width, height, pixels = s.item.property("IconPixmap")[0]
    assert (width, height, len(pixels)) == (32, 32, 32 * 32 * 4)


def test_activate_shows_the_main_window(session, standin):
    s = session()
    app = s.start("--autostart")
    assert not [w for w in s.desktop.windows() if w["title"] == "quorvel"], "hidden start"
    s.item.activate(10, 10)
    wait_main_window(s.desktop, app)
    assert app.running()


def test_composer_items_share_one_window(session, standin):
    s = session()
    app = s.start("--autostart")

    def composer():
        found = [w for w in s.desktop.windows() if w["title"] in TITLES.values()]
        return found[0] if len(found) == 1 else None

    mark = standin.mark()
    s.item.click(QUICK)
    window = harness.wait_until(composer, 30, what="the composer window")
    assert window["title"] == TITLES["quick"], app.stderr()
    harness.wait_until(lambda: current_address(standin, "quick").endswith(
        "/me?new=1&intent=request"), 20, what="the request composer page")

    s.item.click(ADD_TASK)
    harness.wait_until(lambda: (composer() or {}).get("title") == TITLES["add-task"], 20,
                       what="the task composer title")
    assert composer()["id"] == window["id"], "one composer window for both items"
    harness.wait_until(lambda: current_address(standin, "quick").endswith("/me/tasks?new=1"), 20,
                       what="the task composer page")
    loads = len(standin.requests("/me/tasks", mark))
    assert loads == 1

    # Already on the task composer: picked again, it is brought forward without a reload.
    s.item.click(ADD_TASK)
    harness.wait_until(lambda: s.desktop.active_window() == window["id"], 10,
                       what="the composer in front")
    assert len(standin.requests("/me/tasks", mark)) == loads

    s.item.click(QUICK)
    harness.wait_until(lambda: (composer() or {}).get("title") == TITLES["quick"], 20,
                       what="the request composer title")
    assert composer()["id"] == window["id"]
    assert app.running()


def exec_line(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.startswith("Exec=")]
    assert len(lines) == 1
    return lines[0][len("Exec="):]


def test_launch_at_login_first_start_toggle_and_second_start(session, binary):
    s = session()
    # A path that needs every kind of quoting the desktop entry rules have.
    odd_dir = os.path.join(s.desktop.dir, "my apps", "q $HOME `x` \\ \" % ü")
    os.makedirs(odd_dir)
    odd_binary = os.path.join(odd_dir, "quorvel-desktop")
    shutil.copy2(binary, odd_binary)

    app = s.start("--autostart", binary=odd_binary)
    harness.wait_until(lambda: os.path.exists(s.autostart_entry), 10, what="the autostart entry")
    with open(s.autostart_entry, encoding="utf-8") as f:
        text = f.read()
    assert text.startswith("[Desktop Entry]\n")
    assert "\nType=Application\n" in text and "\nName=quorvel\n" in text
    assert "\nX-GNOME-Autostart-enabled=true\n" in text
    expected = ('"' + odd_binary.replace("\\", "\\\\").replace('"', '\\"').replace("`", "\\`")
                .replace("$", "\\$").replace("%", "%%") + '" --autostart').replace("\\", "\\\\")
    assert exec_line(s.autostart_entry) == expected
    # And a desktop reads it back as exactly that program with "--autostart".
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(s.autostart_entry, GLib.KeyFileFlags.NONE)
    argv = GLib.shell_parse_argv(keyfile.get_string("Desktop Entry", "Exec"))[1]
    assert [a.replace("%%", "%") for a in argv] == [odd_binary, "--autostart"]
    assert os.path.isfile(s.marker) and os.path.getsize(s.marker) == 0
    assert s.item.layout()[LAUNCH_AT_LOGIN]["toggle-state"] == 1

    s.item.click(LAUNCH_AT_LOGIN)
    harness.wait_until(lambda: not os.path.exists(s.autostart_entry), 10,
                       what="the autostart entry to go")
    harness.wait_until(lambda: s.item.layout()[LAUNCH_AT_LOGIN]["toggle-state"] == 0, 10,
                       what="the check mark to clear")
    s.item.click(LAUNCH_AT_LOGIN)
    harness.wait_until(lambda: s.item.layout()[LAUNCH_AT_LOGIN]["toggle-state"] == 1, 10,
                       what="the check mark to come back")
    assert exec_line(s.autostart_entry) == expected
    s.item.click(LAUNCH_AT_LOGIN)
    harness.wait_until(lambda: s.item.layout()[LAUNCH_AT_LOGIN]["toggle-state"] == 0, 10,
                       what="the check mark to clear")
    assert not os.path.exists(s.autostart_entry)

    s.item.click(QUIT)
    assert app.wait(15) == 0

    # The marker is there: a second start writes nothing and shows the entry as off.
    app2 = s.start("--autostart", binary=odd_binary)
    assert s.item.layout()[LAUNCH_AT_LOGIN]["toggle-state"] == 0, app2.stderr()
    assert not os.path.exists(s.autostart_entry)
    assert os.listdir(os.path.dirname(s.autostart_entry)) == []
    assert "[quorvel]" not in app.stderr() + app2.stderr(), app.stderr() + app2.stderr()


def test_quit_ends_with_code_zero_and_no_notification(session):
    s = session()
    app = s.start()
    main = wait_main_window(s.desktop, app)
    assert main
    s.item.click(QUIT)
    assert app.wait(15) == 0
    assert s.desktop.notifications() == []
