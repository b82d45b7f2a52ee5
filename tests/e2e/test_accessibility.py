"""The running program as a screen reader reads it, through the real AT-SPI
bus: the main window's parts, the channel list with its rows (named as the
list shows them), the selection followed as keys and clicks move it,
selection through the accessibility interface reaching the player host as a
click does (and held by the lock as a click is), and a million rows read
without walking them."""

import time
import unittest

from harness import LIST_X, MAIN_TITLE, SERVER, ProgramTest, player, row_y, wait_until

ROWS = ["Первый канал|1,HD", "Россия 1|2,", "Матч ТВ|3,спорт"]


class ScreenReaderTest(ProgramTest):
    accessibility = True

    def open(self, list_bytes, pointer_x=640, env=None):
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", list_bytes)
        self.start(pointer_x=pointer_x, env=env)
        self.window = self.main_window()
        self.reader = self.screen_reader()

    def rows(self):
        count = self.reader.ask("list")["count"]
        return [self.reader.ask("row", index=i)["name"] for i in range(count)]

    def selected(self):
        return self.reader.ask("selected")["index"]

    def selected_becomes(self, row):
        wait_until(lambda: self.selected() == row, 10, f"row {row} selected")


class WhatIsShown(ScreenReaderTest):
    def check_window_and_rows(self, encoding, env=None,
                              names=(("list", "Channels"), ("panel", "Player"),
                                     ("embedded", "Player page"))):
        self.open(("\r\n".join(ROWS) + "\r\n").encode(encoding), env=env)
        tree = self.reader.ask("tree")["tree"]
        seen = [(e["role"], e["name"]) for e in tree]
        self.assertEqual(seen[0], ("frame", MAIN_TITLE))
        for part in names:
            self.assertIn(part, seen)
        # The list says how many rows it has and is not walked.
        channels = [e for e in tree if e["role"] == "list"][0]
        self.assertEqual(channels["children"], 3)
        self.assertIn("manages descendants", self.reader.ask("list")["states"])
        self.assertEqual(self.rows(), ROWS)
        # A row lies where it is drawn.
        x, y, w, h = self.reader.ask("row", index=1)["extents"]
        self.assertTrue(x <= LIST_X < x + w and y <= row_y(1) < y + h, (x, y, w, h))

    def test_a_windows_1251_list(self):
        self.check_window_and_rows("cp1251")

    def test_a_utf_8_list(self):
        self.check_window_and_rows("utf-8")

    def test_in_the_viewers_language(self):
        # The parts' names are the program's own words; the caption stays.
        self.check_window_and_rows(
            "cp1251", env={"LANG": "ru_RU.UTF-8"},
            names=(("list", "Каналы"), ("panel", "Плеер"), ("embedded", "Страница плеера")))

    def test_the_ok_box_is_an_alert_with_its_button(self):
        self.write("server.txt", b"127.0.0.1\n")
        self.write("list.txt", b"One|1,\n")
        self.start(pointer_x=50)
        self.dialog()
        reader = self.screen_reader()
        seen = [(e["role"], e["name"]) for e in reader.ask("tree")["tree"]]
        self.assertEqual([role for role, _ in seen].count("alert"), 1, seen)
        self.assertIn(("push button", "OK"), seen)
        self.assertIn(("label", "OK"), seen)


