"""A name server that answers one name with a public address until a host
has logged a given request, and with 127.0.0.1 after it, as a name of an
attacker's that turns to the viewer's own machine does. Further names can be
given fixed answers (NAME=ADDRESS,ADDRESS...), and the names below a domain
no answer at all (.DOMAIN=silent), as a name server that is down; every
other name is unknown. Each answer is logged ("NAME ADDRESS", one a line).
Run inside the test's network namespace, at an address of its own.

Usage: changing_name_server.py ADDRESS NAME FIRST LOG HOST_LOG REQUEST [NAME=ANSWER...]"""

import socket
import struct
import sys

address, name, first, log, host_log, request = sys.argv[1:7]
fixed, silent = {}, []
for given in sys.argv[7:]:
    asked_name, _, answer = given.partition("=")
    if answer == "silent":
        silent.append(asked_name.lower())
    else:
        fixed[asked_name.lower()] = answer.split(",")


def answer_now():
    with open(host_log, encoding="utf-8") as f:
        return first if request not in f.read().splitlines() else "127.0.0.1"


server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((address, 53))
print("ready", flush=True)
while True:
    query, peer = server.recvfrom(512)
    if len(query) < 12:
        continue
    at, labels = 12, []
    while at < len(query) and query[at] != 0:
        labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
        at += 1 + query[at]
    question_end = at + 5
    if question_end > len(query):
        continue
    qtype = struct.unpack("!H", query[at + 1:at + 3])[0]
    asked = ".".join(labels).lower()
    if any(asked.endswith(domain) for domain in silent):
        continue
    known = asked == name or asked in fixed
    header = query[:2] + struct.pack("!HHHHH", 0x8180 if known else 0x8183, 1, 0, 0, 0)
    reply = header + query[12:question_end]
    if asked in fixed and qtype == 1:
        answers = fixed[asked]
        reply = (query[:2] + struct.pack("!HHHHH", 0x8180, 1, len(answers), 0, 0)
                 + query[12:question_end]
                 + b"".join(struct.pack("!HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(a)
                            for a in answers))
        with open(log, "a", encoding="utf-8") as f:
            f.write(f"{asked} {','.join(answers)}\n")
    if asked == name and qtype == 1:  # A
        given = answer_now()
        reply = (query[:2] + struct.pack("!HHHHH", 0x8180, 1, 1, 0, 0) + query[12:question_end]
                 + struct.pack("!HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(given))
        with open(log, "a", encoding="utf-8") as f:
            f.write(f"{asked} {given}\n")
    server.sendto(reply, peer)
