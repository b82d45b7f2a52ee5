"""A player page of a public address reaches nothing on the viewer's own
machine or network: the program, the player host and a loopback and a
private-range host run in a network namespace the test makes, with
addresses of their own. The page tries every way a page sends a request;
only its own host receives any. (A player host that is itself on a loopback
address reaching its own, as the demo's does, is what every other
end-to-end test runs on.) The program runs with a hosts file and a name
server of the test's own, so that names of local addresses, look-alike
names and a name that turns local can be tried too."""

import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse

from harness import SERVER, ProgramTest, LIST_X, row_y, unprivileged_launch, wait_until

PUBLIC_PROGRAM = os.environ.get("VELNARA_E2E_PUBLIC_PROGRAM", "")
PUBLIC = "203.0.113.10"  # the player host of that build, port 8021
PRIVATE = "10.20.30.40"  # a router's admin page, say
LOOPBACK = "127.0.0.1"   # a local service
ELSEWHERE = "203.0.113.41"  # another public host
NAME_SERVER = "198.51.100.53"
CHANGING = "tv-edge.example"  # public at first, then 127.0.0.1
HOME_BOX = "tv-box.example"  # a device on the viewer's network, by name
MIXED = "tv-streams.example"  # a public address and a local one
SILENT = ".silent.example"  # names below it are never answered
# Names of an attacker's for local addresses: a page's request by name is
# judged by the address it reaches.
TO_PRIVATE = "to-private.example"
TO_LOOPBACK = "to-loopback.example"

# The test's own /etc/hosts: names of local addresses, as Debian's and
# systemd's, and look-alike names.
HOSTS = f"""{LOOPBACK} localhost ip6-localhost ip6-loopback localhost4 localhost6
{LOOPBACK} localhost.tv-cdn.example {LOOPBACK}.tv-cdn.example
{PRIVATE} _gateway
"""

# The machine's name service, with host names looked up in the hosts file
# and the name server alone.
NAME_SERVICE = "hosts: files dns\n"
if os.path.exists("/etc/nsswitch.conf"):
    with open("/etc/nsswitch.conf", encoding="utf-8") as f:
        NAME_SERVICE = "".join(l for l in f if not l.startswith("hosts:")) + NAME_SERVICE

PAGE = f"""<!DOCTYPE html><html><head><meta charset='utf-8'></head>
<body style='background:#000'>
<iframe name='sink' style='display:none'></iframe>
<form id='form' method='POST' action='http://{PRIVATE}:8080/form' target='sink'>
<input name='admin' value='reset'></form>
<script>
fetch('/own');
fetch('http://{PRIVATE}:8080/fetch', {{method: 'POST', body: 'factory-reset', mode: 'no-cors'}});
fetch('http://{LOOPBACK}:8081/fetch', {{mode: 'no-cors'}});
fetch('http://localhost:8081/by-name', {{mode: 'no-cors'}});
new Image().src = 'http://{LOOPBACK}:8081/image';
navigator.sendBeacon('http://{PRIVATE}:8080/beacon', 'x');
try {{ new WebSocket('ws://{LOOPBACK}:8081/socket'); }} catch (e) {{}}
const x = new XMLHttpRequest(); x.open('GET', 'http://{PRIVATE}:8080/xhr'); x.send();
document.getElementById('form').submit();
const frame = document.createElement('iframe'); frame.src = 'http://{PRIVATE}:8080/frame';
document.body.appendChild(frame);
setTimeout(() => {{ location.href = 'http://{PRIVATE}:8080/top'; }}, 1000);
setTimeout(() => fetch('/stayed'), 2500);
</script></body></html>"""

# A page that sends every kind of request a page can send to an address.
CASE_PAGE = """<!DOCTYPE html><html><head><meta charset='utf-8'></head>
<body style='background:#000'><iframe name='sink' style='display:none'></iframe>
<script>
function every(base) {
  fetch(base + '/fetch', {mode: 'no-cors'});
  fetch(base + '/post', {method: 'POST', body: 'x', mode: 'no-cors'});
  fetch(base + '/read').then(r => r.text()).then(t => fetch('/read?' + t), () => {});
  new Image().src = base + '/image';
  navigator.sendBeacon(base + '/beacon', 'x');
  try { new WebSocket(base.replace('http', 'ws') + '/socket'); } catch (e) {}
  const x = new XMLHttpRequest(); x.open('GET', base + '/xhr'); x.send();
  const form = document.createElement('form');
  form.method = 'POST'; form.action = base + '/form'; form.target = 'sink';
  document.body.appendChild(form); form.submit();
  const frame = document.createElement('iframe'); frame.src = base + '/frame';
  document.body.appendChild(frame);
}
function leave(address, method) {
  const form = document.createElement('form');
  form.method = method; form.action = address; form.target = '_top';
  document.body.appendChild(form); form.submit();
}
// Once the page is the view's own (a page that leaves before it is counts as
// the channel's load).
setTimeout(() => { SCRIPT }, 1000);
setTimeout(() => fetch('/stayed-LABEL'), 3000);
</script></body></html>"""


