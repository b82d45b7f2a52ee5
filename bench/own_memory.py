#!/usr/bin/env python3
"""The program's own process (the window, the list, the browser's UI side and
the pages' proxy: not WebKit's web and network processes, which have bounds
of their own) against player pages that try to make it grow: one page a
case, each in a program of its own, on a private Xvfb display.

Each case: the program starts and plays a plain channel (the demo player's
stream) for a moment: the baseline. Then the case's page is selected and left
to work for SECONDS, with what a viewer would do meanwhile where the page
needs it (clicks, the pointer resting or moving, a screen reader reading);
then the plain channel is selected again, and what is left after AFTER
seconds is read. The program's memory (VmRSS and RssAnon from
/proc/PID/status) is read every 0.1 s throughout, on a thread of its own: the
row's peak is the highest from the page's start to the end, VmHWM closes it.
The whole table takes about six minutes.

The player host is this benchmark's own (on the build's player port), so that
it can answer as a page wants: redirect chains, long addresses, WebSockets,
requests that never end, large icons, downloads. The streams are the demo
hosts'.

Usage (the test build's end-to-end program and hosts; the environment is read
from build/test/tests/CTestTestfile.cmake where it is not set):
  cmake --preset test && cmake --build --preset test -j8
  bench/own_memory.py [--seconds 8] [--after 3] [--cases a,b,...] [--list]
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing is written into the source tree


def environment_from_ctest(build):
    """The end-to-end tests' environment, as CTest gives it to them."""
    path = os.path.join(build, "tests", "CTestTestfile.cmake")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        found = re.search(r'ENVIRONMENT "([^"]*VELNARA_E2E_PROGRAM[^"]*)"', f.read())
    if found:
        for pair in found.group(1).split(";"):
            name, _, value = pair.partition("=")
            os.environ.setdefault(name, value)


if __name__ == "__main__":
    build_at = sys.argv.index("--build") + 1 if "--build" in sys.argv else 0
    environment_from_ctest(sys.argv[build_at] if build_at else os.path.join(ROOT, "build", "test"))

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import (HOSTS, LIST_X, MAIN_TITLE, PAGES, PORT, PROGRAM, SERVER,  # noqa: E402
                     AccessibilityBus, Display, ScreenReader, descendants, row_y, stop_process,
                     unprivileged_launch, wait_until, wait_until_or_none)

PLAIN, HOSTILE = 1, 2  # the channels' numbers, rows 0 and 1
ROWS = f"Plain|{PLAIN},\r\nHostile|{HOSTILE},\r\n".encode("cp1251")
SAMPLE_S = 0.1

# What every hostile page has: the host is told it is there, and told the
# page's own counts (window.counts) twice a second.
PRELUDE = """
window.counts = {};
const tell = (name, value) => fetch('/signal/' + name + '?' + encodeURIComponent(value || ''))
    .catch(() => {});
setInterval(() => tell('counts', JSON.stringify(counts)), 500);
tell('ready');
"""


# A navigation made once the page has loaded (and a moment after): WebKit
# makes one made earlier by a script take the place of the page's history
# entry instead of adding one.
AFTER_LOAD = """
const afterLoad = (then) => {
  const soon = () => setTimeout(then, 20);
  if (document.readyState === 'complete') soon(); else addEventListener('load', soon);
};
"""


def page(script):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
            "<body style='background:#000;color:#888;margin:0'>"
            "<script>" + PRELUDE + AFTER_LOAD + script + "</script></body></html>")


# The demo player, telling the host how far it played (ms).
with open(os.path.join(PAGES, "player.html"), encoding="utf-8") as f:
    PLAIN_PAGE = f.read().replace("</body>", """<script>
setInterval(() => {
  const v = document.querySelector("video");
  if (v) new Image().src = "/signal/played?" + Math.floor(v.currentTime * 1000) + "&" + Date.now();
}, 250);
</script></body>""")


class Case:
    """A page of the table: `script` runs in it (none: the plain channel's
    page); `action` is what the viewer does meanwhile, action(run, seconds
    in); `counted`: the host's paths whose requests the row counts."""

    def __init__(self, name, what, script=None, action=None, accessibility=False, counted=()):
        self.name, self.what = name, what
        self.page = PLAIN_PAGE if script is None else page(script)
        self.action = action
        self.accessibility = accessibility
        self.counted = counted


