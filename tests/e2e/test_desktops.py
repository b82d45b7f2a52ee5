"""The program on the desktops people run: a reparenting X11 window manager
(openbox), mutter with client-side decorations, weston with the program as a
native Wayland client and through Xwayland, and weston without any input
device. Each desktop is started for the test from Debian's packages."""

import os
import re
import shutil
import subprocess
import unittest

from harness import (APP_TITLE, MAIN_TITLE, SERVER, WINDOW_X, WINDOW_Y, ProgramTest, player,
                     wait_until)

UI_TESTS = os.environ.get("VELNARA_E2E_UI_TESTS", "")
ROWS = ["Первый канал|1,HD", "Россия 1|2,", "Ошибка|12 ,плохой"]
LIST = ("\r\n".join(ROWS) + "\r\n").encode("cp1251")
BAD_ENTRY_BOX = ("error", APP_TITLE, "'12 ' is not a valid integer value.")
LIST_WIDTH = 140


class DesktopTest(ProgramTest):
    uses_hosts = True
    request_timeout = 30

    def setUp(self):
        super().setUp()
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", LIST)

    def list_width_becomes(self, width, **region):
        wait_until(lambda: self.display.longest_white_run(**region) == width, 30,
                   f"a list {width} px wide, have {self.display.longest_white_run(**region)}")


class Openbox(DesktopTest):
    desktop = "openbox"

    def test_frame_placement_focus_selection_and_dialogs(self):
        self.start(pointer_x=640)
        window = self.main_window()
        self.assertEqual(self.boxes(), [])
        # The window manager places the frame where the window asks: its
        # top-left corner at 206,166, the client area inside it.
        extents = wait_until(lambda: self.display.frame_extents(window), 10, "frame extents")
        left, _, top, _ = extents
        x, y = self.display.client_origin(window)
        self.assertEqual((x - left, y - top), (WINDOW_X, WINDOW_Y))
        self.list_width_becomes(LIST_WIDTH, top=y, bottom=y + 60, left=x, right=x + 788)
        # The new window has the focus: keys reach the list.
        wait_until(lambda: self.display.xdo("getwindowfocus").strip() == window, 10, "the focus")
        self.display.key("Down")
        self.requests_become([player(1)])
        self.display.click(x + 648 + 60, y + 17 + 8)
        self.requests_become([player(1), player(2)])
        # A dialog shown once the window is up belongs to it.
        self.display.key("Down")
        dialog = self.dialog()
        self.assertEqual(self.boxes(), [BAD_ENTRY_BOX])
        transient = self.display.xprop(dialog, "WM_TRANSIENT_FOR")
        self.assertEqual(int(transient.split("#")[-1], 16), int(window), transient)
        self.dismiss(dialog)

    def test_pointer_check_before_the_window(self):
        self.start(pointer_x=99)
        self.assert_ok_box_first()


class MutterClientSideDecorations(DesktopTest):
    desktop = "mutter"

    def test_list_keeps_its_width_and_selection_loads(self):
        self.start(pointer_x=640)
        window = self.main_window()
        # GTK draws the title bar and the shadow inside the X window.
        self.assertIn("_GTK_FRAME_EXTENTS", self.display.xprop(window))
        self.list_width_becomes(LIST_WIDTH)
        wait_until(lambda: self.display.xdo("getwindowfocus").strip() == window, 10, "the focus")
        self.display.key("Down")
        self.requests_become([player(1)])
        self.assertEqual(self.boxes(), [])


