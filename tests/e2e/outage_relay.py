"""A relay in front of the demo streaming server, on the address and port the
program's channels name (SERVER:5021), that fails on request as stream hosts
fail in the field. Every request is forwarded to the upstream demo streaming
server as it comes, streamed bodies (a continuous MPEG-TS has no length) as
they arrive. Told at any moment (set_mode, from any thread) to:

  pass          forward everything
  refuse        stop listening (connections are refused) and cut every open
                connection
  segments 503  playlists and manifests still served, and still advancing;
                every segment, fragment and continuous stream answered 503
                (and those being sent cut)
  all 503       every request answered 503 (and every body being sent cut)
  freeze        the last playlist or manifest served for an address served
                again, unchanged (the encoder upstream goes on: it is still
                asked, so that it is not stopped for want of viewers)
  silent        connections taken and never answered; bodies being sent stop
                for good (a dead path: they never resume, the client has to
                give up on them)
  throttle RATE every byte, both ways, through one token bucket of RATE
                bytes a second shared by all connections
  resize        the upstream becomes a second demo streaming server of another
                picture size: live HLS playlists are rewritten so that the
                media sequence keeps rising and an EXT-X-DISCONTINUITY marks
                the change (and the change back, on the next other mode), and
                a continuous MPEG-TS being sent goes on with the other
                encoder's packets, as a stream whose encoder restarted (a
                DASH manifest is not rewritten: no use for dash.js)
  drop audio    MPEG-TS bodies (continuous, and HLS segments) lose their sound
                track's packets (the PIDs the PMT gives sound stream types)

Every mode change is logged with its time.monotonic(). Python 3.11, standard
library only: the relay runs in a thread of the caller's process (the tests,
bench/outages.py), its event loop of its own. Run as a script, it reads
modes from standard input, one a line, for trying things by hand:

  python3 outage_relay.py LISTEN_HOST UPSTREAM_HOST:PORT [SECOND_HOST:PORT]
"""

import asyncio
import collections
import re
import socket
import sys
import threading
import time

PORT = 5021  # the program names this port in every stream address
WINDOW = 6   # segments a rewritten live playlist keeps, as the demo's own
UPSTREAM_MARK = "relay-upstream=1"  # on the addresses of the second upstream's segments

# Which demo channels' /live/ addresses give a playlist or manifest rather
# than a continuous stream (demo/hosts.cpp: KindOf, IsFragmented).
_LIVE = re.compile(r"^/live/(-?\d{1,10})(\||%7C|%7c)c03$")
_PLAYLIST = re.compile(r"^/frag/\d{3}/\d\.m3u8$")
_SEGMENT = re.compile(r"^/(hls/-?\d{1,10}/seg\d{5}\.ts"
                      r"|frag/\d{3}/\d/(init|[st]\d{1,18})\.m(p4|4s))$")
_HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
               "trailer", "upgrade", "content-length"}
_SOUND_STREAM_TYPES = {0x03, 0x04, 0x0F, 0x11, 0x81, 0x87}  # MPEG audio, AAC, AC-3, E-AC-3

MODES = ("pass", "refuse", "segments 503", "all 503", "freeze", "silent", "throttle", "resize",
         "drop audio")


def classify(target):
    """"playlist" (a playlist or manifest), "segment" (a segment or
    fragment), "stream" (a continuous stream) or "other"."""
    path = target.split("?", 1)[0]
    live = _LIVE.match(path)
    if live:
        number = int(live.group(1))
        if 100 <= number < 200 or 300 <= number < 400 or 550 <= number < 750:
            return "playlist"
        return "stream"
    if _PLAYLIST.match(path):
        return "playlist"
    if _SEGMENT.match(path):
        return "segment"
    return "other"


