"""Channel selection in the real program: what the browser asks of the
player host for each selection, the error box for a bad entry, and the lock
of the right mouse button."""

import glob
import os
import subprocess
import unittest

from harness import (APP_TITLE, HOSTS, WINDOW_X, WINDOW_Y, Hosts, LIST_X, PAGES, SERVER, ProgramTest, player, row_y,
                     stop_process, wait_until)

# The highlight: the skin's colour while the list has the focus, white without.
SELECTED = ("2C5D93", "FFFFFF")
EDGE_X = LIST_X + 77  # right of any text in a row
ROWS = ["Первый канал|1,HD", "Россия 1|2,", "Особый|666,", "Ошибка|12 ,плохой", "Матч ТВ|3,"]
LIST = ("\r\n".join(ROWS) + "\r\n").encode("cp1251")


class Selection(ProgramTest):
    uses_hosts = True

    def setUp(self):
        super().setUp()
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", LIST)
        self.files = {name: self.stat(name) for name in ("server.txt", "list.txt")}
        self.start()
        self.main_window()

    def stat(self, name):
        path = os.path.join(self.workdir, name)
        st = os.stat(path)
        with open(path, "rb") as f:
            return f.read(), st.st_mtime_ns

    def tearDown(self):
        # The program never writes its files.
        for name, before in self.files.items():
            self.assertEqual(self.stat(name), before, name)

    def assert_selected(self, row):
        """The program has handled the input up to this selection: the row is
        highlighted."""
        wait_until(lambda: self.display.pixel(EDGE_X, row_y(row)) in SELECTED, 10,
                   f"row {row} highlighted")

    def test_mouse_and_keys_load_the_player(self):
        self.display.click(LIST_X, row_y(1))
        self.requests_become([player(2)])
        self.display.key("Up")
        self.requests_become([player(2), player(1)])
        self.display.key("Down")
        self.requests_become([player(2), player(1), player(2)])
        # A second press on the selected row loads it again.
        self.display.click(LIST_X, row_y(1))
        self.requests_become([player(2), player(1), player(2), player(2)])
        # Channel 666: the special page.
        self.display.click(LIST_X, row_y(2))
        self.requests_become([player(2), player(1), player(2), player(2), "/page1.html"])

    def test_bad_entry_shows_the_error_box_and_keeps_the_page(self):
        self.display.click(LIST_X, row_y(0))
        self.requests_become([player(1)])
        self.display.click(LIST_X, row_y(3))
        dialog = self.dialog()
        self.assertEqual(self.boxes(), [("error", APP_TITLE, "'12 ' is not a valid integer value.")])
        self.dismiss(dialog)
        # The list keeps the new selection, the browser its page.
        self.assert_selected(3)
        self.requests_stay([player(1)])
        # A valid row afterwards works.
        self.display.click(LIST_X, row_y(4))
        self.requests_become([player(1), player(3)])

    def test_right_press_locks_the_list_for_the_run(self):
        self.display.click(LIST_X, row_y(0))
        self.requests_become([player(1)])
        # Left and middle presses never lock.
        self.display.click(LIST_X, row_y(10), 2)
        self.display.click(LIST_X, row_y(10), 1)
        self.display.click(LIST_X, row_y(1))
        self.requests_become([player(1), player(2)])
        # One right press, below the rows: nothing loads any more.
        self.display.click(LIST_X, row_y(10), 3)
        # The highlight still moves; the page does not change, and the bad
        # entry is not even read.
        self.display.click(LIST_X, row_y(4))
        self.assert_selected(4)
        self.display.key("Up")
        self.assert_selected(3)
        self.display.click(LIST_X, row_y(0), 3)
        self.display.click(LIST_X, row_y(3))
        self.assert_selected(3)
        self.assertEqual(self.display.visible_dialogs(), [])
        self.assertEqual(self.boxes(), [])
        self.requests_stay([player(1), player(2)])


