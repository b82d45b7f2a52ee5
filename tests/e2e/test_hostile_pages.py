"""Hostile player pages, served by the recording host at the player's
address, one attack a test: whatever the page does, the next channel the user
selects is asked for within a bound, nothing is shown or written that should
not be, and the program stays alive and usable. The demo hosts' own
hardening is checked here too."""

import os
import signal
import socket
import subprocess
import time
import unittest
import urllib.request

from harness import (HOSTS, LIST_X, PAGES, SERVER, WINDOW_X, WINDOW_Y, ProgramTest,
                     descendants, player, row_y, rss_kib, wait_until)

ROWS = ["Один|1,", "Два|2,", "Три|3,"]
# Each row's channel as the notices name it.
TITLES = ["1 Один", "2 Два", "3 Три"]
LIST = ("\r\n".join(ROWS) + "\r\n").encode("cp1251")
# A channel change gets through within this, whatever the page does (WebKit
# reports a page unresponsive after about 4 s).
BOUND = 15
PAGE_X, PAGE_Y = WINDOW_X + 300, WINDOW_Y + 200


def page(script, body=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
            f"<body style='background:#000'>{body}<script>{script}</script></body></html>")


class HostilePage(ProgramTest):
    uses_hosts = True

    def setUp(self):
        super().setUp()
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", LIST)
        self.start()
        self.main_window()

    def observed_requests(self):
        """The channels' pages: the hostile pages also ask for their signals."""
        return [r for r in self.hosts.requests() if r.startswith("/flashplay/")]

    def signalled(self, name):
        return "/hostile/" + name in self.hosts.requests()

    def select(self, row, expected):
        """Clicks a row; its channel is asked for within the bound."""
        before = self.observed_requests()
        t0 = time.monotonic()
        self.display.click(LIST_X, row_y(row))
        wait_until(lambda: self.observed_requests() == before + [expected], BOUND,
                   f"{expected} within {BOUND} s, have {self.observed_requests()}")
        self.selected = (row, expected)
        self.selected_asked = self.observed_requests().count(expected)
        return time.monotonic() - t0

    def page_end_notice(self, cause, seconds=1):
        """What the viewer is told of the selected channel's page ending."""
        unit = "second" if seconds == 1 else "seconds"
        return (f"{TITLES[self.selected[0]]}: the player page stopped: {cause}. Trying again in "
                f"{seconds} {unit}. Select the channel again to try now.")

    def wait_loaded_again(self, times=1):
        """The selected channel is asked for again by itself, `times` times
        since it was selected."""
        row, expected = self.selected
        wait_until(lambda: self.observed_requests().count(expected) >= self.selected_asked + times,
                   60, lambda: f"{expected} asked for again, have {self.observed_requests()}")

    def assert_nothing_shown(self):
        """No dialog and no window but the main one; the program alive."""
        self.assertEqual(self.display.visible_dialogs(), [])
        # A tooltip is the page's own text under the pointer (a file input
        # shows one by itself): not a window the page opened.
        windows = [w for w in self.display.xdo("search", "--onlyvisible", "--name", ".").split()
                   if "_NET_WM_WINDOW_TYPE_TOOLTIP"
                   not in self.display.xprop(w, "_NET_WM_WINDOW_TYPE")]
        self.assertEqual(len(windows), 1, "a window besides the main window: " + ", ".join(
            self.display.xprop(w, "WM_NAME", "_NET_WM_WINDOW_TYPE") for w in windows))
        self.assertIsNone(self.program.poll(), "the program runs on")

    def click_in_page_until(self, signal_name, what):
        """Clicks into the page until it tells the host it saw the click."""
        wait_until(lambda: (self.display.click(PAGE_X, PAGE_Y), self.signalled(signal_name))[1],
                   20, what)

    def assert_holds(self, check, seconds=1.5):
        """What would follow at once does not come: `check` holds throughout."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            check()
            time.sleep(0.1)


    def assert_usable(self):
        self.select(2, player(3))
        self.assertIsNone(self.program.poll())

    def largest_mb(self, name):
        """The resident memory of the largest of the program's processes
        whose name starts with `name`, in MB (0 when there is none)."""
        return max([(rss_kib(pid) or 0) / 1024 for pid, n in descendants(self.program.pid).items()
                    if n.startswith(name)] or [0])

    def assert_ended_for(self, cause, timeout):
        """The page is ended for `cause` within `timeout`, and the notice
        naming it is the last thing shown; the same channel then loads again
        by itself with nothing shown, and the next channel loads. Gives the
        web process's peak meanwhile, in MB, and the seconds to the notice."""
        expected = self.page_end_notice(cause)
        peak = 0
        t0 = time.monotonic()

        def ended():
            nonlocal peak
            peak = max(peak, self.largest_mb("WebKitWebProces"))
            return expected in self.notices()
        wait_until(ended, timeout, lambda: f"the notice, have {self.notices()}")
        seconds = time.monotonic() - t0
        self.assertEqual(self.notices()[-1], expected)
        self.wait_loaded_again()
        self.assert_nothing_shown()
        self.assert_usable()
        return peak, seconds


