#!/usr/bin/env python3
"""Copying the wizard's log: the real TarvoTool.exe under Wine with the phone simulator, worked by our
UI driver. A right-click on the log offers "复制日志"; Ctrl+C copies at once. Either puts the log on
the clipboard as Unicode text under a short header (program, Windows, the run's last device
listing), which the driver reads back. One run succeeds beside an Android emulator, one fails.

Usage: test_log_copy.py --exe TarvoTool.exe --driver ui_driver.exe --fixture adb_interface_tool.exe
                        [--part K/N] [unittest arguments]
"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path[:0] = [os.path.dirname(os.path.abspath(__file__)), os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support')]
from processes import poll  # noqa: E402
from tarvo_support import ReportReceiver, parse_test_arguments, windows_path  # noqa: E402
from wizard_ui import (LOG_CLOSING, LOG_DEVICE, LOG_INSTALLED, LOG_NO_SUITE, LOG_PORTS, LOG_PREPARE,  # noqa: E402
                       LOG_START, LOG_SUCCESS, Driver)

ARGS = None

MAIN, TEXT, TITLE_LABEL = 1001, 1002, 1010
VK_C = 0x43
LOG_IGNORED = '[√] 已忽略其他设备：emulator-5554\n\n'
WINDOWS_LINE = re.compile(r'Windows( [\d.]+| Vista| XP| Server 2003|（其他版本）|（版本未知）) (32|64)位')


def crlf(text):
    return text.replace('\n', '\r\n')


class LogCopy(unittest.TestCase):
    """Each test starts its own TarvoTool.exe and leaves no process of it behind."""

    @classmethod
    def setUpClass(cls):
        cls.phone_dir = tempfile.mkdtemp(prefix='tarvo-log-copy-phone-')
        cls.addClassCleanup(shutil.rmtree, cls.phone_dir, ignore_errors=True)
        cls.receiver = ReportReceiver()
        cls.addClassCleanup(cls.receiver.close)
        env = dict(os.environ, TARVO_PHONE_DIR=windows_path(cls.phone_dir), TARVO_REPORT_PORT=str(cls.receiver.port))
        cls.driver = Driver(ARGS.driver, env=env)
        cls.addClassCleanup(cls.driver.close)
        if cls.driver('find', 0, check=False).get('ok'):
            raise RuntimeError('a TarvoTool window is already open; close it before running these tests')
        cls.addClassCleanup(cls.driver, 'run', windows_path(ARGS.fixture), 'remove')

    def setUp(self):
        self.pids = []
        for name in os.listdir(self.phone_dir):
            os.remove(os.path.join(self.phone_dir, name))
        self.driver('clear_clipboard')

    def tearDown(self):
        for pid in self.pids:
            self.driver('kill_tree', pid, check=False)

    def run_wizard(self, interface, scenario, final_line):
        """Starts the wizard, clicks through to the activation and waits for the final line; returns
        the log and the title."""
        self.driver('run', windows_path(ARGS.fixture), 'add' if interface else 'remove')
        with open(os.path.join(self.phone_dir, 'scenario.ini'), 'w') as f:
            f.write(''.join(f'{key}={value}\n' for key, value in scenario.items()))
        self.pids.append(self.driver('start', windows_path(ARGS.exe))['pid'])
        self.driver('find', 15000)
        self.driver('cursor', 0, 0)
        title = self.driver.controls()[TITLE_LABEL]['text']
        for _ in range(4):
            before = self.driver.controls()[TEXT]['text']
            self.driver('click', MAIN)
            self.driver.wait_for(lambda c: c[TEXT]['text'] != before, 10, 'the next page')
        controls = self.driver.wait_for(lambda c: c[TEXT]['text'].endswith(final_line), 60, 'the final line')
        return controls[TEXT]['text'], title

    def bring_to_front(self):
        """Waits until the wizard is the foreground window, which takes the keys; a window of
        another program that took the foreground meanwhile is set aside, as a click would do."""
        def in_front():
            if self.driver('window')['foreground']:
                return True
            self.driver('activate', check=False)
            return False

        if not poll(in_front, 10, interval=0.1):
            self.fail('the wizard never became the foreground window')

    def clipboard(self):
        """The clipboard's text once the wizard has put some there. While the wizard holds the
        clipboard open to fill it, the driver cannot open it: that counts as nothing there yet."""
        def text():
            reply = self.driver('clipboard', check=False)
            return reply.get('text') if reply.get('ok') else None

        return poll(text, 5)

    def check_copied(self, title, devices, log):
        text = self.clipboard()
        self.assertIsNotNone(text, 'nothing was put on the clipboard')
        lines = text.split('\r\n')
        self.assertEqual(lines[0], title)
        self.assertRegex(lines[1], WINDOWS_LINE)
        self.assertEqual('\r\n'.join(lines[2:]), crlf(devices + '\n' + log))

    def test_success_beside_an_emulator_copied_from_the_menu(self):
        log, title = self.run_wizard(True, {'emulator': 'before'}, LOG_SUCCESS)
        self.assertEqual(log, LOG_START + LOG_CLOSING + LOG_PORTS + LOG_DEVICE + LOG_IGNORED + LOG_INSTALLED
                         + LOG_PREPARE + LOG_SUCCESS)
        # A right-click on the log opens the menu with its one entry; choosing it copies.
        x, y, w, h = self.driver('window')['rect']
        tx, ty, tw, th = self.driver.controls()[TEXT]['rect']
        self.driver('rclick', x + 1 + tx + tw // 2, y + 1 + ty + 20)
        menu = self.driver('menu', 5000)
        if menu['count'] >= 0:  # the items, where this process can read the menu
            self.assertEqual([item['text'] for item in menu['items']], ['复制日志'])
        mx, my, mw, mh = menu['rect']
        self.driver('lclick', mx + mw // 2, my + mh // 2)
        self.check_copied(title, '设备列表：\nemulator-5554\tdevice\nTARVO7F3A9C21\tdevice\n', log)
        self.driver('cursor', 0, 0)

    def test_failure_copied_with_ctrl_c(self):
        # Without an ADB interface the run ends before it lists any device.
        log, title = self.run_wizard(False, {}, LOG_NO_SUITE)
        self.assertEqual(log, LOG_START + LOG_NO_SUITE)
        self.bring_to_front()
        self.driver('key', VK_C, 'ctrl')
        self.check_copied(title, '设备列表：（未列出）\n', log)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--fixture', required=True)
    ARGS, rest = parse_test_arguments(parser)
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
