#!/usr/bin/env python3
"""The real wizard on the real adb: TarvoTool.exe built with the adb bridge as its platform tools,
under Wine, against Debian's adb client and server and the wire phone. app_run.exe works each run
through the four pages as a user would (and, where a case says so, allows USB debugging on the
phone once the wizard asks for it); each case checks the log's final line and the usage reports,
and prints the time from the start button to the final line. Each case has a network
namespace of its own for its phone and adb servers, so that cases run side by side.

usage: test_real_adb_wizard.py --exe TarvoTool.exe --app-run app_run.exe --fixture adb_interface_tool.exe
                               [--part K/N] [unittest arguments]
"""
import argparse
import json
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from real_adb import (PHONE_PORT, PHONE_SERIAL, PRIVATE_PORT, PROBE_PORTS, BridgeRunner, FileWhen,  # noqa: E402
                      WirePhone, own_namespace, parse_test_arguments, scratch, wine)
from tarvo_support import ReportReceiver, status_texts, windows_path  # noqa: E402

ARGS = None

TEXTS = status_texts()
SUCCESS = TEXTS['kTextSucceeded']
NOT_INSTALLED = TEXTS['kTextPackageMissing']
UNAUTHORIZED = TEXTS['kTextUnauthorized']
NO_DEVICE = TEXTS['kTextNoDevice']
DEVICE_LINE = f'[√] 检查到设备({PHONE_SERIAL} - Tarvo Phone T1)\n\n'
OPENED, QUIT, SUCCEEDED, FAILED = 1000, 1001, 1002, 1003