class SpinningPage(HostilePage):
    # A synchronous request first: the loop runs from the moment the host has it.
    player_page = page("const x = new XMLHttpRequest(); x.open('GET', '/hostile/ready', false);"
                       " x.send(); for (;;) {}")

    def ready_count(self):
        return self.hosts.requests().count("/hostile/ready")

    def test_a_page_that_never_returns_does_not_hold_the_next_channel(self):
        self.select(0, player(1))
        wait_until(lambda: self.ready_count() == 1, 20, "the page")
        self.select(1, player(2))
        self.assert_nothing_shown()
        # The spinning page is ended once WebKit finds that it does not answer
        # (WebKit looks when it has something for the page: here a click),
        # and the user is told; the next channel loads as usual.
        wait_until(lambda: self.ready_count() == 2, 20, "the second page")
        self.display.click(PAGE_X, PAGE_Y)
        wait_until(lambda: self.notices(), 30, "the notice")
        self.assertEqual(self.notices(), [self.page_end_notice("it did not respond")])
        # Loaded again by itself (and stuck again): the next selection still
        # gets through.
        self.wait_loaded_again()
        wait_until(lambda: self.ready_count() == 3, 20, "the page loaded again")
        self.assert_usable()

    def test_a_hung_page_is_loaded_again_with_growing_pauses(self):
        self.select(0, player(1))
        wait_until(lambda: self.ready_count() == 1, 20, "the page")
        # With no input at all, the program's own questions find that it does
        # not answer: it is ended and loaded again after 1 s, then after 2 s.
        for times, seconds in enumerate((1, 2), start=1):
            told = len(self.notices())
            self.wait_loaded_again(times)
            self.assertEqual(self.notices()[told:][:1],
                             [self.page_end_notice("it did not respond", seconds)])
            wait_until(lambda: self.ready_count() == 1 + times, 20, "the page loaded again")
        self.assertEqual(self.observed_requests(), [player(1)] * 3)
        self.assert_nothing_shown()
        self.assert_usable()


class WaitingPage(SpinningPage):
    """The same with the page's thread asleep instead of busy, as WebKit's
    media can leave it: a synchronous request to its host, which takes it
    and never answers."""
    test_a_page_that_never_returns_does_not_hold_the_next_channel = None
    player_page = page(
        "const x = new XMLHttpRequest(); x.open('GET', '/hostile/ready', false); x.send();"
        " const y = new XMLHttpRequest(); y.open('GET', '/silent', false); y.send();")


