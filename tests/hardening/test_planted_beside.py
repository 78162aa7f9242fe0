#!/usr/bin/env python3
"""TarvoTool.exe run from a folder into which another program has put a taskkill.exe, a
wininet.dll and an mpr.dll, as any program of the user can into the Downloads folder: none of them
runs or is loaded, and a whole activation on the phone simulator still succeeds, with its reports
sent. wininet.dll stands for a DLL the program uses, mpr.dll for one that such a DLL needs in turn
(Wine's WinINet does). Wine is told to prefer DLLs of those names found by the search to its own
(WINEDLLOVERRIDES=...=n,b), so that it looks for them as Windows does; the folder is the current
folder as well.

usage: test_planted_beside.py --exe TarvoTool.exe --app-run app_run.exe --fixture adb_interface_tool.exe
                              --program planted_program.exe --library wininet.dll [unittest arguments]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'support'))
from tarvo_support import ReportReceiver, status_texts, windows_path, wine  # noqa: E402

ARGS = None
SUCCESS = status_texts()['kTextSucceeded']


class PlantedBeside(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='tarvo-planted-')
        self.phone_dir = os.path.join(self.folder, 'phone')
        os.mkdir(self.phone_dir)
        # The simulated adb servers end by themselves soon after the test.
        with open(os.path.join(self.phone_dir, 'scenario.ini'), 'w') as f:
            f.write('server_lifetime_ms=20000\n')
        self.downloads = os.path.join(self.folder, 'Downloads')
        os.mkdir(self.downloads)
        shutil.copy(ARGS.exe, os.path.join(self.downloads, 'TarvoTool.exe'))
        shutil.copy(ARGS.program, os.path.join(self.downloads, 'taskkill.exe'))
        for name in ('wininet.dll', 'mpr.dll'):
            shutil.copy(ARGS.library, os.path.join(self.downloads, name))

    def tearDown(self):
        wine(ARGS.fixture, 'remove')
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_nothing_planted_runs_or_loads_and_the_run_succeeds(self):
        wine(ARGS.fixture, 'add')
        with ReportReceiver(port=0) as receiver:
            env = dict(os.environ, TARVO_REPORT_PORT=str(receiver.port), TARVO_PHONE_DIR=windows_path(self.phone_dir),
                       # No debugger left behind should the program crash on a planted DLL.
                       WINEDLLOVERRIDES='wininet,mpr=n,b;winedbg.exe=d')
            done = wine(ARGS.app_run, windows_path(os.path.join(self.downloads, 'TarvoTool.exe')), cwd=self.downloads,
                        env=env)
            # A mark is named as the file was asked for (WININET.DLL.ran for an import).
            marks = [name for name in os.listdir(self.downloads) if name.lower().endswith('.ran')]
            self.assertEqual(marks, [], 'a planted file ran or was loaded')
            lines = [line for line in done.stdout.splitlines() if line.startswith('{')]
            self.assertTrue(lines, f'app_run printed nothing: {done.stdout} {done.stderr}')
            result = json.loads(lines[-1])
            self.assertTrue(result['ok'], result.get('error'))
            self.assertTrue(result['log'].endswith(SUCCESS), result['log'])
            self.assertEqual(result['exit_code'], 0)
            # The reports went out through the system's WinINet.
            self.assertEqual(sorted(e[0] for e in receiver.events(2)), [1000, 1002])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('--exe', '--app-run', '--fixture', '--program', '--library'):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
