"""Start-up of the real program: the pointer check before the main window
appears, file errors before it, and the notice window that never shows."""

import os
import unittest

from harness import (APP_TITLE, ARTIFACTS, LIST_X, MAIN_TITLE, PROGRAM, WINDOW_X, WINDOW_Y, ProgramTest,
                     row_y, wait_until)

LIST = "Первый канал|1,HD\r\nРоссия 1|2,\r\nМатч ТВ|3,спорт\r\n".encode("cp1251")


class PointerCheck(ProgramTest):
    def test_pointer_left_of_100_shows_ok_before_the_main_window(self):
        self.write("server.txt", b"127.0.0.1\n")
        self.write("list.txt", LIST)
        self.start(pointer_x=99)
        self.assert_ok_box_first()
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


class Language(ProgramTest):
    """The program's own words in the viewer's language; the window's caption
    and the error box's message the same in every locale."""

    RUSSIAN = "Выберите канал в списке, чтобы смотреть его."
    ENGLISH = "Select a channel in the list to watch it."
    CASES = (
        # the locale's variables, the empty view's words
        ({"LANG": "ru_RU.UTF-8"}, RUSSIAN),
        ({"LANG": "C.UTF-8", "LC_MESSAGES": "ru_RU.UTF-8"}, RUSSIAN),
        ({"LANG": "C.UTF-8", "LC_ALL": "ru_RU.UTF-8"}, RUSSIAN),
        ({"LANG": "ru_RU.UTF-8", "LANGUAGE": "en"}, ENGLISH),
        ({"LANG": "C.UTF-8"}, ENGLISH),
    )

    def run_once(self, env):
        """Starts the program until its main window shows; gives the dialogs
        and the texts over the page it showed."""
        self.start(pointer_x=640, env=env)
        if not os.path.exists(os.path.join(self.workdir, "server.txt")):
            self.dismiss(self.dialog())
        self.main_window()
        boxes = self.boxes()
        notices = self.notices(with_start=True)
        self.stop()
        os.remove(self.box_log)
        return boxes, notices

    def test_the_viewers_language_and_the_systems_own_texts(self):
        self.write("list.txt", LIST)
        for env, words in self.CASES:
            with self.subTest(env=env):
                # No server.txt: the error box's message as it stands.
                if os.path.exists(os.path.join(self.workdir, "server.txt")):
                    os.remove(os.path.join(self.workdir, "server.txt"))
                boxes, _ = self.run_once(env)
                self.assertEqual(boxes, [("error", APP_TITLE, "File not found.")])
                # Both files: the empty view says how to start, in the
                # viewer's language.
                self.write("server.txt", b"127.0.0.1\n")
                boxes, notices = self.run_once(env)
                self.assertEqual(boxes, [])
                self.assertEqual(notices, [words])


def children(pid):
    """The processes whose parent is `pid`, by name."""
    names = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid:
            names.append(name)
    return names


@unittest.skipUnless(os.geteuid() == 0, "run as root only")
class StartedAsRoot(ProgramTest):
    def test_refused_with_a_reason_and_no_browser(self):
        # The program itself, as root.
        self.launcher, self.program_path = (), PROGRAM
        self.write("server.txt", b"127.0.0.1\n")
        self.write("list.txt", LIST)
        self.start(pointer_x=640)
        dialog = self.dialog()
        self.assertEqual(self.boxes(), [(
            "error", APP_TITLE,
            "Velnara TV does not run as root: its web browser cannot be confined when it runs as "
            "root. Start it as an ordinary user.")])
        self.assertEqual(self.display.visible_windows(MAIN_TITLE), [])
        self.assertEqual([n for n in children(self.program.pid) if n.startswith("WebKit")], [])
        self.dismiss(dialog)
        self.assertEqual(self.program.wait(timeout=30), 1)
        self.assertEqual(self.display.visible_windows(MAIN_TITLE), [])


if __name__ == "__main__":
    unittest.main()
