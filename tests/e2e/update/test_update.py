"""Self-update of the installed application: the tray item's manual check and its dialogs, the
installation of a signed package (manual and unattended), and every package that must be
refused. The application is installed with `cmake --install` into a temporary prefix and started
from <prefix>/bin/quorvel-desktop; the stand-in serves the update endpoint and the packages made
by tools/release.sh (signed by the minisign program with the test key). Every manifest the
endpoint answers is signed too (a detached signature at its address + ".minisig"), and one that is
unsigned, expired, older than the build or a bare "nothing newer" is refused."""

import base64
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

import pytest

_HERE = os.path.dirname(os.path.abspath(__file__))
_E2E = os.path.dirname(_HERE)
sys.path.insert(0, _E2E)
sys.path.insert(0, os.path.join(_E2E, "tray"))
import harness  # noqa: E402
from conftest import wait_main_window  # noqa: E402
from tray_host import Watcher, wait_item  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(_E2E))
KEYS = os.path.join(ROOT, "tests", "data", "update")
SIGN_MANIFEST = os.path.join(ROOT, "tools", "sign-manifest.sh")
OLD, NEW = "1.0.0", "2.0.0"
CHECK_UPDATE = 6  # position of "tray-check-update" in the menu
TICK = 1.0  # seconds, the tick of the build under test
BOUND = 256 * 1024 * 1024  # its package bound
ENDPOINT_PATH = "/api/desktop/update/linux/x86_64/versioned"
TEXTS = {
    "en": {"check": "Check for Updates", "up_to_date": "quorvel is up to date",
           "failed": "Couldn't check for updates",
           "where_installed": "Updates come from where quorvel was installed"},
    "vi": {"check": "Kiểm tra bản cập nhật", "up_to_date": "quorvel đã là bản mới nhất",
           "failed": "Không thể kiểm tra bản cập nhật"},
}


def builds():
    root = os.environ.get("QUORVEL_UPDATE_E2E")
    if not root or not os.path.isdir(os.path.join(root, "release-2.0.0")):
        pytest.fail("the update builds are missing: run tests/e2e/update/prepare.sh (CTest's "
                    "e2e_update_prepare) and set QUORVEL_UPDATE_E2E")
    return root


def release():
    d = os.path.join(builds(), "release-2.0.0")
    with open(os.path.join(d, "manifest.json")) as f:
        manifest = json.load(f)
    entry = manifest["platforms"]["linux-x86_64"]
    name = entry["url"].rsplit("/", 1)[1]
    return manifest, os.path.join(d, name)


# -- the stand-in's update endpoint and packages -------------------------------------------------


def update_log_lines(text):
    """The "[quorvel] " lines of the update work (check, install, relaunch); other features log
    lines of their own (a missing spelling dictionary, for one) that say nothing about it."""
    words = ("update", "manifest", "relaunch")
    return [l for l in text.splitlines() if l.startswith("[quorvel] ") and any(w in l for w in words)]


def app_release_time():
    with open(os.path.join(builds(), "app-release-time")) as f:
        return int(f.read())


def manifest_signature(text, signed_at=None, expires=None, key="test-key.sec"):
    """The minisign program's detached signature file over the manifest `text`, its trusted
    comment worded as tools/sign-manifest.sh words it, with the times given."""
    now = int(time.time())
    signed_at = now if signed_at is None else signed_at
    expires = now + 86400 if expires is None else expires
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "manifest.json")
        with open(path, "wb") as f:
            f.write(text.encode())
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, key), "-m", path, "-x",
                        path + ".minisig", "-t",
                        f"timestamp:{signed_at}\texpires:{expires}\tfile:manifest.json"],
                       check=True, capture_output=True)
        with open(path + ".minisig") as f:
            return f.read()