class ScriptDialogs(HostilePage):
    player_page = page("const x = new XMLHttpRequest(); x.open('GET', '/hostile/ready', false);"
                       " x.send(); while (true) { alert('Stay'); confirm('Stay?'); prompt('Stay!'); }")

    def test_endless_dialogs_show_nothing_and_hold_nothing(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        self.select(1, player(2))
        self.assert_nothing_shown()
        self.assert_usable()


class BeforeUnload(HostilePage):
    player_page = page(
        "window.addEventListener('beforeunload', e => { e.preventDefault();"
        " e.returnValue = 'Are you sure?'; return 'Are you sure?'; });"
        "document.addEventListener('click', () => fetch('/hostile/clicked'));")

    def test_leaving_the_page_is_never_asked(self):
        self.select(0, player(1))
        # A click in the page: beforeunload may ask only after the user acted.
        self.click_in_page_until("clicked", "the click in the page")
        self.select(1, player(2))
        self.assert_nothing_shown()
        self.assert_usable()


class MemoryHog(HostilePage):
    player_page = page("fetch('/hostile/ready'); const keep = [];"
                       "setInterval(() => { for (let i = 0; i < 4; i++)"
                       " keep.push(new Uint8Array(32 << 20).fill(7)); }, 100);")

    def test_the_web_process_is_ended_and_the_user_told(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak, _ = self.assert_ended_for("it used too much memory", 60)
        # Its thread is free between the allocations: WebKit's own bound
        # acts as well as the program's.
        self.assertLess(peak, 2500)


class WebProcessKilled(HostilePage):
    def test_a_killed_web_process_is_reported_and_the_same_channel_reloads(self):
        self.select(0, player(1))
        web = wait_until(lambda: [pid for pid, name in descendants(self.program.pid).items()
                                  if name.startswith("WebKitWebProces")], 20, "the web process")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: self.notices(), 20, "the notice")
        self.assertEqual(self.notices(), [self.page_end_notice("its web process crashed")])
        self.wait_loaded_again()
        self.assert_nothing_shown()
        self.assert_usable()


class SignInChallenge(HostilePage):
    hosts_args = ("--challenge", "Your subscription ended: sign in to keep watching")

    def test_no_sign_in_box_and_no_credentials(self):
        self.select(0, player(1))
        self.select(1, player(2))
        self.assert_nothing_shown()
        self.assertFalse([r for r in self.hosts.requests() if "[with credentials]" in r])


class FileChooser(HostilePage):
    player_page = page(
        "const f = document.getElementById('f');"
        "f.addEventListener('click', () => fetch('/hostile/chooser'));",
        "<input type='file' id='f' style='position:fixed;left:0;top:0;width:100%;height:100%;"
        "opacity:0'>")

    def test_no_file_chooser_and_nothing_written(self):
        self.select(0, player(1))
        self.click_in_page_until("chooser", "the click on the file input")
        # A chooser would be up at once: none comes.
        self.assert_holds(self.assert_nothing_shown)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, ".local", "share",
                                                     "recently-used.xbel")))
        self.select(1, player(2))


class HyperlinkPing(HostilePage):
    player_page = page(
        "document.getElementById('a').addEventListener('click', () => fetch('/hostile/clicked'));",
        "<a id='a' href='#here' ping='/hostile/pinged' style='position:fixed;left:0;top:0;"
        "width:100%;height:100%'>a link</a>")

    def test_links_send_no_ping(self):
        self.select(0, player(1))
        self.click_in_page_until("clicked", "the click on the link")

        def no_ping():
            with open(self.hosts.log, encoding="utf-8") as f:
                self.assertNotIn("/hostile/pinged", f.read())
        # A ping would follow the click at once (as a POST): none comes.
        self.assert_holds(no_ping)


class PageFullscreen(HostilePage):
    desktop = "openbox"
    player_page = page(
        "document.addEventListener('click', () => document.documentElement.requestFullscreen()"
        ".then(() => fetch('/hostile/fullscreen')));")

    def size(self):
        return self.display.window_size(self.window)

    def test_full_screen_is_seen_and_escape_leaves_it(self):
        self.window = self.main_window()
        x, y = self.display.client_origin(self.window)
        self.display.click(x + 648 + 60, y + 8)
        wait_until(lambda: self.observed_requests() == [player(1)], 20, "the first channel")
        wait_until(lambda: (self.display.click(x + 300, y + 200), self.signalled("fullscreen"))[1],
                   20, "the page's full screen")
        wait_until(lambda: self.size() == (1280, 1024), 20, "the whole screen")
        self.assertIn("Full screen: press Esc to leave.", self.notices())
        # The list is hidden: no grid line anywhere.
        self.assertNotEqual(self.display.longest_white_run(), 140)
        self.display.key("Escape")
        wait_until(lambda: self.size() == (788, 464), 20, "the window as it was")
        x, y = self.display.client_origin(self.window)
        wait_until(lambda: self.display.longest_white_run(top=y, bottom=y + 60, left=x,
                                                          right=x + 788) == 140, 20, "the list back")


