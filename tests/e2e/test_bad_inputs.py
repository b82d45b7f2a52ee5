"""Bad channel files and bad entries, each run in the real program: the error
box with its message, or the rows shown, and the main window usable after."""

import os
import random
import unittest

from harness import APP_TITLE, LIST_X, SERVER, WINDOW_Y, ProgramTest, player, row_y, wait_until



def invalid(number_text):
    return ("error", APP_TITLE, f"'{number_text}' is not a valid integer value.")


def garbage():
    rng = random.Random(20261218)
    return bytes(rng.randrange(256) for _ in range(64 * 1024))


class BadInputs(ProgramTest):
    uses_hosts = True

    def run_case(self, files, start_boxes, clicks, has_rows=True):
        """`files`: name -> bytes, or ("dir",), ("link", target), ("mode", bytes, mode).
        `clicks`: (row, expected request or box) in order."""
        for name, content in files.items():
            path = os.path.join(self.workdir, name)
            if isinstance(content, bytes):
                self.write(name, content)
            elif content[0] == "dir":
                os.mkdir(path)
            elif content[0] == "link":
                os.symlink(content[1], path)
            elif content[0] == "mode":
                self.write(name, content[1])
                os.chmod(path, content[2])
        # (As root, every case runs as an unprivileged user: see the harness.)
        self.start()
        for _ in start_boxes:
            self.dismiss(self.dialog(60))
        self.main_window(60)
        self.assertEqual([b[2] for b in self.boxes()], start_boxes)
        # A white grid line under the first row's place: the list holds rows.
        if has_rows:
            wait_until(lambda: self.display.pixel(LIST_X + 20, WINDOW_Y + 16) == "FFFFFF", 20,
                       "the rows")
        else:
            self.assertNotEqual(self.display.pixel(LIST_X + 20, WINDOW_Y + 16), "FFFFFF")
        requests, boxes = [], list(self.boxes())
        for row, expected in clicks:
            self.display.click(LIST_X, row_y(row))
            if isinstance(expected, tuple):
                boxes.append(expected)
                self.dismiss(self.dialog())
                wait_until(lambda: self.boxes() == boxes, 10, f"the box {expected}")
            else:
                requests.append(expected)
                wait_until(lambda: self.hosts.requests() == requests, 20,
                           f"requests {requests}, have {self.hosts.requests()}")
        self.assertEqual(self.boxes(), boxes)
        self.assertIsNone(self.program.poll(), "the program runs on")

    # Files that cannot be read.

    def test_list_is_a_directory(self):
        self.run_case({"server.txt": b"h\n", "list.txt": ("dir",)}, ["File access denied."], [],
                      has_rows=False)

    def test_server_file_is_a_directory(self):
        self.run_case({"server.txt": ("dir",), "list.txt": b"A|1,\n"}, ["File access denied."], [],
                      has_rows=False)

    def test_dangling_links(self):
        self.run_case({"server.txt": ("link", "gone.txt"), "list.txt": b"A|1,\n"},
                      ["File not found."], [], has_rows=False)

    def test_list_is_a_dangling_link(self):
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": ("link", "gone.txt")},
                      ["File not found."], [], has_rows=False)

    def test_unreadable_list(self):
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": ("mode", b"A|1,\n", 0)},
                      ["File access denied."], [], has_rows=False)

    def test_unreadable_server_file(self):
        self.run_case({"server.txt": ("mode", b"h\n", 0), "list.txt": b"A|1,\n"},
                      ["File access denied."], [], has_rows=False)

    # Odd contents.

    def test_binary_garbage_after_a_good_line(self):
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": b"Good|5,\n" + garbage()},
                      [], [(0, player(5))])

    def test_nul_bytes_stay_in_the_entry(self):
        self.run_case({"server.txt": SERVER.encode() + b"\n",
                       "list.txt": b"A\0B|7,\0x\nN|1\0 2,\n"},
                      [], [(0, player(7)), (1, invalid("1\u2400 2")), (0, player(7))])

    def test_invalid_utf8_mixed_with_windows_1251(self):
        data = "Первый|3,\n".encode() + "Второй|4,\n".encode("cp1251")
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": data},
                      [], [(0, player(3)), (1, player(4))])

    def test_a_single_100_mb_line(self):
        data = b"Big|9," + b"x" * (100 << 20) + b"\n"
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": data}, [], [(0, player(9))])

    def test_a_100_mb_number(self):
        # The whole line is the number text: the box shows its first KiB only.
        data = b"Big|" + b"7" * (100 << 20) + b",\nOk|2,\n"
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": data}, [],
                      [(0, ("error", APP_TITLE, "'" + "7" * 1023 + "\u2026")), (1, player(2))])

    def test_a_million_lines(self):
        data = "".join(f"Канал {i}|{i},\r\n" for i in range(1_000_000)).encode("cp1251")
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": data},
                      [], [(0, player(0)), (2, player(2))])

    def test_only_ctrl_z(self):
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": b"\x1a\x1a\x1a"}, [], [],
                      has_rows=False)

    def test_only_crs(self):
        # One line, empty once its CRs are dropped: its number text is empty.
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": b"\r\r\r"}, [],
                      [(0, invalid(""))])

    def test_number_parts(self):
        long_digits = "1" * 5000
        rows = ["Huge|99999999999999999999,", "Neg|-5,", "Hex|$1F,", f"Digits|{long_digits},",
                "Zeros|" + "0" * 5000 + "7,", "Min|-2147483648,", "Over|2147483648,"]
        data = ("\n".join(rows) + "\n").encode()
        self.run_case({"server.txt": SERVER.encode() + b"\n", "list.txt": data}, [],
                      [(0, invalid("99999999999999999999")), (1, player(-5)), (2, player(31)),
                       # The box shows the start of a very long message.
                       (3, ("error", APP_TITLE, "'" + long_digits[:1023] + "\u2026")), (4, player(7)), (5, player(-2147483648)),
                       (6, invalid("2147483648"))])


if __name__ == "__main__":
    unittest.main()