def _parse_mode(mode):
    name, _, rest = mode.strip().partition(" ")
    if mode.strip().startswith(("segments 503", "all 503", "drop audio")):
        return " ".join(mode.split()[:2]), None
    if name == "throttle":
        rate = int(rest)
        if rate <= 0:
            raise ValueError("a throttle's rate is a positive number of bytes a second")
        return name, rate
    if name not in MODES or rest:
        raise ValueError(f"no such mode: {mode!r} (modes: {', '.join(MODES)})")
    return name, None


class _Bucket:
    """A token bucket shared by every connection: bytes wait their turn."""

    def __init__(self, rate):
        self.rate = rate
        self.burst = max(1024, rate // 10)
        self.tokens = 0.0
        self.stamp = time.monotonic()
        self.lock = asyncio.Lock()

    async def take(self, count, still):
        async with self.lock:
            while still():
                now = time.monotonic()
                self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
                self.stamp = now
                if self.tokens >= count:
                    self.tokens -= count
                    return
                await asyncio.sleep(min((count - self.tokens) / self.rate, 0.05))


class _TsFilter:
    """Whole MPEG-TS packets of a body, its sound packets left out while
    asked: the PAT and PMT tell which PIDs carry sound."""

    def __init__(self):
        self.rest = b""
        self.pmt_pids = set()
        self.sound_pids = set()

    def feed(self, data, drop_sound):
        data = self.rest + data
        whole = len(data) - len(data) % 188
        self.rest = data[whole:]
        if not drop_sound:
            return data[:whole]
        kept = []
        for at in range(0, whole, 188):
            packet = data[at:at + 188]
            pid = ((packet[1] & 0x1F) << 8) | packet[2]
            if pid == 0 or pid in self.pmt_pids:
                self._tables(packet, pid)
            if pid not in self.sound_pids:
                kept.append(packet)
        return b"".join(kept)

    def _tables(self, packet, pid):
        if not packet[1] & 0x40 or not packet[3] & 0x10:
            return  # no section starts here
        at = 4 + (1 + packet[4] if packet[3] & 0x20 else 0)
        if at >= 188:
            return
        section = packet[at + 1 + packet[at]:]
        if len(section) < 12:
            return
        end = min(len(section), 3 + (((section[1] & 0x0F) << 8) | section[2]) - 4)
        if pid == 0 and section[0] == 0x00:
            for i in range(8, end - 3, 4):
                if (section[i] << 8) | section[i + 1]:
                    self.pmt_pids.add(((section[i + 2] & 0x1F) << 8) | section[i + 3])
        elif section[0] == 0x02:
            i = 12 + (((section[10] & 0x0F) << 8) | section[11])
            while i + 5 <= end:
                es_pid = ((section[i + 1] & 0x1F) << 8) | section[i + 2]
                if section[i] in _SOUND_STREAM_TYPES:
                    self.sound_pids.add(es_pid)
                i += 5 + (((section[i + 3] & 0x0F) << 8) | section[i + 4])


class _Splice:
    """A live HLS playlist made of two upstreams' segments: the media sequence
    goes on rising across a change of upstream, which a discontinuity
    marks."""

    def __init__(self, seed_text):
        self.entries = []  # [sequence, "#EXTINF:...", address, discontinuity before]
        self.known = set()
        self.upstream = 0
        self.next = None  # the sequence number of the next segment added
        self.gone_discontinuities = 0
        self.target = 1
        if seed_text:
            self.update(seed_text, 0, whole=True)

    @staticmethod
    def _segments(text):
        sequence, target, found, extinf = 0, 1, [], None
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("#EXT-X-MEDIA-SEQUENCE:"):
                sequence = int(line.split(":", 1)[1])
            elif line.startswith("#EXT-X-TARGETDURATION:"):
                target = int(line.split(":", 1)[1])
            elif line.startswith("#EXTINF:"):
                extinf = line
            elif line and not line.startswith("#") and extinf:
                found.append((extinf, line))
                extinf = None
        return sequence, target, found

    def update(self, text, upstream, whole=False):
        sequence, target, found = self._segments(text)
        self.target = max(self.target, target)
        if self.next is None:
            # The first playlist of all starts the numbering where it stands.
            self.next = sequence
        switched = upstream != self.upstream and bool(self.entries) and not whole
        if switched:
            # Join the other upstream at its live edge, not at its past; what
            # it was seen to have before is no guide (an encoder stopped for
            # want of viewers starts its names afresh).
            self.known = {k for k in self.known if k[0] != upstream}
            self.known.update((upstream, a) for _, a in found[:-1])
            fresh = found[-1:]
        else:
            fresh = [(e, a) for e, a in found if (upstream, a) not in self.known]
        for i, (extinf, address) in enumerate(fresh):
            self.known.add((upstream, address))
            if upstream:
                address += ("&" if "?" in address else "?") + UPSTREAM_MARK
            self.entries.append([self.next, extinf, address, bool(switched and i == 0)])
            self.next += 1
        if fresh:
            self.upstream = upstream
        while len(self.entries) > WINDOW:
            if self.entries.pop(0)[3]:
                self.gone_discontinuities += 1

    def text(self):
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{self.target}",
                 f"#EXT-X-MEDIA-SEQUENCE:{self.entries[0][0] if self.entries else self.next}",
                 f"#EXT-X-DISCONTINUITY-SEQUENCE:{self.gone_discontinuities}"]
        for _, extinf, address, discontinuity in self.entries:
            if discontinuity:
                lines.append("#EXT-X-DISCONTINUITY")
            lines += [extinf, address]
        return "\n".join(lines) + "\n"


