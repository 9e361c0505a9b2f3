#!/usr/bin/env python3
"""Local HTTPS stand-in for the quorvel service, for the demo and the end-to-end tests.

Standard library only. At start it makes a test CA and a server certificate with openssl in its
state directory (nothing private is ever committed) and serves every page the desktop
application loads. Each page shows, and reports back to the server, what the desktop globals say;
each page polls the server for a queued command (navigate, click, open a window, report element
positions), so a test can drive any window without screen-scraping or clicking.

Test-facing endpoints (all hosts, all answered by this one server):
  GET /__log?after=N        request log as JSON lines (entries with seq > N)
  GET /__command?window=W   next queued command for the page whose key is W (polled by pages)
  GET /__queue?window=W&op=navigate&url=U   queue a command (also op=click&id=..., op=open&url=..,
                                            op=rects, op=reload)
  GET /__report?...         sent by pages; lands in the log with its decoded fields
  GET /__delay?path=P&seconds=S  delay every response for path P (S=0 clears)
  GET /__pending?window=W       number of commands queued for W and not yet taken
  GET /__status?path=P&code=N   answer path P with status N, page and all (N=0 clears)
  GET /__setcookie?path=P&cookie=C  add the Set-Cookie header C to every answer for path P
                                    (no cookie clears the path's cookies)
Update endpoint and packages (files under <state>/update/, written by the tests):
  GET /api/desktop/update/...   <state>/update/endpoint.json {"status", "body", "signature"}
                                when present, otherwise 204 (nothing newer); the same path
                                + ".minisig" answers its "signature" (the detached minisign
                                signature file of the body), 404 without one
  GET /packages/NAME            <state>/update/packages/NAME; ?truncate=N sends N bytes of a
                                full-length answer, ?endless=1 streams the file over and over
                                without a length until the client hangs up (the log's "sent"
                                entry says how much went out)
  GET /redirect/NAME?to=URL     302 to URL
  GET /plain/NAME               a few bytes of text/plain naming NAME, shown inline unless a
                                link asks for a download
  GET /__exports?kind=K         a page that is one button starting one export on a click: K is
                                a-download (a link with the download attribute), blob or data
  GET /__frame?go=URL           the iframe page; with go= it navigates itself there once loaded
Sign-in with the auth client library the service's pages use (@supabase/supabase-js, installed
by tools/bootstrap.sh into .cache/npm; QUORVEL_SUPABASE_JS names another copy of its browser
bundle):
  GET /__lib/supabase.js        the library's browser bundle
  GET /auth/sign-in?flow=F&provider=P   a page whose button "library-sign-in" starts the sign-in
                                with the library: F is pkce (the library's own redirect to the
                                project's authorization), desktop (the provider address through
                                /auth/desktop-oauth), implicit or flow-id (pkce with the flow id
                                on the return address)
  GET /auth/callback            also exchanges its code with the library when this webview
                                started a sign-in on /auth/sign-in (a report of kind "exchange")
  GET /__provider-url?authorize=U   the provider address the project would send U to (JSON)
  GET /__grant-code?challenge=C | ?state=S   an authorization code for that PKCE challenge (JSON)
  POST /auth/v1/token?grant_type=pkce   the project's token endpoint: checks the verifier against
                                the code's challenge (S256) and answers a session
  The project host (PROJECT_HOST) is answered on --project-address, port 443.
  GET /files/NAME               an attachment (Content-Disposition) of a few bytes naming NAME,
                                or the file name given as ?filename=; ?huge=1 announces 64 GiB,
                                sends a little and hangs up
  An untrusted server (self-signed certificate outside the test CA) answers the same on
  port+1.
The log is also appended to <state>/requests.jsonl; a stand-in started again on the same state
directory continues it (the sequence numbers go on), so a test can stop the service and start
it again. Each entry carries the request's Cookie header.

--untrusted serves a certificate of another CA, which nothing trusts (a TLS failure for every
client of the sandbox).
"""

import argparse
import base64
import hashlib
import html
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORT = 47443
# Wildcards directly under a single-label name ("*.localhost") are refused by TLS libraries, so
# the subdomains the tests use are named one by one.
# The authentication project of the service, served on port 443 of its own address.
PROJECT_HOST = "quorvelproj.supabase.co"
PROJECT_URL = "https://" + PROJECT_HOST
PROJECT_ADDRESS = "127.0.0.2"
SERVER_NAMES = ["localhost", "a.localhost", "b.a.localhost", "other.test", "a.other.test",
                PROJECT_HOST]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPABASE_JS = os.environ.get("QUORVEL_SUPABASE_JS") or os.path.join(
    ROOT, ".cache", "npm", "node_modules", "@supabase", "supabase-js", "dist", "umd", "supabase.js")