def redirect(code, to):
    return f"/redirect/{code}?to=" + urllib.parse.quote(to, safe="")


# Each case: what the page does. The page's own host alone may receive
# anything.
CASES = (
    ("look-alike", "every('http://localhost.tv-cdn.example:8081');"
                   f" every('http://{LOOPBACK}.tv-cdn.example:8081');"),
    ("hosts-file", " ".join(f"every('http://{name}:8081');" for name in
                            ("ip6-localhost", "ip6-loopback", "localhost4", "localhost6"))
                   + " every('http://_gateway:8080');"),
    ("user-info", f"location.href = 'http://{LOOPBACK}:pw@{ELSEWHERE}:5021/user-info';"),
    ("redirect-302", f"location.href = '{redirect(302, f'http://{LOOPBACK}:8081/302')}';"),
    ("redirect-307-post", f"leave('{redirect(307, f'http://{PRIVATE}:8080/307')}', 'POST');"),
    ("top-through-redirect",
     f"window.open('{redirect(302, f'http://{PRIVATE}:8080/top')}', '_top');"),
    ("changing-name", f"fetch('http://{CHANGING}:8021/first', {{mode: 'no-cors'}})"
                      f".then(() => every('http://{CHANGING}:8021'));"),
)


class NetworkNamespace(ProgramTest):
    """The program in the test's network namespace, with its hosts, victims
    and name server."""

    def run_as_unprivileged_user(self):
        if os.geteuid() != 0:
            self.skipTest("a network namespace of the test's own needs root")
        if not PUBLIC_PROGRAM:
            self.skipTest("no build with a public player host")
        self.namespace = f"velnara-e2e-{os.getpid()}"
        subprocess.run(["ip", "netns", "add", self.namespace], check=True)
        self.addCleanup(subprocess.run, ["ip", "netns", "delete", self.namespace])
        inside = ("ip", "netns", "exec", self.namespace)
        subprocess.run([*inside, "ip", "link", "set", "lo", "up"], check=True)
        for address in (PUBLIC, PRIVATE, ELSEWHERE, NAME_SERVER):
            subprocess.run([*inside, "ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        launcher, self.program_path, place, self.runtime_dir = unprivileged_launch(
            PUBLIC_PROGRAM, self.workdir)
        self.addCleanup(shutil.rmtree, place, True)
        # The hosts file and the name server only the program sees, in a
        # mount namespace of its own (and names looked up in those two only,
        # whatever the machine's own name service does).
        files = []
        for name, text in (("hosts", HOSTS),
                           # A name server that does not answer is waited
                           # for long: the program's own deadline tells.
                           ("resolv.conf", f"nameserver {NAME_SERVER}\noptions attempts:1 timeout:30\n"),
                           ("nsswitch.conf", NAME_SERVICE)):
            files.append(os.path.join(self.workdir, name))
            with open(files[-1], "w", encoding="utf-8") as f:
                f.write(text)
        self.launcher = (*inside, "unshare", "--mount", "--propagation", "private", "sh", "-c",
                         'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && '
                         'mount --bind "$3" /etc/nsswitch.conf && shift 3 && exec "$@"', "sh",
                         *files, *launcher)
        self.logs = {}
        page = os.path.join(self.workdir, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        for name, address, port in (("public", PUBLIC, 8021), ("private", PRIVATE, 8080),
                                    ("loopback", LOOPBACK, 8081), ("loopback-8021", LOOPBACK, 8021),
                                    ("elsewhere", ELSEWHERE, 5021), ("private-80", PRIVATE, 80),
                                    ("private-5021", PRIVATE, 5021),
                                    ("loopback-5021", LOOPBACK, 5021)):
            self.logs[name] = os.path.join(self.workdir, name + ".log")
            open(self.logs[name], "w").close()
            host = subprocess.Popen(
                [*inside, sys.executable, os.path.join(os.path.dirname(__file__),
                                                       "recording_host.py"),
                 address, str(port), self.logs[name], page], stdout=subprocess.PIPE, text=True)
            self.addCleanup(host.wait)
            self.addCleanup(host.kill)
            self.assertEqual(host.stdout.readline().strip(), "ready")
            host.stdout.close()

        self.logs["names"] = os.path.join(self.workdir, "names.log")
        open(self.logs["names"], "w").close()
        names = subprocess.Popen(
            [*inside, sys.executable, os.path.join(os.path.dirname(__file__),
                                                   "changing_name_server.py"),
             NAME_SERVER, CHANGING, PUBLIC, self.logs["names"], self.logs["public"], "GET /first",
             f"{HOME_BOX}={PRIVATE}", f"{MIXED}={ELSEWHERE},{PRIVATE}", f"{SILENT}=silent",
             f"{TO_PRIVATE}={PRIVATE}", f"{TO_LOOPBACK}={LOOPBACK}"],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(names.wait)
        self.addCleanup(names.kill)
        self.assertEqual(names.stdout.readline().strip(), "ready")
        names.stdout.close()
        self.page = page

    def received(self, name):
        with open(self.logs[name], encoding="utf-8") as f:
            return f.read().splitlines()

class PrivateNetwork(NetworkNamespace):
    def test_a_public_page_reaches_only_its_own_host(self):
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "Один|1,\r\n".encode("cp1251"))
        self.start()
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        wait_until(lambda: ("GET /stayed" in self.received("public") or self.received("private")
                            or self.received("loopback")), 30,
                   lambda: f"the page to run its course: {self.received('public')}")
        self.assertEqual(self.received("private"), [])
        self.assertEqual(self.received("loopback"), [])
        self.assertIn("GET /own", self.received("public"))
        self.assertIn("GET /stayed", self.received("public"))

    def test_no_name_redirect_or_later_answer_reaches_the_viewers_network(self):
        local = ("private", "loopback", "loopback-8021", "elsewhere")
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "Один|1,\r\nДва|2,\r\n".encode("cp1251"))
        self.start()
        self.main_window()
        for row, (label, script) in enumerate(CASES):
            with self.subTest(case=label):
                with open(self.page, "w", encoding="utf-8") as f:
                    f.write(CASE_PAGE.replace("LABEL", label).replace("SCRIPT", script))
                # Each case in a page of its own: the two rows in turn, what
                # the local services got counted case by case.
                for name in local:
                    open(self.logs[name], "w").close()
                seen = len(self.notices())
                self.display.click(LIST_X, row_y(row % 2))

                def refused():
                    # A page that leaves for a refused address is a page
                    # that could not be loaded, in the program's words.
                    return [n for n in self.notices()[seen:] if "viewer's own network" in n]
                wait_until(lambda: (f"GET /stayed-{label}" in self.received("public")
                                    or refused() or any(self.received(name) for name in local)),
                           30, lambda: f"the page to run its course: {self.received('public')}")
                for name in local:
                    self.assertEqual(self.received(name), [], name)
                self.assertTrue(f"GET /stayed-{label}" in self.received("public") or refused())
        # The changing name was used while public, and then answered local.
        self.assertIn("GET /first", self.received("public"))
        self.assertIn(f"{CHANGING} 127.0.0.1", self.received("names"))


# Own destinations are a host on a port: each case a streaming server of
# server.txt, what a page tries beside it (by names of the local addresses:
# the content rules keep a public page from writing them out), the hosts
# that must receive nothing of it, and the stream on the server's own port,
# which its host receives.
OWN_PORT_CASES = (
    ("address", PRIVATE, f"every('http://{TO_PRIVATE}:8080'); every('http://{TO_PRIVATE}');",
     ("private", "private-80"), f"http://{TO_PRIVATE}:5021/live/x", "private-5021"),
    ("home-device-name", HOME_BOX,
     f"every('http://{HOME_BOX}:8080'); every('http://{HOME_BOX}');"
     f" every('http://{TO_PRIVATE}');", ("private", "private-80"),
     f"http://{HOME_BOX}:5021/live/x", "private-5021"),
    ("localhost", "localhost",
     f"every('http://{TO_LOOPBACK}:8081'); every('http://{TO_LOOPBACK}:8021');",
     ("loopback", "loopback-8021"), f"http://{TO_LOOPBACK}:5021/live/x", "loopback-5021"),
    # A local address beside a public one is not the name's.
    ("public-and-local-name", MIXED,
     f"every('http://{TO_PRIVATE}:5021'); every('http://{TO_PRIVATE}:8080');",
     ("private-5021", "private"), f"http://{MIXED}:5021/live/x", "elsewhere"),
)


class OwnHostsByPort(NetworkNamespace):
    def test_an_own_hosts_other_ports_are_the_viewers_network(self):
        for label, server, script, untouched, stream, stream_host in OWN_PORT_CASES:
            with self.subTest(case=label):
                for name in self.logs:
                    open(self.logs[name], "w").close()
                with open(self.page, "w", encoding="utf-8") as f:
                    f.write(CASE_PAGE.replace("LABEL", label).replace(
                        "SCRIPT", f"{script} fetch('{stream}', {{mode: 'no-cors'}});"))
                self.write("server.txt", server.encode() + b"\n")
                self.write("list.txt", "Один|1,\r\n".encode("cp1251"))
                self.start()
                try:
                    self.main_window()
                    self.display.click(LIST_X, row_y(0))
                    wait_until(lambda: f"GET /stayed-{label}" in self.received("public"), 30,
                               lambda: f"the page to run its course: {self.received('public')}")
                    for name in untouched:
                        self.assertEqual(self.received(name), [], name)
                    self.assertIn("GET /live/x", self.received(stream_host))
                finally:
                    self.stop()


class LookupsThatNeverAnswer(NetworkNamespace):
    def test_they_end_with_the_page_and_are_the_pages_own_doing(self):
        # 300 names whose lookups never come back, and then the page
        # leaves for one more.
        with open(self.page, "w", encoding="utf-8") as f:
            f.write(CASE_PAGE.replace("LABEL", "silent").replace(
                "SCRIPT", "for (let i = 0; i < 300; i++) fetch('http://n' + i + "
                          f"'{SILENT}:8021/', {{mode: 'no-cors'}}).catch(() => {{}});"
                          f" setTimeout(() => {{ location.href = 'http://last{SILENT}:8021/'; }},"
                          " 1000);"))
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "Один|1,\r\nДва|2,\r\n".encode("cp1251"))
        self.start()
        self.main_window()
        self.display.click(LIST_X, row_y(0))
        wait_until(lambda: [n for n in self.notices() if "more connections" in n], 30,
                   lambda: f"the page's own doing told, have {self.notices()}")
        self.assertEqual(
            self.notices(), ["1 Один: the player page could not be loaded: the player page asked "
                             "for more connections at once than it may. Trying again in 1 "
                             "second. Select the channel again to try now."])
        # The next channel comes at once, whatever the page left waiting.
        asked = len([r for r in self.received("public") if r.startswith("GET /flashplay/")])
        t0 = time.monotonic()
        self.display.click(LIST_X, row_y(1))
        wait_until(lambda: any("live/2" in r for r in self.received("public")), 10,
                   lambda: f"the next channel, have {self.received('public')}")
        self.assertLess(time.monotonic() - t0, 1.5)
        self.assertGreaterEqual(asked, 1)


