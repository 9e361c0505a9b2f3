"""What a browser tab gives, in the main window: zoom, find in page, reload and history keys,
spelling suggestions and the context menu's hand-over of another site's link, each through a
real key press or click and checked from what the page sees. A key the page handles itself
stays the page's."""

import json

import pytest

import harness
from conftest import current_address, round_trip, wait_main_page


@pytest.fixture(scope="module")
def session(app_session):
    return app_session.desktop, app_session.app, app_session.main


def evaluate(standin, code, window="main", timeout=15):
    mark = standin.mark()
    standin.queue(window, "eval", code=code)
    return standin.wait_report(timeout, after=mark, kind="eval", window=window)["result"]


def page_rects(standin, window="main"):
    mark = standin.mark()
    standin.queue(window, "rects")
    return standin.wait_report(15, after=mark, kind="rects", window=window)


def fresh_page(standin, app, search):
    """Loads /me<search> in the main window and waits for its load report."""
    mark = standin.mark()
    standin.navigate("main", standin.url("/me" + search))
    wait_main_page(standin, app, mark)
    return mark


def point_of(desktop, standin, main, element_id):
    x, y, w, h = json.loads(page_rects(standin)["rects"])[element_id]
    gx, gy, _gw, _gh = desktop.geometry(main)
    return gx + x + w // 2, gy + y + h // 2


def click_at(desktop, x, y, button=1):
    desktop.run(["xdotool", "mousemove", "0", "0", "mousemove", "--sync", str(x), str(y),
                 "click", str(button)])


# Keys the page sees: a listener the page adds, read back by script.
KEY_LOG = ("window.__keys = []; document.addEventListener('keydown', function (e) {"
           " window.__keys.push((e.ctrlKey ? 'C-' : '') + e.key); }, true); 'ok'")


def page_keys(standin):
    return json.loads(evaluate(standin, "JSON.stringify(window.__keys)"))


def focus_page(desktop, standin, main):
    """A click into the page's heading: the keyboard goes to the page."""
    click_at(desktop, *point_of(desktop, standin, main, "page-title"))
    harness.wait_until(lambda: evaluate(standin, "document.hasFocus()") == "true", 15,
                       what="the page to have the keyboard")


def css_width(standin):
    return int(page_rects(standin)["inner"].split("x")[0])


# -- zoom -----------------------------------------------------------------------------------------

# (input, factor of the browsers' steps it reaches from the previous one)
ZOOM_STEPS = [
    (("key", "ctrl+plus"), 1.10),
    (("key", "ctrl+equal"), 1.25),
    (("key", "ctrl+minus"), 1.10),
    (("wheel", "4"), 1.25),   # Ctrl+wheel up
    (("wheel", "5"), 1.10),   # Ctrl+wheel down
    (("key", "ctrl+minus"), 1.00),
    (("key", "ctrl+minus"), 0.90),
    (("key", "ctrl+0"), 1.00),
]


def wait_keyboard_left_the_page(standin, what):
    """The page lost the keyboard to a widget of the window (the find bar's entry, a menu)."""
    harness.wait_until(lambda: evaluate(standin, "document.hasFocus()") == "false", 15, what=what)


def test_zoom_steps_and_reset(session, standin):
    """Each step changes the page's CSS viewport by the step's factor (WebKit's page zoom leaves
    devicePixelRatio at the screen's), and Ctrl+0 brings it back."""
    desktop, app, main = session
    fresh_page(standin, app, "?zoom=1")
    focus_page(desktop, standin, main)
    rects = page_rects(standin)
    base = css_width(standin)
    dpr = rects["dpr"]
    for (kind, what), factor in ZOOM_STEPS:
        before = css_width(standin)
        if kind == "key":
            desktop.key(what)
        else:
            x, y = point_of(desktop, standin, main, "page-title")
            desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y), "keydown", "ctrl",
                         "click", what, "keyup", "ctrl"])
        expected = round(base / factor)
        if expected != before:
            harness.wait_until(lambda: css_width(standin) != before, 15,
                               what=f"the page to see zoom {factor} after {what}")
        width = css_width(standin)
        assert abs(width - expected) <= 1, (what, factor, width, expected)
        assert page_rects(standin)["dpr"] == dpr
    assert css_width(standin) == base


