#!/usr/bin/env python3
"""A phone that speaks adb's transport protocol, for tests with the real adb client and server.

It listens on 127.0.0.1:5555 (the first emulator port). A real adb server connects to the emulator
ports 5555, 5557, ... 5585 once, when it starts, and lists a phone found there as emulator-5554;
start the phone before the server. Any number of servers may be connected at the same time.

The phone answers the transport protocol (24-byte headers, CNXN, AUTH, OPEN, OKAY, WRTE, CLSE) and
offers the services shell: (one stream, run under a terminal as on phones before the shell
protocol: standard error merged, line ends CR LF) and shell,v2,...: (the shell protocol: packets
for standard output, standard error and the exit code). Its shell knows the commands TarvoTool
sends: getprop ro.product.model, cat FILE, pm path PKG, am start -n
PKG/ACTIVITY, sh SCRIPT for the assistant's shellserver and check_shellserver scripts; a trailing
2>&1 merges standard error into standard output.

usage: wire_phone.py [--port 5555] [--scenario FILE] [--set KEY=VALUE ...] [--log FILE] [--port-file FILE]

Scenario keys (a file of KEY=VALUE lines, as the phone simulator's scenario.ini; values may use
\\n \\r \\t \\\\ and \\xHH):
  model              answer of getprop ro.product.model (default "Tarvo Phone T1")
  record             present, missing or text (then record_text is the file's content)
  package            the package named by the generated record (default com.tarvonoroot)
  installed          1: the assistant is installed (default), 0: not
  installed_package  the package the phone actually has (default: package)
  running_at         the check script says running from the k-th server start on; 0: never
  check_running_text, check_stopped_text   the check script's two answers
  state              device (default) or unauthorized: the phone asks the server to
                     authenticate and accepts it only once the user allows USB debugging
  allowed_when       with state=unauthorized: a file; the user allows USB debugging the moment
                     it exists (the phone then accepts the server's key and connects); without
                     it, never
  shell_v2           1: the phone offers the shell protocol (default), 0: a phone before it
  offline_ms         the phone answers a server's first CNXN only this long after the server
                     connected, so that the server lists it as offline meanwhile (default 0)
  offline_until      a file; the phone answers a server's first CNXN only once it exists, so
                     that a test decides how many listings show the phone offline

Once it listens it writes PORT to --port-file, if given, and prints "wire-phone: listening on
127.0.0.1:PORT". It runs until SIGTERM or SIGINT. --log receives one line per connection, service and command.
"""
import argparse
import os
import select
import shlex
import socket
import socketserver
import struct
import threading
import time

from local_service import LocalService, read_exactly

A_CNXN, A_AUTH = 0x4E584E43, 0x48545541
A_OPEN, A_OKAY, A_CLSE, A_WRTE = 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257
A_VERSION = 0x01000001  # checksums of payloads are not checked from this version on
MAX_PAYLOAD = 256 * 1024
AUTH_TOKEN, AUTH_SIGNATURE = 1, 2

SHELL_STDOUT, SHELL_STDERR, SHELL_EXIT = 1, 2, 3  # packet ids of the shell protocol

RECORD_PATH = '/sdcard/nr_activate.json'
FEATURES_V2 = 'shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,fixed_push_symlink_timestamp,abb_exec'
FEATURES_LEGACY = 'cmd'

DEFAULTS = {
    'model': 'Tarvo Phone T1',
    'record': 'present',
    'record_text': '',
    'package': 'com.tarvonoroot',
    'installed': '1',
    'installed_package': '',
    'running_at': '1',
    'check_running_text': 'shellserver is running',
    'check_stopped_text': 'shellserver is stopped',
    'state': 'device',
    'shell_v2': '1',
    'offline_ms': '0',
    'offline_until': '',
    'allowed_when': '',
}


def unescape(value):
    """The escapes of scenario values: \\n \\r \\t \\\\ and \\xHH (one byte, Latin-1 here)."""
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c != '\\' or i + 1 >= len(value):
            out.append(c)
            i += 1
            continue
        n = value[i + 1]
        if n == 'x' and i + 3 < len(value):
            out.append(chr(int(value[i + 2:i + 4], 16)))
            i += 4
            continue
        out.append({'n': '\n', 'r': '\r', 't': '\t'}.get(n, n))
        i += 2
    return ''.join(out)


def parse_scenario(text):
    values = {}
    for line in text.splitlines():
        if not line or line[0] in '#;' or '=' not in line:
            continue
        key, value = line.split('=', 1)
        values[key] = unescape(value)
    return values