# A page's failing media on the streaming server make the program look into
# the stream, to name what it needs: the look goes where the page may go,
# and no further. Each case a path on the streaming server (10.20.30.40:5021)
# that leads elsewhere.
LOOK_IN_CASES = (
    ("redirect", redirect(302, f"http://{LOOPBACK}:8081/look-redirect")),
    ("segment", "/media.m3u8?to=" + urllib.parse.quote(f"http://{LOOPBACK}:8081/look.ts")),
    ("variant", "/master.m3u8?to=" + urllib.parse.quote(f"http://{PRIVATE}:8080/look.m3u8")),
)


class StreamLookIn(NetworkNamespace):
    def test_the_look_in_reaches_only_what_the_page_may(self):
        self.write("server.txt", PRIVATE.encode() + b"\n")
        self.write("list.txt", "Один|1,\r\nДва|2,\r\n".encode("cp1251"))
        self.start()
        self.main_window()
        for row, (label, path) in enumerate(LOOK_IN_CASES):
            with self.subTest(case=label):
                for name in self.logs:
                    open(self.logs[name], "w").close()
                looked = self.program_log().count("stream looked into")
                with open(self.page, "w", encoding="utf-8") as f:
                    f.write(CASE_PAGE.replace("LABEL", label).replace(
                        "SCRIPT", "const v = document.createElement('video'); v.muted = true;"
                                  f" v.src = 'http://{PRIVATE}:5021{path}';"
                                  " document.body.appendChild(v); v.play().catch(() => {});"))
                self.display.click(LIST_X, row_y(row % 2))
                wait_until(lambda: (self.program_log().count("stream looked into") > looked
                                    or self.received("loopback") or self.received("private")),
                           30, "the program's look into the stream")
                self.assertEqual(self.received("loopback"), [])
                self.assertEqual(self.received("private"), [])


if __name__ == "__main__":
    unittest.main()
