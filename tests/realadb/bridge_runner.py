#!/usr/bin/env python3
"""The host side of the adb bridge: runs the real Linux adb for the bridge's adb.exe under Wine.

Wine cannot run a Linux program as the child of a Windows program, so the bridge's adb.exe sends
its command line here over a local TCP port and gets back what adb printed and its exit code.

Protocol, per connection: the bridge sends a 4-byte little-endian length and its command line in
UTF-8. The runner splits it as Windows splits a command line into arguments, runs adb with all
arguments after the program name, and answers with frames of one kind byte, a 4-byte little-endian
length and the data: kind 1 standard output, 2 standard error, 3 the exit code (4 bytes, little
endian, signed), which ends the answer. When the bridge goes away first, adb is stopped.

adb runs with a private HOME (its keys) and TMPDIR (its server's log), with standard input empty,
and without TERM, as on Windows. With --netns it runs inside that network namespace (through
nsenter), and so do the servers it starts, while the runner itself stays on the host's loopback,
where the bridge under Wine reaches it. An adb server that the client starts keeps running after the
client; the answer ends when the client ends, whatever the server does with the inherited output.

usage: bridge_runner.py --state DIR [--adb /usr/bin/adb] [--port 0] [--netns /proc/PID/ns/net]
                        [--port-file FILE]

Once ready it writes PORT to --port-file, if given, and prints "bridge-runner: listening on
127.0.0.1:PORT" (--port 0: any free port).
DIR/commands.jsonl receives one JSON line per command run (the line, the arguments, the exit code,
the output and the time it took). On SIGTERM or SIGINT it stops, after "adb -P PORT kill-server"
for every server port its commands used, so that no adb server it caused is left running. A server
that does not end on that (adb 1.0.41 can hang for good when told to stop while it is still
setting up its connection to a phone) is ended by its id, found in the namespace.
"""
import argparse
import json
import os
import signal
import socketserver
import struct
import subprocess
import sys
import threading
import time

from local_service import LocalService, read_exactly
from netns_holder import members

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'support'))
from tarvo_support import STDERR, STDOUT, capture  # noqa: E402  (the frame kinds are theirs too)

EXIT = 3
DEFAULT_SERVER_PORT = 5037
KILL_SERVER_SECONDS = 10