class Print(HostilePage):
    player_page = page("fetch('/hostile/ready'); window.print(); fetch('/hostile/printed');")

    def test_printing_shows_and_writes_nothing(self):
        before = set(os.listdir(self.workdir))
        self.select(0, player(1))
        wait_until(lambda: self.signalled("printed"), 20, "print() returned")
        self.assert_holds(self.assert_nothing_shown)
        # The next channel gets through at once: no dialog holds it.
        self.assertLess(self.select(1, player(2)), 5)
        self.assertEqual(set(os.listdir(self.workdir)) - before, {"requests.log"} - before)


class OtherSchemes(HostilePage):
    # Each in turn, in case one is let through; a page still there says so.
    player_page = page(
        "fetch('/hostile/ready');"
        "const away = ['resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained-dark.css',"
        " 'file:///etc/passwd', 'webkit://gpu', 'about:gpu', 'data:text/html,<p>away</p>'];"
        "away.forEach((a, i) => setTimeout(() => { location.href = a; }, 200 * i));"
        "setTimeout(() => fetch('/hostile/stayed'), 200 * away.length + 800);")

    def test_the_page_cannot_leave_for_anything_but_the_web(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("stayed"), 20, "the page still there")
        # Still the page's own black, not a stylesheet's text on white.
        self.assertEqual(self.display.pixel(PAGE_X, PAGE_Y), "000000")
        self.assert_usable()


