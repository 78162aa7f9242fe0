#!/usr/bin/env python3
"""The adb bridge: the runner splits command lines as Windows does, and the bridge's adb.exe under
Wine gives back the real adb's standard output, standard error and exit code, each kept apart,
without waiting for the adb server that the client starts.

usage: test_bridge.py --bridge-adb adb.exe [unittest arguments]
"""
import argparse
import os
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_runner import split_command_line  # noqa: E402
from real_adb import BridgeRunner, own_namespace, parse_test_arguments, scratch, wine  # noqa: E402

ARGS = None


class SplitCommandLine(unittest.TestCase):

    def test_windows_rules(self):
        cases = [
            # the program name: up to the next quote when quoted, backslashes kept as they are
            (r'"C:\Temp\\adb.exe" -P 9588 devices', [r'C:\Temp\\adb.exe', '-P', '9588', 'devices']),
            (r'C:\a\"b c', [r'C:\a\"b', 'c']),
            ('"C:\\Program Files\\adb.exe"x y', ['C:\\Program Files\\adb.exe', 'x', 'y']),
            ('adb', ['adb']),
            # the words after it
            ('adb shell "cat /sdcard/nr_activate.json 2>&1"', ['adb', 'shell', 'cat /sdcard/nr_activate.json 2>&1']),
            ('adb  a\t\tb  ', ['adb', 'a', 'b']),
            ('adb "" x', ['adb', '', 'x']),
            (r'adb a\\b d"e f"g h', ['adb', r'a\\b', 'de fg', 'h']),
            (r'adb a\\\"b c d', ['adb', r'a\"b', 'c', 'd']),
            (r'adb a\\\\"b c" d e', ['adb', r'a\\b c', 'd', 'e']),
            ('adb a"b"" c d', ['adb', 'ab"', 'c', 'd']),
            ('adb "a""""b"', ['adb', 'a"b']),
            ('adb 中文 "x y"', ['adb', '中文', 'x y']),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(split_command_line(line), expected)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class BridgeUnderWine(unittest.TestCase):

    def setUp(self):
        self.folder = scratch('bridge')
        self.namespace = own_namespace(self)
        self.runner = BridgeRunner(self.namespace)
        self.port = free_port()

    def tearDown(self):
        self.runner.close()  # also stops the adb server on self.port
        self.assertNotIn(self.port, self.namespace.listening(), 'the adb server was stopped')
        shutil.rmtree(self.folder, ignore_errors=True)

    def adb(self, *args):
        return wine(ARGS.bridge_adb, *args, cwd=self.folder, env=self.runner.env())

    def test_streams_and_exit_code_kept_apart(self):
        started = time.monotonic()
        listed = self.adb('-P', str(self.port), 'devices')
        elapsed = time.monotonic() - started
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertTrue(listed.stdout.startswith(b'List of devices attached\n'), listed.stdout)
        self.assertEqual(listed.stderr, f'* daemon not running; starting now at tcp:{self.port}\n'
                                        '* daemon started successfully\n'.encode())
        # The server started by the client lives on; the answer did not wait for it.
        self.assertIn(self.port, self.namespace.listening())
        self.assertLess(elapsed, 30)
        refused = self.adb('-P', str(self.port), '-s', 'no-such-serial', 'shell', 'true')
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stdout, b'')
        self.assertIn(b'error:', refused.stderr)
        port = str(self.port)
        self.assertEqual([c['arguments'] for c in self.runner.commands()],
                         [['-P', port, 'devices'], ['-P', port, '-s', 'no-such-serial', 'shell', 'true']])

    def test_without_its_libraries_it_does_not_start(self):
        alone = os.path.join(self.folder, 'alone')
        os.mkdir(alone)
        shutil.copy(ARGS.bridge_adb, alone)
        done = wine(os.path.join(alone, 'adb.exe'), 'version', cwd=self.folder, env=self.runner.env())
        self.assertEqual(done.returncode, 0xC0000135 & 0xFF)  # Wine passes the low byte on
        self.assertIn(b'AdbWinApi.dll or AdbWinUsbApi.dll missing', done.stderr)
        self.assertEqual(self.runner.commands(), [])

    def test_without_a_runner_it_says_so(self):
        env = self.runner.env(TARVO_ADB_BRIDGE_PORT=str(free_port()))
        done = wine(ARGS.bridge_adb, 'version', cwd=self.folder, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b'cannot reach the runner', done.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--bridge-adb', required=True)
    ARGS, rest = parse_test_arguments(parser)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
