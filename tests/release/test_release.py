#!/usr/bin/env python3
"""tools/make/release.sh as a maker runs it, with a stand-in platform-tools folder of small PE files.

Two release builds, both reporting to a local receiver on a free port: one of this checkout in a
release folder that the test keeps between its runs (--work; built from scratch the first time,
brought up to date after that), and one of a second clone at another path from an empty folder.
They must be the same file: the same source gives the same bytes wherever it is checked out, at
whatever time it is built, and whether its folder was built afresh or brought up to date. Then,
cheaply on top of them, a build for another host and a signed build. The tests look at those files;
only the refusals run the command again, and they stop before anything is built.

usage: test_release.py --root SRC --work DIR --platform-tools DIR --simulator adb.exe
                       --test-exe TarvoTool.exe --app-run app_run.exe
"""
import argparse
import filecmp
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'support'))
import pe_file  # noqa: E402
from tarvo_support import ROOT, WINE_RUN, ReportReceiver, product_name, project_version, windows_path  # noqa: E402


def embedded_tools():
    """(file name, resource type, number) of the three platform-tools files the program carries,
    the numbers as engine/tool_resource_ids.h defines them for the program."""
    with open(os.path.join(ROOT, 'engine', 'tool_resource_ids.h'), encoding='utf-8') as f:
        number = {name: int(value) for name, value in re.findall(r'^#define (IDR_\w+) (\d+)$', f.read(), re.M)}
    return (('adb.exe', 'EXE', number['IDR_ADB_EXE']), ('AdbWinApi.dll', 'DLL', number['IDR_ADB_WINAPI_DLL']),
            ('AdbWinUsbApi.dll', 'DLL', number['IDR_ADB_WINUSBAPI_DLL']))


TOOLS = embedded_tools()
ARGS = None
FILE_DESCRIPTION = product_name()
FILE_VERSION = project_version() + '.0'
OTHER_HOST, OTHER_PORT = 'stats.tarvotool-test.example', '8123'


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def pe(path):
    return pe_file.PeFile(read(path))


def contains(data, text):
    """Whether `text` is in `data` as single-byte or as UTF-16 text (as resources hold it)."""
    return text.encode() in data or text.encode('utf-16-le') in data


def release(root, build, out, *options, check=True):
    """tools/make/release.sh of the checkout `root` with its release build in `build`-release."""
    env = dict(os.environ, TARVO_BUILD=build)
    done = subprocess.run(['bash', os.path.join(root, 'tools', 'make', 'release.sh'), '--out', out, *options],
                          env=env, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f'release.sh failed ({done.returncode}):\n{done.stdout}\n{done.stderr}')
    return done


def second_checkout(root, target):
    """A clone of `root` at `target` holding exactly root's working tree (its commit plus whatever
    is not committed yet), so that the test also covers work in progress."""
    def git(*args, cwd=root, **kwargs):
        return subprocess.run(['git', *args], cwd=cwd, check=True, capture_output=True, **kwargs).stdout
    head = git('rev-parse', 'HEAD', text=True).strip()
    subprocess.run(['git', 'clone', '--quiet', '--shared', '--no-checkout', root, target], check=True)
    git('checkout', '--quiet', '--detach', head, cwd=target)
    changes = git('diff', '--binary', 'HEAD')
    if changes:
        subprocess.run(['git', 'apply', '--whitespace=nowarn'], cwd=target, input=changes, check=True)
    for name in git('ls-files', '-z', '--others', '--exclude-standard', text=True).split('\0'):
        if name:
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(os.path.join(root, name), os.path.join(target, name))


