#!/usr/bin/env python3
"""TarvoTool.exe under Wine, worked from outside by app_run.exe, against faults of its surroundings:
the statistics server down, or accepting and never answering, for a whole activation and at exit;
and its registry key not writable. Each run must end in its defined state: the activation's final
line in the log, the process ended soon after the close (exit code 0), nothing left running.

usage: test_app_faults.py --exe TarvoTool.exe --app-run app_run.exe --fixture adb_interface_tool.exe
                          --registry-lock registry_lock.exe [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'support'))
from tarvo_support import ReportReceiver, status_texts, windows_path, wine as run_wine  # noqa: E402

ARGS = None
TEXTS = status_texts()
SUCCESS = TEXTS['kTextSucceeded']
NO_SUITE = TEXTS['kTextNoSuite']


def wine(*command, env=None, check=True):
    done = run_wine(*command, env=env)
    if check and done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, done.args, done.stdout, done.stderr)
    return done


def events(receiver, count):
    """(event key, error text or None, uuid) of every decoded report, sorted."""
    return sorted(receiver.events(count, with_uuid=True), key=lambda e: (e[0], e[1] or ''))


class AppFaults(unittest.TestCase):

    def setUp(self):
        self.phone_dir = tempfile.mkdtemp(prefix='tarvo-harden-phone-')
        # The simulated adb servers end by themselves soon after the test.
        with open(os.path.join(self.phone_dir, 'scenario.ini'), 'w') as f:
            f.write('server_lifetime_ms=20000\n')
        self.receiver = None

    def tearDown(self):
        if self.receiver:
            self.receiver.close()
        wine(ARGS.fixture, 'remove', check=False)
        shutil.rmtree(self.phone_dir, ignore_errors=True)

    def run_app(self, mode, adb_interface=True):
        """One whole run of the wizard against a receiver in `mode`; returns app_run's result."""
        self.receiver = ReportReceiver(port=0, mode=mode)
        wine(ARGS.fixture, 'add' if adb_interface else 'remove', check=False)
        env = dict(os.environ, TARVO_REPORT_PORT=str(self.receiver.port),
                   TARVO_PHONE_DIR=windows_path(self.phone_dir))
        done = wine(ARGS.app_run, windows_path(ARGS.exe), env=env, check=False)
        lines = [line for line in done.stdout.splitlines() if line.startswith('{')]
        self.assertTrue(lines, f'app_run printed nothing: {done.stdout} {done.stderr}')
        result = json.loads(lines[-1])
        self.assertTrue(result['ok'], result.get('error'))
        print(f"receiver {mode}: window after {result['window_ms']:.0f} ms, run {result['run_ms']:.0f} ms, "
              f"ended {result['exit_ms']:.0f} ms after the close, peak working set "
              f"{result['peak_working_set'] / 2**20:.1f} MiB", flush=True)
        self.assertEqual(result['exit_code'], 0)
        # Exit waits for reports in flight at most its grace time (2 s); far beyond that is a hang.
        self.assertLess(result['exit_ms'], 4000)
        return result

    def test_receiver_accepting_and_never_answering(self):
        result = self.run_app('hang')
        self.assertTrue(result['log'].endswith(SUCCESS), result['log'])
        # Both reports of the run reached the server and were never answered; exit did not wait
        # for them beyond its bound.
        self.assertEqual([e[:2] for e in events(self.receiver, 2)], [(1000, None), (1002, None)])

    def test_receiver_down(self):
        result = self.run_app('down')
        self.assertTrue(result['log'].endswith(SUCCESS), result['log'])
        self.assertEqual(self.receiver.records(0, timeout=0.5), [])

    def test_registry_key_not_writable(self):
        # No "uuid" value, and the key refuses new values: the installation has no identity this
        # time, and the reports say so; nothing else changes.
        state = os.path.join(self.phone_dir, 'registry-state')
        wine(ARGS.registry_lock, 'lock', windows_path(state))
        try:
            result = self.run_app('normal', adb_interface=False)
        finally:
            unlocked = wine(ARGS.registry_lock, 'unlock', windows_path(state), check=False)
        self.assertEqual(unlocked.returncode, 0, unlocked.stderr)
        self.assertTrue(result['log'].endswith(NO_SUITE), result['log'])
        self.assertEqual(events(self.receiver, 3),
                         [(1000, None, 'UNKOWN-UUID'), (1001, None, 'UNKOWN-UUID'), (1003, '3', 'UNKOWN-UUID')])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('--exe', '--app-run', '--fixture', '--registry-lock'):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