def split_command_line(line):
    """The arguments of a Windows command line, by the rules of CommandLineToArgvW.

    The program name (the first word) ends at the next quote when it begins with a quote, else at
    the first blank; quotes and backslashes in it mean nothing. In the other words: blanks outside
    quotes separate; 2n backslashes before a quote give n backslashes and the quote opens or closes
    a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal quote;
    backslashes before anything else are literal; inside quotes, a run of quotes counts in threes:
    each third quote is a literal quote."""
    args = []
    i, n = 0, len(line)
    if line.startswith('"'):
        end = line.find('"', 1)
        end = n if end < 0 else end
        args.append(line[1:end])
        i = end + 1
    else:
        while i < n and line[i] not in ' \t':
            i += 1
        args.append(line[:i])
    while i < n and line[i] in ' \t':
        i += 1
    if i >= n:
        return args
    current, quotes, backslashes, started = [], 0, 0, False
    while i < n:
        c = line[i]
        if c in ' \t' and quotes == 0:
            if started or current:
                args.append(''.join(current))
            current, started, backslashes = [], False, 0
            while i < n and line[i] in ' \t':
                i += 1
            continue
        if c == '\\':
            current.append(c)
            backslashes += 1
            i += 1
            continue
        if c == '"':
            if backslashes % 2 == 0:
                del current[len(current) - backslashes // 2:]
                quotes += 1
            else:
                del current[len(current) - backslashes // 2 - 1:]
                current.append('"')
            started = True
            backslashes = 0
            i += 1
            while i < n and line[i] == '"':
                quotes += 1
                if quotes == 3:
                    current.append('"')
                    quotes = 0
                i += 1
            if quotes == 2:
                quotes = 0
            continue
        current.append(c)
        backslashes = 0
        i += 1
    if started or current:
        args.append(''.join(current))
    return args


def server_port(arguments):
    """The adb server port a command line talks to: -P PORT, else the default."""
    for k, word in enumerate(arguments[:-1]):
        if word == '-P':
            try:
                return int(arguments[k + 1])
            except ValueError:
                return None
    return DEFAULT_SERVER_PORT


class Runner:
    def __init__(self, adb, state, netns=None):
        self.adb = ['nsenter', f'--net={netns}', '--', adb] if netns else [adb]
        self.netns = netns
        self.state = state
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': os.path.join(state, 'home'),
                    'TMPDIR': os.path.join(state, 'tmp'), 'LANG': 'C.UTF-8'}
        os.makedirs(self.env['HOME'], exist_ok=True)
        os.makedirs(self.env['TMPDIR'], exist_ok=True)
        self.lock = threading.Lock()
        self.ports = set()

    def log(self, entry):
        with self.lock, open(os.path.join(self.state, 'commands.jsonl'), 'a', encoding='utf-8') as f:
            f.write(json.dumps(entry, ensure_ascii=False) + '\n')

    def kill_servers(self):
        for port in sorted(self.ports):
            try:
                subprocess.run(self.adb + ['-P', str(port), 'kill-server'], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=KILL_SERVER_SECONDS,
                               check=False)
            except subprocess.TimeoutExpired:  # the client is killed by now; the server hangs
                self.end_hung_server(port)

    def end_hung_server(self, port):
        """Kills the namespace's adb server on `port` by its id (and so the clients waiting on it)."""
        try:
            inside = members(os.stat(self.netns).st_ino) if self.netns else []
        except OSError:
            inside = []  # the namespace is gone, and everything in it
        for pid in inside:
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as f:
                    words = f.read().split(b'\0')
                if b'fork-server' in words and f'tcp:{port}'.encode() in words:
                    os.kill(pid, signal.SIGKILL)
            except (OSError, ProcessLookupError):
                pass  # ended meanwhile


class Bridge(socketserver.BaseRequestHandler):
    """One command line from one adb.exe."""

    def frame(self, kind, data):
        self.request.sendall(struct.pack('<BI', kind, len(data)) + data)

    def handle(self):
        runner = self.server.runner
        try:
            (length,) = struct.unpack('<I', read_exactly(self.request, 4))
            line = read_exactly(self.request, length).decode('utf-8')
        except (EOFError, OSError, UnicodeDecodeError):
            return
        arguments = split_command_line(line)[1:]
        port = server_port(arguments)
        if port is not None:
            with runner.lock:
                runner.ports.add(port)
        started = time.monotonic()
        process = subprocess.Popen(runner.adb + arguments, env=runner.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output = {STDOUT: b'', STDERR: b''}

        def deliver(kind, data):
            output[kind] += data
            self.frame(kind, data)

        try:
            code = capture(process, deliver, cancelled=self.request)
        except OSError:
            code = None  # the bridge went away
        if code is None:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()
        runner.log({'line': line, 'arguments': arguments, 'exit_code': code,
                    'ms': round((time.monotonic() - started) * 1000, 1),
                    'stdout': output[STDOUT].decode('utf-8', 'replace'),
                    'stderr': output[STDERR].decode('utf-8', 'replace')})
        if code is not None:
            try:
                self.frame(EXIT, struct.pack('<i', code))
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--state', required=True, help='folder for HOME, TMPDIR and commands.jsonl')
    parser.add_argument('--adb', default='/usr/bin/adb')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--netns', help='the network namespace adb runs in, as /proc/PID/ns/net')
    parser.add_argument('--port-file', help='file that receives the port once it listens')
    args = parser.parse_args()
    server = LocalService(args.port, Bridge)
    server.runner = Runner(args.adb, os.path.abspath(args.state), args.netns)
    server.run('bridge-runner', args.port_file)
    server.runner.kill_servers()


if __name__ == '__main__':
    sys.exit(main())