class FollowingTheSelection(ScreenReaderTest):
    uses_hosts = True

    def test_keys_clicks_and_selection_through_the_bus(self):
        self.open(("\r\n".join(ROWS) + "\r\n").encode("cp1251"))
        self.assertIsNone(self.selected())
        # Each step waits for its page, as a user would watch it.
        expected = []
        for action, row in [(lambda: self.display.click(LIST_X, row_y(0)), 0),
                            (lambda: self.display.key("Down"), 1),
                            (lambda: self.display.key("Down"), 2),
                            (lambda: self.display.key("Up"), 1)]:
            action()
            self.selected_becomes(row)
            expected.append(player(row + 1))
            self.requests_become(expected)
        # What a screen reader follows: the row that became selected and
        # focused, and the list's active row.
        events = self.reader.ask("events")["events"]
        focused = [e["index"] for e in events
                   if e["type"] == "object:state-changed:focused" and e["detail1"] == 1]
        self.assertEqual(focused[-1], 1, events)
        active = [e["child"] for e in events if e["type"] == "object:active-descendant-changed"]
        self.assertEqual(active[-3:], [1, 2, 1], events)
        self.assertIn("selected", self.reader.ask("row", index=1)["states"])

        # Selected through the accessibility interface: as a click on the row.
        self.assertTrue(self.reader.ask("select", index=2)["done"])
        self.selected_becomes(2)
        expected.append(player(3))
        self.requests_become(expected)
        # Locked by a right click: a selection through the bus loads nothing.
        self.display.click(LIST_X, row_y(0), button=3)
        self.assertTrue(self.reader.ask("select", index=0)["done"])
        self.selected_becomes(0)
        self.requests_stay(expected)


class FollowingATypedName(ScreenReaderTest):
    """Typed letters move the selection a screen reader follows at once, a
    row a letter, while the player host hears only of the last row found,
    after the pause; Escape takes the selection back to the channel that
    plays and opens nothing."""
    uses_hosts = True
    TYPED_ROWS = ["Первый канал|1,HD", "Россия 1|2,", "Рен ТВ|5,", "Матч ТВ|3,"]

    def heard(self, until):
        """The rows made active, as the reader hears them, until `until` holds
        of them."""
        active = []

        def gather():
            active.extend(e["child"] for e in self.reader.ask("events")["events"]
                          if e["type"] == "object:active-descendant-changed")
            return until(active)
        wait_until(gather, 10, "the rows heard")
        return active

    def test_the_reader_hears_each_row_the_host_the_last(self):
        self.open(("\r\n".join(self.TYPED_ROWS) + "\r\n").encode("cp1251"))
        self.display.click(LIST_X, row_y(0))
        self.requests_become([player(1)])
        self.heard(lambda active: active[-1:] == [0])
        # "р": "Россия 1", "ре": "Рен ТВ", each heard as typed; one page.
        self.display.key("Cyrillic_er", "Cyrillic_ie")
        self.assertEqual(self.heard(lambda active: 2 in active)[:2], [1, 2])
        self.requests_become([player(1), player(5)])
        self.assertEqual(self.selected(), 2)
        # "м": "Матч ТВ", then Escape: back on "Рен ТВ", nothing opened. (The
        # row that opened may still be heard first: the bus is not in step.)
        self.display.key("Cyrillic_em", "Escape")
        heard = self.heard(lambda active: 3 in active and active[-1] == 2)
        after = heard.index(3)
        self.assertEqual((set(heard[:after]) - {2}, heard[after:]), (set(), [3, 2]), heard)
        self.selected_becomes(2)
        self.assertIn("focused", self.reader.ask("row", index=2)["states"])
        self.requests_stay([player(1), player(5)])


class AMillionRows(ScreenReaderTest):
    def test_counted_and_read_near_the_end_without_walking(self):
        rows = 1_000_000
        self.open(b"".join(b"Channel %d|%d,\r\n" % (i, i) for i in range(rows)))
        # A walk of every row would take many minutes over the bus: these
        # bounds only catch that, they are not speed goals (see the README).
        t0 = time.monotonic()
        self.assertEqual(self.reader.ask("list", timeout=20)["count"], rows)
        self.assertEqual(self.reader.ask("row", index=rows - 10, timeout=20)["name"],
                         "Channel 999990|999990,")
        tree = self.reader.ask("tree", timeout=20)["tree"]
        self.assertIn(rows, [e.get("children") for e in tree])
        self.assertLess(time.monotonic() - t0, 20)


if __name__ == "__main__":
    unittest.main()
