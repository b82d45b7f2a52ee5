"""Player pages that take more than their share, one a test: memory taken by
a script that never gives the page's thread back, storage filled in a loop,
every core kept busy. Whatever the page does, its processes stay within the
bounds, the page is ended with a notice naming the cause (or told that its
storage is full), and the next channel loads."""

import time

from harness import descendants, player, rss_kib, wait_until
from test_hostile_pages import HostilePage, page


class BoundsTest(HostilePage):
    def processes(self, name):
        return [pid for pid, n in descendants(self.program.pid).items() if n.startswith(name)]

    def largest_mb(self, name):
        return max([(rss_kib(pid) or 0) / 1024 for pid in self.processes(name)] or [0])

    def assert_ended_for(self, cause, timeout):
        """The page is ended for `cause` within `timeout`, the web process
        staying under the bound meanwhile, and the next channel loads."""
        expected = f"The player page stopped: {cause}. Select a channel to load it again."
        peak = 0

        def ended():
            nonlocal peak
            peak = max(peak, self.largest_mb("WebKitWebProces"))
            return expected in self.notices()
        wait_until(ended, timeout, lambda: f"the notice, have {self.notices()}")
        self.assert_usable()
        return peak


class BusyAllocation(BoundsTest):
    # 100 x 100 MB in one go: the page's thread is never free meanwhile.
    player_page = page("fetch('/hostile/ready'); const keep = [];"
                       "setTimeout(() => { for (let i = 0; i < 100; i++)"
                       " keep.push(new Uint8Array(100 << 20).fill(7)); }, 300);")

    def test_the_bound_acts_while_the_script_runs(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak = self.assert_ended_for("it used too much memory", 30)
        # The bound is 1.5 GB, looked at four times a second: a little more
        # at most, never the 10 GB the script asks for.
        self.assertLess(peak, 2500)


class CanvasHog(BoundsTest):
    # Forty 8192 x 8192 canvases drawn in one script: 10 GB of pixels.
    player_page = page("fetch('/hostile/ready'); const keep = [];"
                       "setTimeout(() => { for (let i = 0; i < 40; i++) {"
                       " const c = document.createElement('canvas'); c.width = c.height = 8192;"
                       " const g = c.getContext('2d'); g.fillStyle = '#' + (i % 10) + '00';"
                       " g.fillRect(0, 0, 8192, 8192); keep.push(c); } }, 300);")

    def test_the_bound_acts_on_canvases(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        peak = self.assert_ended_for("it used too much memory", 30)
        self.assertLess(peak, 2500)


class SpinningWorkers(BoundsTest):
    player_page = page("fetch('/hostile/ready');"
                       "const code = URL.createObjectURL(new Blob(['for (;;) {}']));"
                       "for (let i = 0; i < 200; i++) new Worker(code);")

    def test_the_page_is_ended_for_the_processor(self):
        self.select(0, player(1))
        wait_until(lambda: self.signalled("ready"), 20, "the page")
        t0 = time.monotonic()
        self.assert_ended_for("it kept the processor busy", 40)
        # Ended once its share over the window is past the bound.
        self.assertLess(time.monotonic() - t0, 30)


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


class StorageFill(BoundsTest):
    def fill(self):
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
        return peak

    def assert_given_back(self, peak):
        """The network process stayed small; the next channel's page (of the
        same host) finds nothing of what the last one stored."""
        self.assertLess(peak, 400, "the network process's peak, MB")
        self.select(1, player(2))
        wait_until(lambda: [r for r in self.hosts.requests() if r.startswith("/hostile/found-")]
                   == ["/hostile/found-0", "/hostile/found-0"], 20, "what the second page found")


class IndexedDbFill(StorageFill):
    player_page = page(INDEXED_DB)

    def test_indexed_db_is_bounded_and_given_back(self):
        self.assert_given_back(self.fill())


class CacheApiFill(StorageFill):
    player_page = page(CACHE_API)

    def test_the_cache_api_is_bounded_and_given_back(self):
        self.assert_given_back(self.fill())