class Publisher:
    def __init__(self, standin):
        self.standin = standin
        self.dir = os.path.join(standin.state_dir, "update")
        self.packages = os.path.join(self.dir, "packages")
        os.makedirs(self.packages, exist_ok=True)

    def answer(self, body, status=200, signature=True, **times):
        """Publishes the endpoint's answer; signed now by default (`times` may set signed_at,
        expires and key), or with the signature file given, or unsigned (None)."""
        text = body if isinstance(body, str) else json.dumps(body)
        config = {"status": status, "body": text}
        if signature is True:
            config["signature"] = manifest_signature(text, **times)
        elif signature is not None:
            config["signature"] = signature
        path = os.path.join(self.dir, "endpoint.json")
        with open(path + ".tmp", "w") as f:
            json.dump(config, f)
        os.replace(path + ".tmp", path)

    def nothing_newer(self, version=OLD):
        """The signed "nothing newer" answer for `version`, signed by the release's command."""
        path = os.path.join(self.dir, "nothing-newer.json")
        with open(path, "w") as f:
            json.dump({"version": version, "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                       "platforms": {}}, f)
        subprocess.run(["bash", SIGN_MANIFEST, "--key", os.path.join(KEYS, "test-key.sec"),
                        "--valid-days", "1", path], check=True, capture_output=True)
        with open(path) as f, open(path + ".minisig") as g:
            self.answer(f.read(), signature=g.read())

    def bare_nothing_newer(self):
        """The stand-in's own answer without a manifest: 204, unsigned."""
        path = os.path.join(self.dir, "endpoint.json")
        if os.path.exists(path):
            os.unlink(path)

    def put(self, name, data):
        with open(os.path.join(self.packages, name), "wb") as f:
            f.write(data)

    def url(self, name, port=None, query=""):
        return f"https://localhost:{port or self.standin.port}/packages/{name}{query}"

    def offer(self, version, url, signature):
        self.answer({"version": version, "notes": "", "pub_date": "2026-12-01T00:00:00Z",
                     "platforms": {"linux-x86_64": {"url": url, "signature": signature}}})


def sign(data, name, version, key="test-key.sec", comment=None):
    """The minisign program's signature (base64 of the signature file) over `data`."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "package")
        with open(path, "wb") as f:
            f.write(data)
        trusted = comment or f"timestamp:{int(time.time())}\tfile:{name}\tversion:{version}"
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, key), "-m", path, "-x",
                        path + ".minisig", "-t", trusted], check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def ustar(entries):
    """A ustar archive; entries are (name, data or None for a folder, mode)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


# -- the installation -----------------------------------------------------------------------------


class Installation:
    def __init__(self, root):
        self.prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", os.path.join(builds(), "app"), "--prefix",
                        self.prefix, "--component", "program"], check=True, capture_output=True)
        self.program = os.path.join(self.prefix, "bin", "quorvel-desktop")
        assert self.version() == OLD

    def version(self):
        r = subprocess.run([self.program, "--version"], capture_output=True, text=True,
                           timeout=20)
        assert r.returncode == 0, r.stderr
        prefix = "quorvel desktop "
        assert r.stdout.startswith(prefix), r.stdout
        return r.stdout[len(prefix):].strip()

    def link(self):
        return os.readlink(self.program)

    def versions(self):
        return sorted(os.listdir(os.path.join(self.prefix, "lib", "quorvel-desktop")))

    def listing(self):
        out = {}
        for d, dirs, files in os.walk(self.prefix):
            for n in dirs + files:
                p = os.path.join(d, n)
                st = os.lstat(p)
                out[os.path.relpath(p, self.prefix)] = (st.st_mode, st.st_size, st.st_mtime_ns,
                                                        os.readlink(p) if os.path.islink(p) else "")
        return out


