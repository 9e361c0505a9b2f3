"""The capture, preview and notification windows over a window of another program: outside
their pages' cards the window below shows through, inside it the card is painted. The
screenshots are kept with the test artifacts (QUORVEL_E2E_ARTIFACTS) for a look."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from auxsession import ADD_TASK_KEYS, CAPTURE, NOTIFY, PREVIEW, PREVIEW_KEYS, Session  # noqa: E402

BELOW = (0x3c, 0x5a, 0x99)  # xclient.c paints its window this blue
CARD = (0x2f, 0x6f, 0x5e)   # the stand-in's card colour


def pixel(desktop, path, x, y):
    out = desktop.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"]).stdout
    values = re.findall(r"[\d.]+", out)
    return tuple(round(float(v)) for v in values[:3])


def close_to(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def test_overlays_show_the_window_below_outside_their_cards(desktop, standin):
    shots = os.environ.get("QUORVEL_E2E_ARTIFACTS") or desktop.dir
    os.makedirs(shots, exist_ok=True)
    session = Session(desktop, standin, other=(60, 40, 1860, 1040))
    standin.navigate_and_wait(NOTIFY, standin.url("/desktop/notify?desktop-notify=show"))
    results = {}
    for label, keys in ((CAPTURE, ADD_TASK_KEYS), (PREVIEW, PREVIEW_KEYS)):
        desktop.key(keys)
        session.wait_shown(label)
        path = desktop.screenshot(os.path.join(shots, f"overlay-{label}.png"))
        checks = [label] if label != PREVIEW else [label, NOTIFY]
        for name in checks:
            x, y, w, h = session.geometry(name)
            results[name] = (path, {
                "corner": pixel(desktop, path, x + 1, y + 1),
                "card": pixel(desktop, path, x + w // 2, y + h - 20),
            })
    for name, (path, seen) in results.items():
        assert close_to(seen["corner"], BELOW), f"{name}: corner {seen['corner']} in {path}"
        assert close_to(seen["card"], CARD, 12), f"{name}: card {seen['card']} in {path}"
