#!/usr/bin/env python3
"""End to end: the real TarvoTool.exe (test build) under Wine sends its usage reports to a real
tarvo-collector on SQLite, through one successful run and one failed run, each closed with the
close button. The dashboard must then count exactly those events, and a headless Chromium must
find the same figures in the page it builds; its screenshot is kept as docs' dashboard picture.

Usage: test_statistics_e2e.py --exe TarvoTool.exe --driver ui_driver.exe --fixture adb_interface_tool.exe
                              --collector tarvo-collector [--shots DIR]
"""
import argparse
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'collector'))
import test_wizard_ui as wizard  # noqa: E402
from collector_fixtures import Collector, chromium_page, remove_scratch, scratch_folder  # noqa: E402

ARGS = None


class CollectorAsReceiver:
    """The collector in the place of the test receiver: closed when the wizard tests close theirs."""

    def __init__(self, scratch):
        self.collector = Collector(ARGS.collector, os.path.join(scratch, 'reports.sqlite3'), scratch)
        self.port = self.collector.port

    def clear(self):
        pass  # the test reads the collector's figures, which only grow

    def close(self):
        self.collector.stop()


class StatisticsEndToEnd(wizard.WizardUi):
    @classmethod
    def start_receiver(cls):
        # Registered before the collector starts, so that its folder goes also when the start fails.
        cls.scratch = scratch_folder('statistics-e2e')
        cls.addClassCleanup(remove_scratch, cls.scratch)
        receiver = CollectorAsReceiver(cls.scratch)
        cls.collector = receiver.collector
        return receiver

    def run_wizard(self, adb_interface, last_line):
        """Opens the wizard, runs one activation to its last line, and closes it with the close
        button's question answered Yes."""
        self.set_adb_interface(adb_interface)
        pid = self.start_wizard()
        for page in (1, 2, 3, 4):
            self.press_main_button(page)
        self.wait_log(lambda text: text.endswith(last_line), 60, 'the last line of the run')
        self.wait_run_ended()
        self.answer_close_question(wizard.IDYES)
        self.assert_ended(pid, 3000)

    def wait_summary(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            summary = self.collector.summary()
            if predicate(summary) or time.monotonic() > deadline:
                return summary
            time.sleep(0.2)

    def test_dashboard_counts_a_successful_and_a_failed_run(self):
        self.scenario()  # a healthy phone
        self.run_wizard(True, wizard.LOG_SUCCESS)        # 1000, 1002; no 1001 after a success
        self.run_wizard(False, wizard.LOG_NO_SUITE)      # 1000, 1003 "3", then 1001 on quitting
        self.wait_summary(lambda s: s['opened'] + s['quit'] + s['activations'] >= 5)
        # A reading begun after the five arrived: both wizards have ended, so a sixth report (a quit
        # after the success, say) would be in it; the shared reading may be seconds older.
        summary = self.collector.fresh_summary()

        self.assertEqual((summary['opened'], summary['succeeded'], summary['failed'], summary['quit']), (2, 1, 1, 1))
        self.assertEqual(summary['success_rate'], 0.5)
        self.assertEqual({c['error']: c['count'] for c in summary['failure_causes'] if c['count']}, {'3': 1})
        self.assertEqual(summary['installations'], 1, 'both runs are one installation')
        self.assertEqual(len(summary['windows_versions']), 1)
        windows = summary['windows_versions'][0]
        self.assertEqual(windows['installations'], 1)
        self.assertTrue(windows['name'].startswith('Windows '), windows)
        self.assertEqual(summary['per_day'][-1]['succeeded'] + summary['per_day'][-1]['failed'], 2)
        self.assertEqual(sum(summary['rejected_by_this_collector'].values()), 0)

        shot = os.path.join(ARGS.shots, 'dashboard.png') if ARGS.shots else None
        dom = chromium_page(f'http://127.0.0.1:{self.collector.port}/', self.scratch, shot=shot)
        for piece in ('id="activations">2<', 'id="succeeded">1<', 'id="failed">1<', 'id="success-rate">50.0%<',
                      'id="installations">1<', 'id="opened">2<', 'id="quit">1<', 'data-key="3" data-count="1"',
                      'data-key="0" data-count="0"',
                      f'data-key="{windows["sub_platform"]}" data-count="1"', '手机未允许USB调试'):
            self.assertIn(piece, dom)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--fixture', required=True)
    parser.add_argument('--collector', required=True)
    parser.add_argument('--shots', default='')
    ARGS, rest = parser.parse_known_args()
    if not os.path.exists(ARGS.collector):
        print(f'{ARGS.collector} is missing: the native build makes it (tools/make/build.sh native)', file=sys.stderr)
        return 1
    wizard.ARGS = ARGS
    # Only this test: the wizard tests that the class inherits its helpers from run on their own.
    test = 'StatisticsEndToEnd.test_dashboard_counts_a_successful_and_a_failed_run'
    program = unittest.main(argv=[sys.argv[0], test] + rest, verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