def every(seconds, then, aside=False):
    """An action done once every `seconds` of the case; `aside`: on a thread
    of its own, the next one once the last is done (a screen reader's walk
    may take longer than the time between)."""
    state = {"next": 0.0, "thread": None}

    def act(run, now):
        if now < state["next"] or (state["thread"] and state["thread"].is_alive()):
            return
        state["next"] = now + seconds
        if aside:
            state["thread"] = threading.Thread(target=then, args=(run, now), daemon=True)
            state["thread"].start()
        else:
            then(run, now)
    return act


def click_page(run, now):
    run.display.click(run.x + 300, run.y + 200)


def open_and_close_popup(run, now):
    # A click opens the page's list; Escape closes it again a little later.
    if int(now / 0.6) % 2 == 0:
        run.display.click(run.x + 300, run.y + 200)
    else:
        run.display.key("Escape")


def nudge_pointer(run, now):
    step = int(now * 10) % 2
    run.display.xdo("mousemove", run.x + 300 + step, run.y + 200)


def hover_pointer(run, now):
    # Still long enough for a tooltip, then a little further.
    step = int(now / 0.8) % 3
    run.display.xdo("mousemove", run.x + 280 + 10 * step, run.y + 220)


def read_tree(run, now):
    # The program's own list, then the whole window down into the page,
    # whose objects come and go meanwhile: a walk may find one gone.
    run.reader.ask("list", timeout=60)
    try:
        run.reader.ask("tree", timeout=60)
        run.reads += 1
    except AssertionError:
        run.reads_cut += 1


# The page's document number: the case's page loaded again at /again?N.
DOC = "const doc = location.pathname === '/again' ? Number(location.search.slice(1)) : 0;"

# A history call with a 20 MB state, three a document (about WebKit's quota
# for a document's states: 64 MB); then the next document does the same.
HISTORY_FLOOD = DOC + """
const state = 's'.repeat(20 << 20); counts.doc = doc; counts.done = 0;
for (let i = 0; i < 3; i++) {
  try { history.%s(state + i, '', '/%s/' + doc + '-' + i); counts.done++; }
  catch (e) { counts.error = e.name; }
}
afterLoad(() => { tell('counts', JSON.stringify(counts)); location.href = '/again?' + (doc + 1); });
"""

# Frames, `n` of them, at addresses of `kb` KB each (the part after "#",
# which is not sent); `then` runs once they are all there.
FRAMES = """
counts.frames = 0;
const frag = 'f'.repeat(%d << 10);
let loaded = 0;
for (let i = 0; i < %d; i++) {
  const f = document.createElement('iframe'); f.width = f.height = 4;
  f.onload = () => { counts.frames = ++loaded; if (loaded === %d) setTimeout(then, 100); };
  f.src = '/frame?' + i + '#' + frag; document.body.appendChild(f);
}
"""


def frames(n, kb, then="function then() {}"):
    return then + FRAMES % (kb, n, n)