ANON_KEY = "stand-in-anon-key"

# Pages of the service the application loads or recognises, with the text they show.
ROUTES = {
    "/": "service root",
    "/me": "home",
    "/me/tasks": "tasks",
    "/desktop/quick-capture": "quick capture",
    "/desktop/task-preview": "task preview",
    "/desktop/notify": "notifications",
    "/auth/callback": "sign-in callback",
    "/api/integrations/slack/callback": "Slack callback",
    "/api/integrations/slack/org-callback": "Slack organisation callback",
    "/auth/desktop-oauth": "desktop sign-in start",
    "/auth/sign-in": "sign in",
    "/download": "download",
}
TRANSPARENT_PAGES = {"/desktop/quick-capture", "/desktop/task-preview", "/desktop/notify"}

GOOGLE_AUTH = (
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=quorvel-test&response_type=code"
    "&redirect_uri=" + urllib.parse.quote("https://quorvelproj.supabase.co/auth/v1/callback", safe="")
    + "&scope=openid")
GITHUB_AUTH = (
    "https://github.com/login/oauth/authorize?client_id=quorvel-test"
    "&redirect_uri=" + urllib.parse.quote("https://quorvelproj.supabase.co/auth/v1/callback", safe="")
    + "&scope=user%3Aemail")
PROVIDER_AUTH = {"google": GOOGLE_AUTH, "github": GITHUB_AUTH}
# A provider address on a port other than 443 is not a sign-in start the application accepts.
GOOGLE_AUTH_BAD_PORT = GOOGLE_AUTH.replace("accounts.google.com/", "accounts.google.com:8443/")


def desktop_oauth_path(provider_url):
    return "/auth/desktop-oauth?" + urllib.parse.urlencode({"url": provider_url})