class Session:
    """A desktop with a tray host, an installation, and the application started from it."""

    def __init__(self, standin, language="en"):
        self.standin = standin
        self.publisher = Publisher(standin)
        self.publisher.nothing_newer()
        self.desktop = harness.Desktop(language=language)
        try:
            self.watcher = Watcher(self.desktop.bus)
            self.install = Installation(self.desktop.dir)
        except BaseException:
            self.desktop.close()
            raise
        self.item = None
        self.app = None

    @property
    def marker(self):
        return os.path.join(self.desktop.data_dir, "relaunch-after-update")

    @property
    def download_folder(self):
        return os.path.join(self.desktop.xdg["XDG_CACHE_HOME"], "com.quorvel.desktop", "updates")

    def start(self, *args, wait_first_check=True):
        mark = self.standin.mark()
        before = len(self.watcher.registered())
        self.app = harness.App(self.desktop, *args, binary=self.install.program)
        self.wait_registration(before)
        if wait_first_check:
            self.wait_checks(mark, 1, signature=True)
        return mark

    def wait_registration(self, before, timeout=60):
        app = self.app
        harness.wait_until(lambda: len(self.watcher.registered()) > before or not app.running(),
                           timeout, what="the tray item's registration")
        assert app.running(), app.stderr()
        if self.item:
            self.item.close()
        self.item = wait_item(self.watcher, app)

    def checks(self, after):
        return [e for e in self.standin.requests(ENDPOINT_PATH, after)]

    def wait_checks(self, after, count, timeout=30, signature=False):
        """Until `count` checks asked the endpoint (and, with `signature`, fetched the manifest's
        signature too: a check has both once that is asked, so the answer may change)."""
        def done():
            if signature:
                return len(self.standin.requests(ENDPOINT_PATH + ".minisig", after)) >= count
            return len(self.checks(after)) >= count
        try:
            harness.wait_until(done, timeout, what=f"{count} request(s) to the update endpoint")
        except TimeoutError as e:
            raise AssertionError(f"{e}; stderr:\n{self.app.stderr()}")

    def check_now(self):
        """Clicks the update item until a manual check asks the endpoint (a click while the
        background check is still finishing finds the state busy and does nothing)."""
        mark = self.standin.mark()

        def asked():
            if self.checks(mark):
                return True
            self.item.click(CHECK_UPDATE)
            try:
                self.wait_checks(mark, 1, timeout=3)
                return True
            except AssertionError:
                return False
        harness.wait_until(asked, 30, interval=0, what="a manual check")

    def update_item(self):
        return self.item.layout()[CHECK_UPDATE]

    def dialogs(self, title):
        return [w for w in self.desktop.windows() if w["title"] == title]

    def wait_dialog(self, title, count=1, timeout=30):
        try:
            return harness.wait_until(lambda: len(self.dialogs(title)) >= count and
                                      self.dialogs(title), timeout, what=f"the dialog {title!r}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; windows {self.desktop.windows()}; stderr:\n"
                                 f"{self.app.stderr()}")

    def answer_dialog(self, window, keys):
        """Focuses the dialog and presses keys; returns once the dialog is gone."""
        self.desktop.run(["xdotool", "windowactivate", "--sync", str(window["id"])], check=False)
        harness.wait_until(lambda: self.desktop.active_window() == window["id"], 10,
                           what="the dialog in front")
        self.desktop.key(*keys)
        harness.wait_until(lambda: all(w["id"] != window["id"] for w in self.desktop.windows()),
                           10, what="the dialog to close")

    def wait_log(self, text, timeout=60):
        try:
            harness.wait_until(lambda: text in self.app.stderr(), timeout, what=repr(text))
        except TimeoutError as e:
            raise AssertionError(f"{e}; stderr:\n{self.app.stderr()}")

    def wait_main(self, timeout=90):
        """The main window of a visible start; on failure the screen and the service requests
        go to the artifacts folder."""
        try:
            return wait_main_window(self.desktop, self.app, timeout=timeout)
        except AssertionError:
            artifacts = os.environ.get("QUORVEL_E2E_ARTIFACTS")
            if artifacts:
                stamp = time.monotonic_ns()
                self.desktop.screenshot(os.path.join(artifacts, f"main-{stamp}.png"))
                with open(os.path.join(artifacts, f"requests-{stamp}.json"), "w") as f:
                    json.dump(self.standin.log(), f, indent=1)
            raise

    def start_visible(self, wait_first_check=True):
        """A visible start up to its main window. Now and then (under load, after earlier
        sessions) the first webview pages of a start never load and the splash stays; that is
        reported and the start is repeated once, since the update behaviour is what these
        tests are about."""
        for attempt in (1, 2):
            mark = self.start(wait_first_check=wait_first_check)
            try:
                self.wait_main(timeout=45)
                return mark
            except AssertionError as e:
                if attempt == 2:
                    raise
                print(f"visible start without a main window, started again: {e}", file=sys.stderr)
                self.app.stop()

    def close(self):
        if self.desktop is None:
            return
        if self.item:
            self.item.close()
        self.watcher.close()
        self.desktop.close()
        self.desktop = None


