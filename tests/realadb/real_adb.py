"""What the real-adb tests share: a network namespace of each case's own, the wire phone and the
bridge runner as processes of the test (started and ended by their ids), Debian's adb, running
the arguments of a test program (tarvo_support's, with the check for network namespaces). Windows
programs run under Wine from a scratch folder of the test's own, through tarvo_support.wine."""
import json
import os
import shutil
import sys
import tempfile
import threading

from netns_holder import members

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), 'support'))
from processes import Program, poll  # noqa: E402
from tarvo_support import parse_test_arguments as parse_arguments, wine as run_wine  # noqa: E402
ADB = '/usr/bin/adb'
PHONE_PORT = 5555
PHONE_SERIAL = 'emulator-5554'  # how an adb server names the phone on the first emulator port
PRIVATE_PORT = 9588
PROBE_PORTS = list(range(5037, 5052, 2))


def scratch(name):
    """A new absolute folder of the test's own under the system's temporary folder."""
    return tempfile.mkdtemp(prefix=f'tarvo-realadb-{name}-')


class NetNamespaceRefused(RuntimeError):
    """The machine gives no network namespace (unshare --net needs root)."""


class NetNamespace:
    """A network namespace of its own, held open by netns_holder.py under `unshare --net` (which
    needs root). Programs started through command() see only its loopback: adb's fixed ports (the
    servers' 5037 and up, the emulator ports 5555 and up) are free in every namespace, so cases
    that each have one run at the same time without seeing each other's phones and servers."""

    def __init__(self):
        command = ['unshare', '--net', '--', sys.executable, os.path.join(HERE, 'netns_holder.py')]
        try:
            self.holder = Program(command, 'the namespace holder', port_file=True)
        except RuntimeError as e:
            raise NetNamespaceRefused(
                f'the real-adb tests give each case a network namespace of its own, and unshare --net '
                f'was refused; they must run as root ({e})') from None
        self.path = f'/proc/{self.holder.pid}/ns/net'
        self.inode = os.stat(self.path).st_ino

    def command(self, argv):
        """argv run inside the namespace."""
        return ['nsenter', f'--net={self.path}', '--', *argv]

    def listening(self):
        """The TCP ports something listens on inside the namespace."""
        ports = set()
        for table in ('tcp', 'tcp6'):
            with open(f'/proc/{self.holder.pid}/net/{table}', encoding='ascii') as f:
                for row in f.read().splitlines()[1:]:
                    fields = row.split()
                    if fields[3] == '0A':  # TCP_LISTEN
                        ports.add(int(fields[1].rsplit(':', 1)[1], 16))
        return sorted(ports)

    def processes(self):
        """The processes inside the namespace besides its holder, as (pid, command line)."""
        inside = []
        for pid in members(self.inode):
            if pid == self.holder.pid:
                continue
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as f:
                    inside.append((pid, f.read().replace(b'\0', b' ').decode('utf-8', 'replace').strip()))
            except OSError:
                pass  # ended meanwhile
        return inside

    def close(self, grace=5.0):
        """Ends the namespace and returns the processes that were still inside (pid, command line).
        They get `grace` seconds to end (an adb server told to stop takes a moment); then the holder
        ends, and kills them by their ids first."""
        left = []

        def all_ended():
            left[:] = self.processes()
            return not left

        poll(all_ended, grace)
        self.holder.stop()
        return left


def own_namespace(test):
    """A NetNamespace for one test case, closed when the case ends (after tearDown, also when it
    failed); the case fails when a process of its was still inside then."""
    namespace = NetNamespace()

    def close():
        test.assertEqual(namespace.close(), [], 'processes left running in the namespace')

    test.addCleanup(close)
    return namespace


class WirePhone:
    """wire_phone.py with one scenario (a dict of its keys), on an emulator port of the namespace:
    the first (5555, listed as emulator-5554) unless another is given."""

    def __init__(self, namespace, port=PHONE_PORT, **scenario):
        self.folder = scratch('phone')
        self.log_path = os.path.join(self.folder, 'phone.log')
        command = [sys.executable, os.path.join(HERE, 'wire_phone.py'), '--port', str(port),
                   '--log', self.log_path]
        for key, value in scenario.items():
            command += ['--set', f'{key}={value}']
        self.process = Program(namespace.command(command), 'the wire phone', port_file=True)

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding='utf-8') as f:
            return f.read().splitlines()

    def close(self):
        self.process.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


class BridgeRunner:
    """bridge_runner.py on a free port of the host's loopback, where the bridge's adb.exe under Wine
    reaches it; the adb it runs (and so the servers that adb starts) runs inside the namespace, with
    its own HOME and TMPDIR. Closing it stops every adb server its commands used (adb -P PORT
    kill-server) before it ends."""

    def __init__(self, namespace):
        self.folder = scratch('runner')
        self.process = Program(
            [sys.executable, os.path.join(HERE, 'bridge_runner.py'), '--state', self.folder, '--adb', ADB,
             '--netns', namespace.path],
            'the bridge runner', port_file=True)
        self.port = self.process.port

    def env(self, **extra):
        return {**os.environ, 'TARVO_ADB_BRIDGE_PORT': str(self.port), **extra}

    def commands(self):
        path = os.path.join(self.folder, 'commands.jsonl')
        if not os.path.exists(path):
            return []
        with open(path, encoding='utf-8') as f:
            # A line still being written (the runner logs as commands end) is not taken yet.
            return [json.loads(line) for line in f if line.endswith('\n') and line.strip()]

    def close(self):
        self.process.stop(timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)


class FileWhen:
    """Creates the file `path` (a wire phone's signal, such as offline_until) once condition()
    holds: a thread of the test that looks every 20 ms, until the file is made or close()."""

    def __init__(self, path, condition):
        self.path = path
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self._watch, args=(condition,), daemon=True)
        self.thread.start()

    def _watch(self, condition):
        while not self.closed.wait(0.02):
            if condition():
                open(self.path, 'w').close()
                return

    def close(self):
        self.closed.set()
        self.thread.join()


def wine(program, *args, cwd, env=None, timeout=120):
    """A Windows program run under Wine from `cwd`, a scratch folder of the case's own; its output
    as bytes, as adb's parsers read it."""
    return run_wine(program, *args, cwd=cwd, env=env, timeout=timeout, text=False)


def parse_test_arguments(parser):
    """The test program's own arguments (with --part K/N), and the rest for unittest. Exits with one
    line saying why when this machine gives no network namespace."""
    try:
        NetNamespace().close()
    except NetNamespaceRefused as e:
        sys.exit(f'{os.path.basename(sys.argv[0])}: {e}')
    return parse_arguments(parser)
