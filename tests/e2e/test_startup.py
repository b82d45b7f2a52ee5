"""Start-up of the real program: the pointer check before the main window
appears, file errors before it, and the notice window that never shows."""

import os
import unittest

from harness import (APP_TITLE, ARTIFACTS, LIST_X, MAIN_TITLE, WINDOW_X, WINDOW_Y, ProgramTest,
                     row_y, wait_until)

LIST = "Первый канал|1,HD\r\nРоссия 1|2,\r\nМатч ТВ|3,спорт\r\n".encode("cp1251")


class PointerCheck(ProgramTest):
    def test_pointer_left_of_100_shows_ok_before_the_main_window(self):
        self.write("server.txt", b"127.0.0.1\n")
        self.write("list.txt", LIST)
        self.start(pointer_x=99)
        dialog = self.dialog()
        # The dialog is modal and comes first: the main window is not on the screen.
        self.assertEqual(self.display.visible_windows(MAIN_TITLE), [])
        self.assertEqual(self.boxes(), [("message", APP_TITLE, "OK")])
        self.dismiss(dialog)
        self.main_window()
        self.assert_notice_never_shown()

    def test_pointer_at_100_shows_nothing(self):
        self.write("server.txt", b"127.0.0.1\n")
        self.write("list.txt", LIST)
        self.start(pointer_x=100)
        window = self.main_window()
        # Any dialog would have come before the main window was mapped.
        self.assertEqual(self.display.visible_dialogs(), [])
        self.assertEqual(self.boxes(), [])
        geometry = self.display.xdo("getwindowgeometry", window)
        self.assertIn(f"Position: {WINDOW_X},{WINDOW_Y}", geometry)
        self.assertIn("Geometry: 788x464", geometry)
        # The list is filled: a white grid line under the first rows.
        wait_until(lambda: self.display.pixel(LIST_X, WINDOW_Y + 16) == "FFFFFF", 10, "the list")
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.display.screenshot(os.path.join(ARTIFACTS, "main-window.png"))
        self.assert_notice_never_shown()


class MissingFiles(ProgramTest):
    def test_error_box_first_then_an_empty_list(self):
        # list.txt is a directory: had it been opened, a second box would follow.
        os.mkdir(os.path.join(self.workdir, "list.txt"))
        self.start(pointer_x=640)
        dialog = self.dialog()
        self.assertEqual(self.display.visible_windows(MAIN_TITLE), [])
        self.dismiss(dialog)
        self.main_window()
        self.assertEqual(self.display.visible_dialogs(), [])
        self.assertEqual(self.boxes(), [("error", APP_TITLE, "File not found.")])
        # No row: no grid line under the first row's place.
        self.assertNotEqual(self.display.pixel(LIST_X, WINDOW_Y + 16), "FFFFFF")
        self.assert_notice_never_shown()
        # The program runs on: a click on the empty list changes nothing.
        self.display.click(LIST_X, row_y(0))
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main()