@pytest.fixture
def session(standin):
    sessions = []

    def make(language="en"):
        s = Session(standin, language)
        sessions.append(s)
        return s

    yield make
    for s in sessions:
        s.close()
    Publisher(standin).bare_nothing_newer()


def offer_release(s):
    """The release's manifest as tools/release.sh wrote and signed it, bytes unchanged."""
    manifest, package = release()
    name = os.path.basename(package)
    with open(package, "rb") as f:
        s.publisher.put(name, f.read())
    assert manifest["platforms"]["linux-x86_64"]["url"] == s.publisher.url(name), \
        "the release names the stand-in's packages at another address"
    path = os.path.join(builds(), "release-2.0.0", "manifest.json")
    with open(path) as f, open(path + ".minisig") as g:
        s.publisher.answer(f.read(), signature=g.read())
    return name


# -- manual check and dialogs --------------------------------------------------------------------


@pytest.mark.parametrize("language", ["en", "vi"])
def test_up_to_date_dialog_reenables_the_item(session, language):
    s = session(language)
    texts = TEXTS[language]
    mark = s.start("--autostart")
    # The background check asked the endpoint of this installation kind.
    assert s.checks(mark)[0]["path"] == ENDPOINT_PATH
    s.publisher.answer({"version": OLD, "url": "https://localhost/x.tar", "signature": "c2ln"})
    assert s.update_item()["label"] == texts["check"]

    s.check_now()
    first = s.wait_dialog(texts["up_to_date"])[0]
    # Enabled again with its resting text while the dialog is open ...
    item = s.update_item()
    assert (item["label"], item["enabled"]) == (texts["check"], True)
    # ... and a second click starts a second check.
    before = len(s.checks(mark))
    s.item.click(CHECK_UPDATE)
    s.wait_checks(mark, before + 1)
    s.wait_dialog(texts["up_to_date"], count=2)
    assert s.app.running()
    s.answer_dialog(first, ["Return"])
    assert update_log_lines(s.app.stderr()) == []


@pytest.mark.parametrize("language", ["en", "vi"])
def test_failed_check_offers_the_download_page(session, language):
    s = session(language)
    texts = TEXTS[language]
    s.start("--autostart")
    s.publisher.answer("service unavailable", status=503)

    # "Close" (the first button, which has the focus) opens nothing.
    s.check_now()
    dialog = s.wait_dialog(texts["failed"])[0]
    s.wait_log("[quorvel] update check failed: ")
    assert s.update_item()["enabled"]
    s.answer_dialog(dialog, ["Return"])

    # "Open Download Page" (the second button) hands the page to the browser.
    s.item.click(CHECK_UPDATE)
    dialog = s.wait_dialog(texts["failed"])[0]
    s.answer_dialog(dialog, ["Tab", "Return"])
    expected = ("browser", f"{s.standin.origin}/download?installed={OLD}")
    harness.wait_until(lambda: s.desktop.handled(), 20, what="the browser to be asked")
    # One page, from the second dialog only: the first one's "Close" opened nothing.
    assert s.desktop.handled() == [expected]


# -- installation ---------------------------------------------------------------------------------


def test_manual_check_installs_and_restarts_visibly(session):
    s = session()
    s.start_visible()  # (a start with "--autostart" would come back with it, hidden)
    offer_release(s)
    before = len(s.watcher.registered())
    s.check_now()
    # The same process comes back as the new version (exec), visibly: splash, then main.
    s.wait_registration(before, timeout=120)
    assert s.install.version() == NEW
    assert s.install.link() == f"../lib/quorvel-desktop/{NEW}/quorvel-desktop"
    s.wait_main()
    assert not os.path.exists(s.marker)
    # The new version's first start removes the old one.
    harness.wait_until(lambda: s.install.versions() == [NEW], 30, what="the old version removed")
    assert os.listdir(s.download_folder) == []