class RealAdbWizard(unittest.TestCase):
    """Each case: its own network namespace, phone (or none), bridge runner, report receiver and
    wizard process."""

    def setUp(self):
        self.folder = scratch('wizard')
        self.namespace = own_namespace(self)
        self.phone = None
        self.other_phones = []
        self.runner = BridgeRunner(self.namespace)
        self.receiver = ReportReceiver(port=0)
        wine(ARGS.fixture, 'add', cwd=self.folder)

    def tearDown(self):
        wine(ARGS.fixture, 'remove', cwd=self.folder)
        self.receiver.close()
        self.runner.close()  # adb -P PORT kill-server for every port the run used
        if self.phone:
            self.phone.close()
        for phone in self.other_phones:
            phone.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        self.assertEqual(self.namespace.listening(), [], 'adb servers left running')

    def activate(self, scenario, allow=None):
        """One whole run of the wizard; returns its log. With allow (the phone's allowed_when file),
        the user allows USB debugging as soon as the wizard asks for it; self.result then says
        when."""
        if scenario is not None:
            self.phone = WirePhone(self.namespace, **scenario)
        user = ['--allow', '0', windows_path(allow)] if allow else []
        done = wine(ARGS.app_run, windows_path(ARGS.exe), *user, cwd=self.folder, timeout=240,
                    env=self.runner.env(TARVO_REPORT_PORT=str(self.receiver.port)))
        lines = [line for line in done.stdout.decode('utf-8', 'replace').splitlines() if line.startswith('{')]
        self.assertTrue(lines, f'app_run printed nothing: {done.stdout} {done.stderr}')
        result = self.result = json.loads(lines[-1])
        self.assertTrue(result['ok'], result.get('error'))
        self.assertTrue(self.runner.commands(), f"the wizard ran the bridge, not another adb.exe; its log: {result['log']!r}")
        print(f"{self.id().rsplit('.', 1)[1]}: start button to final line {result['final_ms']:.0f} ms on the real adb",
              flush=True)
        return result['log']

    def listings(self):
        """The private server's device lists, in the order the probes asked for them."""
        return [c['stdout'] for c in self.runner.commands() if c['arguments'] == ['-P', str(PRIVATE_PORT), 'devices']]

    def probed_ports(self):
        """The probe ports whose servers the run stopped, in order."""
        return sorted(int(c['arguments'][1]) for c in self.runner.commands()
                      if c['arguments'][2:] == ['kill-server'] and int(c['arguments'][1]) in PROBE_PORTS)

    def assert_outcome(self, log, final_line, event):
        self.assertTrue(log.endswith(final_line), log)
        expected = [(OPENED, None), event] + ([] if event[0] == SUCCEEDED else [(QUIT, None)])
        self.assertEqual(sorted(self.receiver.wait_for(len(expected), timeout=30), key=str), sorted(expected, key=str))

    def test_phone_with_shell_protocol(self):
        log = self.activate({})
        self.assertIn(DEVICE_LINE, log)
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))

    def test_phone_before_shell_protocol(self):
        log = self.activate({'shell_v2': 0})
        self.assertIn(DEVICE_LINE, log)
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))

    def test_missing_record_takes_default_package(self):
        log = self.activate({'record': 'missing'})
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))
        self.assertIn('command pm path com.tarvonoroot', self.phone.log())

    def test_assistant_not_installed(self):
        log = self.activate({'installed': 0})
        self.assert_outcome(log, NOT_INSTALLED, (FAILED, '1'))

    def test_running_at_third_start(self):
        log = self.activate({'running_at': 3})
        checks = [line for line in self.phone.log() if line.startswith('command sh') and 'check_shellserver' in line]
        self.assertEqual(len(checks), 3)
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))

    def test_offline_at_first_listings_then_ready(self):
        # The phone answers the private server only once a listing has shown it offline. The probe
        # that first lists it looks again within its pause and takes it there: the run goes on
        # without the next probe's kill-server.
        online = os.path.join(self.folder, 'phone-online')
        trigger = FileWhen(online, lambda: any('\toffline\n' in listing for listing in self.listings()))
        self.addCleanup(trigger.close)
        log = self.activate({'offline_until': online})
        listings = self.listings()
        seen = next(i for i, listing in enumerate(listings) if PHONE_SERIAL in listing)
        self.assertIn(f'{PHONE_SERIAL}\toffline\n', listings[seen])
        self.assertIn(f'{PHONE_SERIAL}\tdevice\n', listings[-1])
        # Before it, each probe listed no phone once: a server that has just started may not have
        # reached the phone yet (a few runs in a hundred); those probes pause and go on as ever.
        # Mostly the first probe lists it, and 5039 is never stopped.
        self.assertEqual(self.probed_ports(), PROBE_PORTS[:seen + 1], listings)
        self.assertIn(DEVICE_LINE, log)
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))

    def test_allowed_during_the_probes(self):
        # The phone waits for the user to allow USB debugging; the user does as soon as the wizard
        # asks for it (app_run allows only then), and the run goes on to success.
        allowed = os.path.join(self.folder, 'debugging-allowed')
        log = self.activate({'state': 'unauthorized', 'allowed_when': allowed}, allow=allowed)
        self.assertGreaterEqual(self.result['allowed_ms'], 0, 'the wizard never asked to allow USB debugging')
        self.assertIn('allowed', self.phone.log())
        self.assertTrue(any(f'{PHONE_SERIAL}\tunauthorized\n' in listing for listing in self.listings()))
        self.assertIn(DEVICE_LINE, log)
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))

    def test_unauthorized(self):
        log = self.activate({'state': 'unauthorized'})
        self.assertEqual(self.probed_ports(), PROBE_PORTS, 'every probe')
        self.assertIn(f'{PHONE_SERIAL}\tunauthorized\n', self.listings()[-1])
        self.assert_outcome(log, UNAUTHORIZED, (FAILED, '7'))

    def test_two_phones_on_the_emulator_ports(self):
        # A second phone, without the assistant, on the next emulator port: the server lists it as
        # emulator-5556, after the phone with the assistant. Neither is on USB, so the wizard takes
        # the first listed, names it with -s in every command for it, and says it left the other.
        other = WirePhone(self.namespace, port=PHONE_PORT + 2, installed=0, model='Second Phone')
        self.other_phones.append(other)
        log = self.activate({})
        self.assert_outcome(log, SUCCESS, (SUCCEEDED, None))
        # The listing the phone was taken from names the other one too, in whatever state it has
        # reached by then (a new server attaches the emulator ports one after the other, so in a
        # rare run it has not reached the second yet: the line then is not there).
        last = self.listings()[-1]
        if 'emulator-5556\t' in last:
            self.assertLess(last.index(f'{PHONE_SERIAL}\tdevice'), last.index('emulator-5556\t'), last)
            self.assertIn(DEVICE_LINE + '[√] 已忽略其他设备：emulator-5556\n\n', log)
        else:
            self.assertIn(DEVICE_LINE, log)
            self.assertNotIn('已忽略其他设备', log)
        shells = [c['arguments'] for c in self.runner.commands() if 'shell' in c['arguments']]
        self.assertGreaterEqual(len(shells), 6)
        for arguments in shells:
            self.assertEqual(arguments[:5], ['-P', str(PRIVATE_PORT), '-s', PHONE_SERIAL, 'shell'], arguments)
        self.assertFalse([line for line in other.log() if line.startswith('command')], 'the other phone was not used')

    def test_no_phone(self):
        log = self.activate(None)
        self.assert_outcome(log, NO_DEVICE, (FAILED, '0'))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ('--exe', '--app-run', '--fixture'):
        parser.add_argument(name, required=True)
    ARGS, rest = parse_test_arguments(parser)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