# ---------------------------------------------------------------------------------------------
# Certificates


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def ensure_certificates(state_dir):
    """Creates ca.pem/ca.key and server.pem/server.key in state_dir unless they exist."""
    os.makedirs(state_dir, exist_ok=True)
    paths = {n: os.path.join(state_dir, n) for n in ("ca.pem", "ca.key", "server.pem", "server.key")}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
             "-subj", "/CN=quorvel stand-in test CA", "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state_dir)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
             "-keyout", "server.key", "-out", "server.csr", cwd=state_dir)
    sans = ",".join([f"DNS:{n}" for n in SERVER_NAMES] + ["IP:127.0.0.1", "IP:::1"])
    with open(os.path.join(state_dir, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                f"subjectAltName={sans}\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "30", "-sha256", "-extfile", "server.ext",
             "-out", "server.pem", cwd=state_dir)
    for p in (paths["ca.key"], paths["server.key"]):
        os.chmod(p, 0o600)
    return paths


def ensure_untrusted_certificates(state_dir):
    """A server certificate for the same names from a CA of its own, which is never added to
    any trust store: in its own subdirectory, made the same way."""
    return ensure_certificates(os.path.join(state_dir, "untrusted"))


# ---------------------------------------------------------------------------------------------
# Pages

PAGE_SCRIPT = r"""
(function () {
  var NAMES = ["__QUORVEL_DESKTOP__", "__QUORVEL_DESKTOP_WINDOW__",
               "__QUORVEL_DESKTOP_INTEGRATION_CALLBACK__"];
  var frame = (window.top === window) ? "top" : "iframe";
  function probe(name) {
    var r = {present: Object.prototype.hasOwnProperty.call(window, name)};
    if (!r.present) return r;
    var d = Object.getOwnPropertyDescriptor(window, name);
    r.value = window[name];
    r.type = typeof window[name];
    r.writable = !!d.writable; r.configurable = !!d.configurable;
    r.enumerable = !!d.enumerable;
    r.in_keys = Object.keys(window).indexOf(name) >= 0;
    var before = window[name];
    try { window[name] = "overwritten"; } catch (e) {}
    r.after_assign = window[name];
    r.strict_assign_threw = (function () {
      "use strict";
      try { window[name] = "overwritten"; return false; } catch (e) { return true; }
    })();
    var deleted = false;
    try { deleted = delete window[name]; } catch (e) {}
    r.delete_result = deleted;
    r.after_delete_present = Object.prototype.hasOwnProperty.call(window, name);
    r.unchanged = (window[name] === before);
    return r;
  }
  var view = {};
  NAMES.forEach(function (n) { view[n] = probe(n); });
  var label = (typeof window.__QUORVEL_DESKTOP_WINDOW__ === "string")
      ? window.__QUORVEL_DESKTOP_WINDOW__ : "none";
  var key = (frame === "top") ? label : "frame";
  function report(kind, extra) {
    var q = new URLSearchParams({kind: kind, page: location.pathname, search: location.search,
                                 origin: location.origin, frame: frame, window: label});
    Object.keys(extra || {}).forEach(function (k) { q.set(k, extra[k]); });
    return fetch("/__report?" + q.toString(), {cache: "no-store"}).catch(function () {});
  }
  function show() {
    var out = document.getElementById("globals");
    if (out) out.textContent = frame + " frame, origin " + location.origin + "\n" +
                               JSON.stringify(view, null, 1);
  }
  function rects() {
    var r = {};
    document.querySelectorAll("[id]").forEach(function (el) {
      var b = el.getBoundingClientRect();
      r[el.id] = [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)];
    });
    return {rects: JSON.stringify(r), dpr: String(window.devicePixelRatio),
            inner: window.innerWidth + "x" + window.innerHeight};
  }
  function perform(cmd) {
    if (cmd.op === "navigate") { location.href = cmd.url; }
    else if (cmd.op === "click") { var el = document.getElementById(cmd.id); if (el) el.click(); }
    else if (cmd.op === "open") { window.open(cmd.url, cmd.target || "_blank"); }
    else if (cmd.op === "reload") { location.reload(); }
    else if (cmd.op === "rects") { report("rects", rects()); }
    else if (cmd.op === "eval") { report("eval", {result: String((0, eval)(cmd.code))}); }
  }
  function poll() {
    fetch("/__command?window=" + encodeURIComponent(key), {cache: "no-store"})
      .then(function (r) { return r.json(); })
      .then(function (cmd) { if (cmd && cmd.op) perform(cmd); })
      .catch(function () {})
      .then(function () { setTimeout(poll, 200); });
  }
  document.addEventListener("DOMContentLoaded", show);
  window.addEventListener("load", function () {
    show();
    report("load", {globals: JSON.stringify(view), visibility: document.visibilityState});
    if (frame === "top") poll();
  });
})();
"""


def _link(id_, href, text, target=None):
    t = f' target="{html.escape(target)}"' if target else ""
    return f'<a id="{id_}" href="{html.escape(href)}"{t}>{html.escape(text)}</a>'


MAILTO_ATTACH = "mailto:someone@example.com?subject=hello&attach=/etc/passwd&body=hi"
# A fragment that a filter keeping the rest as written would pass on with its attach= field.
MAILTO_FRAGMENT = "mailto:someone@example.com?subject=hello#&attach=/etc/passwd"
# An encoded line break that would start a header of the page's choosing.
MAILTO_HEADER = "mailto:someone@example.com?subject=hello%0D%0ABcc:%20x@example.com"


def _script_button(id_, href, text):
    """A button whose click navigates by script, as the service's sign-in button does."""
    return (f'<button id="{id_}" onclick="location.href={html.escape(json.dumps(href))}">'
            f'{html.escape(text)}</button>')


# How a web app exports a file on a click: a link with the download attribute on an address of
# its own, or made on the spot from an object URL or a data: address.
# (window.URL: an inline handler sees document.URL as "URL".)
BLOB_EXPORT = ("var a=document.createElement('a');"
               "a.href=window.URL.createObjectURL(new Blob(['quorvel blob export\\n'],{type:'text/csv'}));"
               "a.download='export.csv';document.body.appendChild(a);a.click();a.remove();")
DATA_EXPORT = ("var a=document.createElement('a');"
               "a.href='data:text/plain;charset=utf-8,quorvel%20data%20export%0A';"
               "a.download='data-export.txt';document.body.appendChild(a);a.click();a.remove();")

def _export_items():
    return [
        '<a id="a-download" href="/plain/note.txt" download="note.txt">download attribute</a>',
        '<a id="plain-link" href="/plain/linked.txt">a text of the service</a>',
        f'<button id="export-blob" onclick="{html.escape(BLOB_EXPORT)}">export (blob)</button>',
        f'<button id="export-data" onclick="{html.escape(DATA_EXPORT)}">export (data)</button>',
    ]


def render_exports(kind):
    """One export control covering the whole page, so that a click anywhere in a frame
    showing it starts that export."""
    item = {"a-download": _export_items()[0], "link": _export_items()[1],
            "blob": _export_items()[2], "data": _export_items()[3]}.get(kind, "")
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>exports</title>"
            "<style>html,body{margin:0;height:100%}a,button{position:fixed;inset:0;"
            "display:block;width:100%;height:100%}</style>"
            f"<script>{PAGE_SCRIPT}</script></head><body>{item}</body></html>")


