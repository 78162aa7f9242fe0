#!/usr/bin/env python3
"""The network namespaces the real-adb cases run in: each has a loopback of its own, closing one
ends whatever was left running inside and says so, and without the right to make one a test
program stops with one line saying why.

usage: test_net_namespace.py [unittest arguments]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from real_adb import PHONE_PORT, NetNamespace, WirePhone, own_namespace, parse_test_arguments  # noqa: E402
from processes import ended, poll  # noqa: E402  (real_adb put tests/support on the path)

# Starts a daemon as an adb server is one (a session of its own, its output elsewhere, its parent
# gone) and prints its id.
DAEMON = ('import os, time\n'
          'pid = os.fork()\n'
          'if pid:\n'
          '    print(pid, flush=True)\n'
          'else:\n'
          '    os.setsid()\n'
          '    null = os.open(os.devnull, os.O_RDWR)\n'
          '    for fd in (0, 1, 2):\n'
          '        os.dup2(null, fd)\n'
          '    time.sleep(60)\n')


def reaches(namespace, port):
    """Whether a connection from inside the namespace to 127.0.0.1:port is taken."""
    connect = 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)'
    return subprocess.run(namespace.command([sys.executable, '-c', connect, str(port)]),
                          capture_output=True).returncode == 0


class NetNamespaces(unittest.TestCase):

    def test_each_has_a_loopback_of_its_own(self):
        first, second = own_namespace(self), own_namespace(self)
        phones = [WirePhone(first), WirePhone(second)]  # the same port, at the same time
        for phone in phones:
            self.addCleanup(phone.close)
        self.assertEqual(first.listening(), [PHONE_PORT])
        self.assertEqual(second.listening(), [PHONE_PORT])
        phones[0].close()
        self.assertEqual(first.listening(), [])
        self.assertFalse(reaches(first, PHONE_PORT))
        self.assertEqual(second.listening(), [PHONE_PORT])
        self.assertTrue(reaches(second, PHONE_PORT), 'the loopback is up')

    def test_closing_ends_what_was_left_inside(self):
        namespace = NetNamespace()
        started = subprocess.run(namespace.command([sys.executable, '-c', DAEMON]), capture_output=True,
                                 text=True, check=True)
        daemon = int(started.stdout)
        left = namespace.close(grace=0.5)
        self.assertEqual([pid for pid, _ in left], [daemon])
        self.assertIn('import os, time', left[0][1])
        self.assertTrue(poll(lambda: ended(daemon), 10), 'the daemon was killed')
        self.assertIsNotNone(namespace.holder.poll(), 'the holder ended')

    def test_without_root_one_line_says_why(self):
        # /usr/bin/python3: an interpreter that the unprivileged user may run.
        done = subprocess.run(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '/usr/bin/python3',
                               os.path.join(HERE, 'test_bridge.py'), '--bridge-adb', 'adb.exe'],
                              cwd=tempfile.gettempdir(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
        self.assertIn('unshare --net was refused; they must run as root', done.stderr)


def main():
    _, rest = parse_test_arguments(argparse.ArgumentParser())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
