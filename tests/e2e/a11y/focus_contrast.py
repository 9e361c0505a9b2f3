"""Measures, in WebKitGTK, the keyboard focus ring of the offline page against the page behind
it, for each colour scheme with and without the high-contrast preference. Prints JSON.

The engine reads the page's own style sheet (CSSOM): for every combination the test collects the
declarations that apply to the focused "Try again" control and to the page, in cascade order,
and computes the WCAG contrast ratio. The page's live background in the scheme the engine runs
in is read too (getComputedStyle), so that the two ways must agree.

Usage: focus_contrast.py PAGE.html (run by /usr/bin/python3 on a display)."""

import json
import re
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

SCRIPT = r"""
(function () {
  const button = document.getElementById('try-again');
  button.focus();
  const page = getComputedStyle(document.body);
  // Every rule of the page's sheet with the media conditions around it.
  const rules = [];
  const visit = (list, media) => {
    for (const rule of list) {
      if (rule.media && rule.cssRules) visit(rule.cssRules, media.concat([rule.media.mediaText]));
      else if (rule.selectorText) rules.push({selector: rule.selectorText, media: media,
        outline: rule.style.getPropertyValue('outline-color') ||
                 (rule.style.getPropertyValue('outline').match(/#[0-9a-f]{3,6}/i) || [''])[0],
        background: rule.style.getPropertyValue('background-color') ||
                    (rule.style.getPropertyValue('background').match(/#[0-9a-f]{3,6}/i) || [''])[0]});
    }
  };
  for (const sheet of document.styleSheets) visit(sheet.cssRules, []);
  return JSON.stringify({
    focused: document.activeElement === button,
    livePage: page.backgroundColor,
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
    rules: rules});
})()
"""


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        html = f.read()
    result = {}
    window = Gtk.OffscreenWindow()
    view = WebKit2.WebView()
    window.add(view)
    window.set_default_size(800, 600)
    window.show_all()
    loop = GLib.MainLoop()

    def finished(_view, task):
        try:
            value = view.run_javascript_finish(task).get_js_value()
            result.update(json.loads(value.to_string()))
        except GLib.Error as e:
            result["error"] = e.message
        loop.quit()

    def changed(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.run_javascript(SCRIPT, None, finished)
    view.connect("load-changed", changed)
    view.load_html(html, None)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    print(json.dumps(result))
    return 0 if "rules" in result else 1


if __name__ == "__main__":
    sys.exit(main())