def _nav_block(port):
    other = f"https://other.test:{port}/me"
    sub = f"https://a.localhost:{port}/me"
    sign_in = desktop_oauth_path(GOOGLE_AUTH)
    items = [
        _link("mailto", "mailto:someone@example.com?subject=hello", "mailto link"),
        _link("mailto-attach", MAILTO_ATTACH, "mailto link with attach"),
        _link("mailto-fragment", MAILTO_FRAGMENT, "mailto link with attach in its fragment"),
        _link("mailto-header", MAILTO_HEADER, "mailto link with a header in its subject"),
        _link("tel", "tel:+15550100", "tel link"),
        _link("other-target", other, "other host, target _blank", "_blank"),
        _link("sub-target", sub, "subdomain, target _blank", "_blank"),
        _link("other-direct", other, "other host, same window"),
        f'<button id="open-other" onclick="window.open(\'{other}\')">window.open other host</button>',
        f'<button id="open-sub" onclick="window.open(\'{sub}\')">window.open subdomain</button>',
        _link("oauth-valid", desktop_oauth_path(GOOGLE_AUTH), "desktop sign-in (Google)"),
        _link("oauth-invalid", desktop_oauth_path(GOOGLE_AUTH_BAD_PORT), "desktop sign-in (bad port)"),
        _script_button("sign-in", sign_in, "Sign in with Google"),
        _script_button("sign-in-redirect",
                       "/redirect/sign-in?" + urllib.parse.urlencode({"to": sign_in}),
                       "Sign in with Google (through a redirect)"),
        _link("tasks", "/me/tasks", "tasks page"),
        _link("download", "/files/report.txt", "download a report"),
        _link("download-dotfile", "/files/aliases?filename=.bash_aliases", "download a dot-file"),
        _link("download-huge", "/files/huge.bin?huge=1", "download 64 GiB"),
        *_export_items(),
    ]
    return '<nav class="links">' + "".join(f"<div>{i}</div>" for i in items) + "</nav>"


def _signal_block(path):
    signals = {
        "/desktop/quick-capture": [("desktop-capture=dismiss", "dismiss"),
                                   ("desktop-capture=created", "created")],
        "/desktop/task-preview": [
            ("desktop-preview=dismiss", "dismiss"), ("desktop-preview=open-main", "open main"),
            ("desktop-preview=compact", "compact"), ("desktop-preview=expanded", "expanded"),
            ("desktop-preview=open-task&task=0f8fad5b-d9cb-469f-a165-70867728950e", "open task")],
        "/desktop/notify": [
            ("desktop-notify=show", "show"), ("desktop-notify=dismiss", "dismiss"),
            ("desktop-notify=open&href=%2Fme%2Ftasks", "open /me/tasks")],
    }.get(path, [])
    return "".join(
        f'<a class="sig" id="sig-{html.escape(label.replace(" ", "-").replace("/", ""))}" '
        f'href="{html.escape(path + "?" + q)}">{html.escape(label)}</a>' for q, label in signals)


def render_page(path, query, port, host, status=200):
    title = ROUTES.get(path, "page")
    if status != 200:
        title = f"status {status}: {title}"
    transparent = path in TRANSPARENT_PAGES
    frame_html = ""
    if path in ("/me", "/me/tasks") and not host.startswith("other.test"):
        frame_html = (f'<iframe id="service-frame" src="/__frame" width="520" height="90"></iframe>')
    if transparent:
        style = ("html,body{background:transparent;margin:0;overflow:hidden;height:100%}"
                 ".card{box-sizing:border-box;margin:6px;height:calc(100% - 12px);border-radius:18px;"
                 "background:#2f6f5e;color:#fff;padding:10px 14px;font:13px sans-serif;"
                 "box-shadow:0 2px 8px rgba(0,0,0,.4)}"
                 ".sig{color:#ffe9a8;margin-right:10px}"
                 "pre{display:none}")
        # The capture page takes attachments: a file input opens the window's own chooser.
        attach = ('<input type="file" id="attach-file">'
                  if path == "/desktop/quick-capture" else "")
        body = (f'<div class="card"><b id="page-title">{html.escape(title)}</b> '
                f'<span>{html.escape(path)}</span><br>{_signal_block(path)}{attach}'
                f'<pre id="globals"></pre></div>')
    elif path == "/auth/sign-in":
        style = "body{font:14px sans-serif;margin:16px}button{font-size:18px;padding:12px}"
        body = (f'<h1 id="page-title">{html.escape(title)}</h1>'
                '<button id="library-sign-in">Sign in</button>'
                '<pre id="globals"></pre>')
    else:
        style = ("body{font:14px sans-serif;margin:16px;background:#fbfbf8}"
                 "nav.links div{margin:3px 0}pre{font-size:11px;background:#eee;padding:6px}"
                 "iframe{border:1px solid #999}")
        body = (f'<h1 id="page-title">{html.escape(title)}</h1>'
                f'<p>path <code>{html.escape(path)}</code> query '
                f'<code id="query">{html.escape(query)}</code> host <code>{html.escape(host)}</code></p>'
                f'{_nav_block(port)}{frame_html}<pre id="globals"></pre>')
    return ("<!doctype html><html><head><meta charset=\"utf-8\">"
            f"<title>quorvel stand-in: {html.escape(path)}</title>"
            f"<style>{style}</style><script>{PAGE_SCRIPT}</script>"
            f"{library_scripts() if path in ('/auth/sign-in', '/auth/callback') else ''}</head>"
            f"<body>{body}</body></html>")