def test_unattended_install_restarts_hidden(session):
    s = session()
    offer_release(s)
    s.start_visible(wait_first_check=False)
    main = s.desktop.labelled("main")[0]

    # Ready after the first check; the count runs only while every window is hidden.
    harness.wait_until(lambda: s.update_item()["label"] == f"Restart to Update ({NEW})", 30,
                       what="the update to be ready")
    s.desktop.close_window(main["id"])
    harness.wait_until(lambda: not s.desktop.labelled("main"), 10, what="main hidden")
    time.sleep(5 * TICK)  # part of the count
    s.item.activate(5, 5)  # shown: the count starts again
    main_id = s.wait_main()
    time.sleep(2 * TICK)
    assert s.install.version() == OLD, "no install while a window is in use"
    s.desktop.close_window(main_id)
    harness.wait_until(lambda: not s.desktop.labelled("main"), 10, what="main hidden again")
    hidden_again = time.time()

    before = len(s.watcher.registered())
    s.wait_registration(before, timeout=120)
    switched = os.lstat(s.install.program).st_mtime
    # Ten ticks from the second hiding (a count going on from before would be four).
    assert switched - hidden_again >= 8 * TICK, switched - hidden_again
    assert s.install.version() == NEW
    # The new version started hidden in the tray and consumed the marker: its main window
    # exists unmapped, and no splash was built (it would come before the main window).
    assert not os.path.exists(s.marker)
    main_id = s.desktop.window_by_label("main")
    assert not s.desktop.mapped(main_id)
    splash = s.desktop.run(["xdotool", "search", "--classname", "^splash$"], check=False)
    assert splash.stdout.split() == [], "no splash in a hidden start"
    assert "[quorvel] relaunch marker already present" not in s.app.stderr()


# -- refused packages -----------------------------------------------------------------------------


