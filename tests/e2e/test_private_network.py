"""A player page of a public address reaches nothing on the viewer's own
machine or network: the program, the player host and a loopback and a
private-range host run in a network namespace the test makes, with
addresses of their own. The page tries every way a page sends a request;
only its own host receives any. (A player host that is itself on a loopback
address reaching its own, as the demo's does, is what every other
end-to-end test runs on.)"""

import os
import shutil
import subprocess
import sys
import unittest

from harness import SERVER, ProgramTest, LIST_X, row_y, unprivileged_launch, wait_until

PUBLIC_PROGRAM = os.environ.get("VELNARA_E2E_PUBLIC_PROGRAM", "")
PUBLIC = "203.0.113.10"  # the player host of that build, port 8021
PRIVATE = "10.20.30.40"  # a router's admin page, say
LOOPBACK = "127.0.0.1"   # a local service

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


class PrivateNetwork(ProgramTest):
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
        for address in (PUBLIC, PRIVATE):
            subprocess.run([*inside, "ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        launcher, self.program_path, place, self.runtime_dir = unprivileged_launch(
            PUBLIC_PROGRAM, self.workdir)
        self.addCleanup(shutil.rmtree, place, True)
        self.launcher = (*inside, *launcher)
        self.logs = {}
        page = os.path.join(self.workdir, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        for name, address, port in (("public", PUBLIC, 8021), ("private", PRIVATE, 8080),
                                    ("loopback", LOOPBACK, 8081)):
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

    def received(self, name):
        with open(self.logs[name], encoding="utf-8") as f:
            return f.read().splitlines()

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


if __name__ == "__main__":
    unittest.main()