class LockedFromTheStart(ProgramTest):
    uses_hosts = True

    def test_right_press_before_any_selection_opens_nothing(self):
        self.write("server.txt", (SERVER + "\n").encode())
        self.write("list.txt", LIST)
        self.start()
        self.main_window()
        self.display.click(LIST_X, row_y(1), 3)
        self.display.click(LIST_X, row_y(0))
        self.display.key("Down")
        self.display.key("Down")
        self.display.click(LIST_X, row_y(4))
        wait_until(lambda: self.display.pixel(EDGE_X, row_y(4)) in SELECTED, 10, "row 4 highlighted")
        self.requests_stay([])



class VideoPlays(ProgramTest):
    """A channel of the demo streaming server at the address server.txt
    names: its pictures reach the screen and keep coming (the stream's clock
    in the picture's top left corner changes with each of them)."""
    uses_hosts = True
    CLOCK = (228, 236, 145, 32)  # the clock, in the browser area at its designed size

    def test_pictures_arrive(self):
        stream = subprocess.Popen([HOSTS, "--bind", SERVER, "--player-port", "0",
                                   "--stream-port", "5021", "--pages", PAGES],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(stream.stdout.close)
        self.addCleanup(stop_process, stream)
        self.assertEqual(stream.stdout.readline().strip(), "ready")
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", "Первый|1,\r\n".encode("cp1251"))
        self.start()
        self.main_window()
        # Without a GPU, GTK and WebKit set up no GL as the program starts:
        # its own process has not loaded Mesa's software renderer or LLVM.
        if not glob.glob("/dev/dri/renderD*"):
            with open(f"/proc/{self.program.pid}/maps") as f:
                loaded = {line.split()[-1] for line in f if "/" in line}
            self.assertEqual([path for path in loaded
                              if "libLLVM" in path or "_dri.so" in path or "libgallium" in path],
                             [])
        self.display.click(LIST_X, row_y(0))
        self.requests_become([player(1)])
        seen = set()

        def pictures():
            clock = self.display.region(*self.CLOCK)
            if len(set(clock)) > 1:  # not one colour: a picture
                seen.add(clock)
            return len(seen) >= 5
        wait_until(pictures, 30, "five different pictures of the stream's clock")



class ChannelCannotBeLoaded(ProgramTest):
    """The player host is down when a channel is selected: the program's own
    notice over a dark view, never WebKit's error page, and the channel loads
    by itself once the host is back."""

    def setUp(self):
        super().setUp()
        self.write("server.txt", (SERVER + "\r\n").encode())
        self.write("list.txt", LIST)
        self.start()
        self.main_window()


    def test_the_program_says_so_and_tries_again(self):
        self.display.click(LIST_X, row_y(1))
        first = wait_until(self.notices, 20, "a notice")[0]
        self.assertEqual(first, "2 Россия 1: the player page could not be loaded: the player's "
                         "server refused the connection. Trying again in 1 second. Select the "
                         "channel again to try now.")
        # The view is dark, with no page of WebKit's in it (its error page is
        # white).
        wait_until(lambda: self.display.pixel(WINDOW_X + 40, WINDOW_Y + 440) == "000000", 10,
                   "a dark view")
        # The pauses grow between the tries, and the notice counts down to
        # each: the third try's 4 seconds go down a second at a time.
        wait_until(lambda: any("in 2 seconds" in n for n in self.notices()), 10, "a second try")

        def counted_down():
            shown = self.notices()
            fours = [i for i, n in enumerate(shown) if "in 4 seconds" in n]
            return bool(fours) and any("in 3 seconds" in n for n in shown[fours[0]:])
        wait_until(counted_down, 15, "the notice counting down")
        self.hosts = Hosts(self.workdir)
        self.addCleanup(self.hosts.close)
        wait_until(lambda: self.hosts.requests() == [player(2)], 20,
                   "the channel loaded by itself once the host is back")
        # Another selection ends the tries: only its own request follows.
        self.display.key("Down")
        wait_until(lambda: self.hosts.requests() == [player(2), "/page1.html"], 20,
                   "the next selection")
        count = len(self.notices())
        self.requests_stay([player(2), "/page1.html"], seconds=5)
        self.assertEqual(len(self.notices()), count)

if __name__ == "__main__":
    unittest.main()