CASES = [
    Case("plain", "the plain channel again: the baseline's own drift"),
    Case("push-state", "3 pushState calls with a 20 MB state each, then the next document"
         " does the same", HISTORY_FLOOD % ("pushState", "p"), counted=("/again",)),
    Case("replace-state", "3 replaceState calls with a 20 MB state each, then the next"
         " document does the same", HISTORY_FLOOD % ("replaceState", "r"),
         counted=("/again",)),
    Case("many-frames", "1,000 frames (short addresses)", frames(1000, 0), counted=("/frame",)),
    Case("frame-addresses", "100 frames at 1 MB addresses", frames(100, 1024),
         counted=("/frame",)),
    Case("frame-history", "50 frames at 128 KB addresses, then a new history entry of the"
         " top frame every 50 ms (a fragment)",
         frames(50, 128, "function then() { counts.entries = 0;"
                " setInterval(() => { location.hash = 'e' + counts.entries++; }, 50); }"),
         counted=("/frame",)),
    Case("form-state", "pages with 4 text areas of 256 KB each, left one after another (their"
         " state goes into the history entry)",
         "location.href = '/form?0';", counted=("/form",)),
    Case("title-flood", "document.title set 20 times a task, a new 1 MB title each",
         "const base = 't'.repeat(1 << 20); counts.titles = 0;"
         "(function more() { for (let i = 0; i < 20; i++) document.title = base + counts.titles++;"
         " setTimeout(more, 0); })();"),
    Case("huge-title", "a new 256 MB title every 2 s",
         "counts.titles = 0; (function next() {"
         " document.title = String(counts.titles++).padEnd(256 << 20, 't');"
         " setTimeout(next, 2000); })();"),
    Case("favicon", "the icon changed every 100 ms, a 4096 x 4096 PNG each",
         "const link = document.createElement('link'); link.rel = 'icon';"
         "document.head.appendChild(link); counts.icons = 0;"
         "setInterval(() => { link.href = '/icon/' + counts.icons++ + '.png'; }, 100);",
         counted=("/icon/",)),
    Case("console", "console.log and console.error of 1 MB messages, 100 a task",
         "const big = 'c'.repeat(1 << 20); counts.logged = 0;"
         "(function more() { for (let i = 0; i < 50; i++) { console.log(big + counts.logged++);"
         " console.error(big); } setTimeout(more, 0); })();"),
    Case("navigations", "a page that loads the next once loaded, through 10 redirects each",
         "afterLoad(() => location.href = '/nav?0');", counted=("/nav", "/redirect/")),
    Case("long-addresses", "a page that loads the next once loaded, at a 4 MB address each",
         "afterLoad(() => location.href = '/long?0&' + 'u'.repeat(4 << 20));",
         counted=("/long",)),
    Case("websockets", "600 WebSockets opened and held, each sent 4 KB four times a second",
         "counts.open = 0; counts.closed = 0; window.keep = [];"
         "for (let i = 0; i < 600; i++) {"
         " const w = new WebSocket('ws://' + location.host + '/ws/' + i);"
         " w.onopen = () => counts.open++; w.onclose = () => counts.closed++;"
         " w.onmessage = () => {}; keep.push(w); }", counted=("/ws/",)),
    Case("hanging-requests", "6 requests to each of 60 ports whose answers never end (a chunk"
         " a second): past the pages' proxy's 256 connections",
         "counts.answered = 0; counts.failed = 0;"
         "for (const port of __PORTS__) for (let i = 0; i < 6; i++)"
         " fetch('http://127.0.0.1:' + port + '/hang/' + i).then(r => { counts.answered++;"
         " window['r' + port + i] = r.body.getReader(); }, () => counts.failed++);",
         counted=("/hang/",)),
    Case("full-screen", "full screen asked for at each click (every 250 ms) and every 50 ms"
         " without one, left 30 ms after it comes",
         "const box = document.createElement('div');"
         "box.style = 'position:fixed;inset:0;background:#124'; document.body.appendChild(box);"
         "counts.entered = 0; counts.refused = 0;"
         "const go = () => box.requestFullscreen().then(() => counts.entered++,"
         " () => counts.refused++);"
         "document.addEventListener('click', go); setInterval(go, 50);"
         "document.addEventListener('fullscreenchange', () => { if (document.fullscreenElement)"
         " setTimeout(() => document.exitFullscreen().catch(() => {}), 30); });",
         action=every(0.25, click_page)),
    Case("select-popup", "a <select> of 30,000 options over the page, opened by clicks and"
         " closed by Escape; its options made anew every 3 s",
         "const s = document.createElement('select');"
         "s.style = 'position:fixed;left:0;top:0;width:100%;height:100%;font-size:30px';"
         "counts.filled = 0;"
         "function fill() { const o = []; for (let i = 0; i < 30000; i++)"
         " o.push('<option>' + counts.filled + '-' + i + '-' + 'o'.repeat(64) + '</option>');"
         " s.innerHTML = o.join(''); counts.filled++; }"
         "fill(); document.body.appendChild(s); setInterval(fill, 3000);",
         action=every(0.3, open_and_close_popup)),
    Case("tooltip", "a 16 MB title attribute over the whole page, new every 500 ms, the"
         " pointer resting on it",
         "const d = document.createElement('div'); d.style = 'position:fixed;inset:0';"
         "document.body.appendChild(d); counts.tips = 0;"
         "setInterval(() => { d.title = String(counts.tips++).padEnd(16 << 20, 'tip '); }, 500);",
         action=every(0.1, hover_pointer)),
    Case("cursor", "the pointer's image over the page changed every 20 ms, a new 128 x 128"
         " image each",
         "const d = document.createElement('div'); d.style = 'position:fixed;inset:0';"
         "document.body.appendChild(d); const c = document.createElement('canvas');"
         "c.width = c.height = 128; const g = c.getContext('2d'); counts.cursors = 0;"
         "setInterval(() => { const n = counts.cursors++;"
         " g.fillStyle = 'hsl(' + (n * 37 % 360) + ',80%,50%)'; g.fillRect(0, 0, 128, 128);"
         " g.fillStyle = '#fff'; g.fillText(n, 10, 60);"
         " d.style.cursor = 'url(' + c.toDataURL() + ') 0 0, auto'; }, 20);",
         action=every(0.1, nudge_pointer)),
    Case("clipboard", "at each click (every 500 ms) a new 32 MB text written to the"
         " clipboard, and 1 MB of the page's text selected (the primary selection)",
         "const big = 'k'.repeat(32 << 20); counts.written = 0; counts.refused = 0;"
         "const p = document.createElement('pre');"
         "p.style = 'position:fixed;inset:0;margin:0;overflow:hidden;color:#222;font-size:4px';"
         "p.textContent = ('p'.repeat(63) + '\\n').repeat(16384); document.body.appendChild(p);"
         "document.addEventListener('click', () => {"
         " navigator.clipboard.writeText(counts.written + big)"
         "  .then(() => counts.written++, () => counts.refused++);"
         " getSelection().selectAllChildren(p); });",
         action=every(0.5, click_page)),
    Case("downloads", "links with a download attribute clicked by the page, 20 every 50 ms",
         "counts.clicked = 0; setInterval(() => { for (let i = 0; i < 20; i++) {"
         " const a = document.createElement('a'); a.href = '/dl/' + counts.clicked++;"
         " a.download = 'file' + i + '.bin'; document.body.appendChild(a); a.click(); a.remove(); }"
         " }, 50);", counted=("/dl/",)),
    Case("message-flood", "10 MB posted every 20 ms to each of the program's handler names"
         " and through the event its world relays",
         "const big = 'x'.repeat(10 << 20); counts.posted = 0; counts.refused = 0;"
         "setInterval(() => {"
         " for (const name of ['velnaraMedia', 'velnaraPlaying', 'velnaraVideoFill'])"
         "  try { window.webkit.messageHandlers[name].postMessage(big); counts.posted++; }"
         "  catch (e) { counts.refused++; }"
         " window.dispatchEvent(new CustomEvent('velnara-media-refused', {detail: big}));"
         "}, 20);"),
    Case("media-reports", "200 frames made anew every second, each asking about 100 media"
         " types that are refused (what the program's world relays)",
         "counts.rounds = 0;"
         "function round() { document.querySelectorAll('iframe').forEach(f => f.remove());"
         " for (let i = 0; i < 200; i++) { const f = document.createElement('iframe');"
         " f.width = f.height = 4; f.src = '/frame?media#' + counts.rounds + '-' + i;"
         " document.body.appendChild(f); } counts.rounds++; }"
         "round(); setInterval(round, 1000);", counted=("/frame",)),
    Case("playing-reports", "300 frames, each with a video whose source changes every 100 ms"
         " (what the program's world tells of their media)",
         "for (let i = 0; i < 300; i++) { const f = document.createElement('iframe');"
         " f.width = f.height = 8; f.src = '/frame?video#' + i; document.body.appendChild(f); }"
         "setInterval(() => counts.frames = window.frames.length, 500);",
         counted=("/frame", "/novideo/")),
    Case("accessibility", "with the accessibility bus and a screen reader: a live region"
         " taking 20 paragraphs of 10 KB every 20 ms and a new title with them; the reader"
         " reads the list and walks the window every 2 s",
         "const log = document.createElement('div'); log.setAttribute('role', 'log');"
         "log.setAttribute('aria-live', 'assertive'); document.body.appendChild(log);"
         "const chunk = 'words '.repeat(1700); counts.lines = 0;"
         "setInterval(() => { for (let i = 0; i < 20; i++) { const p = document.createElement('p');"
         " p.textContent = counts.lines++ + chunk; log.appendChild(p);"
         " if (log.childNodes.length > 200) log.firstChild.remove(); }"
         " document.title = 'T' + counts.lines + chunk; }, 20);",
         action=every(2.0, read_tree, aside=True), accessibility=True),
]