def rejection_cases(s):
    """(what, prepare, expected text of the check failure); each prepare publishes a manifest."""
    manifest, package = release()
    name = os.path.basename(package)
    signature = manifest["platforms"]["linux-x86_64"]["signature"]
    with open(package, "rb") as f:
        data = f.read()
    p = s.publisher
    port = s.standin.port
    newer = name.replace(NEW, "3.0.0")

    def tampered():
        bad = bytearray(data)
        bad[len(bad) // 2] ^= 0x01
        p.put(name, bytes(bad))
        p.offer(NEW, p.url(name), sign(data, name, NEW))

    def other_key():
        p.put(name, data)
        p.offer(NEW, p.url(name), sign(data, name, NEW, key="other-key.sec"))

    def edited_comment():
        sig = base64.b64decode(signature).decode()
        lines = sig.split("\n")
        lines[2] = lines[2].replace(f"version:{NEW}", "version:3.0.0").replace(name, newer)
        p.put(newer, data)
        p.offer("3.0.0", p.url(newer), base64.b64encode("\n".join(lines).encode()).decode())

    def replayed_old():
        p.put(newer, data)
        p.offer("3.0.0", p.url(newer), sign(data, newer, NEW))

    def older_package_name():
        old_name = "quorvel-desktop-1.5.0-linux-x86_64.tar"
        p.put(old_name, data)
        p.offer("3.0.0", p.url(old_name), sign(data, old_name, "1.5.0"))

    def other_architecture():
        other = name.replace("x86_64", "aarch64")
        p.put(other, data)
        p.offer(NEW, p.url(other), sign(data, other, NEW))

    def other_file():
        p.put(name, data)
        p.offer(NEW, p.url(name), sign(data, "quorvel-desktop-9.9.9-linux-x86_64.tar", NEW))

    def truncated():
        p.put(name, data)
        p.offer(NEW, p.url(name, query=f"?truncate={len(data) // 2}"), signature)

    def oversized():
        p.put(name, b"\0" * (4 * 1024 * 1024))
        p.offer(NEW, p.url(name, query="?endless=1"), sign(b"", name, NEW))

    def http_address():
        p.put(name, data)
        p.offer(NEW, f"http://localhost:{port}/packages/{name}", signature)

    def redirect_to_http():
        p.put(name, data)
        p.offer(NEW, f"https://localhost:{port}/redirect/{name}?to=http://localhost:{port}/"
                     f"packages/{name}", signature)

    def untrusted_certificate():
        p.put(name, data)
        p.offer(NEW, p.url(name, port=port + 1), signature)

    def not_json():
        p.answer("<html>maintenance</html>")

    return [
        ("tampered bytes", tampered, "the package's signature does not verify"),
        ("another key", other_key, "the package was signed with another key"),
        ("edited trusted comment", edited_comment, "the trusted comment's signature does not verify"),
        ("older package as a newer version", replayed_old, "the signature was not made for this version"),
        ("older package's file as a newer version", older_package_name, "is not the one for this program"),
        ("package for another architecture", other_architecture, "is not the one for this program"),
        ("comment names another file", other_file, "the signature was not made for this package file"),
        ("truncated download", truncated, "Transferred a partial file"),
        ("oversized download", oversized, f"the download is larger than {BOUND} bytes"),
        ("package over http", http_address, "the package address is not https"),
        ("redirect to http", redirect_to_http, "Protocol \"http\""),
        ("untrusted certificate", untrusted_certificate, "certificate"),
        ("manifest not JSON", not_json, "the release manifest is not JSON"),
    ]


def test_refused_packages_leave_everything_untouched(session):
    s = session()
    mark = s.start("--autostart")
    untouched = s.install.listing()
    for what, prepare, expected in rejection_cases(s):
        log_before = len(s.app.stderr())
        prepare()
        s.check_now()
        dialog = s.wait_dialog(TEXTS["en"]["failed"])[0]
        line = s.app.stderr()[log_before:]
        assert "[quorvel] update check failed: " in line, what
        assert expected in line, f"{what}: {line}"
        assert s.install.listing() == untouched, what
        assert os.listdir(s.download_folder) == [] if os.path.isdir(s.download_folder) else True
        assert s.update_item()["enabled"], what
        s.answer_dialog(dialog, ["Return"])
        if what == "oversized download":
            sent = [e for e in s.standin.log(mark) if e.get("method") == "SENT" and
                    e["path"] == "/packages/" + os.path.basename(release()[1])]
            assert sent, "the endless download ended"
            # Stopped at the bound (plus what was in flight), not read on and on.
            assert BOUND <= sent[-1]["sent"] <= BOUND + 16 * 1024 * 1024, sent
    assert s.install.version() == OLD
    assert s.app.running()


def test_manifest_trust(session):
    """Manifests the endpoint answers, each checked by the real updater: refused (the failed
    dialog and its "[quorvel] " line, nothing fetched, nothing changed) unless signed by the
    build's key, unexpired and not older than the build; the signed "nothing newer" is
    accepted."""
    s = session()
    s.start("--autostart")
    untouched = s.install.listing()
    p = s.publisher
    now = int(time.time())
    built = app_release_time()
    manifest, package = release()
    name = os.path.basename(package)
    with open(package, "rb") as f:
        p.put(name, f.read())
    offer = json.dumps(manifest)
    refused = [
        ("unsigned", lambda: p.answer(offer, signature=None),
         "the release manifest is not signed ("),
        ("expired", lambda: p.answer(offer, signed_at=now - 7200, expires=now - 60),
         "the release manifest expired at "),
        ("older than the build", lambda: p.answer(offer, signed_at=built - 60),
         "is older than this build"),
        ("signed by another key", lambda: p.answer(offer, key="other-key.sec"),
         "the release manifest was signed with another key"),
        ("changed after signing",
         lambda: p.answer(offer, signature=manifest_signature(offer.replace(NEW, "2.0.1"))),
         "the release manifest's signature does not verify"),
        ("bare nothing newer", p.bare_nothing_newer,
         'the endpoint answered "nothing newer" without a signed manifest'),
    ]
    for what, prepare, expected in refused:
        log_before = len(s.app.stderr())
        asked = s.standin.mark()
        prepare()
        s.check_now()
        dialog = s.wait_dialog(TEXTS["en"]["failed"])[0]
        line = s.app.stderr()[log_before:]
        assert "[quorvel] update check failed: " in line and expected in line, f"{what}: {line}"
        assert not [e for e in s.standin.log(asked) if e.get("path", "").startswith("/packages/")], \
            f"{what}: a package was fetched"
        assert s.install.listing() == untouched, what
        s.answer_dialog(dialog, ["Return"])

    # The signed "nothing newer" of the installed version: up to date, nothing logged.
    log_before = len(s.app.stderr())
    p.nothing_newer()
    asked = s.standin.mark()
    s.check_now()
    s.answer_dialog(s.wait_dialog(TEXTS["en"]["up_to_date"])[0], ["Return"])
    assert update_log_lines(s.app.stderr()[log_before:]) == []
    # Fetched with its signature beside it.
    assert s.standin.requests(ENDPOINT_PATH + ".minisig", asked)
    assert s.install.version() == OLD
    assert s.app.running()


@pytest.mark.parametrize("entry", ["../escape", "/tmp/escape"])
def test_archive_leaving_its_folder_is_not_installed(session, entry):
    s = session()
    s.start("--autostart")
    untouched = s.install.listing()
    name = "quorvel-desktop-3.0.0-linux-x86_64.tar"
    data = ustar([("quorvel-desktop", b"#!/bin/sh\n", 0o755), (entry, b"x", 0o644)])
    s.publisher.put(name, data)
    s.publisher.offer("3.0.0", s.publisher.url(name), sign(data, name, "3.0.0"))
    s.check_now()
    s.wait_log("[quorvel] failed to install update 3.0.0: ")
    assert "archive entry" in s.app.stderr()
    # The refused package is dropped: the item offers a check again, nothing was switched or
    # left behind.
    harness.wait_until(lambda: s.update_item()["label"] == TEXTS["en"]["check"] and
                       s.update_item()["enabled"], 10, what="the item back to its check")
    assert s.install.listing() == untouched
    assert not os.path.exists("/tmp/escape")
    assert s.install.version() == OLD
    # The next check runs (a refused update no longer holds the state).
    s.publisher.nothing_newer()
    s.check_now()
    s.answer_dialog(s.wait_dialog(TEXTS["en"]["up_to_date"])[0], ["Return"])
    assert s.app.running()


# -- a copy that does not update itself -------------------------------------------------------


def test_copy_outside_the_versioned_layout_checks_and_downloads_nothing(session):
    """The program run from its build folder is no versioned installation (bundle type
    "unmanaged", as a copy installed under /usr by a package): no background check, and the
    manual check answers with the dialog saying where updates come from."""
    s = session()
    offer_release(s)
    mark = s.standin.mark()
    before = len(s.watcher.registered())
    started = time.monotonic()
    s.app = harness.App(s.desktop, "--autostart",
                        binary=os.path.join(builds(), "app", "src", "app", "quorvel-desktop"))
    s.wait_registration(before)
    # The dialog's round trip through the running application, then: still no request.
    s.item.click(CHECK_UPDATE)
    dialog = s.wait_dialog(TEXTS["en"]["where_installed"])[0]
    assert s.update_item()["label"] == TEXTS["en"]["check"]
    assert s.update_item()["enabled"]
    s.answer_dialog(dialog, ["Return"])
    # A loop that ran would have asked one tick after the start; give it three.
    harness.wait_until(lambda: time.monotonic() - started >= 3 * TICK, 10, what="three ticks")
    assert s.checks(mark) == [], s.checks(mark)
    assert not [e for e in s.standin.log(mark) if e.get("path", "").startswith("/packages/")]
    assert not os.path.isdir(s.download_folder) or os.listdir(s.download_folder) == []
    assert s.app.running()


# -- a kill during the installation -----------------------------------------------------------


def test_kill_during_install_leaves_a_startable_installation(session):
    seen = []
    # Spread over the check, the download, the unpacking, the switch and the restart.
    for delay in (0.0, 0.03, 0.06, 0.09, 0.12, 0.15, 0.2, 0.4):
        s = session()
        s.start("--autostart")
        offer_release(s)
        s.check_now()
        time.sleep(delay)
        os.killpg(s.app.pid, signal.SIGKILL)
        s.app.wait(10)
        left = [v for v in s.install.versions() if v not in (OLD, NEW)]
        version = s.install.version()
        assert version in (OLD, NEW), version
        seen.append((delay, version, left))
        s.publisher.nothing_newer()
        # Startable: it comes up, and cleans up what the killed install left.
        s.start("--autostart", wait_first_check=False)
        harness.wait_until(lambda: s.install.versions() == [version], 30,
                           what="leftovers removed")
        s.close()
    print("versions after the kills:", seen)
