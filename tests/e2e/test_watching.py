"""Watching TV with the keyboard, in the real program under a window manager
(openbox): full screen by F11 and Escape, channel up and down that the page
cannot take, typing a channel's number or the start of its name, the banner,
and the lock over all of it. The recording host checks every request."""

import unittest

from harness import SERVER, ProgramTest, player, wait_until

CP1251 = ["Первый канал|1,HD", "Россия 1|2,", "Плохой|12 ,x", "Двенадцать|12,",
          "Рен ТВ|5,", "Матч ТВ|3,", "Культура|6,"]
UTF8 = ["Apple|1,", "banana|2,", "Blue|3,", "Ещё|4,"]
# Longer than the pause that ends typing a name.
PAUSE = 1.3


class Watching(ProgramTest):
    uses_hosts = True
    desktop = "openbox"
    rows = CP1251
    encoding = "cp1251"

    def setUp(self):
        super().setUp()
        self.write("server.txt", SERVER.encode() + b"\n")
        self.write("list.txt", ("\r\n".join(self.rows) + "\r\n").encode(self.encoding))
        self.start()
        self.focused_main_window()

    def observed_requests(self):
        return [r for r in self.hosts.requests() if r.startswith("/flashplay/")]


    def size(self):
        return self.display.window_size(self.window)


class FullScreenAndChannelKeys(Watching):
    def test_f11_escape_and_keys_in_full_screen(self):
        self.click_row(0)
        self.requests_become([player(1)])
        self.display.key("F11")
        wait_until(lambda: self.size() == (1280, 1024), 20, "the whole screen")
        self.assertIn("Full screen: press Esc to leave.", self.notices())
        self.assertNotEqual(self.display.longest_white_run(), 140, "the list is hidden")
        # The arrows and page keys change the channel; a banner names it.
        self.display.key("Down")
        self.requests_become([player(1), player(2)])
        wait_until(lambda: "2 Россия 1" in self.notices(), 10, "the banner")
        self.display.key("Up")
        self.requests_become([player(1), player(2), player(1)])
        self.display.key("Up")  # the first row: no wrap
        self.requests_stay([player(1), player(2), player(1)])
        self.display.key("Escape")
        wait_until(lambda: self.size() == (788, 464), 20, "the window as it was")
        x, y = self.display.client_origin(self.window)
        self.assertEqual((x, y), (self.x, self.y))
        wait_until(lambda: self.display.longest_white_run(top=y, bottom=y + 60, left=x,
                                                          right=x + 788) == 140, 20, "the list")
        # The focus is back in the list: a plain Down moves it.
        self.display.key("Down")
        self.requests_become([player(1), player(2), player(1), player(2)])

    def test_ctrl_arrows_with_the_focus_in_the_page(self):
        self.click_row(3)
        self.requests_become([player(12)])
        self.click_page()  # the page has the focus: its keys are its own
        self.display.key("ctrl+Down")
        self.requests_become([player(12), player(5)])
        self.display.key("ctrl+Up")
        self.requests_become([player(12), player(5), player(12)])
        # F11 from the page too, and Escape back.
        self.display.key("F11")
        wait_until(lambda: self.size() == (1280, 1024), 20, "the whole screen")
        self.display.key("Page_Down")  # a page of rows: to the last one
        self.requests_become([player(12), player(5), player(12), player(6)])
        self.display.key("Down")  # the last row: no wrap
        self.requests_stay([player(12), player(5), player(12), player(6)])
        self.display.key("Escape")
        wait_until(lambda: self.size() == (788, 464), 20, "the window as it was")


class TypingNumbers(Watching):
    def test_a_typed_number_selects_its_channel(self):
        self.click_row(0)
        self.requests_become([player(1)])
        # Enter ends the number at once.
        self.display.key("5", "Return")
        self.requests_become([player(1), player(5)])
        self.assertIn("Channel 5", self.notices())
        # A pause ends it too. The first row whose number converts: not the
        # entry "Плохой|12 ,x" before it.
        self.display.key("1", "2")
        self.requests_become([player(1), player(5), player(12)])
        self.assertIn("Channel 12", self.notices())
        self.assertEqual([b for b in self.boxes() if b[0] == "error"], [])
        # No such channel: a notice, nothing else.
        self.display.key("9", "9", "Return")
        wait_until(lambda: "No channel 99." in self.notices(), 10, "the notice")
        self.requests_stay([player(1), player(5), player(12)])
        self.assertEqual(self.display.visible_dialogs(), [])


class TypingNames:
    """Typed letters find a name: from the first row, each step's keys,
    typed on without a pause, move the highlight to the next row from the
    selection whose name starts with them, case aside; the pause (or Enter)
    then opens the last row found. The player host hears once, of that row:
    none of the rows on the way loads. Escape opens nothing, the highlight
    back on the channel that plays; Backspace takes the highlight back with
    the letter."""

    def test_typed_letters_find_a_name(self):
        self.click_row(0)
        expected = [player(1)]
        self.requests_become(expected)
        for keys, channel in self.steps:
            self.display.key(*keys)
            if channel is None:
                self.requests_stay(expected, PAUSE)
            else:
                expected = expected + [player(channel)]
                self.requests_become(expected)
        self.requests_stay(expected, PAUSE)
        self.assertEqual(self.display.visible_dialogs(), [])


# A class a list, made from this table: (rows, encoding, steps of the keys
# typed and the channel they open, None: none).
TYPED_NAMES = {
    "TypingNamesInCp1251": (CP1251, "cp1251", [
        # "р": "Россия 1", not the selected "Первый канал"; "ре": "Рен ТВ".
        (["Cyrillic_er", "Cyrillic_ie"], 5),
        # Capital "М": "Матч ТВ", and Escape: back on "Рен ТВ"...
        (["Cyrillic_EM", "Escape"], None),
        # ...whence Down goes on to "Матч ТВ".
        (["Down"], 3),
        # "р" wraps to "Россия 1", "ре" finds "Рен ТВ", Backspace goes back.
        (["Cyrillic_er", "Cyrillic_ie", "BackSpace"], 2),
        # Enter opens at once.
        (["Cyrillic_em", "Return"], 3),
    ]),
    "TypingNamesInUtf8": (UTF8, "utf-8", [
        (["B", "l"], 3),  # "B": "banana", "Bl": "Blue"
        (["Cyrillic_IE", "Escape"], None),  # "Е": "Ещё", and back on "Blue"...
        (["Up"], 2),  # ...whence Up goes to "banana"
        (["Cyrillic_IE", "Return"], 4),
    ]),
}
globals().update({name: type(name, (TypingNames, Watching),
                             {"rows": rows, "encoding": encoding, "steps": steps})
                  for name, (rows, encoding, steps) in TYPED_NAMES.items()})


class LockedList(Watching):
    def test_the_lock_holds_for_every_key(self):
        self.click_row(0)
        self.requests_become([player(1)])
        self.click_row(0, 3)  # locks the list
        self.display.key("ctrl+Down")
        self.display.key("5", "Return")
        self.display.key("Cyrillic_er")
        self.display.key("F11")
        # Full screen still comes and goes.
        wait_until(lambda: self.size() == (1280, 1024), 20, "the whole screen")
        self.display.key("Down", "Page_Down")
        self.display.key("Escape")
        wait_until(lambda: self.size() == (788, 464), 20, "the window as it was")
        self.requests_stay([player(1)])
        self.assertEqual(self.display.visible_dialogs(), [])


if __name__ == "__main__":
    unittest.main()
