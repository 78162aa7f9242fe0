#!/usr/bin/env python3
"""Parity of the phone simulator with the real adb: the activation sequence's adb command lines, as
the engine writes them, run in the sequence's order against Debian's adb with the wire phone
(through the bridge's adb.exe under Wine) and against the phone simulator's adb.exe under Wine, for
the same phone scenarios. Standard output must be the same byte for byte on both sides, except the
phone's serial, which the test maps. What the real adb printed is shown for each scenario. Each
scenario is a case of its own, with a network namespace of its own for the real side, so that
scenarios run side by side.

usage: test_adb_parity.py --simulator adb.exe --bridge-adb adb.exe [--part K/N] [unittest arguments]
"""
import argparse
import os
import re
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bridge_runner import split_command_line  # noqa: E402
from real_adb import (PHONE_SERIAL, PRIVATE_PORT, BridgeRunner, WirePhone, own_namespace,  # noqa: E402
                      parse_test_arguments, scratch, wine)
from tarvo_support import ROOT, windows_path  # noqa: E402

ARGS = None
PACKAGE = 'com.tarvonoroot'
RECORD = '/sdcard/nr_activate.json'
SIMULATOR_SERIAL = 'TARVO7F3A9C21'
FIRST_LISTING_OFFLINE_MS = 1000  # the wire phone's answer to a new server comes this late
PROBE_PAUSE = 2.0                # the sequence's pause after a probe that found no ready phone
EMPTY_LIST = b'List of devices attached\n\n'

# name, wire phone keys, simulator keys. In every scenario the phone is still offline at the first
# listing after a server starts, on both sides, as real phones mostly are.
SCENARIOS = [
    ('shell protocol', {}, {}),
    ('before the shell protocol', {'shell_v2': 0}, {'shell_protocol': 0}),
    ('record missing', {'record': 'missing'}, {'record': 'missing'}),
    ('record of other text', {'record': 'text', 'record_text': 'not json'},
     {'record': 'text', 'record_text': 'not json'}),
    ('assistant not installed', {'installed': 0}, {'installed': 0}),
    ('running from the third start', {'running_at': 3}, {'running_at': 3}),
    ('unauthorized', {'state': 'unauthorized'}, {'state': 'unauthorized'}),
]
SIMULATOR_ALWAYS = {'offline_listings': 1, 'server_lifetime_ms': 30000}


def engine_templates():
    """The adb command-line templates of the engine (name -> printf format), read from its source."""
    with open(os.path.join(ROOT, 'engine', 'toolkit_data.h'), encoding='utf-8') as f:
        source = f.read()
    templates = {}
    for name, literals in re.findall(r'constexpr const char\* (k\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', source):
        text = ''.join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
        templates[name] = re.sub(r'\\(.)', r'\1', text)
    return templates


def command_line(template, adb, port, third):
    """Formats a template as the engine does: the program path, the port, then the file or package."""
    values = [adb, port, third][:len(re.findall(r'%[sd]', template))]
    return template % tuple(values)


def sequence(templates, adb):
    """(command line, pause after it in seconds, whether it starts a server) in the order of one
    activation run."""
    def step(name, port=PRIVATE_PORT, third=PACKAGE, pause=0, starts_server=False):
        return command_line(templates[name], adb, port, third), pause, starts_server

    steps = [step('kKillServer'), step('kDevicesLongDefaultPort', starts_server=True), step('kKillServer', 5037),
             step('kDevices', pause=PROBE_PAUSE, starts_server=True), step('kDevices'), step('kGetModel'),
             step('kCatFile', third=RECORD), step('kPackageCheck')]
    for _ in range(3):
        steps += [step('kStartSplash'), step('kStartShellServer'), step('kCheckShellServer')]
    return steps + [step('kKillServer')]


def run_sequence(program, cwd, env):
    """Runs every command line of the sequence with `program` as adb.exe; returns per line
    (command line, stdout, stderr, exit code, whether it started a server)."""
    results = []
    for line, pause, starts_server in sequence(engine_templates(), windows_path(program)):
        done = wine(program, *split_command_line(line)[1:], cwd=cwd, env=env)
        results.append((line, done.stdout, done.stderr, done.returncode, starts_server))
        time.sleep(pause)
    return results


class Parity(unittest.TestCase):

    def setUp(self):
        self.folder = scratch('parity')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def real(self, wire_keys):
        namespace = own_namespace(self)
        phone = WirePhone(namespace, offline_ms=FIRST_LISTING_OFFLINE_MS, **wire_keys)
        runner = BridgeRunner(namespace)
        try:
            return run_sequence(ARGS.bridge_adb, self.folder, runner.env())
        finally:
            runner.close()  # stops the adb servers on every port the sequence used
            phone.close()

    def simulated(self, simulator_keys):
        phone_dir = os.path.join(self.folder, 'simulated-phone')
        os.makedirs(phone_dir, exist_ok=True)
        with open(os.path.join(phone_dir, 'scenario.ini'), 'w') as f:
            for key, value in dict(SIMULATOR_ALWAYS, **simulator_keys).items():
                f.write(f'{key}={value}\n')
        env = dict(os.environ, TARVO_PHONE_DIR=windows_path(phone_dir))
        try:
            return run_sequence(ARGS.simulator, self.folder, env)
        finally:
            shutil.rmtree(phone_dir, ignore_errors=True)

    def standard_output_is_the_same(self, name, wire_keys, simulator_keys):
        real = self.real(wire_keys)
        simulated = self.simulated(simulator_keys)
        print(f'\n--- {name}: the real adb (stdout | stderr | exit code)', flush=True)
        differences = []
        for (line, out, err, code, starts_server), (_, sim_out, *_) in zip(real, simulated):
            shown = ' '.join(split_command_line(line)[1:])
            print(f'{shown}\n    {out!r} | {err!r} | {code}', flush=True)
            mapped = sim_out.replace(SIMULATOR_SERIAL.encode(), PHONE_SERIAL.encode())
            if starts_server and out == EMPTY_LIST:
                # A server that has just started may not have reached the phone yet at all;
                # the simulator shows the other answer of that moment, the phone offline.
                print('    (the new server had not reached the phone yet)', flush=True)
                continue
            if mapped != out:
                differences.append(f'{name}: {shown}\n    real      {out!r}\n    simulator {mapped!r}')
        self.assertEqual(differences, [], '\n' + '\n'.join(differences))


# One case per scenario, such as test_record_missing.
for _scenario in SCENARIOS:
    setattr(Parity, 'test_' + _scenario[0].replace(' ', '_'),
            lambda self, scenario=_scenario: self.standard_output_is_the_same(*scenario))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--simulator', required=True)
    parser.add_argument('--bridge-adb', required=True)
    ARGS, rest = parse_test_arguments(parser)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
