"""A host that records every request it gets ("METHOD path", one a line) and
answers the player's address with a page, /redirect/CODE?to=ADDRESS with
that redirect, and /media.m3u8?to=ADDRESS and /master.m3u8?to=ADDRESS with a
live HLS playlist whose segment, or variant, is that address: run inside the
test's network namespace, at an address of its own.

Usage: recording_host.py ADDRESS PORT LOG [PAGE]"""

import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def record(self):
        with open(sys.argv[3], "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if self.path.startswith("/redirect/"):
            code, _, query = self.path[len("/redirect/"):].partition("?")
            self.send_response(int(code))
            self.send_header("Location", urllib.parse.parse_qs(query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        playlist = {"/media.m3u8": "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:2.0,\n",
                    "/master.m3u8": "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"}
        path, _, query = self.path.partition("?")
        if path in playlist:
            body = ("#EXTM3U\n" + playlist[path]
                    + urllib.parse.parse_qs(query)["to"][0] + "\n").encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
        elif self.path.startswith("/flashplay/") and len(sys.argv) > 4:
            with open(sys.argv[4], "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
        else:
            body = b""
            self.send_response(204)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = record

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
print("ready", flush=True)
server.serve_forever()