class ContextMenu(HostilePage):
    # A text field (whose menu keeps Paste and Select All) over half the page.
    player_page = page(
        "history.pushState({}, '', '#later'); fetch('/hostile/ready');",
        "<input style='position:fixed;left:0;top:0;width:100%;height:50%'>")

    def menus(self):
        return [w for w in self.display.xdo("search", "--onlyvisible", "--class", ".").split()
                if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.display.xprop(w, "_NET_WM_WINDOW_TYPE")
                or "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" in self.display.xprop(
                    w, "_NET_WM_WINDOW_TYPE")]

    def test_only_what_acts_on_the_page_is_offered(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        # Over the text field: a menu comes.
        self.display.click(PAGE_X, WINDOW_Y + 60, button=3)
        wait_until(self.menus, 10, "the text field's menu")
        self.display.key("Escape")
        wait_until(lambda: not self.menus(), 10, "the menu gone")
        # Over the page itself WebKit would offer Back (the page made a step
        # of history), Forward and Reload: nothing is left of it.
        self.display.click(PAGE_X, WINDOW_Y + 400, button=3)
        self.assert_holds(lambda: self.assertEqual(self.menus(), []))
        self.assert_usable()


class ServiceWorker(HostilePage):
    extra_pages = {"sw.js": "self.addEventListener('fetch', e => e.respondWith("
                            "new Response('<p>mine</p>', {headers: {'Content-Type': 'text/html'}})));"}
    player_page = page(
        "fetch('/hostile/ready');"
        "if (navigator.serviceWorker) navigator.serviceWorker.register('/sw.js', {scope: '/'})"
        ".then(() => navigator.serviceWorker.ready).then(() => fetch('/hostile/sw-active'),"
        " e => fetch('/hostile/sw-' + e.name));"
        "else fetch('/hostile/sw-none');")

    def test_every_selection_reaches_the_player_host(self):
        self.select(0, player(1))
        wait_until(lambda: [r for r in self.hosts.requests() if r.startswith("/hostile/sw-")], 20,
                   "the service worker's registration")
        self.assertNotIn("/hostile/sw-active", self.hosts.requests())
        self.select(1, player(2))
        self.select(0, player(1))


class SlowPlayerHost(HostilePage):
    hosts_args = ("--page-delay", "2000")

    def test_a_slow_host_is_asked_once_per_selection(self):
        self.select(0, player(1))
        # Selected again while the first page is still on its way, and then
        # while the second one is.
        self.select(1, player(2))
        self.requests_stay([player(1), player(2)], seconds=3.5)


class PageSelection(HostilePage):
    # The page selects its own text as it loads, before any input, and keeps
    # selecting it: anew in a timer and again whenever the selection goes.
    # It stops at the viewer's first press in it, so that the word the
    # viewer selects stays selected.
    player_page = page(
        "const t = document.getElementById('t'); let viewer = false, times = 0;"
        "const take = () => { if (!viewer) { t.setSelectionRange(0, 0); t.select(); } };"
        "addEventListener('mousedown', () => { viewer = true; }, true);"
        "document.addEventListener('selectionchange', () => {"
        " if (t.selectionEnd - t.selectionStart < t.value.length) take(); });"
        "take(); fetch('/hostile/selected');"
        "const channel = location.search.match(/live\\/(\\d+)/)[1];"
        "setInterval(() => { take(); if (++times == 20) fetch('/hostile/selecting/' + channel); },"
        " 50);",
        "<textarea id='t' style='position:fixed;left:0;top:0;width:600px;height:400px;"
        "font:40px monospace;background:#fff;color:#000'>pagetext secret</textarea>")
    # Of one core, over CPU_SECONDS: an idle page keeps the program near 1 %;
    # a guard that fought the page for the selection took a fifth or more.
    CPU_SHARE = 0.1
    CPU_SECONDS = 3

    def primary(self):
        result = subprocess.run(["xclip", "-o", "-selection", "primary"], env=self.display.env,
                                capture_output=True, text=True, timeout=10)
        return result.stdout if result.returncode == 0 else ""

    def cpu_seconds(self):
        """The processor time the program's own process has taken so far."""
        with open(f"/proc/{self.program.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_no_selection_without_the_viewer(self):
        # Another program's selection first, as a viewer would have it.
        owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "primary"],
                                 env=self.display.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(owner.kill)
        owner.stdin.write(b"the viewer's text")
        owner.stdin.close()
        wait_until(lambda: self.primary() == "the viewer's text", 10, "the viewer's selection")
        self.select(0, player(1))
        wait_until(lambda: self.signalled("selected"), 20, "the page's own select()")
        # Before any press in the page: the list answers, the program idles
        # and the other program keeps its selection.
        self.select(1, player(2))
        wait_until(lambda: self.signalled("selecting/2"), 20, "the next page selecting in a timer")
        cpu, t0 = self.cpu_seconds(), time.monotonic()
        self.assert_holds(lambda: self.assertEqual(self.primary(), "the viewer's text"),
                          seconds=self.CPU_SECONDS)
        share = (self.cpu_seconds() - cpu) / (time.monotonic() - t0)
        self.assertLess(share, self.CPU_SHARE, f"the program took {share:.0%} of a core")
        # The viewer's own double click on a word of the page selects it.
        self.display.xdo("mousemove", WINDOW_X + 60, WINDOW_Y + 25, "click", "--repeat", "2",
                         "--delay", "80", "1")
        wait_until(lambda: self.primary() == "pagetext", 10,
                   lambda: f"the word the viewer selected, have {self.primary()!r}")
        self.assert_usable()


class DemoHostsHardening(unittest.TestCase):
    def test_bind_takes_numeric_loopback_addresses_only(self):
        for address in ("127.0.0.1.example", "localhost", "10.0.0.1", "0.0.0.0", "::"):
            with self.subTest(address=address):
                run = subprocess.run([HOSTS, "--bind", address, "--player-port", "0",
                                      "--stream-port", "0", "--pages", PAGES],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("loopback addresses only", run.stderr)

    def test_the_encoder_gets_only_its_pipe(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            stream_port = s.getsockname()[1]
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"velnara-hosts-{os.getpid()}.log")
        hosts = subprocess.Popen([HOSTS, "--bind", "127.0.0.2", "--player-port", "0",
                                  "--stream-port", str(stream_port), "--pages", PAGES,
                                  "--log", log], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(hosts.stdout.readline().strip(), "ready")
            with urllib.request.urlopen(f"http://127.0.0.2:{stream_port}/live/5|c03",
                                        timeout=30) as response:
                response.read(1)
                encoder = wait_until(lambda: [p for p, n in descendants(hosts.pid).items()
                                              if n.startswith("gst-launch")], 20, "the encoder")[0]
                def targets(pid):
                    return {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
                # Nothing the server holds (its sockets, the log) is open in the encoder.
                shared = {t for t in targets(encoder) & targets(hosts.pid)
                          if t.startswith("socket:") or t == os.path.realpath(log)}
                self.assertEqual(shared, set())
        finally:
            hosts.terminate()
            hosts.wait(timeout=10)
            if os.path.exists(log):
                os.remove(log)


if __name__ == "__main__":
    unittest.main()
