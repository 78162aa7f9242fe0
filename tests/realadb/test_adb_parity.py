#!/usr/bin/env python3
"""Parity of the phone simulator with the real adb: the activation sequence's adb command lines, as
the engine writes them, run in the sequence's order against Debian's adb with the wire phone
(through the bridge's adb.exe under Wine) and against the phone simulator's adb.exe under Wine, for
the same phone scenarios. Standard output must be the same byte for byte on both sides, except the
phone's serial, which the test maps, and the first listing after a server starts: what a new server
has made of the phone by then (not reached yet, offline, authorizing, or already there) is a race,
so both sides need only give a well-formed list of that phone in a state the engine reads. Before
the commands that need a settled phone, the listing is repeated until the phone is in its
scenario's state. What the real adb printed is shown for each scenario. Each scenario is a case of
its own, with a network namespace of its own for the real side, so that scenarios run side by side.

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
SETTLE_SECONDS = 60               # how long a phone may take to reach its scenario's state
LISTED_STATES = ('device', 'unauthorized', 'offline', 'authorizing', 'connecting')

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


def command_line(template, adb, port, serial, third):
    """Formats a template as the engine does: the program path, the port, the device's serial where
    the template names one (-s), then the file or package."""
    values = [adb, port] + ([serial] if ' -s %s ' in template else []) + [third]
    return template % tuple(values[:len(re.findall(r'%[sd]', template))])


FIRST_LISTING, SETTLED_LISTING = 'first listing', 'settled listing'


def sequence(templates, adb, serial):
    """(command line, kind) in the order of one activation run: kind is FIRST_LISTING for a listing
    that starts a server, SETTLED_LISTING for one repeated until the phone is in its scenario's
    state, else None."""
    def step(name, port=PRIVATE_PORT, third=PACKAGE, kind=None):
        return command_line(templates[name], adb, port, serial, third), kind

    steps = [step('kKillServer'), step('kDevicesLongDefaultPort', kind=FIRST_LISTING), step('kKillServer', 5037),
             step('kDevices', kind=FIRST_LISTING), step('kDevices', kind=SETTLED_LISTING), step('kGetModel'),
             step('kCatFile', third=RECORD), step('kPackageCheck')]
    for _ in range(3):
        steps += [step('kStartSplash'), step('kStartShellServer'), step('kCheckShellServer')]
    return steps + [step('kKillServer')]


def listed_phones(out):
    """The (serial, state) pairs of a well-formed device list ("List of devices attached", one line
    per device, an empty line), as "devices" and "devices -l" print it; None when it is not one."""
    lines = out.split(b'\n')
    if len(lines) < 3 or lines[0] != b'List of devices attached' or lines[-2:] != [b'', b'']:
        return None
    phones = []
    for line in lines[1:-2]:
        words = line.split(b'\t') if b'\t' in line else line.split()
        if len(words) < 2:
            return None
        phones.append((words[0].decode('latin-1'), words[1].decode('latin-1')))
    return phones


def run_sequence(program, cwd, env, settled_state, serial):
    """Runs every command line of the sequence with `program` as adb.exe, for the phone `serial`;
    returns per line (command line, stdout, stderr, exit code, kind)."""
    results = []
    for line, kind in sequence(engine_templates(), windows_path(program), serial):
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            done = wine(program, *split_command_line(line)[1:], cwd=cwd, env=env)
            phones = listed_phones(done.stdout)
            if kind != SETTLED_LISTING or time.monotonic() > deadline or (phones and phones[0][1] == settled_state):
                break
        results.append((line, done.stdout, done.stderr, done.returncode, kind))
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
            return run_sequence(ARGS.bridge_adb, self.folder, runner.env(), wire_keys.get('state', 'device'),
                                PHONE_SERIAL)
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
            return run_sequence(ARGS.simulator, self.folder, env, simulator_keys.get('state', 'device'),
                                SIMULATOR_SERIAL)
        finally:
            shutil.rmtree(phone_dir, ignore_errors=True)

    def standard_output_is_the_same(self, name, wire_keys, simulator_keys):
        real = self.real(wire_keys)
        simulated = self.simulated(simulator_keys)
        print(f'\n--- {name}: the real adb (stdout | stderr | exit code)', flush=True)
        differences = []
        settled = wire_keys.get('state', 'device')
        for (line, out, err, code, kind), (_, sim_out, *_) in zip(real, simulated):
            shown = ' '.join(split_command_line(line)[1:])
            print(f'{shown}\n    {out!r} | {err!r} | {code}', flush=True)
            mapped = sim_out.replace(SIMULATOR_SERIAL.encode(), PHONE_SERIAL.encode())
            if kind == FIRST_LISTING:
                differences += self.first_listing_problems(name, shown, out, mapped, settled)
            elif mapped != out:
                differences.append(f'{name}: {shown}\n    real      {out!r}\n    simulator {mapped!r}')
        self.assertEqual(differences, [], '\n' + '\n'.join(differences))

    @staticmethod
    def first_listing_problems(name, shown, real, simulated, settled):
        """The first listing after a server starts: on both sides a well-formed list of the one
        phone, in a state on its way to the scenario's (the engine reads every one of them). A new
        real server may not have reached the phone yet at all and list nothing."""
        problems = []
        allowed = [state for state in LISTED_STATES if state == settled or state not in ('device', 'unauthorized')]
        for side, out in (('real', real), ('simulator', simulated)):
            phones = listed_phones(out)
            if side == 'real' and phones == []:
                print('    (the new server had not reached the phone yet)', flush=True)
                continue
            if phones is None or len(phones) != 1 or phones[0][0] != PHONE_SERIAL or phones[0][1] not in allowed:
                problems.append(f'{name}: {shown}\n    {side} {out!r}: not a list of {PHONE_SERIAL} in one of {allowed}')
        return problems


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