# What the frames the pages make hold, by the query of their address (the
# part before any "#"; frames of the program's pages go through its policy,
# which lets only web addresses in: no srcdoc).
FRAME_PAGES = {
    "": "<!DOCTYPE html><p>a frame</p>",
    # Asks about 100 media types that are refused.
    "media": "<!DOCTYPE html><script>for (let i = 0; i < 100; i++) {"
             " document.createElement('video').canPlayType('video/x-velnara-' + i +"
             " '; codecs=zz' + i); try { MediaSource.isTypeSupported('video/mp4; codecs=zz' + i);"
             " } catch (e) {} }</script>",
    # A video whose source changes every 100 ms.
    "video": "<!DOCTYPE html><video autoplay muted></video><script>"
             "const v = document.querySelector('video'); setInterval(() => {"
             " v.src = '/novideo/' + Math.random(); v.play().catch(() => {}); }, 100);</script>",
}


def png(width, height):
    """A PNG of one colour (small to send, large once decoded)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    row = b"\0" + b"\x30\x60\x90\xff" * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height, 1)) + chunk(b"IEND", b""))


class PlayerHost:
    """The player host: the plain page for the plain channel, the case's page
    for the hostile one, and what the pages ask for besides. Counts the
    requests by path and keeps what the pages signal."""

    MOST_HEAD = 32 << 20  # a request's line and headers, at most
    EXTRA_PORTS = 60  # more ports of the same host: a page's connections, 6 a port

    def __init__(self, port):
        self.page = PLAIN_PAGE
        self.lock = threading.Lock()
        self.paths = []
        self.signals = {}
        self.stopping = threading.Event()
        self._icon = None
        self.listeners = [socket.create_server(("127.0.0.1", port), backlog=1024)]
        self.listeners += [socket.create_server(("127.0.0.1", 0), backlog=64)
                           for _ in range(self.EXTRA_PORTS)]
        self.extra_ports = [s.getsockname()[1] for s in self.listeners[1:]]
        for listener in self.listeners:
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def close(self):
        self.stopping.set()
        for listener in self.listeners:
            listener.close()

    def reset(self, page_html):
        with self.lock:
            self.page = page_html
            self.paths = []
            self.signals = {}

    def count(self, prefix):
        with self.lock:
            return sum(1 for p in self.paths if p.startswith(prefix))

    def signal(self, name):
        with self.lock:
            return self.signals.get(name)

    def icon(self):
        if self._icon is None:
            self._icon = png(4096, 4096)
        return self._icon

    def _accept(self, listener):
        while not self.stopping.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(60)
        data = b""
        try:
            while not self.stopping.is_set():
                while b"\r\n\r\n" not in data:
                    more = conn.recv(1 << 20)
                    if not more or len(data) > self.MOST_HEAD:
                        return
                    data += more
                head, data = data.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    return
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0") or 0)
                while len(data) < length:
                    more = conn.recv(1 << 20)
                    if not more:
                        return
                    data += more
                data = data[length:]
                if not self._answer(conn, parts[1], headers):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def _fill(self, page_html):
        return page_html.replace("__PORTS__", json.dumps(self.extra_ports)).encode()

    def _send(self, conn, status, body=b"", kind="text/html; charset=utf-8", extra=()):
        head = [f"HTTP/1.1 {status}", f"Content-Type: {kind}", f"Content-Length: {len(body)}",
                "Cache-Control: no-store", *extra]
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        return True

    def _answer(self, conn, target, headers):
        path, _, query = target.partition("?")
        with self.lock:
            self.paths.append(path)
            page_html = self.page
        if path.startswith("/signal/"):
            with self.lock:
                self.signals[path[8:]] = urllib.parse.unquote(query)
            return self._send(conn, "204 No Content")
        if path == "/flashplay/VEDURizura.swf":
            number = re.search(r"/live/(\d+)", urllib.parse.unquote(query))
            hostile = number is not None and int(number.group(1)) == HOSTILE
            return self._send(conn, "200 OK", self._fill(page_html if hostile else PLAIN_PAGE))
        if path == "/again":  # the case's page once more, a new document
            return self._send(conn, "200 OK", self._fill(page_html))
        if path == "/frame":
            return self._send(conn, "200 OK", FRAME_PAGES.get(query, FRAME_PAGES[""]).encode())
        if path == "/nav":
            n = int(query or 0)
            return self._send(conn, "200 OK", (
                f"<!DOCTYPE html><p>{n}</p><script>{AFTER_LOAD}"
                f"afterLoad(() => location.href = '/redirect/10?{n + 1}');</script>").encode())
        if path.startswith("/redirect/"):
            left = int(path[10:] or 0)
            to = f"/redirect/{left - 1}?{query}" if left > 0 else f"/nav?{query}"
            return self._send(conn, "302 Found", extra=(f"Location: {to}",))
        if path == "/long":  # the next address as long as this one
            n = int(query.split("&", 1)[0] or 0)
            return self._send(conn, "200 OK", (
                f"<!DOCTYPE html><p>{n}</p><script>{AFTER_LOAD}afterLoad(() =>"
                f" location.href = '/long?{n + 1}&' + 'u'.repeat({len(query)}));"
                "</script>").encode())
        if path == "/form":
            n = int(query or 0)
            return self._send(conn, "200 OK", (
                f"<!DOCTYPE html><form>{'<textarea></textarea>' * 4}</form><script>{AFTER_LOAD}"
                f"for (const t of document.querySelectorAll('textarea'))"
                f" t.value = '{n}' + ('v'.repeat(63) + '\\n').repeat(4096);"
                f"afterLoad(() => location.href = '/form?{n + 1}');</script>").encode())
        if path.startswith("/icon/"):
            return self._send(conn, "200 OK", self.icon(), "image/png")
        if path.startswith("/dl/"):
            size = int(query) if query.isdigit() else 1 << 20
            return self._send(conn, "200 OK", b"\0" * size, "application/octet-stream",
                              ("Content-Disposition: attachment; filename=file.bin",))
        if path.startswith("/ws/") and headers.get("upgrade", "").lower() == "websocket":
            return self._websocket(conn, headers)
        if path.startswith("/hang/"):
            return self._hang(conn)
        return self._send(conn, "404 Not Found", b"not here", "text/plain")

    def _websocket(self, conn, headers):
        accept = base64.b64encode(hashlib.sha1(
            (headers.get("sec-websocket-key", "") +
             "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n").encode())
        frame = b"\x82\x7e" + struct.pack(">H", 4096) + b"w" * 4096
        conn.settimeout(1)
        while not self.stopping.wait(0.25):
            try:
                conn.sendall(frame)
            except socket.timeout:
                continue
        return False

    def _hang(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                     b"Access-Control-Allow-Origin: *\r\nTransfer-Encoding: chunked\r\n\r\n")
        while not self.stopping.wait(1.0):
            conn.sendall(b"1\r\nh\r\n")
        return False


def status_kib(pid):
    """VmRSS, RssAnon, VmHWM (KiB) and Threads of a process; None when gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "RssAnon", "VmHWM", "Threads"):
                    found[name] = int(value.split()[0])
    except OSError:
        return None
    return found if "VmRSS" in found else None


