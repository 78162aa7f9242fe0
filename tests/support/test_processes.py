#!/usr/bin/env python3
"""The test-process helper: a server is ready once its port file is there, a start that fails
says why and leaves nothing running, and stopping ends a process (and the group it leads) by its
id, killing it when it does not end.

usage: test_processes.py [unittest arguments]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import Program, ended, poll, stop  # noqa: E402

# A server as ours are: writes its ports to --port-file (whole, by rename) once ready, ends on
# SIGTERM with exit code 0.
SERVER = '''
import os, signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
path = sys.argv[sys.argv.index("--port-file") + 1]
with open(path + ".tmp", "w") as f:
    f.write("41000\\n41001\\n")
os.replace(path + ".tmp", path)
while True:
    signal.pause()
'''
# Never writes its port file.
NEVER_READY = 'import signal  # never ready\nsignal.pause()\n'
# Ignores SIGTERM.
STUBBORN = 'import signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint("started", flush=True)\nsignal.pause()\n'
# Starts a child that sleeps in the same process group, writes the child's id to argv[1], then waits.
PARENT = '''
import os, signal, subprocess, sys
child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(child.pid))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
signal.pause()
'''


def end(pid):
    """Kills a process of the test's own by its id, unless it has ended."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Processes(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='tarvo-processes-')
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def python(self, script, *args, **options):
        program = Program([sys.executable, '-c', script, *args], **options)
        self.addCleanup(program.kill)
        return program

    def test_a_server_is_ready_once_its_port_file_is_there(self):
        server = self.python(SERVER, what='the server', port_file=True)
        self.assertEqual(server.ports, [41000, 41001])
        self.assertEqual(server.port, 41000)
        self.assertIsNone(server.poll(), 'still running')
        folder = server.folder
        self.assertEqual(server.stop(), 0, 'ended by SIGTERM in its own way')
        self.assertFalse(os.path.exists(folder), 'the port file and its folder are gone')

    def test_a_start_that_fails_says_why_and_leaves_nothing_running(self):
        cases = [
            ('import sys; print("cannot bind", flush=True); sys.exit(3)', 30,
             'the server did not start (it ended with exit code 3): cannot bind'),
            (NEVER_READY, 0.5, 'the server did not start (no port file after 0.5 s)'),
        ]
        # The helper's folders go into the test's scratch folder, where no other test puts any.
        self.addCleanup(setattr, tempfile, 'tempdir', tempfile.tempdir)
        tempfile.tempdir = self.scratch
        for script, timeout, expected in cases:
            with self.subTest(expected=expected):
                with self.assertRaises(RuntimeError) as raised:
                    Program([sys.executable, '-c', script], 'the server', port_file=True, timeout=timeout)
                message = str(raised.exception)
                self.assertTrue(message.startswith(expected), message)
                self.assertEqual(os.listdir(self.scratch), [], 'its folder was removed')
        # The one that never wrote its port file was stopped: no process of ours runs it any more.
        ours = subprocess.run(['pgrep', '-P', str(os.getpid()), '-f', 'never ready'], capture_output=True, text=True)
        self.assertEqual(ours.stdout, '')

    def test_stop_kills_what_does_not_end(self):
        program = self.python(STUBBORN, stdout=subprocess.PIPE, stderr=None)
        self.assertEqual(program.process.stdout.readline(), b'started\n', 'its SIGTERM handler is set')
        self.assertIsNone(program.stop(timeout=0.2), 'None: it had to be killed')
        self.assertEqual(program.process.returncode, -signal.SIGKILL)
        program.process.stdout.close()

    def test_stop_without_a_signal_waits_for_the_end_it_was_asked_for(self):
        program = self.python('import sys; sys.stdin.read()', stdin=subprocess.PIPE)
        program.process.stdin.close()  # its way to be asked to end
        self.assertEqual(stop(program.process, timeout=30, sig=None), 0)

    def test_a_group_is_ended_whole_and_only_then(self):
        for new_group in (True, False):
            with self.subTest(new_group=new_group):
                pid_file = os.path.join(self.scratch, f'child-{new_group}')
                parent = self.python(PARENT, pid_file, new_group=new_group)
                self.assertTrue(poll(lambda: os.path.exists(pid_file), 30), 'the child started')
                with open(pid_file, encoding='ascii') as f:
                    child = int(f.read())
                self.addCleanup(end, child)
                parent.stop()
                if new_group:
                    self.assertTrue(poll(lambda: ended(child), 30), 'the child ended with its group')
                else:
                    self.assertFalse(ended(child), 'a child in the group of the test itself is left alone')

if __name__ == '__main__':
    unittest.main(verbosity=2)