class Phone:
    """What the phone is and what it remembers: the scenario and the count of server starts."""

    def __init__(self, scenario, log_path=None):
        self.s = dict(DEFAULTS, **scenario)
        self.lock = threading.Lock()
        self.server_starts = 0
        self.log_path = log_path

    def log(self, text):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, 'a', encoding='utf-8') as f:
            f.write(text + '\n')

    def flag(self, key):
        return self.s[key] in ('1', 'yes', 'true')

    def file_exists(self, key):
        """Whether the file a key names exists; False when the key names none."""
        return bool(self.s[key]) and os.path.exists(self.s[key])

    def installed_package(self):
        return self.s['installed_package'] or self.s['package']

    def banner(self):
        features = FEATURES_V2 if self.flag('shell_v2') else FEATURES_LEGACY
        model = self.s['model']
        return (f'device::ro.product.name=tarvo_t1;ro.product.model={model};ro.product.device=t1;'
                f'features={features}').encode('latin-1')

    def record(self):
        if self.s['record'] == 'text':
            return self.s['record_text']
        return '{"no_root_pkg":"%s","version":"3.2.1","time":1700000000}' % self.s['package']

    def run(self, command):
        """Runs one shell command line; returns (stdout, stderr, exit code) as byte strings."""
        self.log('command ' + command)
        try:
            words = shlex.split(command)
        except ValueError:
            return b'', b'/system/bin/sh: syntax error: unterminated quoted string\n', 1
        merged = False
        if words and words[-1] == '2>&1':
            merged = True
            words = words[:-1]
        out, err, code = self.command(words)
        out, err = out.encode('latin-1'), err.encode('latin-1')
        if merged:
            return out + err, b'', code
        return out, err, code

    def command(self, w):
        s = self.s
        if not w:
            return '', '', 0
        if w[0] == 'getprop' and len(w) == 2:
            return (s['model'] if w[1] == 'ro.product.model' else '') + '\n', '', 0
        if w[0] == 'cat' and len(w) == 2:
            if w[1] == RECORD_PATH and s['record'] != 'missing':
                return self.record(), '', 0
            return '', f'cat: {w[1]}: No such file or directory\n', 1
        if w[0] == 'pm':
            if len(w) == 3 and w[1] == 'path':
                if self.flag('installed') and w[2] == self.installed_package():
                    return f'package:/data/app/{w[2]}-1/base.apk\n', '', 0
                return '', '', 1
            return '', f'Unknown command: {w[1] if len(w) > 1 else ""}\n', 255
        if w[0] == 'am' and len(w) == 4 and w[1:3] == ['start', '-n']:
            out = f'Starting: Intent {{ cmp={w[3]} }}\n'
            if not self.flag('installed') or w[3].split('/')[0] != self.installed_package():
                return out, f'Error type 3\nError: Activity class {{{w[3]}}} does not exist.\n', 1
            return out, '', 0
        if w[0] == 'sh' and len(w) == 2:
            prefix = f'/data/data/{self.installed_package()}/tengine/noroot/'
            name = w[1][len(prefix):] if self.flag('installed') and w[1].startswith(prefix) else ''
            if name == 'shellserver':
                with self.lock:
                    self.server_starts += 1
                    starts = self.server_starts
                return f'start shellserver ({starts})\n', '', 0
            if name == 'check_shellserver':
                with self.lock:
                    starts = self.server_starts
                running_at = int(s['running_at'])
                running = running_at > 0 and starts >= running_at
                return (s['check_running_text'] if running else s['check_stopped_text']) + '\n', '', 0
            return '', f'sh: {w[1]}: No such file or directory\n', 127
        return '', f'/system/bin/sh: {w[0]}: inaccessible or not found\n', 127


def packet(command, arg0, arg1, payload=b''):
    checksum = sum(payload) & 0xFFFFFFFF
    return struct.pack('<6I', command, arg0, arg1, len(payload), checksum, command ^ 0xFFFFFFFF) + payload


def shell_packet(kind, data):
    return struct.pack('<BI', kind, len(data)) + data


def terminal(data):
    """What a terminal makes of a program's output: every LF becomes CR LF."""
    return data.replace(b'\n', b'\r\n')


