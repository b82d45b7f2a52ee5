"""Player pages that take more than their share, one a test: memory taken by
a script that never gives the page's thread back, storage filled in a loop,
every core kept busy. Whatever the page does, its processes stay within the
bounds, the page is ended with a notice naming the cause (or told that its
storage is full), and the next channel loads."""

import fcntl
import os
import time

from harness import player, rss_kib, wait_until
from test_hostile_pages import TITLES, HostilePage, page


class BusyAllocation(HostilePage):
    # 100 x 100 MB in one go: the page's thread is never free meanwhile.
    player_page = page("fetch('/hostile/ready'); const keep = [];"
                       "setTimeout(() => { for (let i = 0; i < 100; i++)"
                       " keep.push(new Uint8Array(100 << 20).fill(7)); }, 300);")

    def test_the_bound_acts_while_the_script_runs(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak, _ = self.assert_ended_for("it used too much memory", 30)
        # The bound is 1.5 GB, looked at four times a second: a little more
        # at most, never the 10 GB the script asks for.
        self.assertLess(peak, 2500)


class CanvasHog(HostilePage):
    # Forty 8192 x 8192 canvases drawn in one script: 10 GB of pixels.
    player_page = page("fetch('/hostile/ready'); const keep = [];"
                       "setTimeout(() => { for (let i = 0; i < 40; i++) {"
                       " const c = document.createElement('canvas'); c.width = c.height = 8192;"
                       " const g = c.getContext('2d'); g.fillStyle = '#' + (i % 10) + '00';"
                       " g.fillRect(0, 0, 8192, 8192); keep.push(c); } }, 300);")

    def test_the_bound_acts_on_canvases(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak, _ = self.assert_ended_for("it used too much memory", 30)
        self.assertLess(peak, 2500)


class SpinningWorkers(HostilePage):
    player_page = page("fetch('/hostile/ready');"
                       "const code = URL.createObjectURL(new Blob(['for (;;) {}']));"
                       "for (let i = 0; i < 200; i++) new Worker(code);")

    def test_the_page_is_ended_for_the_processor(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        _, seconds = self.assert_ended_for("it kept the processor busy", 40)
        # Ended once its share over the window is past the bound.
        self.assertLess(seconds, 30)


FILL = """
const chunk = new Uint8Array(%d << 20).fill(1);
let n = 0;
function told(what) { fetch('/hostile/' + what + '?' + n); }
%s
fetch('/hostile/ready');
"""

INDEXED_DB = FILL % (8, """
const open = indexedDB.open('fill', 1);
open.onupgradeneeded = () => open.result.createObjectStore('s');
open.onsuccess = () => {
  const db = open.result;
  const count = db.transaction('s').objectStore('s').count();
  count.onsuccess = () => fetch('/hostile/found-' + count.result);
  (function put() {
    let tx;
    try { tx = db.transaction('s', 'readwrite'); tx.objectStore('s').put(chunk.slice(0), n++); }
    catch (e) { told('full-' + e.name); return; }
    tx.oncomplete = put;
    tx.onabort = tx.onerror = () => told('full-' + (tx.error ? tx.error.name : 'error'));
  })();
};
""")

CACHE_API = FILL % (8, """
caches.open('fill').then(cache => {
  cache.keys().then(keys => fetch('/hostile/found-' + keys.length));
  (function put() {
    cache.put('/fill/' + n++, new Response(chunk.slice(0))).then(put,
        e => told('full-' + e.name));
  })();
});
""")


class StorageFill:
    """A store filled in a loop by the page: the page is told the store is
    full, the network process stays small meanwhile, and the next channel's
    page (of the same host) finds nothing of what the last one stored."""

    def test_the_store_is_bounded_and_given_back(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak = 0

        def full():
            nonlocal peak
            peak = max(peak, self.largest_mb("WebKitNetworkPr"))
            return [r for r in self.hosts.requests()
                    if r.startswith("/hostile/full-QuotaExceededError")]
        wait_until(full, 60, lambda: "the page told its storage is full: " + ", ".join(
            r for r in self.hosts.requests() if r.startswith("/hostile/full")))
        self.assertLess(peak, 400, "the network process's peak, MB")
        self.select(1, player(2))
        wait_until(lambda: [r for r in self.hosts.requests() if r.startswith("/hostile/found-")]
                   == ["/hostile/found-0", "/hostile/found-0"], 20, "what the second page found")


# A class a store, made from this table: the page is served from the
# program's start, so that each store is filled in a program of its own.
STORES = {"IndexedDbFill": INDEXED_DB, "CacheApiFill": CACHE_API}
globals().update({name: type(name, (StorageFill, HostilePage), {"player_page": page(script)})
                  for name, script in STORES.items()})


class MessageFlood(HostilePage):
    # 10 MB posted every 20 ms, to every handler name the program's scripts
    # use and through the event the program's world relays.
    player_page = page("fetch('/hostile/ready'); const big = 'x'.repeat(10 << 20);"
                       "setInterval(() => {"
                       " for (const name of ['velnaraMedia', 'velnaraPlaying', 'velnaraVideoFill'])"
                       "  try { window.webkit.messageHandlers[name].postMessage(big); }"
                       "  catch (e) {}"
                       " window.dispatchEvent(new CustomEvent('velnara-media-refused',"
                       "                                      {detail: big}));"
                       "}, 20);")

    def test_the_program_stays_its_size_and_the_next_channel_comes_at_once(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        before = rss_kib(self.program.pid) / 1024
        deadline = time.monotonic() + 5
        largest = before
        while time.monotonic() < deadline:
            largest = max(largest, rss_kib(self.program.pid) / 1024)
            time.sleep(0.1)
        # The program's own process: no report of the page's reaches it.
        self.assertLess(largest - before, 50, f"{before:.0f} MB, then {largest:.0f} MB")
        self.assertLess(self.select(1, player(2)), 1.0)
        self.assertEqual(self.notices(), [])
        self.assert_usable()


# The attack on the first channel's page only: the next channel's page tells
# the host it is there.
ON_FIRST_CHANNEL = "if (/live.1(%7C|[|])/i.test(location.href)) {{ {} }} else fetch('/hostile/other');"

# What a page leaves to the browser to hold, with bounds lower than the
# program's own for the test (the web process's and the network process's,
# in MB), so that the page goes past one with a few hundred MB.
NETWORK_HELD = {
    # 20 MB a Blob, kept: their bytes stay in the network process. The web
    # process's bound is the program's: only the network process's acts.
    "BlobHoard": ("fetch('/hostile/ready'); const keep = []; let i = 0;"
                  "const t = setInterval(() => {"
                  " keep.push(new Blob([new Uint8Array(20 << 20).fill(i)]));"
                  " if (++i == 30) clearInterval(t); }, 50);", "1536,200"),
    # A body of 4 GB, asked for and never read: WebKit hands it on to the web
    # process as it comes, or holds it in the network process when the web
    # process lags.
    "UnreadBody": ("fetch('/long-body').then(r => { window.keep = r.body.getReader();"
                   " fetch('/hostile/ready'); });", "300,200"),
}


class NetworkHeld:
    """A page that makes the browser hold what it leaves: the page is ended
    with the notice, what was held is given back, and the next channel is
    asked for at once."""

    bounds = None  # the lower bounds, "web,network"

    def start(self, *args, env=None, **kwargs):
        super().start(*args, env=dict(env or {}, VELNARA_E2E_MEMORY_BOUNDS_MB=self.bounds),
                      **kwargs)

    def test_the_page_is_ended_and_the_memory_given_back(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peaks = {"WebKitNetworkPr": 0, "WebKitWebProces": 0}

        def ended():
            for name in peaks:
                peaks[name] = max(peaks[name], self.largest_mb(name))
            return self.notices()
        wait_until(ended, 30, "the notice")
        self.assertEqual(self.notices(), [self.page_end_notice("it used too much memory")])
        # Looked at four times a second: a little past the bounds at most.
        web, network = map(int, self.bounds.split(","))
        self.assertLess(peaks["WebKitNetworkPr"], network + 150, peaks)
        self.assertLess(peaks["WebKitWebProces"], web + 150, peaks)
        wait_until(lambda: 0 < self.largest_mb("WebKitNetworkPr") < 150, 10,
                   lambda: f"the network process given back: {self.largest_mb('WebKitNetworkPr')}")
        self.assertLess(self.select(1, player(2)), 1.0)
        wait_until(lambda: self.signalled("other"), 20, "the next channel's page")
        self.assert_usable()

    def test_the_next_channel_comes_at_once_from_the_page_at_work(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        self.assertLess(self.select(1, player(2)), 1.0)
        wait_until(lambda: self.signalled("other"), 20, "the next channel's page")
        wait_until(lambda: 0 < self.largest_mb("WebKitNetworkPr") < 150, 10,
                   lambda: f"the network process given back: {self.largest_mb('WebKitNetworkPr')}")
        self.assert_usable()


globals().update({name: type(name, (NetworkHeld, HostilePage),
                             {"player_page": page(ON_FIRST_CHANNEL.format(script)),
                              "bounds": bounds})
                  for name, (script, bounds) in NETWORK_HELD.items()})


class CookieFlood(HostilePage):
    # 10,000 cookies of 4 KB, then what the page has of them.
    player_page = page(ON_FIRST_CHANNEL.format(
        "const v = 'x'.repeat(4000);"
        "for (let i = 0; i < 10000; i++) document.cookie = 'c' + i + '=' + v + '; max-age=3600';"
        "fetch('/hostile/kept-' + document.cookie.length);"))

    def test_no_cookie_is_kept_and_the_next_channel_comes_at_once(self):
        self.select(0, player(1))
        wait_until(lambda: [r for r in self.hosts.requests() if r.startswith("/hostile/kept-")],
                   20, "the page")
        self.assertIn("/hostile/kept-0", self.hosts.requests())
        self.assertLess(self.select(1, player(2)), 1.0)
        wait_until(lambda: self.signalled("other"), 20, "the next channel's page")
        self.assertEqual(self.notices(), [])
        self.assert_usable()


# What a page finds of the stores on coming, and what it stores as it goes:
# at its start, in each handler of leaving, and from a worker that stores
# without a pause until the page is gone.
LEAVING_STORE = page("""
function report(idb, cache) {
  fetch('/hostile/found-' + localStorage.length + '-' + idb + '-' + cache);
}
function store(db, key) {
  try { localStorage.setItem(key, 'x'); } catch (e) {}
  try { db.transaction('s', 'readwrite').objectStore('s').put('x', key); } catch (e) {}
  caches.open(key);
}
const worker = `
const open = indexedDB.open('left', 1);
open.onsuccess = () => {
  const db = open.result; let n = 0;
  (function put() {
    const tx = db.transaction('s', 'readwrite');
    tx.objectStore('s').put('w', 'w' + n++);
    tx.oncomplete = put;
    caches.open('w' + n);
  })();
};`;
caches.keys().then(kept => {
  const open = indexedDB.open('left', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('s');
  open.onsuccess = () => {
    const db = open.result;
    const count = db.transaction('s').objectStore('s').count();
    count.onsuccess = () => {
      report(count.result, kept.length);
      store(db, 'start');
      for (const leaving of ['beforeunload', 'pagehide', 'unload', 'visibilitychange'])
        addEventListener(leaving, () => store(db, leaving));
      new Worker(URL.createObjectURL(new Blob([worker])));
      setTimeout(() => fetch('/hostile/ready'), 300);
    };
  };
});
""")


class LeavingStore(HostilePage):
    """Each channel's page starts without what the page before stored, at
    any moment of its life."""
    player_page = LEAVING_STORE

    def found(self):
        return [r for r in self.hosts.requests() if r.startswith("/hostile/found-")]

    def test_the_next_page_finds_nothing(self):
        for change in range(4):
            self.select(change % 2, player(1 + change % 2))
            wait_until(lambda: len(self.found()) == change + 1 and
                       self.hosts.requests().count("/hostile/ready") == change + 1, 20,
                       lambda: f"page {change + 1} at work: {self.found()}")
        self.assertEqual(self.found(), ["/hostile/found-0-0-0"] * 4)
        self.assertEqual(self.notices(), [])


class KilledRun(HostilePage):
    """A run that was killed leaves its store in the temporary folder; the
    next run removes it, and leaves alone what is not a dead run's."""
    player_page = LEAVING_STORE

    def start(self, *args, env=None, **kwargs):
        if not hasattr(self, "temporary"):
            self.temporary = os.path.join(self.workdir, "tmp")
            os.mkdir(self.temporary)
            os.chmod(self.temporary, 0o1777)
        super().start(*args, env=dict(env or {}, TMPDIR=self.temporary), **kwargs)

    def stores(self):
        return sorted(n for n in os.listdir(self.temporary) if n.startswith("velnara-"))

    def test_the_store_of_a_killed_run_goes_at_the_next_start(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        left = self.stores()
        self.assertTrue([n for n in left if n.startswith("velnara-data-")], left)
        # Not a run's: a file of that name, and a folder of a run that is on
        # (its lock held here).
        open(os.path.join(self.temporary, "velnara-data-notdir"), "w").close()
        running = os.path.join(self.temporary, "velnara-data-onward")
        os.mkdir(running)
        held = open(os.path.join(running, ".run-lock"), "w")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        owner = os.stat(os.path.join(self.temporary, left[0]))
        for path in (running, held.name):
            os.chown(path, owner.st_uid, owner.st_gid)
        self.program.kill()
        self.program.wait(10)
        self.output.close()
        self.assertEqual(self.stores()[:len(left)], left)
        self.start()
        self.main_window()
        self.select(0, player(1))
        wait_until(lambda: self.hosts.requests().count("/hostile/ready") == 2, 20, "the page")
        now = self.stores()
        self.assertFalse(set(left) & set(now), now)
        self.assertIn("velnara-data-notdir", now)
        self.assertIn("velnara-data-onward", now)
        self.assertEqual(self.found(), ["/hostile/found-0-0-0"] * 2)

    found = LeavingStore.found


class HistoryFlood(HostilePage):
    """A page that makes the program's own process hold what it pushes
    (states of 20 MB in its history, which WebKit keeps here): the page is
    ended once the program grew past its bound, and the next channel
    comes."""
    # Three states a document (WebKit takes 64 MB a document), and then the
    # next document of the page's own.
    player_page = page(ON_FIRST_CHANNEL.format(
        "fetch('/hostile/ready'); const big = 'x'.repeat(20 << 20);"
        "for (let i = 0; i < 3; i++) try { history.pushState(big + i, ''); } catch (e) {}"
        "const q = new URLSearchParams(location.search); const n = +(q.get('again') || 0);"
        "setTimeout(() => { location.href = location.pathname +"
        " location.search.replace(/&again=[0-9]+/, '') + '&again=' + (n + 1); }, 100);"))

    def test_the_program_stays_within_its_bound(self):
        # The program's size with a page of the channel before.
        self.select(1, player(2))
        wait_until(lambda: self.signalled("other"), 20, "the channel before")
        before = rss_kib(self.program.pid) >> 10
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak = 0

        def ended():
            nonlocal peak
            peak = max(peak, rss_kib(self.program.pid) >> 10)
            return self.notices()
        wait_until(ended, 60, "the notice")
        self.assertEqual(self.notices(), [
            f"{TITLES[0]}: the player page stopped: it made the program itself use too much"
            " memory. Select the channel again to try it once more."])
        # Looked at four times a second: a little past the bound at most.
        self.assertLess(peak, before + 256 + 200, "the program's peak, MB")
        # It would do it again: it is not tried again by itself.
        self.requests_stay(self.observed_requests(), seconds=3)
        asked = self.hosts.requests().count("/hostile/other")
        self.select(1, player(2))
        wait_until(lambda: self.hosts.requests().count("/hostile/other") > asked, 20,
                   "the next channel's page")
        self.assert_usable()
