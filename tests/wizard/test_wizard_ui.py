#!/usr/bin/env python3
"""The real TarvoTool.exe, worked from outside under Wine and Xvfb by our UI driver, with the phone
simulator, the ADB-interface fixture and a local receiver of the usage reports.

Usage: test_wizard_ui.py --exe TarvoTool.exe --driver ui_driver.exe --fixture adb_interface_fixture.exe
                         [--shots DIR] [--part K/N] [unittest arguments, e.g. WizardUi.test_successful_run]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path[:0] = [os.path.dirname(os.path.abspath(__file__)), os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support')]
from processes import poll  # noqa: E402
from tarvo_support import (ReportReceiver, parse_test_arguments, product_name, project_version,  # noqa: E402
                           windows_path)
from wizard_ui import (LOG_CLOSING, LOG_DEVICE, LOG_INSTALLED, LOG_NO_SUITE, LOG_PORTS, LOG_PREPARE,  # noqa: E402
                       LOG_START, LOG_SUCCESS, Driver, mul_div, read_layout, read_png, scale, screenshot)

ARGS = None

TITLE = product_name()
PAGE0 = ('1、请先在电脑上安装“豌豆荚”、“PP助手”等软件，并成功连接手机\r\n\r\n'
         '2、确保只有一台手机处于USB连接，并关闭安卓模拟器')
PAGE1 = '打开USB调试模式后，手机才能与电脑连接'
PAGE1_NOTE = '注：如是新版本小米系统，请打开“USB测试”、“USB安装”、“USB调试（安全设置）”'
PAGE2 = '1、下载安装免rootTarvo\r\n\r\n2、启动免rootTarvo助手，并停留在主界面'
PAGE3 = '确认完成上述操作，开始激活'
PAGE3_NOTE = '提示：点击激活将会关闭手机助手类应用，如”豌豆荚助手“等'
SUCCESS_NOTE = '注意：重启手机后需要再次激活！！！'

# A close that no report or command held ends well before a report's 10 s request time-out would
# have let it: the bound that tells a held exit from a prompt one, whatever the machine's load.
WELL_BEFORE_A_REPORT_TIMEOUT_MS = 6000

TRANSIENT_PORT = '      尝试连接5037端口\n'
TRANSIENT_RETRY = '      免root模块启动失败，再尝试1次启动\n'

MAIN, TITLE_LABEL, CLOSE, PICTURE, DOWNLOAD, GUIDE_BUTTON, GROUP = 1001, 1010, 1011, 1012, 1014, 1015, 1016
MARKET, GUIDE, NOTE, TEXT, EDIT, EDIT_LABEL = 1017, 1018, 1005, 1002, 1020, 1021
TAB_ORDER = [MAIN, TITLE_LABEL, CLOSE, PICTURE, DOWNLOAD, GUIDE_BUTTON, GROUP, MARKET, GUIDE, NOTE, TEXT, EDIT, EDIT_LABEL]
IDYES, IDNO = 6, 7
SC_CLOSE, SW_MINIMIZE = 0xF060, 6
VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F4 = 13, 27, 32, 115
SS_TYPEMASK, SS_OWNERDRAW = 0x1F, 0x0D
WS_DISABLED = 0x08000000

# Template rectangles (dialog units) of the controls that the wizard never moves.
TEMPLATE_UNITS = {GUIDE_BUTTON: (133, 222, 50, 14), EDIT: (65, 201, 95, 14), EDIT_LABEL: (11, 203, 51, 13)}
# The wizard's own layout table (96 DPI), which the dialog scales by its DPI / 96.
LAYOUT = read_layout()


def expected_layout(page, units, dpi=96, template_dpi=None):
    """Every control as the pages table says, at `dpi`: id -> (rect, visible, enabled, text). The
    template's rectangles are those of a dialog with base units `units`, laid out at `template_dpi`
    (the same DPI unless the window's DPI changed since) and scaled from there."""
    bx, by = units
    template_dpi = template_dpi or dpi

    def template(i):
        x, y, w, h = TEMPLATE_UNITS[i]
        rect = [mul_div(x, bx, 4), mul_div(y, by, 8), mul_div(w, bx, 4), mul_div(h, by, 8)]
        return [mul_div(v, dpi, template_dpi) for v in rect]

    def at(name):
        return scale(LAYOUT[name], dpi)

    layout = {
        MAIN: (at('MainButton'), True, True, '下一步'),
        TITLE_LABEL: (at('TitleLabel'), True, True, f'{TITLE}({project_version()})'),
        CLOSE: (at('CloseButton'), True, True, ''),
        GROUP: (at('GroupButton'), True, True, ''),
        PICTURE: (at('GuidePicture'), True, True, ''),
        TEXT: (at('GuideText'), True, True, PAGE0),
        DOWNLOAD: (at('DownloadButton'), False, True, '去下载'),
        NOTE: (at('GuideNote'), False, True, ''),
        MARKET: (at('MarketLink'), True, True, '下载豌豆荚'),
        GUIDE: (at('GuideLink'), False, True, '查看引导'),
        GUIDE_BUTTON: (template(GUIDE_BUTTON), False, True, '查看引导'),
        EDIT: (template(EDIT), False, True, ''),
        EDIT_LABEL: (template(EDIT_LABEL), False, True, 'Tarvo助手包名'),
    }

    def change(i, rect=None, visible=None, enabled=None, text=None):
        r, v, e, t = layout[i]
        layout[i] = (rect or r, v if visible is None else visible, e if enabled is None else enabled,
                     t if text is None else text)

    if page >= 1:
        change(TEXT, text=PAGE1)
        change(NOTE, visible=True, text=PAGE1_NOTE)
        change(MARKET, visible=False)
    if page >= 2:
        change(TEXT, text=PAGE2)
        change(NOTE, visible=False)
        change(DOWNLOAD, visible=True)
    if page >= 3:
        change(TEXT, rect=at('ConfirmationText'), text=PAGE3)
        change(NOTE, rect=at('ConfirmationNote'), visible=True, text=PAGE3_NOTE)
        change(PICTURE, visible=False)
        change(DOWNLOAD, visible=False)
        change(GUIDE, visible=True)
        change(MAIN, text='开始激活')
    if page >= 4:  # the activation page
        change(TEXT, rect=at('LogText'), text='')
        change(MAIN, text='激活中...', enabled=False)
        change(NOTE, visible=False)
        change(GUIDE, visible=False)
    return layout


def dialog_units(controls):
    """The dialog's base units, from a control that keeps its template rectangle."""
    x, y = controls[GUIDE_BUTTON]['rect'][:2]
    bx = next(b for b in range(4, 20) if mul_div(133, b, 4) == x)
    by = next(b for b in range(8, 40) if mul_div(222, b, 8) == y)
    return bx, by


class WizardUi(unittest.TestCase):
    """Each test starts its own TarvoTool.exe and leaves no process of it behind."""

    @classmethod
    def setUpClass(cls):
        # Each piece's cleanup is registered as it is made: the cleanups run after tearDownClass, and
        # also when a later step of this set-up fails (tearDownClass is not called then).
        cls.phone_dir = tempfile.mkdtemp(prefix='tarvo-wizard-phone-')
        cls.addClassCleanup(shutil.rmtree, cls.phone_dir, ignore_errors=True)
        cls.receiver = cls.start_receiver()
        cls.addClassCleanup(lambda: cls.receiver.close())  # whichever receiver the tests left in place
        env = dict(os.environ, TARVO_PHONE_DIR=windows_path(cls.phone_dir), TARVO_REPORT_PORT=str(cls.receiver.port))
        cls.driver = Driver(ARGS.driver, env=env)
        cls.addClassCleanup(cls.driver.close)
        cls.driver('cursor', 0, 0)  # away from the window, so that no button shows its hover look
        leftover = cls.driver('find', 0, check=False)
        if leftover.get('ok'):
            raise RuntimeError('a TarvoTool window is already open; close it before running these tests')

    @classmethod
    def start_receiver(cls):
        """The statistics server the wizard reports to (its `port`, `clear()`, `close()`)."""
        return ReportReceiver()

    @classmethod
    def tearDownClass(cls):
        if ARGS.fixture:
            cls.set_adb_interface(False)

    @classmethod
    def set_adb_interface(cls, present):
        if not ARGS.fixture:
            raise unittest.SkipTest('no ADB-interface fixture given')
        cls.driver('run', windows_path(ARGS.fixture), 'add' if present else 'remove')

    def setUp(self):
        self.pids = []
        for name in os.listdir(self.phone_dir):
            os.remove(os.path.join(self.phone_dir, name))
        self.receiver.clear()

    def tearDown(self):
        for pid in self.pids:
            self.driver('kill_tree', pid, check=False)

    # ---- helpers ------------------------------------------------------------------------------

    def scenario(self, **values):
        with open(os.path.join(self.phone_dir, 'scenario.ini'), 'w') as f:
            for key, value in values.items():
                f.write(f'{key}={value}\n')

    def start_wizard(self):
        pid = self.driver('start', windows_path(ARGS.exe))['pid']
        self.pids.append(pid)
        found = self.driver('find', 15000)
        self.assertEqual(found['pid'], pid, 'the window found belongs to another process')
        return pid

    def check_layout(self, page, log=None, dpi=96, units=None, template_dpi=None):
        """Every control as expected_layout says; at 96 DPI exactly, at another within a pixel."""
        controls = self.driver.controls()
        self.assertEqual(list(controls), TAB_ORDER)
        want = expected_layout(page, units or dialog_units(controls), dpi, template_dpi)
        for i, (rect, visible, enabled, text) in want.items():
            c = controls[i]
            if page >= 4 and i == TEXT:
                text = c['text'] if log is None else log
            got_rect = c['rect']
            if dpi != 96 and all(abs(g - w) <= 1 for g, w in zip(got_rect, rect)):
                got_rect = rect
            got = (got_rect, c['visible'], c['enabled'], c['text'])
            self.assertEqual(got, (rect, visible, enabled, text), f'control {i} on page {page} at {dpi} DPI')
        return controls

    def press_main_button(self, expect_page):
        """Presses the main button and waits until the wizard shows the page (4: the log)."""
        self.driver('click', MAIN)
        if expect_page < 4:
            want = expected_layout(expect_page, (7, 14))[TEXT][3]
            self.driver.wait_for(lambda c: c[TEXT]['text'] == want, 5, f'page {expect_page}')
        else:
            self.driver.wait_for(lambda c: c[MAIN]['text'] != '开始激活', 5, 'the activation page')

    def wait_foreground(self):
        """Waits until the wizard is the foreground window, as it is once its start-up has finished;
        a window of another program that took the foreground meanwhile is set aside, as a click on
        the wizard would do."""
        for attempt in range(2):
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                if self.driver('window')['foreground']:
                    return
                time.sleep(0.05)
            self.driver('activate', check=False)
        self.fail('the wizard never became the foreground window')

    def window_shot(self, name=None):
        """The window as drawn once it has settled: two screenshots in a row that are the same (a
        page just shown may still be painting)."""
        deadline = time.monotonic() + 10
        image = None
        while True:
            rect = self.driver('window')['rect']
            shot = screenshot().crop(*rect)
            if image is not None and (shot.data == image.data or time.monotonic() > deadline):
                break
            image = shot
        if name and ARGS.shots:
            shot.save_png(os.path.join(ARGS.shots, name + '.png'))
        return shot

    def answer_close_question(self, answer):
        self.driver('click', CLOSE)
        box = self.driver('dialog', 5000)
        self.assertEqual((box['caption'], box['text']), ('', '确认退出'))
        self.assertEqual(sorted(c['id'] for c in box['controls'] if c['class'] == 'Button'), [IDYES, IDNO])
        self.driver('answer', answer)
        return box

    def wait_question_gone(self):
        """Until the close question has gone and the wizard takes input again."""
        gone = poll(lambda: not (self.driver('dialog', 0, check=False).get('ok')
                                 or self.driver('window')['style'] & WS_DISABLED), 5)
        self.assertTrue(gone, 'the close question is still open')

    def wait_run_ended(self):
        """Until the wizard shows the end of a run: the main button hidden after a success, offering
        a retry after a failure."""
        self.driver.wait_for(lambda c: not c[MAIN]['visible'] or c[MAIN]['text'] == '重新激活', 10, 'the end of the run')

    def no_more_events(self, expected, within=0.5):
        """The events so far are `expected`, and none follows within `within` seconds (the program
        has ended: anything it sent is on its way)."""
        self.assertEqual(self.events(len(expected) + 1, timeout=within), expected)

    def wait_command(self, text, timeout=20):
        """Until the simulated phone has received a command line holding `text`."""
        log = os.path.join(self.phone_dir, 'commands.log')

        def received():
            if not os.path.exists(log):
                return False
            with open(log, 'rb') as f:
                return any(text.encode() in line for line in f if line.endswith(b'\n'))

        self.assertTrue(poll(received, timeout), f'the phone never received {text!r}')

    def wait_log(self, predicate, timeout, what):
        return self.driver.wait_for(lambda c: predicate(c[TEXT]['text']), timeout, what)[TEXT]['text']

    def events(self, count, timeout=5.0):
        return sorted(self.receiver.wait_for(count, timeout), key=lambda e: e[0])

    def assert_ended(self, pid, within_ms):
        ended = self.driver('wait_exit', pid, within_ms)
        self.assertTrue(ended['ended'], f'TarvoTool still runs {within_ms} ms after closing')
        return ended

    # ---- tests --------------------------------------------------------------------------------

    def test_start_keys_drag_pages_and_close_question(self):
        pid = self.start_wizard()
        window = self.driver('window')
        x, y, w, h = window['rect']
        sw, sh = window['screen']
        self.assertEqual([w, h], LAYOUT['Window'][2:])
        self.assertLessEqual(abs(x - (sw - w) // 2), 1, 'centred horizontally')
        self.assertLessEqual(abs(y - (sh - h) // 2), 1, 'centred vertically')
        self.assertEqual(window['title'], TITLE)
        self.wait_foreground()
        controls = self.check_layout(0)
        self.assertEqual(controls[PICTURE]['style'] & SS_TYPEMASK, SS_OWNERDRAW)
        self.assertEqual(self.events(1), [(1000, None)])

        # Pixels: white client area, the frame line on all four edges, the guide panel and the main
        # button's gradient frame as in their PNG strips.
        shot = self.window_shot('page0')
        self.check_frame_and_white(shot)
        self.check_strips(shot, 0)
        # Text colours by control: the strokes of each text are drawn in its exact colour.
        self.check_colour(shot, (10, 10, 180, 20), (0, 0, 0), 'title')
        self.check_colour(shot, LAYOUT['GuideText'], (90, 90, 90), 'main text')
        self.check_colour(shot, LAYOUT['MarketLink'], (0, 168, 255), 'market link')
        self.check_colour(shot, (121, 430, 110, 40), (255, 255, 255), 'main button text')

        # A status without its text object changes nothing and harms nothing, whatever the code.
        for code in (2, 3, 99):
            self.assertTrue(self.driver('status', code, 'null')['ok'])
        self.check_layout(0)

        # Dragging the white surface or a plain static moves the window; the links take clicks.
        cx, cy = x + 200, y + 40
        hit = self.driver('hittest', cx, cy)
        self.assertEqual((hit['is_target'], hit['hit']), (True, 2), 'the free surface answers as caption')
        self.assertEqual(self.driver('hittest', x + 100, y + 330)['hit'], -1, 'the main text lets the drag through')
        self.assertEqual(self.driver('hittest', x + 175, y + 405)['id'], MARKET)
        self.assertEqual(self.driver('hittest', x + 175, y + 405)['hit'], 1)
        moved = self.driver('drag', cx, cy, cx + 40, cy + 30)['rect']
        self.assertEqual(moved[:2], [x + 40, y + 30])
        moved = self.driver('drag', x + 140, y + 330, x + 100, y + 300)['rect']
        self.assertEqual(moved[:2], [x, y])
        self.driver('cursor', 0, 0)

        # The About item of the system menu opens the About box.
        self.driver('syscommand', 16)
        about = self.driver('dialog', 5000)
        self.assertEqual(about['caption'], '关于 ')
        self.driver('answer', 1)
        self.driver.wait_for(lambda c: self.driver('focus')['focus_id'] == MAIN, 5, 'the wizard active again')

        # Keys: Escape and Return are swallowed; Space on the focused main button still presses it.
        # The three go in one queue in this order, so page 1 after Space shows that Return pressed
        # nothing (it would be page 2) and that Escape asked nothing (the question would take Space).
        focus = self.driver('focus')
        self.assertEqual((focus['foreground'], focus['focus_id']), (focus['target'], MAIN))
        for vk in (VK_ESCAPE, VK_RETURN, VK_SPACE):
            self.driver('key', vk)
        self.driver.wait_for(lambda c: c[TEXT]['text'] == PAGE1, 5, 'page 1 after Space')
        shot = self.window_shot()
        self.check_layout(1)
        self.check_image(shot, 'guide_picture.png', LAYOUT['GuidePicture'], 1)
        self.check_colour(shot, LAYOUT['GuideNote'], (255, 0, 0), 'note')
        self.press_main_button(2)
        self.check_layout(2)
        self.check_image(self.window_shot(), 'guide_picture.png', LAYOUT['GuidePicture'], 2)
        self.press_main_button(3)
        before = self.check_layout(3)
        shot = self.window_shot('confirmation')
        self.check_colour(shot, LAYOUT['GuideLink'], (0, 168, 255), 'guide link')
        self.check_colour(shot, LAYOUT['ConfirmationNote'], (255, 0, 0), 'note')

        # The close question: No leaves everything as it was; Yes raises 1001 once and ends.
        box = self.answer_close_question(IDNO)
        self.assertFalse(box['target_enabled'], 'the question is modal')
        self.wait_question_gone()
        self.assertEqual(self.driver.controls(), before)
        self.no_more_events([(1000, None)])
        self.answer_close_question(IDYES)
        self.assert_ended(pid, 3000)
        self.assertEqual(self.events(2), [(1000, None), (1001, None)])

    def test_successful_run(self):
        self.set_adb_interface(True)
        # One missed probe and one failed start of the shell server, so that each transient line
        # stays on screen for a while.
        self.scenario(appear_at_devices=2, running_at=2)
        pid = self.start_wizard()
        for page in (1, 2, 3):
            self.press_main_button(page)
        self.driver('click', MAIN)
        seen = set()

        def watch(text):
            for line in (TRANSIENT_PORT, TRANSIENT_RETRY):
                if text.endswith(line):
                    seen.add(line)
            return text.endswith(LOG_SUCCESS)

        log = self.wait_log(watch, 60, 'the success line')
        self.assertEqual(log, LOG_START + LOG_CLOSING + LOG_PORTS + LOG_DEVICE + LOG_INSTALLED + LOG_PREPARE + LOG_SUCCESS)
        self.assertEqual(seen, {TRANSIENT_PORT, TRANSIENT_RETRY}, 'each transient line was shown')
        controls = self.driver.controls()
        self.assertFalse(controls[MAIN]['visible'])
        self.assertEqual((controls[NOTE]['rect'], controls[NOTE]['visible'], controls[NOTE]['text']),
                         (LAYOUT['SuccessNote'], True, SUCCESS_NOTE))
        shot = self.window_shot('success')
        self.check_colour(shot, LAYOUT['SuccessNote'], (255, 0, 0), 'the reminder')
        self.assertEqual(self.events(2), [(1000, None), (1002, None)])

        self.answer_close_question(IDYES)
        self.assert_ended(pid, 3000)
        self.no_more_events([(1000, None), (1002, None)])  # no 1001 after success

    def test_failed_run_then_retry(self):
        self.set_adb_interface(False)
        pid = self.start_wizard()
        for page in (1, 2, 3, 4):
            self.press_main_button(page)
        log = self.wait_log(lambda t: t.endswith(LOG_NO_SUITE), 30, 'the failure line')
        self.assertEqual(log, LOG_START + LOG_NO_SUITE)
        controls = self.driver.controls()
        self.assertEqual((controls[MAIN]['text'], controls[MAIN]['enabled'], controls[MAIN]['visible']),
                         ('重新激活', True, True))
        self.assertTrue(controls[GUIDE]['visible'])
        self.assertFalse(controls[NOTE]['visible'])
        self.window_shot('failure')
        self.assertEqual(self.events(2), [(1000, None), (1003, '3')])

        # Retry: the log is cleared and a new run starts, this time with a phone.
        self.set_adb_interface(True)
        self.driver('click', MAIN)
        log = self.wait_log(lambda t: t.endswith(LOG_SUCCESS) or t.endswith(LOG_NO_SUITE + LOG_START), 60,
                            'the second run to succeed')
        self.assertTrue(log.startswith(LOG_START + LOG_CLOSING), log)
        self.assertNotIn(LOG_NO_SUITE, log)
        self.assertEqual(self.events(3), [(1000, None), (1002, None), (1003, '3')])
        self.wait_foreground()
        self.driver('key', VK_F4, 'alt')
        self.assert_ended(pid, 3000)

    def test_alt_f4_ends_without_question(self):
        pid = self.start_wizard()
        self.assertEqual(self.events(1), [(1000, None)])
        self.wait_foreground()
        self.driver('key', VK_F4, 'alt')
        self.assert_ended(pid, 3000)
        self.no_more_events([(1000, None)])

    def close_during_run(self, how):
        # The adb device listing never ends: the worker sits in its 100 s command wait.
        self.set_adb_interface(True)
        self.scenario(hang_command='devices -l')
        pid = self.start_wizard()
        for page in (1, 2, 3, 4):
            self.press_main_button(page)
        self.wait_log(lambda t: t.endswith(LOG_CLOSING), 20, 'the worker to reach the device listing')
        self.wait_command('devices -l')
        self.assertEqual(self.driver.controls()[TEXT]['text'], LOG_START + LOG_CLOSING, 'the worker still waits')
        if how == 'close button':
            self.answer_close_question(IDYES)
        else:
            self.driver('syscommand', SC_CLOSE)
        # What a close during a run must not wait for: the worker's 100 s command wait, and a report's
        # 10 s request time-out. Ending well before either shows neither held it; how soon it ends
        # (within the 800 ms that a close during a run gives reports, on a quiet machine) is a
        # figure, printed here, not a bound that load can break.
        ended = self.assert_ended(pid, WELL_BEFORE_A_REPORT_TIMEOUT_MS)
        print(f'closed during a run ({how}): the process ended {ended["ms"]} ms after the close', flush=True)
        return ended

    def test_close_button_during_run_ends_the_process_promptly(self):
        self.close_during_run('close button')
        self.assertEqual(self.events(2), [(1000, None), (1001, None)])

    def test_system_close_during_run_ends_the_process_promptly(self):
        self.close_during_run('system menu')
        self.no_more_events([(1000, None)])  # no question, no 1001

    def test_close_during_run_with_reports_unanswered_ends_promptly(self):
        # A statistics server that never answers holds the open and quit reports in flight; a close
        # during a run still ends the process promptly (the reports get a shorter grace).
        self.receiver.close()
        try:
            self.__class__.receiver = ReportReceiver(mode='hang')
            self.close_during_run('close button')
            self.assertEqual(self.events(2), [(1000, None), (1001, None)], 'both requests were sent')
        finally:
            self.receiver.close()
            self.__class__.receiver = ReportReceiver()

    def test_close_with_reports_unanswered_ends_within_the_exit_bound(self):
        # A statistics server that takes each request and never answers: the open and quit reports
        # are both still in flight when the wizard closes. Exit gives them at most 2 s, far less
        # than their 10 s request time-out: ending well before that shows the bound held; the time
        # it took is printed as a figure.
        self.receiver.close()
        try:
            self.__class__.receiver = ReportReceiver(mode='hang')
            pid = self.start_wizard()
            self.receiver.wait_for(1)
            self.answer_close_question(IDYES)
            ended = self.assert_ended(pid, WELL_BEFORE_A_REPORT_TIMEOUT_MS)
            print(f'closed with two reports unanswered: the process ended {ended["ms"]} ms after the close',
                  flush=True)
            self.assertEqual(self.events(2), [(1000, None), (1001, None)], 'both requests were sent')
        finally:
            self.receiver.close()
            self.__class__.receiver = ReportReceiver()

    def test_second_start_restores_the_first_window(self):
        first = self.start_wizard()
        hwnd = self.driver('find', 0)['hwnd']
        self.driver('show', SW_MINIMIZE)
        deadline = time.monotonic() + 5
        while not self.driver('window')['iconic'] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.driver('window')['iconic'])
        second = self.driver('start', windows_path(ARGS.exe))['pid']
        self.pids.append(second)
        self.assertTrue(self.assert_ended(second, 10000)['exit_code'] is not None)
        window = self.driver('window')
        self.assertFalse(window['iconic'], 'the first window is restored')
        self.assertTrue(window['foreground'], 'and in front')
        self.assertEqual(self.driver('find', 0)['hwnd'], hwnd)
        self.assertEqual(self.driver('windows', first)['windows'][0]['hwnd'], hwnd)
        self.assertEqual(self.events(1), [(1000, None)], 'the second start reported nothing')
        self.wait_foreground()
        self.driver('key', VK_F4, 'alt')
        self.assert_ended(first, 3000)

    # ---- pixel checks -------------------------------------------------------------------------

    def check_frame_and_white(self, shot):
        w, h = shot.width, shot.height
        edges = [(px, 0) for px in range(w)] + [(px, h - 1) for px in range(w)] + \
                [(0, py) for py in range(h)] + [(w - 1, py) for py in range(h)]
        wrong = [p for p in edges if shot.pixel(*p) != (45, 45, 45)]
        self.assertEqual(wrong[:5], [], 'frame line RGB(45,45,45) on all four edges')
        # Free white surface (window coordinates = client + 1): a band under the title, the margins
        # beside the picture and the text, and the strip under the main button.
        regions = [(2, 36, 346, 13), (2, 50, 20, 380), (330, 50, 18, 380), (2, 472, 346, 24)]
        for rx, ry, rw, rh in regions:
            off = [(px, py) for px in range(rx, rx + rw) for py in range(ry, ry + rh)
                   if shot.pixel(px, py) != (255, 255, 255)]
            self.assertEqual(off[:5], [], f'white client area in {(rx, ry, rw, rh)}')

    def check_colour(self, shot, rect, colour, what):
        """Text in its exact colour covers a fair part of the control (client rectangle)."""
        x, y, w, h = rect
        count = sum(1 for px in range(x + 1, x + 1 + w) for py in range(y + 1, y + 1 + h)
                    if shot.pixel(px, py) == colour)
        self.assertGreaterEqual(count, 50, f'{what}: text in RGB{colour}')

    def check_strips(self, shot, panel, dpi=96):
        """The guide picture's panel and the main button's first frame, as in their strips for
        `dpi` (the 1x, 1.5x or 2x strip, drawn 1:1). The main button's middle, where its text is,
        is left out."""
        self.check_image(shot, 'guide_picture.png', LAYOUT['GuidePicture'], panel, dpi=dpi)
        width = mul_div(310, dpi, 96)
        self.check_image(shot, 'main_button.png', LAYOUT['MainButton'], 0, stacked=True, dpi=dpi,
                         columns=list(range(0, width * 9 // 31)) + list(range(width * 22 // 31, width)))

    def check_image(self, shot, png, rect, index, stacked=False, dpi=96, columns=None):
        """The control at table rectangle `rect` shows frame `index` of the PNG strip for `dpi`."""
        suffix = {96: '', 144: '_150', 192: '_200'}[dpi]
        with open(os.path.join(ARGS.res, png.replace('.png', suffix + '.png')), 'rb') as f:
            strip = read_png(f.read())
        x, y, fw, fh = scale(rect, dpi)
        sx, sy = (0, index * fh) if stacked else (index * fw, 0)
        ox, oy = x + 1, y + 1  # client to window coordinates (one-pixel border)
        mismatched = 0
        total = 0
        for py in range(fh):
            for px in columns if columns is not None else range(fw):
                total += 1
                a = shot.pixel(ox + px, oy + py)
                b = strip.pixel(sx + px, sy + py)
                if max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2])) > 2:
                    mismatched += 1
        self.assertLessEqual(mismatched, total // 200, f'{png} frame {index} at {dpi} DPI: {mismatched} of {total} '
                             'pixels differ')


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--fixture', default='')
    parser.add_argument('--res', default=os.path.join(os.path.dirname(__file__), '..', '..', 'ui', 'res'))
    parser.add_argument('--shots', default='')
    ARGS, rest = parse_test_arguments(parser)
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and len(result.skipped) == result.testsRun:
        sys.exit(77)  # everything skipped: tell CTest


if __name__ == '__main__':
    main()