class WestonNative(DesktopTest):
    """The program speaks Wayland to weston, nested in an X window on Xvfb."""

    desktop = "weston"

    def test_wayland_client(self):
        # Far left and far right: Wayland gives no global pointer position,
        # so no box either way.
        for pointer_x in (5, 1270):
            with self.subTest(pointer_x=pointer_x):
                self.display.point_at(pointer_x, 500)
                self.start(pointer_x=pointer_x, pointer_y=500, env={"WAYLAND_DEBUG": "client"})
                wait_until(lambda: 'set_title("Velnara TV 3.0")' in self.program_log(), 30,
                           "the main window")
                self.list_width_becomes(LIST_WIDTH)
                self.assertEqual(self.boxes(), [])
                self.assertIn('set_app_id("org.velnara.VelnaraTV")', self.program_log())
                if pointer_x == 1270:
                    break
                self.stop()
        # Keys reach the list of the window weston activated.
        self.display.point_at(640, 500)
        self.display.key("Down")
        self.requests_become([player(1)])
        # The error box is a dialog of the main window.
        self.display.key("Down")
        self.requests_become([player(1), player(2)])
        self.display.key("Down")
        wait_until(lambda: self.boxes() == [BAD_ENTRY_BOX], 30, "the error box")

        def toplevels():
            return re.findall(r"xdg_toplevel@(\d+)\.set_parent\((nil|xdg_toplevel@(\d+))\)",
                              self.program_log())
        wait_until(lambda: len(toplevels()) >= 2, 30, "the dialog's toplevel")
        toplevels = toplevels()
        main, dialog = toplevels[0], toplevels[-1]
        self.assertEqual(main[1], "nil")
        self.assertEqual(dialog[2], main[0], toplevels)
        self.assertIsNone(self.program.poll())


class WestonScreenReader(DesktopTest):
    """On Wayland GTK's accessibility bridge has no X property to find its
    bus by: a screen reader reads the program all the same."""

    desktop = "weston"
    accessibility = True

    def test_screen_reader_reads_the_window_and_the_list(self):
        self.start(pointer_x=640, pointer_y=500)
        reader = self.screen_reader()

        def seen():
            return [(e["role"], e["name"]) for e in reader.ask("tree")["tree"]]
        wait_until(lambda: ("list", "Channels") in seen(), 30, "the channel list")
        self.assertEqual(seen()[0], ("frame", MAIN_TITLE))
        count = reader.ask("list")["count"]
        self.assertEqual([reader.ask("row", index=i)["name"] for i in range(count)], ROWS)
        self.assertEqual(self.boxes(), [])


class WestonXwayland(DesktopTest):
    """The program as an X11 client of weston's Xwayland: the pointer
    position it would read is stale, so the check shows nothing."""

    desktop = "weston"
    xwayland = True

    def test_xwayland_is_recognised(self):
        x_env = dict(self.display.env, DISPLAY=self.display.xwayland_display, GDK_BACKEND="x11")
        x_env.pop("WAYLAND_DISPLAY")
        # The platform layer itself, on this server (run by the user that
        # runs the desktop, whose server admits only that user).
        probe_path = UI_TESTS
        if self.launcher:
            probe_path = os.path.join(os.path.dirname(self.program_path), "ui_tests")
            shutil.copy2(UI_TESTS, probe_path)
        probe = subprocess.run([*self.launcher, probe_path, "--gtest_filter=Pointer.OnXwayland"],
                               env=dict(x_env, VELNARA_TEST_XWAYLAND="1"), capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(probe.returncode, 0, probe.stdout + probe.stderr)
        self.assertIn("[  PASSED  ] 1 test", probe.stdout)
        # The program, with the pointer far left.
        self.display.xdo("mousemove", 0, 0)
        self.display.xdo("mousemove", 5, 500)
        self.display.env = x_env
        self.start(pointer_x=5, pointer_y=500)
        wait_until(lambda: subprocess.run(
            [*self.launcher, "xdotool", "search", "--onlyvisible", "--name", "^" + MAIN_TITLE + "$"],
            env=x_env,
            capture_output=True, text=True, timeout=30).stdout.strip(), 30, "the main window")
        self.assertEqual(self.boxes(), [])
        self.assertIsNone(self.program.poll())


class WestonHeadless(DesktopTest):
    """A compositor with no input devices: no seat at all."""

    desktop = "weston-headless"

    def test_starts_without_a_seat(self):
        self.start(env={"WAYLAND_DEBUG": "client"})
        # The main window's surface is configured and drawn.
        wait_until(lambda: re.search(r'set_title\("Velnara TV 3\.0"\)[\s\S]*ack_configure'
                                     r'[\s\S]*wl_surface@\d+\.commit\(\)', self.program_log()),
                   30, "the main window drawn")
        self.assertNotIn("wl_seat@", self.program_log())
        self.assertIsNone(self.program.poll(), self.program_log()[-2000:])
        self.assertEqual(self.boxes(), [])


if __name__ == "__main__":
    unittest.main()