class Connection(socketserver.BaseRequestHandler):
    """One adb server's connection to the phone."""

    def setup(self):
        self.phone = self.server.phone
        self.streams = {}  # our local id -> [remote id, payloads still to send]
        self.next_id = 1
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, *args):
        self.request.sendall(packet(*args))

    def handle(self):
        peer = '%s:%d' % self.client_address
        self.phone.log('connect ' + peer)
        try:
            self.serve()
        except (EOFError, ConnectionError, OSError):
            pass
        self.phone.log('disconnect ' + peer)

    def next_packet(self, idle):
        """The server's next packet as (command, arg0, arg1, payload); idle() runs every 10 ms while
        none comes. None when the packet is not well formed."""
        while not select.select([self.request], [], [], 0.01)[0]:
            idle()
        command, arg0, arg1, length, _check, magic = struct.unpack('<6I', read_exactly(self.request, 24))
        if magic != command ^ 0xFFFFFFFF:
            return None
        return command, arg0, arg1, read_exactly(self.request, length) if length else b''

    def serve(self):
        started = time.monotonic()
        # What the phone owes the server: its CNXN while it is offline, or its acceptance while the
        # user has not allowed USB debugging. Until the phone answers, the server lists it offline
        # (authorizing) or unauthorized.
        waiting = {'offline': False, 'user': False}
        connected = False

        def ready():
            return (time.monotonic() >= started + int(self.phone.s['offline_ms']) / 1000.0
                    and (not self.phone.s['offline_until'] or self.phone.file_exists('offline_until')))

        def idle():
            nonlocal connected
            if waiting['offline'] and ready():
                waiting['offline'] = False
                if self.phone.s['state'] == 'unauthorized' and not self.phone.file_exists('allowed_when'):
                    self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
                else:
                    self.send(A_CNXN, A_VERSION, MAX_PAYLOAD, self.phone.banner())
                    connected = True
            if waiting['user'] and self.phone.file_exists('allowed_when'):
                waiting['user'] = False
                self.phone.log('allowed')
                self.send(A_CNXN, A_VERSION, MAX_PAYLOAD, self.phone.banner())
                connected = True

        while True:
            received = self.next_packet(idle)
            if received is None:
                return
            command, arg0, arg1, payload = received
            if command == A_CNXN:
                waiting['offline'] = not connected
                idle()
            elif command == A_AUTH:
                # A signature by a key the phone does not know yet is refused with a new token. The
                # server then offers its public key, and the phone asks the user; it connects once
                # the user allows (never without allowed_when).
                if arg0 == AUTH_SIGNATURE:
                    self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
                else:
                    waiting['user'] = True
                idle()
            elif not connected:
                continue
            elif command == A_OPEN:
                self.open(arg0, payload.rstrip(b'\0').decode('latin-1'))
            elif command == A_OKAY:
                self.send_next(arg1)
            elif command == A_WRTE:
                self.send(A_OKAY, arg1, arg0)  # input to the shell (stdin) is taken and ignored
            elif command == A_CLSE:
                self.streams.pop(arg1, None)

    def open(self, remote, service):
        self.phone.log('service ' + service)
        local = self.next_id
        self.next_id += 1
        if not service.startswith('shell'):
            self.send(A_CLSE, 0, remote)
            return
        options, _, command = service.partition(':')
        options = options.split(',')[1:]
        out, err, code = self.phone.run(command)
        if 'v2' in options and self.phone.flag('shell_v2'):
            if 'raw' in options:
                chunks = [shell_packet(SHELL_STDOUT, out)] if out else []
                chunks += [shell_packet(SHELL_STDERR, err)] if err else []
            else:
                chunks = [shell_packet(SHELL_STDOUT, terminal(out + err))] if out or err else []
            chunks.append(shell_packet(SHELL_EXIT, bytes([code & 0xFF])))
        else:
            merged = terminal(out + err)
            chunks = [merged[i:i + MAX_PAYLOAD] for i in range(0, len(merged), MAX_PAYLOAD)]
        self.streams[local] = [remote, chunks]
        self.send(A_OKAY, local, remote)
        self.send_next(local)

    def send_next(self, local):
        """Sends the stream's next piece once the server has taken the previous one, then CLSE."""
        stream = self.streams.get(local)
        if stream is None:
            return
        remote, chunks = stream
        if chunks:
            self.send(A_WRTE, local, remote, chunks.pop(0))
        else:
            del self.streams[local]
            self.send(A_CLSE, local, remote)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--port', type=int, default=5555)
    parser.add_argument('--scenario', help='file of KEY=VALUE lines')
    parser.add_argument('--set', action='append', default=[], metavar='KEY=VALUE')
    parser.add_argument('--log')
    parser.add_argument('--port-file', help='file that receives the port once it listens')
    args = parser.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding='latin-1') as f:
            scenario.update(parse_scenario(f.read()))
    scenario.update(parse_scenario('\n'.join(args.set)))
    unknown = set(scenario) - set(DEFAULTS)
    if unknown:
        parser.error('unknown scenario keys: ' + ', '.join(sorted(unknown)))
    server = LocalService(args.port, Connection)
    server.phone = Phone(scenario, args.log)
    server.run('wire-phone', args.port_file)


if __name__ == '__main__':
    main()
