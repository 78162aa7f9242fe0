#!/usr/bin/env python3
"""The real TarvoTool.exe started at a screen DPI of its lane's Wine prefix (LogPixels), worked by
the UI driver as the wizard tests work it: every control where the layout table times DPI / 96 says,
every text inside its control and clear of the others on every page and on both logs, the artwork
from the strip drawn for that DPI; and, at 96, a move to a 144-DPI screen (WM_DPICHANGED).

Usage: test_wizard_dpi.py --dpi N --exe TarvoTool.exe --driver ui_driver.exe --fixture adb_interface_fixture.exe
The lane's LogPixels are set for the test and restored at its end.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_wizard_ui as ui  # noqa: E402
from test_wizard_ui import (DOWNLOAD, GUIDE, LAYOUT, LOG_NO_SUITE, LOG_SUCCESS, MAIN, MARKET, NOTE, PICTURE,  # noqa: E402
                            TEXT, TITLE_LABEL, WizardUi, dialog_units)
from wizard_ui import mul_div, scale  # noqa: E402

FW_NORMAL, FW_BOLD = 400, 700
# The controls that show text, with the weight of the font the wizard gives them.
TEXT_WEIGHTS = {TITLE_LABEL: FW_NORMAL, NOTE: FW_NORMAL, TEXT: FW_BOLD, MARKET: FW_BOLD, GUIDE: FW_BOLD,
                DOWNLOAD: FW_BOLD, MAIN: FW_BOLD}
DPI = 96


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class WizardDpi(WizardUi):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        before = cls.driver('logpixels', DPI, DPI)
        cls.addClassCleanup(lambda: cls.driver('logpixels', before['desktop'], before['profile']))

    def check_texts(self, dpi, what):
        """No visible text is cut at its control's edge, and no two texts overlap: each text, measured
        in its control's font as the control draws it, fits its control, and the paragraphs of
        different controls share no pixel."""
        controls = self.driver.controls()
        cell = mul_div(LAYOUT['FontCellHeight'], dpi, 96)
        extents, faults = [], []
        for i, weight in TEXT_WEIGHTS.items():
            c = controls[i]
            if not c['visible'] or not c['text']:
                continue
            m = self.driver('measure', i, cell, weight)
            (need_w, need_h), (w, h) = m['need'], m['client']
            if m['cell'] != cell:
                faults.append(f'control {i} has a font cell of {m["cell"]} pixels, not {cell}')
            if need_w > w or need_h > h:
                faults.append(f'control {i} is {w} x {h} but its text needs {need_w} x {need_h} '
                              f'({m["one_line"]} on one line)')
            x, y = c['rect'][:2]
            centred = m['flags'] & 1  # DT_CENTER
            if c['class'] == 'Button':  # one line, centred both ways
                extents.append((i, [x + (w - need_w) // 2, y + (h - need_h) // 2, need_w, need_h]))
            for top, width, height in m['paragraphs']:
                if width:
                    extents.append((i, [x + ((w - width) // 2 if centred else 0), y + top, width, height]))
        for n, (i, a) in enumerate(extents):
            faults += [f'the texts of {i} {a} and {j} {b} overlap' for j, b in extents[n + 1:]
                       if i != j and overlap(a, b)]
        self.assertEqual(faults, [], f'{what} at {dpi} DPI')

    def until_drawn(self, check, name=None, timeout=5):
        """Takes screenshots of the window until `check(shot)` passes (the window has painted what
        it is checked for), at most `timeout` seconds; saves the passing one as `name`."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.window_shot()
            try:
                check(shot)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        if name and ui.ARGS.shots:
            shot.save_png(os.path.join(ui.ARGS.shots, name + '.png'))

    def window_size(self, dpi):
        rect = self.driver('window')['rect']
        want = scale(LAYOUT['Window'][2:], dpi)
        self.assertLessEqual(max(abs(rect[2] - want[0]), abs(rect[3] - want[1])), 1,
                             f'window {rect[2:]} at {dpi} DPI, {want} expected')
        return rect

    def test_every_page_and_both_logs(self):
        self.set_adb_interface(False)
        self.start_wizard()
        self.window_size(DPI)
        self.check_layout(0, dpi=DPI)
        self.check_texts(DPI, 'page 0')
        if DPI in (96, 144, 192):  # a strip drawn for this DPI: its pixels as they are
            self.until_drawn(lambda shot: self.check_strips(shot, 0, dpi=DPI), 'page0-200' if DPI == 192 else None)
        # The About box is a dialog template: the system scales it, its icon with the system's icon size.
        self.driver('syscommand', 16)
        about = self.driver('dialog', 5000)
        icon = next(c for c in about['controls'] if c['class'] == 'Static' and c['rect'][2] == c['rect'][3])
        self.assertEqual(icon['rect'][2:], scale([32, 32], DPI), 'the About box icon')
        self.driver('answer', 1)
        self.driver.wait_for(lambda c: self.driver('focus')['focus_id'] == MAIN, 5, 'the wizard active again')
        for page in (1, 2, 3):
            self.press_main_button(page)
            self.check_layout(page, dpi=DPI)
            self.check_texts(DPI, f'page {page}')
        self.press_main_button(4)
        self.wait_log(lambda t: t.endswith(LOG_NO_SUITE), 30, 'the failure line')
        self.check_texts(DPI, 'the failure log')

        self.set_adb_interface(True)
        self.driver('click', MAIN)
        self.wait_log(lambda t: t.endswith(LOG_SUCCESS), 60, 'the success line')
        controls = self.driver.wait_for(lambda c: c[NOTE]['visible'], 5, 'the success note')
        want = scale(LAYOUT['SuccessNote'], DPI)
        self.assertLessEqual(max(abs(g - w) for g, w in zip(controls[NOTE]['rect'], want)), 1)
        self.check_texts(DPI, 'the success log')

    def test_move_to_a_144_dpi_screen(self):
        if DPI != 96:
            self.skipTest('moves from 96 DPI')
        self.start_wizard()
        self.press_main_button(1)
        units = dialog_units(self.driver.controls())
        x, y = self.driver('window')['rect'][:2]
        suggested = [x - 80, y - 120] + scale(LAYOUT['Window'][2:], 144)
        self.driver('dpichange', 144, *suggested)
        self.assertEqual(self.driver('window')['rect'], suggested, 'the window takes the suggested rectangle')
        self.check_layout(1, dpi=144, units=units, template_dpi=96)
        self.check_texts(144, 'page 1 after the move')
        controls = self.driver.controls()
        self.assertTrue(controls[PICTURE]['visible'])
        self.until_drawn(lambda shot: self.check_image(shot, 'guide_picture.png', LAYOUT['GuidePicture'], 1, dpi=144))


def main():
    global DPI
    if '--dpi' in sys.argv:
        at = sys.argv.index('--dpi')
        DPI = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    sys.argv[1:1] = ['WizardDpi.test_every_page_and_both_logs', 'WizardDpi.test_move_to_a_144_dpi_screen']
    ui.main()


if __name__ == '__main__':
    main()
