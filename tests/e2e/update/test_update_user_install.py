"""Self-update of the per-user installation made by the release's install.sh (not by
`cmake --install`): the program runs from the versioned layout in the user's ~/.local and a
manual check installs the release and restarts as it; install.sh --uninstall then removes the
updated installation too."""

import os
import subprocess

import harness
from test_update import NEW, OLD, ROOT, Installation, Publisher, Session, builds, offer_release
from tray_host import Watcher


class ScriptInstallation(Installation):
    """The installation install.sh lays out in the desktop's home, from the files the release's
    per-user archive holds, made here from the update tests' build of the old version."""

    def __init__(self, desktop):
        self.env = desktop.env()
        self.bundle = os.path.join(desktop.dir, "bundle")
        subprocess.run(["bash", os.path.join(ROOT, "packaging", "linux", "user-bundle.sh"),
                        "--build-dir", os.path.join(builds(), "app"), "--version", OLD,
                        "--out", self.bundle], check=True, capture_output=True)
        self.run_script()
        self.prefix = os.path.join(desktop.home, ".local")
        self.program = os.path.join(self.prefix, "bin", "quorvel-desktop")
        assert self.link() == f"../lib/quorvel-desktop/{OLD}/quorvel-desktop"
        assert self.version() == OLD

    def run_script(self, *args):
        r = subprocess.run([os.path.join(self.bundle, "install.sh"), *args], env=self.env,
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr


class ScriptSession(Session):
    def __init__(self, standin):  # Session's, with the installation install.sh makes
        self.standin = standin
        self.publisher = Publisher(standin)
        self.publisher.nothing_newer()
        self.desktop = harness.Desktop()
        try:
            self.watcher = Watcher(self.desktop.bus)
            self.install = ScriptInstallation(self.desktop)
        except BaseException:
            self.desktop.close()
            raise
        self.item = None
        self.app = None


def test_script_installation_updates_itself_and_uninstalls(standin):
    s = ScriptSession(standin)
    try:
        s.start_visible()
        offer_release(s)
        before = len(s.watcher.registered())
        s.check_now()
        s.wait_registration(before, timeout=120)
        assert s.install.version() == NEW
        assert s.install.link() == f"../lib/quorvel-desktop/{NEW}/quorvel-desktop"
        harness.wait_until(lambda: s.install.versions() == [NEW], 30, what="the old version removed")

        s.app.stop()
        s.install.run_script("--uninstall")
        assert not os.path.lexists(s.install.program)
        assert not os.path.exists(os.path.join(s.install.prefix, "lib", "quorvel-desktop"))
        assert not os.path.exists(os.path.join(s.install.prefix, "share", "applications",
                                               "com.quorvel.desktop.desktop"))
    finally:
        s.close()
        Publisher(standin).bare_nothing_newer()
