"""Processes of a test's own: start a program, wait until it is ready, stop it by its id.

Every server the tests start says that it is ready in one way: given --port-file FILE, it writes the
ports it listens on (one a line, the main one first) to FILE.tmp and renames that to FILE once it
listens, so that the file is whole when it appears. A program with no port of its own (the network
namespace holder) writes it empty once ready.

Waits poll for the event with a deadline; nothing here sleeps a fixed time.
"""
import os
import shutil
from signal import SIGKILL, SIGTERM
import subprocess
import tempfile
import time


def poll(condition, timeout, interval=0.05):
    """Calls condition() every `interval` seconds until it returns something true or `timeout`
    seconds have passed; returns its last answer."""
    deadline = time.monotonic() + timeout
    while True:
        answer = condition()
        if answer or time.monotonic() >= deadline:
            return answer
        time.sleep(interval)


def ended(pid):
    """Whether the process with this id has ended (one that only waits to be reaped has), for a
    process that is not our child, such as a daemon a program of the test started."""
    try:
        with open(f'/proc/{pid}/stat', encoding='ascii') as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except FileNotFoundError:
        return True


def _exited(pid):
    """Whether the child has ended, without reaping it: while it is a zombie its id (and the id of
    the group it leads) cannot be taken by another process."""
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True  # reaped already


def _leads_group(pid):
    try:
        return os.getpgid(pid) == pid != os.getpgrp()
    except ProcessLookupError:
        return False


def _send(pid, number, group):
    try:
        if group:
            os.killpg(pid, number)
        else:
            os.kill(pid, number)
    except ProcessLookupError:
        pass


def stop(process, timeout=20, sig=SIGTERM):
    """Ends a process (a subprocess.Popen) that the test started, by its id: `sig`, then SIGKILL
    once `timeout` seconds have passed. sig=None only waits, for a process already asked to end in
    its own way. When the process leads a process group of its own (started in one, or it made
    one), the group gets the signals, and what is left of it once the process has ended is killed,
    so that nothing it started outlives it. Returns the exit code, or None when it was killed."""
    if process.returncode is not None:
        return process.returncode
    group = _leads_group(process.pid)
    killed = False
    if not _exited(process.pid):
        if sig is not None:
            _send(process.pid, sig, group)
        if not poll(lambda: _exited(process.pid), timeout, interval=0.02):
            _send(process.pid, SIGKILL, group)
            killed = True
    if group:
        _send(process.pid, SIGKILL, group)  # the leader is unreaped, so the id is still its group's
    process.wait()
    return None if killed else process.returncode


class Program:
    """A program started by the test and ended by its id (stop() or kill(), also as a context
    manager). With port_file=True it is a server: --port-file FILE is added to its command line and
    the start returns once FILE is there; `ports` are the ports it wrote, `port` the first. A
    start that fails (the program ended first, or no file within `timeout` seconds) stops the
    program and raises RuntimeError with what it wrote.

    Its output goes to `log` (appended), or to a file of its own that the error quotes; other
    keyword arguments go to subprocess.Popen (stdout=subprocess.PIPE, say, to read it instead).
    new_group starts it in a session and process group of its own, which stop() ends whole."""

    def __init__(self, command, what=None, port_file=False, timeout=30, log=None, new_group=False, **popen):
        self.what = what or os.path.basename(command[0])
        self.folder = tempfile.mkdtemp(prefix='tarvo-program-')
        self.log_path = log or os.path.join(self.folder, 'output.log')
        self.port_file = os.path.join(self.folder, 'ports') if port_file else None
        self.ports = []
        if self.port_file:
            command = [*command, '--port-file', self.port_file]
        log_file = None
        if 'stdout' not in popen or 'stderr' not in popen:
            log_file = open(self.log_path, 'ab')
            popen.setdefault('stdout', log_file)
            popen.setdefault('stderr', subprocess.STDOUT if popen['stdout'] is log_file else log_file)
        try:
            self.process = subprocess.Popen(command, start_new_session=new_group, **popen)
        except BaseException:
            self._remove_folder()
            raise
        finally:
            if log_file:
                log_file.close()  # the program has its own handle
        if self.port_file:
            self._wait_for_ports(timeout)

    def _wait_for_ports(self, timeout):
        appeared = poll(lambda: os.path.exists(self.port_file) or self.process.poll() is not None, timeout)
        if appeared and os.path.exists(self.port_file):
            with open(self.port_file, encoding='ascii') as f:
                self.ports = [int(word) for word in f.read().split()]
            return
        why = (f'it ended with exit code {self.process.returncode}' if self.process.poll() is not None
               else f'no port file after {timeout} s')
        stop(self.process, timeout=5)
        output = self.output().strip()
        self._remove_folder()
        raise RuntimeError(f'{self.what} did not start ({why}): {output}')

    @property
    def pid(self):
        return self.process.pid

    @property
    def port(self):
        return self.ports[0]

    def output(self):
        """What the program has written to its log so far."""
        try:
            with open(self.log_path, encoding='utf-8', errors='replace') as f:
                return f.read()
        except FileNotFoundError:
            return ''

    def poll(self):
        return self.process.poll()

    def signal(self, number):
        """Sends a signal to the program (not its group) while it runs."""
        if self.process.poll() is None:
            os.kill(self.process.pid, number)

    def stop(self, timeout=20, sig=SIGTERM):
        """Ends the program as stop() does; returns its exit code, or None when it was killed."""
        try:
            return stop(self.process, timeout, sig)
        finally:
            self._remove_folder()

    def kill(self):
        return self.stop(timeout=0, sig=SIGKILL)

    def _remove_folder(self):
        # The log stays when it is the caller's; the folder holds only the port file then.
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