def test_zoom_is_kept_across_pages(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?zoom=2")
    focus_page(desktop, standin, main)
    base = css_width(standin)
    desktop.key("ctrl+plus")
    harness.wait_until(lambda: css_width(standin) < base, 15, what="zoom to 110 %")
    zoomed = css_width(standin)
    fresh_page(standin, app, "?zoom=3")
    assert css_width(standin) == zoomed
    focus_page(desktop, standin, main)
    desktop.key("ctrl+0")
    harness.wait_until(lambda: css_width(standin) == base, 15, what="zoom back to 100 %")


# -- find in page ---------------------------------------------------------------------------------

NEEDLES = ("document.body.insertAdjacentHTML('beforeend', '<p id=n1>needle one</p>"
           "<p id=n2>Needle two</p><p id=n3>a needle three</p>'); 'ok'")


def selected(standin):
    """The element of the page's selection and its text, as the page sees them."""
    return tuple(evaluate(standin, "var s = getSelection(); (s.anchorNode ? "
                          "s.anchorNode.parentNode.id : '') + '|' + s.toString()").split("|"))


def test_find_bar_steps_through_matches_and_closes(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?find=1")
    evaluate(standin, NEEDLES)
    evaluate(standin, KEY_LOG)
    focus_page(desktop, standin, main)
    desktop.key("ctrl+f")
    wait_keyboard_left_the_page(standin, "the find bar to take the keyboard")
    desktop.run(["xdotool", "type", "--delay", "50", "needle"])
    harness.wait_until(lambda: selected(standin) == ("n1", "needle"), 15,
                       what="the first match selected")
    # Typed into the bar, not the page: the page saw Ctrl+F go by and none of the letters.
    assert page_keys(standin) == ["C-Control", "C-f"]
    # Next (Enter, F3, Ctrl+G) and previous (Shift+F3, Ctrl+Shift+G), wrapping at both ends.
    for key, element in [("Return", "n2"), ("F3", "n3"), ("ctrl+g", "n1"), ("shift+F3", "n3"),
                         ("ctrl+shift+g", "n2"), ("shift+Return", "n1")]:
        desktop.key(key)
        harness.wait_until(lambda: selected(standin)[0] == element, 15,
                           what=f"{key} to select the match in {element}")
        assert selected(standin)[1].lower() == "needle"
    desktop.key("Escape")
    # Closed: the keyboard is the page's again, and the next key reaches it.
    harness.wait_until(lambda: evaluate(standin, "document.hasFocus()") == "true", 15,
                       what="the page to get the keyboard back")
    desktop.key("x")
    harness.wait_until(lambda: page_keys(standin)[-1:] == ["x"], 15, what="the page to get x")
    assert "Escape" not in page_keys(standin)


def test_a_page_that_handles_ctrl_f_keeps_it(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?own-find=1")
    evaluate(standin, NEEDLES)
    evaluate(standin, KEY_LOG)
    evaluate(standin, "window.__finds = 0; document.addEventListener('keydown', function (e) {"
                      " if (e.ctrlKey && e.key === 'f') { e.preventDefault(); window.__finds++; }"
                      " }); 'ok'")
    focus_page(desktop, standin, main)
    desktop.key("ctrl+f")
    harness.wait_until(lambda: evaluate(standin, "window.__finds") == "1", 15,
                       what="the page to get Ctrl+F")
    # No bar took the keyboard: the letters typed next reach the page, and nothing is found.
    desktop.run(["xdotool", "type", "--delay", "50", "needle"])
    harness.wait_until(lambda: page_keys(standin)[-6:] == list("needle"), 15,
                       what="the page to get the letters")
    assert selected(standin)[1] == ""


def test_a_page_that_handles_alt_left_keeps_it(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?own-back=1")
    mark = standin.mark()
    standin.navigate("main", standin.url("/me/tasks?own-back=2"))
    wait_main_page(standin, app, mark, page="/me/tasks")
    evaluate(standin, "window.__backs = 0; document.addEventListener('keydown', function (e) {"
                      " if (e.altKey && e.key === 'ArrowLeft') { e.preventDefault(); window.__backs++; }"
                      " }); 'ok'")
    # The window hears of the history keys in a script world of its own: the page cannot reach
    # it, and its own made-up key events are not the user's.
    assert evaluate(standin, "typeof window.webkit") == "undefined"
    evaluate(standin, "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft', "
                      "altKey: true, bubbles: true})); 'sent'")
    focus_page(desktop, standin, main)
    width = css_width(standin)
    desktop.key("alt+Left")
    harness.wait_until(lambda: evaluate(standin, "window.__backs") == "1", 15,
                       what="the page to get Alt+Left")
    # A key the window acts on after it, seen by the page: the window has handled Alt+Left too.
    desktop.key("ctrl+plus")
    harness.wait_until(lambda: css_width(standin) < width, 15, what="the page to see the zoom")
    assert current_address(standin, "main") == standin.url("/me/tasks?own-back=2")
    desktop.key("ctrl+0")
    harness.wait_until(lambda: css_width(standin) == width, 15, what="the zoom reset")


# -- reload and history ---------------------------------------------------------------------------

@pytest.mark.parametrize("key", ["ctrl+r", "F5", "ctrl+shift+r"])
def test_reload_keys_load_the_page_again(session, standin, key):
    desktop, app, main = session
    search = "?reload=" + key.replace("+", "-")
    fresh_page(standin, app, search)
    focus_page(desktop, standin, main)
    mark = standin.mark()
    desktop.key(key)
    standin.wait_report(20, after=mark, kind="load", page="/me", search=search, window="main",
                        frame="top")
    assert [r for r in standin.requests("/me", after=mark) if r["query"] == search[1:]]


def test_alt_left_and_right_walk_the_history(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?history=1")
    mark = standin.mark()
    standin.navigate("main", standin.url("/me/tasks?history=2"))
    wait_main_page(standin, app, mark, page="/me/tasks")
    # A page restored from the back-forward cache sends no new load report: its address does.
    for key, address in [("alt+Left", "/me?history=1"), ("alt+Right", "/me/tasks?history=2")]:
        focus_page(desktop, standin, main)
        desktop.key(key)
        harness.wait_until(lambda: current_address(standin, "main") == standin.url(address), 20,
                           what=f"{key} to show {address}")


# -- context menu ---------------------------------------------------------------------------------

def test_spelling_suggestion_replaces_a_misspelled_word(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?spelling=1")
    evaluate(standin, "document.body.insertAdjacentHTML('afterbegin', '<textarea id=words "
                      "style=\"font:32px sans-serif;width:600px;height:60px\"></textarea>'); 'ok'")
    click_at(desktop, *point_of(desktop, standin, main, "words"))
    harness.wait_until(lambda: evaluate(standin, "document.activeElement.id") == "words", 15,
                       what="the text area to take the keyboard")
    desktop.run(["xdotool", "type", "--delay", "50", "sentnce "])
    harness.wait_until(lambda: evaluate(standin, "words.value") == "sentnce ", 15,
                       what="the typed word")
    # A right click on the word; the menu's first item is the first suggestion.
    x, y, _w, _h = json.loads(page_rects(standin)["rects"])["words"]
    gx, gy, _gw, _gh = desktop.geometry(main)
    click_at(desktop, gx + x + 40, gy + y + 30, button=3)
    wait_keyboard_left_the_page(standin, "the context menu to open")
    desktop.key("Down")
    desktop.key("Return")
    harness.wait_until(lambda: evaluate(standin, "words.value") == "sentence ", 15,
                       what="the suggestion to replace the word")


def test_another_sites_link_opens_in_the_browser(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?menu=1")
    before = desktop.handled()
    click_at(desktop, *point_of(desktop, standin, main, "other-direct"), button=3)
    wait_keyboard_left_the_page(standin, "the context menu to open")
    desktop.key("Down")
    desktop.key("Return")
    other = f"https://other.test:{standin.port}/me"
    harness.wait_until(lambda: desktop.handled()[len(before):] == [("browser", other)], 15,
                       what="the browser to get the link")
    # The window itself stayed on its page.
    assert round_trip(standin).startswith(standin.url("/me"))



# -- print ----------------------------------------------------------------------------------------

def test_ctrl_p_opens_the_print_dialog(session, standin):
    desktop, app, main = session
    fresh_page(standin, app, "?print=1")
    focus_page(desktop, standin, main)
    before = {w["id"] for w in desktop.windows()}

    def dialogs():
        return [w for w in desktop.windows() if w["id"] not in before and "Print" in w["title"]]
    desktop.key("ctrl+p")
    dialog = harness.wait_until(dialogs, 20, what="the print dialog")[0]
    harness.wait_until(lambda: desktop.focused_window() == dialog["id"], 15,
                       what="the print dialog to take the keyboard")
    desktop.key("Escape")
    harness.wait_until(lambda: not dialogs(), 15, what="the print dialog to close")
    # The page is the window's again and answers.
    assert current_address(standin, "main") == standin.url("/me?print=1")