class ReleaseCommand(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='tarvo-release-')
        cls.receiver = None
        try:
            cls.receiver = ReportReceiver(port=0)
            cls.tools = os.path.abspath(ARGS.platform_tools)
            cls.server = ['--platform-tools', cls.tools, '--report-host', '127.0.0.1',
                          '--report-port', str(cls.receiver.port)]
            # The kept release folder (<work>/build-release); its output goes to the scratch folder.
            cls.first_build = os.path.join(os.path.abspath(ARGS.work), 'build')
            cls.first = os.path.join(cls.scratch, 'first', 'dist')
            started = time.monotonic()
            cls.first_run = release(ARGS.root, cls.first_build, cls.first, *cls.server)
            cls.update_seconds = time.monotonic() - started
            clone = os.path.join(cls.scratch, 'elsewhere', 'a', 'longer', 'path', 'TarvoTool')
            second_checkout(ARGS.root, clone)
            cls.clone = clone
            cls.second = os.path.join(cls.scratch, 'second-dist')
            started = time.monotonic()
            release(clone, os.path.join(clone, 'build'), cls.second, *cls.server)
            cls.build_seconds = time.monotonic() - started
            # Another server, built on top of the second clone's release folder.
            cls.other = os.path.join(cls.scratch, 'other-dist')
            release(clone, os.path.join(clone, 'build'), cls.other, '--platform-tools', cls.tools,
                    '--report-host', OTHER_HOST, '--report-port', OTHER_PORT)
        except BaseException:
            cls.tearDownClass()
            raise
        exe = os.path.join(cls.first, 'TarvoTool.exe')
        print(f'release build brought up to date: {cls.update_seconds:.1f} s; from scratch at another path: '
              f'{cls.build_seconds:.1f} s; {os.path.getsize(exe)} bytes', flush=True)

    @classmethod
    def tearDownClass(cls):
        if cls.receiver:
            cls.receiver.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_release_carries_the_given_tools_and_no_test_parts(self):
        exe = os.path.join(self.first, 'TarvoTool.exe')
        data = read(exe)
        program = pe(exe)
        for name, kind, number in TOOLS:
            self.assertEqual(program.resource(kind, number), read(os.path.join(self.tools, name)), name)
        self.assertIn(b'127.0.0.1\0', data)
        for test_part in ('TARVO_REPORT_PORT', 'TARVO_PHONE_DIR', 'phone simulator', 'test receiver'):
            self.assertFalse(contains(data, test_part), test_part)
        self.assertEqual(program.timestamp, 0)
        strings = program.version_strings()
        self.assertEqual((strings['FileDescription'], strings['ProductName'], strings['FileVersion']),
                         (FILE_DESCRIPTION, FILE_DESCRIPTION, FILE_VERSION))
        self.assertNotIn('SpecialBuild', strings)
        # The same kind of program as the test build: PE32 GUI, system DLLs only, the same manifest.
        subprocess.run([sys.executable, os.path.join(ARGS.root, 'tests', 'exe', 'check_exe.py'), exe,
                        'i686-w64-mingw32-objdump'], check=True, capture_output=True)
        self.assertEqual(read(exe + '.sha256').decode(), f'{hashlib.sha256(data).hexdigest()}  TarvoTool.exe\n')
        last = self.first_run.stdout.strip().splitlines()[-1]
        self.assertIn('UNSIGNED', last)
        self.assertIn('Windows will warn users', last)
        self.assertIn('administrator rights', last)

    def test_other_host_replaces_the_test_address(self):
        data = read(os.path.join(self.other, 'TarvoTool.exe'))
        self.assertIn(OTHER_HOST.encode() + b'\0', data)
        self.assertNotIn(b'127.0.0.1', data)
        self.assertNotIn(b'TARVO_REPORT_PORT', data)

    def test_second_clone_at_another_path_builds_the_same_file(self):
        first, second = (os.path.join(folder, 'TarvoTool.exe') for folder in (self.first, self.second))
        self.assertTrue(filecmp.cmp(first, second, shallow=False), 'the two release builds differ')
        self.assertEqual(read(first + '.sha256'), read(second + '.sha256'))

    def test_test_build_says_what_it_is(self):
        strings = pe(ARGS.test_exe).version_strings()
        for field in ('FileDescription', 'SpecialBuild'):
            self.assertIn('phone simulator', strings[field])
            self.assertIn('local test receiver', strings[field])
        self.assertEqual((strings['ProductName'], strings['FileVersion']), (FILE_DESCRIPTION, FILE_VERSION))

    def test_quit_report_goes_to_the_given_port_whatever_the_environment(self):
        decoy = ReportReceiver(port=0)
        try:
            env = dict(os.environ, TARVO_REPORT_PORT=str(decoy.port))
            exe = windows_path(os.path.join(self.first, 'TarvoTool.exe'))
            done = subprocess.run([WINE_RUN, ARGS.app_run, exe, '--no-run'], env=env,
                                  capture_output=True, text=True, timeout=120)
            lines = [line for line in done.stdout.splitlines() if line.startswith('{')]
            self.assertTrue(lines, f'app_run printed nothing: {done.stdout} {done.stderr}')
            result = json.loads(lines[-1])
            self.assertTrue(result['ok'], result.get('error'))
            self.assertEqual(result['exit_code'], 0)
            # Opened (1000) and quit (1001), both at the built-in port; none at the environment's.
            self.assertEqual(sorted(key for key, _ in self.receiver.wait_for(2, timeout=10)), [1000, 1001])
            self.assertEqual(decoy.wait_for(1, timeout=1), [])
        finally:
            decoy.close()

    def test_signed_release_verifies_and_a_flipped_byte_is_caught(self):
        folder = os.path.join(self.scratch, 'signing')
        os.makedirs(folder)
        key, cert, pfx, password = (os.path.join(folder, name)
                                    for name in ('key.pem', 'cert.pem', 'signer.pfx', 'password'))
        with open(password, 'w') as f:
            f.write('test-signing-password\n')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                        '-days', '2', '-subj', '/CN=TarvoTool test signer',
                        '-addext', 'extendedKeyUsage=codeSigning'], check=True, capture_output=True)
        subprocess.run(['openssl', 'pkcs12', '-export', '-inkey', key, '-in', cert, '-out', pfx,
                        '-passout', 'file:' + password], check=True, capture_output=True)
        signed_dir = os.path.join(folder, 'dist')
        done = release(ARGS.root, self.first_build, signed_dir, *self.server,
                       '--sign', pfx, '--sign-password-file', password)
        self.assertNotIn('test-signing-password', done.stdout + done.stderr)
        self.assertIn('signed', done.stdout.strip().splitlines()[-1])
        signed = os.path.join(signed_dir, 'TarvoTool.exe')
        data = read(signed)
        self.assertEqual(read(signed + '.sha256').decode(), f'{hashlib.sha256(data).hexdigest()}  TarvoTool.exe\n')

        def verify(path):
            return subprocess.run(['osslsigncode', 'verify', '-CAfile', cert, '-in', path],
                                  capture_output=True, text=True)
        good = verify(signed)
        self.assertEqual(good.returncode, 0, good.stdout + good.stderr)
        # The signature covers the program as built: without it, it is the unsigned release.
        unsigned = os.path.join(folder, 'unsigned.exe')
        subprocess.run(['osslsigncode', 'remove-signature', '-in', signed, '-out', unsigned],
                       check=True, capture_output=True)
        self.assertTrue(filecmp.cmp(unsigned, os.path.join(self.first, 'TarvoTool.exe'), shallow=False))
        flipped = os.path.join(folder, 'flipped.exe')
        with open(flipped, 'wb') as f:
            middle = len(data) // 2
            f.write(data[:middle] + bytes([data[middle] ^ 0x01]) + data[middle + 1:])
        bad = verify(flipped)
        self.assertNotEqual(bad.returncode, 0, bad.stdout)

    def test_refusals(self):
        folder = os.path.join(self.scratch, 'refusals')
        os.makedirs(folder)

        def tools_with(name=None, content=None, machine=None):
            """A copy of the stand-in folder with `name` replaced by `content` (None: removed), or
            with the machine field of `name`'s PE header set to `machine`."""
            target = tempfile.mkdtemp(dir=folder)
            for tool, _, _ in TOOLS:
                shutil.copy(os.path.join(self.tools, tool), target)
            path = os.path.join(target, name or 'unused')
            if machine is not None:
                data = bytearray(read(path))
                at = int.from_bytes(data[0x3C:0x40], 'little') + 4
                data[at:at + 2] = machine.to_bytes(2, 'little')
                content = bytes(data)
            if name and content is None:
                os.remove(path)
            elif name:
                with open(path, 'wb') as f:
                    f.write(content)
            return target

        tools = self.tools
        dll = read(os.path.join(tools, 'AdbWinApi.dll'))
        program = read(os.path.join(tools, 'adb.exe'))
        port = ['--report-port', '80']
        cases = [
            ('missing folder', ['--platform-tools', os.path.join(folder, 'none'), '--report-host', 'h.example'],
             'platform-tools folder'),
            ('missing file', ['--platform-tools', tools_with('AdbWinUsbApi.dll'), '--report-host', 'h.example'],
             'AdbWinUsbApi.dll is missing'),
            ('text file', ['--platform-tools', tools_with('adb.exe', b'not a program\n'), '--report-host', 'h.example'],
             'adb.exe is not a Windows program or DLL'),
            ('adb.exe is a DLL', ['--platform-tools', tools_with('adb.exe', dll), '--report-host', 'h.example'],
             'adb.exe is a DLL, not a Windows program'),
            ('library is a program', ['--platform-tools', tools_with('AdbWinApi.dll', program),
                                      '--report-host', 'h.example'], 'AdbWinApi.dll is a Windows program, not a DLL'),
            ('ARM64 adb.exe', ['--platform-tools', tools_with('adb.exe', machine=0xAA64), '--report-host', 'h.example'],
             'adb.exe is built for ARM64'),
            ('mixed machines', ['--platform-tools', tools_with('AdbWinUsbApi.dll', machine=0x8664),
                                '--report-host', 'h.example'], 'AdbWinUsbApi.dll is built for x86-64 but adb.exe for x86'),
            ('phone simulator', ['--platform-tools', tools_with('adb.exe', read(ARGS.simulator)),
                                 '--report-host', 'h.example'], "adb.exe is TarvoTool's phone simulator"),
            ('no platform-tools', ['--report-host', 'h.example'], '--platform-tools is missing'),
            ('no host', ['--platform-tools', tools], '--report-host is missing'),
            ('empty host', ['--platform-tools', tools, '--report-host', ''], '--report-host is missing'),
            ('port in host', ['--platform-tools', tools, '--report-host', 'h.example:80'], 'no port'),
            ('URL as host', ['--platform-tools', tools, '--report-host', 'http://h.example'], 'no port, scheme'),
            ('bad character', ['--platform-tools', tools, '--report-host', 'stats_server.example'], 'not a valid host'),
            ('empty label', ['--platform-tools', tools, '--report-host', 'stats..example'], 'not a valid host'),
            ('hyphen first', ['--platform-tools', tools, '--report-host', '-stats.example'], 'not a valid host'),
            ('bad IPv4', ['--platform-tools', tools, '--report-host', '256.1.2.3'], 'not a valid host'),
            ('port 0', ['--platform-tools', tools, '--report-host', 'h.example', '--report-port', '0'],
             'not a port number'),
            ('port too high', ['--platform-tools', tools, '--report-host', 'h.example', '--report-port', '65536'],
             'not a port number'),
            ('sign without password', ['--platform-tools', tools, '--report-host', 'h.example', *port,
                                       '--sign', ARGS.simulator], '--sign needs --sign-password-file'),
            ('password file missing', ['--platform-tools', tools, '--report-host', 'h.example', '--sign',
                                       ARGS.simulator, '--sign-password-file', os.path.join(folder, 'none')],
             'password file'),
            ('unknown option', ['--platform-tools', tools, '--report-host', 'h.example', '--verbose'],
             'unknown argument --verbose'),
        ]
        build = os.path.join(folder, 'build')
        for name, options, expected in cases:
            with self.subTest(name):
                out = os.path.join(folder, 'dist')
                done = release(ARGS.root, build, out, *options, check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stdout, '')
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith('release: '), lines[0])
                self.assertIn(expected, lines[0])
                self.assertFalse(os.path.exists(build + '-release') or os.path.exists(out))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('--root', '--work', '--platform-tools', '--simulator', '--test-exe', '--app-run'):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