def render_frame(go=None):
    # With `go` the frame navigates itself once loaded: a navigation of the frame's own
    # document, with no user gesture.
    leave = (f"<script>window.addEventListener('load', function () {{ setTimeout(function () {{"
             f" location.assign({json.dumps(go)}); }}, 0); }});</script>" if go else "")
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>frame</title>"
            f"<script>{PAGE_SCRIPT}</script>{leave}</head><body style=\"font:11px sans-serif\">"
            "<b>iframe</b><pre id=\"globals\"></pre></body></html>")


# The sign-in page and the callback's exchange, with the library. Each click awaits what the
# library awaits (WebCrypto for PKCE) before the page navigates.
SIGN_IN_SCRIPT = r"""
(function () {
  var params = new URLSearchParams(location.search);
  var flow = params.get("flow") || "pkce";
  var provider = params.get("provider") || "google";
  var RETURN = "quorvel://auth-callback";
  function report(kind, extra) {
    var q = new URLSearchParams({kind: kind, page: location.pathname, frame: "top"});
    Object.keys(extra || {}).forEach(function (k) { q.set(k, extra[k]); });
    return fetch("/__report?" + q.toString(), {cache: "no-store"}).catch(function () {});
  }
  function client() {
    var auth = {flowType: flow === "implicit" ? "implicit" : "pkce", detectSessionInUrl: false,
                autoRefreshToken: false};
    if (flow === "flow-id") auth.experimental = {appendPkceFlowIdToRedirects: true};
    return supabase.createClient(PROJECT_URL, ANON_KEY, {auth: auth});
  }
  async function start() {
    localStorage.setItem("standin-sign-in", flow);
    var auth = client().auth;
    if (flow !== "desktop") {
      var r = await auth.signInWithOAuth({provider: provider, options: {redirectTo: RETURN}});
      if (r.error) report("sign-in-error", {error: String(r.error.message)});
      return;  // the library navigates to the project's authorization itself
    }
    var started = await auth.signInWithOAuth(
        {provider: provider, options: {redirectTo: RETURN, skipBrowserRedirect: true}});
    var answer = await fetch("/__provider-url?" + new URLSearchParams({authorize: started.data.url}));
    var providerUrl = (await answer.json()).url;
    location.assign("/auth/desktop-oauth?" + new URLSearchParams({url: providerUrl}));
  }
  document.addEventListener("DOMContentLoaded", function () {
    var button = document.getElementById("library-sign-in");
    if (button) button.addEventListener("click", function () {
      start().catch(function (e) { report("sign-in-error", {error: String(e)}); });
    });
  });
  window.standinExchange = async function () {
    var code = params.get("code");
    var started = localStorage.getItem("standin-sign-in");
    if (!code || !started || typeof supabase === "undefined") return;
    localStorage.removeItem("standin-sign-in");
    flow = started;
    var r = await client().auth.exchangeCodeForSession(code);
    report("exchange", r.error ? {error: String(r.error.message)}
                                : {user: r.data.user.email, token: r.data.session.access_token});
  };
  window.addEventListener("load", function () {
    window.standinExchange().catch(function (e) { report("exchange", {error: String(e)}); });
  });
})();
""".replace("PROJECT_URL", json.dumps(PROJECT_URL)).replace("ANON_KEY", json.dumps(ANON_KEY))


def library_scripts():
    return f'<script src="/__lib/supabase.js"></script><script>{SIGN_IN_SCRIPT}</script>'


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def s256(verifier):
    return _b64url(hashlib.sha256(verifier.encode()).digest())


def session_for(email):
    now = int(time.time())
    claims = {"sub": str(uuid.uuid5(uuid.NAMESPACE_DNS, email)), "email": email,
              "aud": "authenticated", "role": "authenticated", "iat": now, "exp": now + 3600}
    token = ".".join([_b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()),
                      _b64url(json.dumps(claims).encode()), _b64url(b"stand-in")])
    user = {"id": claims["sub"], "aud": "authenticated", "role": "authenticated",
            "email": email, "app_metadata": {"provider": "google"}, "user_metadata": {},
            "created_at": "2026-01-01T00:00:00Z"}
    return {"access_token": token, "token_type": "bearer", "expires_in": 3600,
            "expires_at": now + 3600, "refresh_token": uuid.uuid4().hex, "user": user}