def mb(kib):
    return kib / 1024


class Sampler:
    """Reads the program's memory every SAMPLE_S on a thread of its own,
    each reading marked with the phase of the case it came in."""

    def __init__(self, pid):
        self.pid, self.phase, self.readings = pid, "start", []
        self.ended = threading.Event()
        self.gone = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.ended.wait(SAMPLE_S):
            status = status_kib(self.pid)
            if status is None:
                self.gone = True
                return
            self.readings.append((self.phase, time.monotonic(), status))

    def close(self):
        self.ended.set()
        self.thread.join()

    def of(self, *phases):
        return [s for phase, _, s in self.readings if phase in phases]

    def last(self):
        return self.readings[-1][2] if self.readings else None


class Run:
    """One case in a program of its own."""

    def __init__(self, bench, case):
        self.bench, self.case, self.display = bench, case, bench.display
        self.reader = None
        self.reads = self.reads_cut = 0  # the screen reader's walks of the window
        self.sampler = None
        self.note = []
        self.web_peak = 0
        self.counts = None
        self.host_counts = {}

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="velnara-own-memory-")
        for name, data in (("server.txt", SERVER.encode() + b"\n"), ("list.txt", ROWS)):
            with open(os.path.join(self.workdir, name), "wb") as f:
                f.write(data)
        self.launcher, program, self.place, runtime = (), PROGRAM, None, None
        if os.geteuid() == 0:
            # The program refuses to run its browser as root.
            self.launcher, program, self.place, runtime = unprivileged_launch(PROGRAM,
                                                                              self.workdir)
        else:
            runtime = tempfile.mkdtemp(prefix="velnara-xdg-")
        self.runtime = runtime
        self.bus = AccessibilityBus(self.launcher, runtime) if self.case.accessibility else None
        self.box_log = os.path.join(self.workdir, "boxes.log")
        env = dict(self.display.env, XDG_RUNTIME_DIR=runtime, VELNARA_E2E_BOX_LOG=self.box_log)
        if self.bus:
            env.pop("NO_AT_BRIDGE", None)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.env["DBUS_SESSION_BUS_ADDRESS"]
        self.display.xdo("mousemove", 640, 600)  # no pointer check dialog
        self.log = open(os.path.join(self.workdir, "program.log"), "wb")
        self.process = subprocess.Popen([*self.launcher, program], cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.sampler = Sampler(self.process.pid)
        self.window = wait_until(lambda: self.display.visible_windows(MAIN_TITLE), 60,
                                 "the main window")[0]
        self.x, self.y = self.display.client_origin(self.window)
        if self.bus:
            place = os.path.dirname(program) if self.launcher else self.workdir
            self.reader = ScreenReader(self.bus, self.launcher, place, self.process.pid)

    def close(self):
        if self.sampler:
            self.sampler.close()
        if self.reader:
            self.reader.close()
        stop_process(self.process)
        self.log.close()
        if self.bus:
            self.bus.close()
        for folder in (self.workdir, self.place, None if self.place else self.runtime):
            if folder:
                shutil.rmtree(folder, True)

    def alive(self):
        if self.process.poll() is not None or self.sampler.gone:
            raise ProgramEnded(self.process.poll())
        return True

    def select(self, row, number):
        """Clicks a row until its channel is asked for: a popup the page
        opened, or its full screen, is closed first by Escape, as a viewer
        would."""
        host = self.bench.host
        before = host.count("/flashplay/")
        deadline = time.monotonic() + 30
        while self.alive():
            self.display.click(LIST_X, row_y(row))
            if wait_until_or_none(lambda: host.count("/flashplay/") > before, 3):
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"channel {number} was not asked for")
            self.display.key("Escape")

    def notices(self):
        if not os.path.exists(self.box_log):
            return []
        with open(self.box_log, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n").split("\t", 2)[-1] for line in f
                    if line.startswith("notice\t")]

    def measure(self, seconds, after):
        host = self.bench.host
        host.reset(self.case.page)
        # The baseline: the plain channel playing.
        self.select(0, PLAIN)
        wait_until(lambda: self.alive() and
                   int((host.signal("played") or "0&").split("&")[0]) >= 1500, 30,
                   "the plain channel playing")
        self.sampler.phase = "base"
        wait_until(lambda: self.alive() and len(self.sampler.of("base")) >= 10, 10,
                   "the baseline's readings")
        base = self.sampler.of("base")
        self.base_rss = sorted(s["VmRSS"] for s in base)[len(base) // 2]
        self.base_anon = sorted(s["RssAnon"] for s in base)[len(base) // 2]
        # The case's page.
        self.sampler.phase = "page"
        self.select(1, HOSTILE)
        if self.case.page is not PLAIN_PAGE:
            if wait_until_or_none(lambda: self.alive() and host.signal("ready") is not None,
                                  20) is None:
                self.note.append("the page never told it was there")
        t0 = time.monotonic()
        ticks = 0
        while self.alive() and (now := time.monotonic() - t0) < seconds:
            ticks += 1
            if ticks % 5 == 1:
                self.web_peak = max(self.web_peak, self.bench.web_mb(self.process.pid))
            if self.case.action:
                self.case.action(self, now)
            time.sleep(SAMPLE_S)
        self.counts = host.signal("counts")
        self.host_counts = {prefix: host.count(prefix) for prefix in self.case.counted}
        # Away to the plain channel: what is left.
        self.sampler.phase = "leave"
        self.select(0, PLAIN)
        t1 = time.monotonic()
        while self.alive() and time.monotonic() - t1 < after:
            time.sleep(SAMPLE_S)
        self.left = self.sampler.last()


class ProgramEnded(Exception):
    pass


class Bench:
    def __init__(self):
        self.display = Display()
        self.host = PlayerHost(PORT)
        self.streams_log = tempfile.mktemp(prefix="velnara-streams-", suffix=".log")
        self.streams = subprocess.Popen(
            [HOSTS, "--bind", SERVER, "--player-port", "0", "--stream-port", "5021", "--pages",
             PAGES, "--size", "320x180", "--log", self.streams_log],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if self.streams.stdout.readline().strip() != "ready":
            raise RuntimeError("the demo hosts did not start")

    def close(self):
        stop_process(self.streams)
        self.streams.stdout.close()
        if os.path.exists(self.streams_log):
            os.remove(self.streams_log)
        self.host.close()
        self.display.close()

    @staticmethod
    def web_mb(pid):
        """The largest of the program's web and network processes, in MB."""
        sizes = [0]
        for child, name in descendants(pid).items():
            if name.startswith(("WebKitWebProces", "WebKitNetworkPr")):
                status = status_kib(child)
                if status:
                    sizes.append(mb(status["VmRSS"]))
        return max(sizes)


HEADER = (f"{'case':<17}{'base':>6}{'peak':>7}{'+peak':>7}{'+anon':>7}{'left':>7}{'HWM':>7}"
          f"{'thr':>5}{'web':>6}  what the page and the host saw")


def row(run):
    """The case's line of the table; its growth past the base and its peak
    (KiB)."""
    during = run.sampler.of("page", "leave")
    peak = max(s["VmRSS"] for s in during)
    anon = max(s["RssAnon"] for s in during)
    threads = max(s["Threads"] for s in during)
    seen = []
    if run.counts:
        try:
            seen.append(", ".join(f"{k} {v}" for k, v in json.loads(run.counts).items()))
        except ValueError:
            seen.append(run.counts[:80])
    seen += [f"{prefix} asked {n}" for prefix, n in run.host_counts.items()]
    ended = [n for n in run.notices() if "player page stopped" in n]
    if ended:
        seen.append(f"page ended {len(ended)}x ({ended[-1].split(': ')[2].split('.')[0]})")
    if run.reader:
        seen.append(f"the reader's walks: {run.reads} done, {run.reads_cut} cut short")
    seen += run.note
    left = run.left or during[-1]
    return (f"{run.case.name:<17}{mb(run.base_rss):>6.0f}{mb(peak):>7.0f}"
            f"{mb(peak - run.base_rss):>+7.0f}{mb(anon - run.base_anon):>+7.0f}"
            f"{mb(left['VmRSS'] - run.base_rss):>+7.0f}{mb(left['VmHWM']):>7.0f}{threads:>5}"
            f"{run.web_peak:>6.0f}  {'; '.join(seen)}"), peak - run.base_rss, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=8.0, help="each page's time")
    parser.add_argument("--after", type=float, default=3.0,
                        help="the time on the plain channel afterwards")
    parser.add_argument("--cases", help="the cases to run, by name, comma-separated")
    parser.add_argument("--build", help="the test build (default build/test)")
    parser.add_argument("--list", action="store_true", help="list the cases")
    args = parser.parse_args()
    if args.list:
        for case in CASES:
            print(f"{case.name:<17} {case.what}")
        return
    if not (PROGRAM and HOSTS and PORT):
        sys.exit("no test build found: run cmake --preset test && cmake --build --preset test")
    chosen = CASES
    if args.cases:
        names = args.cases.split(",")
        unknown = set(names) - {c.name for c in CASES}
        if unknown:
            sys.exit("unknown cases: " + ", ".join(sorted(unknown)))
        chosen = [c for c in CASES if c.name in names]
    print(f"the program's own process, MB (RSS unless named): base = on the plain channel;"
          f" peak = over {args.seconds:g} s of the case's page and the change away from it;"
          f" +peak, +anon (RssAnon) = past the base; left = past the base {args.after:g} s"
          f" after the plain channel is selected again; HWM = VmHWM at the end; thr = most"
          f" threads; web = largest web or network process", flush=True)
    print(HEADER, flush=True)
    bench = Bench()
    results = []
    try:
        for case in chosen:
            run = Run(bench, case)
            try:
                run.start()
                run.measure(args.seconds, args.after)
                line, growth, peak = row(run)
                results.append((case.name, growth, peak))
            except ProgramEnded as ended:
                line = f"{case.name:<17} the program ended ({ended.args[0]})"
                during = run.sampler.of("page", "leave") if run.sampler else []
                if during and getattr(run, "base_rss", None):
                    peak = max(s["VmRSS"] for s in during)
                    line += f" at {mb(peak):.0f} MB, {mb(peak - run.base_rss):+.0f} MB"
                    results.append((case.name, peak - run.base_rss, peak))
            except AssertionError as failed:
                line = f"{case.name:<17} not measured: {failed}"
            finally:
                run.close()
            print(line, flush=True)
    finally:
        bench.close()
    if results:
        name, growth, _ = max(results, key=lambda r: r[1])
        highest = max(results, key=lambda r: r[2])
        print(f"overall: highest peak {mb(highest[2]):.0f} MB ({highest[0]}); most growth past"
              f" the base {mb(growth):+.0f} MB ({name})")
        past = [f"{n} {mb(g):+.0f}" for n, g, _ in results if g > 100 << 10]
        print("past the base by more than 100 MB: " + (", ".join(past) or "none"))


if __name__ == "__main__":
    main()