class _Cut(Exception):
    """The connection was cut, or held for good, by a mode change."""


class OutageRelay:
    """The relay, serving in a thread of its own from start() to close()."""

    def __init__(self, host, upstream, second_upstream=None, port=PORT, log=None):
        self.host, self.port = host, port
        self.upstreams = [self._address(upstream)]
        if second_upstream:
            self.upstreams.append(self._address(second_upstream))
        self.log_path = log
        self.mode = "pass"
        self.rate = None
        self.changes = []  # (time.monotonic(), mode)
        self.recent = collections.deque(maxlen=300)  # (time, what), for failure messages
        self._upstream = 0  # which upstream new requests and live streams go to
        self._served = {}   # address -> (status line, headers, body, when) last served
        self._splices = {}  # playlist address -> _Splice, once a resize happened
        self._connections = {}  # the writer of every client connection: its task
        self._sending = {}  # writer -> kind of the body being sent on it
        self._bucket = None
        self._server = None
        self._keeping = set()  # playlist addresses being asked upstream in the background
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True,
                                        name="outage-relay")

    @staticmethod
    def _address(address):
        if isinstance(address, str):
            host, _, port = address.rpartition(":")
            return host, int(port)
        return tuple(address)

    # -- from the caller's thread --

    def start(self):
        self._thread.start()
        self._call(self._listen())
        self._note("mode pass")
        self.changes.append((time.monotonic(), "pass"))
        return self

    def set_mode(self, mode, timeout=30):
        """Switches at once (a resize first has the second upstream's
        playlists ready); gives the time.monotonic() of the switch."""
        name, rate = _parse_mode(mode)
        return self._call(self._switch(name, rate), timeout)

    def log(self):
        """What the relay did lately, one line an event."""
        return "\n".join(f"{t:.3f} {what}" for t, what in list(self.recent))

    def close(self):
        if not self._thread.is_alive():
            return
        try:
            self._call(self._shut(), 10)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            self._loop.close()

    def _call(self, coroutine, timeout=30):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    # -- in the relay's loop --

    def _note(self, what):
        now = time.monotonic()
        self.recent.append((now, what))
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(f"{now:.6f} {what}\n")

    async def _listen(self):
        # SO_REUSEADDR: back on the port at once after a refusal, whatever
        # connections of before linger.
        self._server = await asyncio.start_server(self._serve, self.host, self.port,
                                                  reuse_address=True, limit=1 << 16)

    async def _shut(self):
        if self._server:
            self._server.close()
            self._server = None
        for writer in list(self._connections):
            self._cut(writer)
        await asyncio.sleep(0)

    def _cut(self, writer):
        writer.transport.abort()
        work = self._connections.pop(writer, None)
        if work and work is not asyncio.current_task():
            work.cancel()

    async def _switch(self, name, rate):
        if name == "resize" and len(self.upstreams) < 2:
            raise ValueError("resize needs a second upstream")
        if name == "resize":
            await self._warm(1)
        elif self._upstream and name != "resize":
            await self._warm(0)
        old = self.mode
        self.mode, self.rate = name, rate
        self._bucket = _Bucket(rate) if name == "throttle" else None
        when = time.monotonic()
        self.changes.append((when, name + (f" {rate}" if rate else "")))
        self._note(f"mode {name}" + (f" {rate}" if rate else "") + f" (was {old})")
        wanted = 1 if name == "resize" else 0
        if wanted != self._upstream:
            for address in self._playing():
                served = self._served[address][2]
                if address not in self._splices and b"#EXTINF" in served:
                    self._splices[address] = _Splice(served.decode("utf-8", "replace"))
            self._upstream = wanted
        if name == "refuse":
            await self._shut()
        elif self._server is None:
            await self._listen()
        if name in ("segments 503", "all 503"):
            for writer, kind in list(self._sending.items()):
                if self._refused(kind):
                    self._cut(writer)
        return when

    async def _warm(self, upstream):
        """Asks an upstream for each playlist served so far, so that its
        encoders run before players are sent there."""
        async def ask(address):
            try:
                await asyncio.wait_for(self._fetch(upstream, address), 15)
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
                pass
        await asyncio.gather(*(ask(a) for a in self._playing()))

    def _playing(self):
        """The playlists players ask for now (not those of channels left)."""
        now = time.monotonic()
        return [a for a, served in self._served.items()
                if classify(a) == "playlist" and now - served[3] < 5]

    async def _ask(self, upstream, target):
        """A GET of the relay's own sent to an upstream: its reader and writer."""
        reader, writer = await asyncio.open_connection(*self.upstreams[upstream])
        writer.write(f"GET {target} HTTP/1.1\r\nHost: {self.host}:{self.port}\r\n"
                     "Connection: close\r\n\r\n".encode("latin-1"))
        return reader, writer

    async def _fetch(self, upstream, target):
        """A whole response of an upstream: (status line, headers, body)."""
        reader, writer = await self._ask(upstream, target)
        try:
            status, headers = await self._head(reader)
            body = b"".join([chunk async for chunk in self._body(reader, headers, "GET", status)])
            return status, headers, body
        finally:
            writer.close()

    def _refused(self, kind):
        return self.mode == "all 503" or (self.mode == "segments 503" and
                                          kind in ("segment", "stream"))

    @staticmethod
    async def _head(reader):
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = []
        for line in lines[1:]:
            if ":" in line:
                name, _, value = line.partition(":")
                headers.append((name.strip(), value.strip()))
        return lines[0], headers

    @staticmethod
    def _header(headers, name):
        for key, value in headers:
            if key.lower() == name:
                return value
        return None

    async def _body(self, reader, headers, method, status):
        code = int(status.split()[1])
        if method == "HEAD" or code in (204, 304) or 100 <= code < 200:
            return
        if (self._header(headers, "transfer-encoding") or "").lower() == "chunked":
            while True:
                size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
                if size == 0:
                    while (await reader.readuntil(b"\r\n")) != b"\r\n":
                        pass
                    return
                data = await reader.readexactly(size)
                await reader.readexactly(2)
                yield data
        length = self._header(headers, "content-length")
        if length is not None:
            left = int(length)
            while left > 0:
                data = await reader.read(min(left, 1 << 16))
                if not data:
                    raise asyncio.IncompleteReadError(b"", left)
                left -= len(data)
                yield data
            return
        while data := await reader.read(1 << 16):
            yield data

    async def _send(self, writer, data):
        """Writes to a client or an upstream, through the bucket while
        throttled; a connection the relay fell silent on gets nothing."""
        while data:
            if writer.transport.is_closing():
                raise ConnectionResetError()
            if self.mode == "silent":
                raise _Cut()
            bucket = self._bucket
            if bucket is None:
                writer.write(data)
                await writer.drain()
                return
            piece, data = data[:bucket.burst], data[bucket.burst:]
            await bucket.take(len(piece), lambda: self._bucket is bucket)
            writer.write(piece)
            await writer.drain()

    async def _serve(self, reader, writer):
        # The connection's work in a task of its own, which a mode change may
        # cancel (not the stream library's own task for the connection).
        work = asyncio.ensure_future(self._session(reader, writer))
        self._connections[writer] = work
        try:
            await work
        except asyncio.CancelledError:
            if not work.cancelled():
                raise
        finally:
            self._connections.pop(writer, None)
            self._sending.pop(writer, None)
            writer.transport.abort()

    async def _session(self, reader, writer):
        try:
            while True:
                try:
                    request = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, OSError):
                    return
                lines = request.decode("latin-1").split("\r\n")
                method, target, version = (lines[0].split(" ") + ["", ""])[:3]
                headers = [tuple(p.strip() for p in line.split(":", 1))
                           for line in lines[1:] if ":" in line]
                length = int(self._header(headers, "content-length") or 0)
                body = await reader.readexactly(length) if length else b""
                kind = classify(target)
                if self.mode == "silent":
                    self._note(f"{method} {target}: held")
                    await self._hold(reader)
                    return
                if self._refused(kind):
                    self._note(f"{method} {target}: 503")
                    await self._send(writer, b"HTTP/1.1 503 Service Unavailable\r\n"
                                     b"Access-Control-Allow-Origin: *\r\n"
                                     b"Cache-Control: no-cache\r\nContent-Length: 0\r\n\r\n")
                else:
                    await self._forward(writer, method, target, headers, body, kind)
                closing = (self._header(headers, "connection") or "").lower() == "close"
                if closing or version != "HTTP/1.1":
                    return
        except _Cut:
            self._note("a connection fell silent")
            await self._hold(reader)
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError,
                IndexError):
            pass

    @staticmethod
    async def _hold(reader):
        """Takes what the client sends and answers nothing, until it leaves
        or the relay cuts it."""
        try:
            while await reader.read(1 << 16):
                pass
        except OSError:
            pass

    def _route(self, target):
        """The upstream of a request, and its address there."""
        if UPSTREAM_MARK in target:
            address = target.replace("&" + UPSTREAM_MARK, "").replace("?" + UPSTREAM_MARK, "")
            return 1, address
        return (self._upstream if classify(target) != "segment" else 0), target

    def _keep_encoder(self, target):
        """While a playlist is frozen, its encoder upstream is still asked
        for it (the demo hosts stop an encoder no one asks for)."""
        if target in self._keeping:
            return
        self._keeping.add(target)

        async def ask():
            try:
                await asyncio.wait_for(self._fetch(self._upstream, target), 15)
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError):
                pass
            finally:
                self._keeping.discard(target)
        asyncio.ensure_future(ask())

    async def _forward(self, writer, method, target, headers, body, kind):
        if kind == "playlist" and self.mode == "freeze" and target in self._served:
            self._keep_encoder(target)
            status, out_headers, data, _ = self._served[target]
            self._note(f"{method} {target}: frozen")
            await self._reply(writer, status, out_headers, data)
            return
        upstream, address = self._route(target)
        up_reader, up_writer = await asyncio.open_connection(*self.upstreams[upstream])
        try:
            head = f"{method} {address} HTTP/1.1\r\n" + "".join(
                f"{k}: {v}\r\n" for k, v in headers if k.lower() not in _HOP_BY_HOP) + \
                (f"Content-Length: {len(body)}\r\n" if body else "") + "Connection: close\r\n\r\n"
            await self._send(up_writer, head.encode("latin-1") + body)
            status, out_headers = await self._head(up_reader)
            self._note(f"{method} {target}: {status.split(' ', 1)[-1]}"
                       + (" from the second upstream" if upstream else ""))
            if kind == "playlist":
                data = b"".join([c async for c in self._body(up_reader, out_headers, method,
                                                              status)])
                text = data.decode("utf-8", "replace")
                if status.split()[1] == "200" and "#EXTINF" in text:
                    if upstream and target not in self._splices:
                        # First asked for once the sizes changed: its segments
                        # still have to be sent to the second upstream.
                        self._splices[target] = _Splice(None)
                    if target in self._splices:
                        self._splices[target].update(text, upstream)
                        data = self._splices[target].text().encode()
                if status.split()[1] == "200":
                    self._served[target] = (status, out_headers, data, time.monotonic())
                await self._reply(writer, status, out_headers, data)
                return
            await self._stream(writer, method, target, kind, status, out_headers,
                               up_reader, up_writer, upstream)
        finally:
            up_writer.close()

    async def _reply(self, writer, status, headers, data):
        head = status + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers
                                         if k.lower() not in _HOP_BY_HOP)
        await self._send(writer, (head + f"Content-Length: {len(data)}\r\n\r\n").encode("latin-1")
                         + data)

    async def _stream(self, writer, method, target, kind, status, headers, up_reader, up_writer,
                      upstream):
        """A body as it comes: MPEG-TS whole packets at a time (chunked, as
        the sound may be left out), anything else as the upstream framed it."""
        ts = (self._header(headers, "content-type") or "").startswith("video/mp2t")
        length = self._header(headers, "content-length")
        chunked = ts or length is None
        head = status + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers
                                         if k.lower() not in _HOP_BY_HOP)
        head += ("Transfer-Encoding: chunked" if chunked else f"Content-Length: {length}") + \
            "\r\n\r\n"
        self._sending[writer] = kind
        body = None
        try:
            await self._send(writer, head.encode("latin-1"))
            packets = _TsFilter() if ts else None
            body = self._body(up_reader, headers, method, status)
            while True:
                if kind == "stream" and upstream != self._upstream:
                    # The encoder changes under a stream being sent: the
                    # client's response goes on with the other one's packets.
                    await body.aclose()
                    up_writer.close()
                    upstream = self._upstream
                    up_reader, up_writer = await self._ask(upstream, target)
                    status, headers = await self._head(up_reader)
                    self._note(f"{target}: goes on from upstream {upstream}: {status}")
                    body = self._body(up_reader, headers, method, status)
                    packets = _TsFilter() if ts else None
                try:
                    data = await anext(body)
                except StopAsyncIteration:
                    body = None
                    break
                if packets:
                    data = packets.feed(data, self.mode == "drop audio")
                if data and chunked:
                    data = b"%x\r\n%s\r\n" % (len(data), data)
                if data:
                    await self._send(writer, data)
            if chunked:
                await self._send(writer, b"0\r\n\r\n")
        finally:
            self._sending.pop(writer, None)
            if body is not None:
                await body.aclose()
            up_writer.close()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    relay = OutageRelay(argv[1], argv[2], argv[3] if len(argv) > 3 else None,
                        log="/dev/stderr").start()
    print(f"relaying {argv[1]}:{PORT} to {argv[2]}; modes: {', '.join(MODES)}", file=sys.stderr)
    try:
        for line in sys.stdin:
            if line.strip():
                try:
                    relay.set_mode(line.strip())
                except (ValueError, socket.error) as e:
                    print(e, file=sys.stderr)
    finally:
        relay.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