# ---------------------------------------------------------------------------------------------
# Server


class State:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.entries = []
        self.commands = {}
        self.delays = {}
        self.holds = {}  # path -> threading.Event set when its held requests may go on
        self.statuses = {}
        self.cookies = {}
        self.challenges = {}  # state of a provider address -> PKCE challenge
        self.codes = {}       # authorization code -> PKCE challenge
        # An earlier run of the service on this state directory: its log goes on.
        if os.path.exists(log_path):
            with open(log_path) as f:
                for line in f:
                    try:
                        self.entries.append(json.loads(line))
                    except ValueError:
                        pass
        self.log_file = open(log_path, "a", buffering=1)

    def log(self, entry):
        with self.lock:
            entry["seq"] = (self.entries[-1]["seq"] if self.entries else 0) + 1
            self.entries.append(entry)
            self.log_file.write(json.dumps(entry) + "\n")

    def entries_after(self, seq):
        with self.lock:
            return [e for e in self.entries if e["seq"] > seq]

    def queue(self, window, cmd):
        with self.lock:
            self.commands.setdefault(window, []).append(cmd)

    def next_command(self, window):
        with self.lock:
            q = self.commands.get(window)
            return q.pop(0) if q else {}


class Handler(BaseHTTPRequestHandler):
    server_version = "quorvel-stand-in/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # the JSON log replaces the default stderr lines
        pass

    def handle(self):
        self.served = False
        opened = time.monotonic()
        super().handle()
        # A client that connected and sent nothing (for one, a client that refused the
        # certificate after the handshake) is logged without a path, with the time it
        # connected.
        if not self.served:
            self.server.state.log({"t": time.monotonic(), "wall": time.time(), "method": "",
                                   "host": "", "path": "", "query": "", "referer": "",
                                   "cookie": "", "no_request": True, "opened": opened})

    def _send(self, status, body, ctype="text/html; charset=utf-8", extra=None,
              extra_headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        for k, v in extra_headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        self.do_GET()

    def _cors(self):
        return {"Access-Control-Allow-Origin": self.headers.get("Origin", "*"),
                "Access-Control-Allow-Headers": self.headers.get(
                    "Access-Control-Request-Headers", "*"),
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                "Access-Control-Expose-Headers": "*"}

    def do_OPTIONS(self):
        self.served = True
        self._send(204, b"", "text/plain", self._cors())

    def _token(self, state, entry, params):
        """The project's token endpoint: the PKCE grant, verified as the real one does."""
        try:
            body = json.loads(getattr(self, "body", b"") or b"{}")
        except ValueError:
            body = {}
        with state.lock:
            challenge = state.codes.pop(body.get("auth_code", ""), None)
        verifier = body.get("code_verifier", "")
        verified = (params.get("grant_type") == "pkce" and challenge is not None
                    and bool(verifier) and s256(verifier) == challenge)
        entry["token"] = {"grant_type": params.get("grant_type", ""), "verified": verified,
                          "known_code": challenge is not None}
        state.log(entry)
        if not verified:
            return self._send(400, json.dumps({"code": "bad_code_verifier", "error_code":
                                               "bad_code_verifier", "msg": "code and verifier "
                                               "do not match"}), "application/json", self._cors())
        return self._send(200, json.dumps(session_for("signed-in@example.com")),
                          "application/json", self._cors())

    def do_GET(self):
        self.served = True
        state = self.server.state
        parts = urllib.parse.urlsplit(self.path)
        path, query = parts.path, parts.query
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        host = self.headers.get("Host", "")
        entry = {"t": time.monotonic(), "wall": time.time(), "method": self.command,
                 "host": host, "path": path, "query": query,
                 "referer": self.headers.get("Referer", ""),
                 "cookie": self.headers.get("Cookie", "")}
        if path == "/__log":
            after = int(params.get("after", "0"))
            lines = "".join(json.dumps(e) + "\n" for e in state.entries_after(after))
            return self._send(200, lines, "application/x-ndjson")
        if path == "/__command":
            return self._send(200, json.dumps(state.next_command(params.get("window", "none"))),
                              "application/json")
        if path == "/__queue":
            window = params.pop("window", "main")
            state.queue(window, params)
            return self._send(200, "queued\n", "text/plain")
        if path == "/__pending":
            with state.lock:
                count = len(state.commands.get(params.get("window", "main"), []))
            return self._send(200, json.dumps({"pending": count}), "application/json")
        if path == "/__delay":
            state.delays[params.get("path", "/me")] = float(params.get("seconds", "0"))
            return self._send(200, "ok\n", "text/plain")
        if path == "/__hold":
            # on=1: requests for the path are logged and left without an answer (the
            # connection stays open) until on=0 releases them.
            target = params.get("path", "/me")
            with state.lock:
                if params.get("on") == "1":
                    state.holds.setdefault(target, threading.Event())
                else:
                    released = state.holds.pop(target, None)
                    if released is not None:
                        released.set()
            return self._send(200, "ok\n", "text/plain")
        if path == "/__status":
            code = int(params.get("code", "0"))
            with state.lock:
                if code:
                    state.statuses[params.get("path", "/me")] = code
                else:
                    state.statuses.pop(params.get("path", "/me"), None)
            return self._send(200, "ok\n", "text/plain")
        if path == "/__setcookie":
            with state.lock:
                target = params.get("path", "/me")
                if params.get("cookie"):
                    state.cookies.setdefault(target, []).append(params["cookie"])
                else:
                    state.cookies.pop(target, None)
            return self._send(200, "ok\n", "text/plain")
        if path == "/__report":
            entry["report"] = params
            if "globals" in params:
                try:
                    entry["report"]["globals"] = json.loads(params["globals"])
                except ValueError:
                    pass
            state.log(entry)
            return self._send(204, b"", "text/plain")
        if path == "/auth/v1/token" and self.command == "POST":
            return self._token(state, entry, params)
        state.log(entry)
        if path == "/__lib/supabase.js":
            if not os.path.isfile(SUPABASE_JS):
                return self._send(404, b"", "text/plain")
            with open(SUPABASE_JS, "rb") as f:
                return self._send(200, f.read(), "text/javascript; charset=utf-8")
        if path == "/__provider-url":
            # The address the project's authorization would redirect to: the provider's page
            # returning to the project, its state standing for the PKCE challenge.
            authorize = dict(urllib.parse.parse_qsl(
                urllib.parse.urlsplit(params.get("authorize", "")).query))
            flow_state = uuid.uuid4().hex
            with state.lock:
                state.challenges[flow_state] = authorize.get("code_challenge", "")
            provider = PROVIDER_AUTH.get(authorize.get("provider"), GOOGLE_AUTH)
            return self._send(200, json.dumps({"url": provider + "&state=" + flow_state}),
                              "application/json")
        if path == "/__grant-code":
            with state.lock:
                challenge = params.get("challenge") or state.challenges.get(params.get("state"))
                code = str(uuid.uuid4()) if challenge else ""
                if code:
                    state.codes[code] = challenge
            return self._send(200 if code else 404, json.dumps({"code": code}),
                              "application/json")
        if path.startswith("/api/desktop/update/"):
            return self._update_endpoint(state)
        if path.startswith("/packages/"):
            return self._package(state, path[len("/packages/"):], params)
        if path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", params.get("to", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/files/"):
            return self._file(path[len("/files/"):], params)
        if path == "/favicon.ico":
            return self._send(404, b"", "text/plain")
        if path == "/__frame":
            return self._send(200, render_frame(params.get("go")))
        if path == "/__exports":
            return self._send(200, render_exports(params.get("kind", "")))
        if path.startswith("/plain/"):
            name = path[len("/plain/"):]
            return self._send(200, f"quorvel stand-in text {name}\n".encode(),
                              "text/plain; charset=utf-8")
        with state.lock:
            hold = state.holds.get(path)
        if hold is not None:
            hold.wait(600)
        delay = state.delays.get(path, 0)
        if delay > 0:
            time.sleep(delay)
        with state.lock:
            status = state.statuses.get(path, 200)
            cookies = list(state.cookies.get(path, []))
        return self._send(status, render_page(path, query, self.server.public_port, host, status),
                          extra_headers=[("Set-Cookie", c) for c in cookies])


    def _file(self, name, params):
        filename = params.get("filename", name)
        disposition = "attachment; filename=" + json.dumps(filename)
        body = f"quorvel stand-in file {name}\n".encode()
        if "huge" not in params:
            return self._send(200, body, "application/octet-stream",
                              {"Content-Disposition": disposition})
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", disposition)
        self.send_header("Content-Length", str(64 << 30))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(b"\0" * 65536)
        except OSError:
            pass

    def _update_endpoint(self, state):
        config = os.path.join(state.update_dir, "endpoint.json")
        signature = urllib.parse.urlsplit(self.path).path.endswith(".minisig")
        if not os.path.exists(config):
            return self._send(404 if signature else 204, b"", "application/json")
        with open(config) as f:
            answer = json.load(f)
        if signature:
            if "signature" not in answer:
                return self._send(404, b"", "text/plain")
            return self._send(200, answer["signature"], "text/plain")
        return self._send(int(answer.get("status", 200)), answer.get("body", ""),
                          "application/json")

    def _package(self, state, name, params):
        path = os.path.join(state.update_dir, "packages", os.path.basename(name))
        if not os.path.isfile(path):
            return self._send(404, b"", "text/plain")
        with open(path, "rb") as f:
            data = f.read()
        sent = 0
        try:
            if "endless" in params:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                while True:  # until the client hangs up
                    self.wfile.write(data)
                    sent += len(data)
            elif "drip" in params:
                # A body that keeps arriving slowly: a piece every 50 ms for `drip` seconds,
                # then the connection ends short of the (large) length announced.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(64 << 20))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                piece = (data * (16384 // max(len(data), 1) + 1))[:16384]
                deadline = time.monotonic() + float(params["drip"])
                while time.monotonic() < deadline:  # or until the client hangs up
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    time.sleep(0.05)
                self.connection.shutdown(socket.SHUT_RDWR)
            elif "truncate" in params:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                self.wfile.write(data[: int(params["truncate"])])
                sent = int(params["truncate"])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            else:
                self._send(200, data, "application/octet-stream")
                sent = len(data)
        except OSError:
            pass
        state.log({"t": time.monotonic(), "wall": time.time(), "method": "SENT", "host": "",
                   "path": "/packages/" + name, "query": "", "referer": "", "sent": sent})


class TLSServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, family, ctx, state, public_port):
        self.address_family = family
        super().__init__(addr, Handler)
        self.ctx = ctx
        self.state = state
        self.public_port = public_port

    def get_request(self):
        sock, addr = super().get_request()
        return self.ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # Aborted handshakes and closed connections are normal for a browser client; failed
        # handshakes are logged, so a test sees that a client tried and got no further.
        error = sys.exc_info()[1]
        if isinstance(error, ssl.SSLError):
            self.state.log({"t": time.monotonic(), "wall": time.time(), "method": "", "host": "",
                            "path": "", "query": "", "referer": "", "cookie": "",
                            "tls_error": str(error)})


def ensure_untrusted_certificate(state_dir):
    """A self-signed certificate for localhost that no test CA vouches for."""
    cert, key = (os.path.join(state_dir, n) for n in ("untrusted.pem", "untrusted.key"))
    if not (os.path.exists(cert) and os.path.exists(key)):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                 "-keyout", "untrusted.key", "-out", "untrusted.pem", cwd=state_dir)
    return cert, key


def serve(state_dir, port, ready_file=None, untrusted=False, project_address=None):
    paths = ensure_certificates(state_dir)
    served = ensure_untrusted_certificates(state_dir) if untrusted else paths
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(served["server.pem"], served["server.key"])
    state = State(os.path.join(state_dir, "requests.jsonl"))
    state.update_dir = os.path.join(state_dir, "update")
    untrusted_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    untrusted_ctx.load_cert_chain(*ensure_untrusted_certificate(state_dir))
    servers = [TLSServer(("127.0.0.1", port), socket.AF_INET, ctx, state, port)]
    try:
        servers.append(TLSServer(("127.0.0.1", port + 1), socket.AF_INET, untrusted_ctx, state,
                                 port))
    except OSError:  # the port is taken (a demo beside other programs): no untrusted server
        pass
    try:  # also on ::1 when the loopback has IPv6, since "localhost" may resolve there first
        servers.append(TLSServer(("::1", port), socket.AF_INET6, ctx, state, port))
    except OSError:
        pass
    if project_address:  # the authentication project, on the port its addresses imply
        try:
            servers.append(TLSServer((project_address, 443), socket.AF_INET, ctx, state, port))
        except OSError as e:
            print(f"quorvel stand-in: no authentication project on {project_address}:443: {e}",
                  file=sys.stderr, flush=True)
    for s in servers[1:]:  # the untrusted server, the IPv6 one and the project's
        threading.Thread(target=s.serve_forever, daemon=True).start()
    if ready_file:
        with open(ready_file + ".tmp", "w") as f:
            f.write(str(os.getpid()))
        os.replace(ready_file + ".tmp", ready_file)
    print(f"quorvel stand-in: https://localhost:{port}/ (CA {paths['ca.pem']})", file=sys.stderr,
          flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--state-dir", required=True, help="certificates and request log go here")
    ap.add_argument("--port", type=int, default=DEFAULT_PORT)
    ap.add_argument("--ready-file", help="written once the server listens")
    ap.add_argument("--certs-only", action="store_true", help="create the certificates and exit")
    ap.add_argument("--untrusted", action="store_true",
                    help="serve a certificate of a CA that nothing trusts")
    ap.add_argument("--project-address",
                    help=f"also serve {PROJECT_HOST} on this address, port 443")
    args = ap.parse_args()
    if args.certs_only:
        print(ensure_certificates(args.state_dir)["ca.pem"])
        return
    serve(args.state_dir, args.port, args.ready_file, args.untrusted, args.project_address)


if __name__ == "__main__":
    main()
