"""A long run: thousands of selections in a row, by keyboard and mouse,
against the recording hosts. Every selection reaches the player host, and the
program's own memory (not the browser's web processes) stays flat."""

import os
import random
import unittest

from harness import LIST_X, SERVER, ProgramTest, player, row_y, rss_kib, wait_until

ROWS = 24
SELECTIONS = int(os.environ.get("VELNARA_LONG_RUN_SELECTIONS", "10000"))


class LongRun(ProgramTest):
    uses_hosts = True

    def test_thousands_of_selections(self):
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", "".join(f"Канал {i}|{i},\r\n" for i in range(ROWS)).encode("cp1251"))
        self.start()
        self.main_window()
        rng = random.Random(7)
        row, direction, expected = -1, 1, 0
        after_100 = None
        for i in range(SELECTIONS):
            if i % 2 == 0 and row >= 0:
                # A key that moves the selection one row, turning at either end.
                if not 0 <= row + direction < ROWS:
                    direction = -direction
                row += direction
                self.display.key("Down" if direction > 0 else "Up")
            else:
                row = rng.randrange(ROWS)
                self.display.click(LIST_X, row_y(row))
            expected += 1
            requests = wait_until(lambda: (lambda r: r if len(r) >= expected else None)(self.hosts.requests()),
                                  20, f"request {expected} (row {row})", interval=0.002)
            self.assertEqual(requests[-1], player(row), f"selection {i}")
            if i == 99:
                after_100 = rss_kib(self.program.pid)
        self.assertEqual(len(self.hosts.requests()), SELECTIONS)
        self.assertIsNone(self.program.poll())
        final = rss_kib(self.program.pid)
        print(f"program RSS after 100 selections: {after_100} KiB, after {SELECTIONS}: {final} KiB")
        self.assertLessEqual(final, after_100 * 1.10)


if __name__ == "__main__":
    unittest.main()
