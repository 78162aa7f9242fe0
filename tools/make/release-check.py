#!/usr/bin/env python3
"""The checks of tools/make/release.sh. Each problem ends the run with one line that names it and
exit code 1.

  release-check.py inputs --platform-tools DIR --report-host HOST --report-port N
      the three platform-tools files are there and of the right kind (adb.exe a Windows program,
      the two libraries DLLs, all three for one x86 machine) and adb.exe is not our phone
      simulator; HOST is a host name or IPv4 address and N a port number
  release-check.py result EXE --platform-tools DIR --report-host HOST
      the built executable carries exactly the three files as resources 147-149, names HOST, has
      no test override compiled in and does not call itself a test build
"""
import argparse
import ipaddress
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'support'))
from pe_file import NotPE, PeFile  # noqa: E402

# Resource type and number of each embedded tool, in the order the program writes them.
TOOLS = (('adb.exe', 'EXE', 147), ('AdbWinApi.dll', 'DLL', 148), ('AdbWinUsbApi.dll', 'DLL', 149))
# The machines Google has built the Windows platform-tools for. TarvoTool is a 32-bit x86 program and
# only starts adb.exe, so adb.exe may be x86 or x86-64; it loads the two libraries itself, so they
# must be for its machine.
X86_MACHINES = (0x14C, 0x8664)
SIMULATOR_PRODUCT = 'TarvoTool phone simulator'
HOST_LABEL = re.compile(r'^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$')


class Refusal(Exception):
    pass


def check_tool(folder, name, kind):
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        raise Refusal(f'{path} is missing')
    with open(path, 'rb') as f:
        data = f.read()
    try:
        pe = PeFile(data)
    except NotPE as error:
        raise Refusal(f'{path} is not a Windows program or DLL ({error})')
    if kind == 'EXE' and not pe.is_program:
        raise Refusal(f'{path} is a DLL, not a Windows program')
    if kind == 'DLL' and not pe.is_dll:
        raise Refusal(f'{path} is a Windows program, not a DLL')
    if pe.machine not in X86_MACHINES:
        raise Refusal(f'{path} is built for {pe.machine_name}, not for x86 or x86-64 Windows')
    return pe


def check_platform_tools(folder):
    if not os.path.isdir(folder):
        raise Refusal(f'the platform-tools folder {folder} is missing')
    tools = [check_tool(folder, name, kind) for name, kind, _ in TOOLS]
    adb = tools[0]
    for (name, _, _), pe in zip(TOOLS[1:], tools[1:]):
        if pe.machine != adb.machine:
            raise Refusal(f'{os.path.join(folder, name)} is built for {pe.machine_name} but adb.exe for '
                          f'{adb.machine_name}: adb.exe cannot load it')
    if adb.version_strings().get('ProductName') == SIMULATOR_PRODUCT:
        raise Refusal(f'{os.path.join(folder, "adb.exe")} is TarvoTool\'s phone simulator, not adb from '
                      'Google\'s Windows platform-tools')


def check_host(host):
    if not host:
        raise Refusal('--report-host is missing: give the statistics server\'s host name or IPv4 address')
    bad = Refusal(f'--report-host {host!r} is not a valid host name or IPv4 address')
    if ':' in host:
        raise Refusal(f'--report-host {host!r}: give a host name or IPv4 address (no port, scheme or IPv6 address)')
    labels = host.split('.')
    if all(label.isdigit() for label in labels):
        try:
            ipaddress.IPv4Address(host)
        except ValueError:
            raise bad
        return
    if len(host) > 253 or not all(HOST_LABEL.match(label) for label in labels) or labels[-1].isdigit():
        raise bad


def check_port(text):
    if not re.fullmatch(r'[0-9]{1,5}', text or '') or not 1 <= int(text) <= 65535:
        raise Refusal(f'--report-port {text!r} is not a port number (1 to 65535)')


def check_result(exe, folder, host):
    with open(exe, 'rb') as f:
        data = f.read()
    pe = PeFile(data)
    for name, kind, number in TOOLS:
        with open(os.path.join(folder, name), 'rb') as f:
            if pe.resource(kind, number) != f.read():
                raise Refusal(f'{exe}: resource {kind} {number} is not {os.path.join(folder, name)}')
    if host.encode() + b'\0' not in data:
        raise Refusal(f'{exe} does not name the report host {host}')
    if b'TARVO_REPORT_PORT' in data:
        raise Refusal(f'{exe} still reads TARVO_REPORT_PORT: it is a test build')
    if 'SpecialBuild' in pe.version_strings():
        raise Refusal(f'{exe} calls itself a test build in its version resource')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest='what', required=True)
    inputs = sub.add_parser('inputs')
    inputs.add_argument('--platform-tools', required=True)
    inputs.add_argument('--report-host', default='')
    inputs.add_argument('--report-port', default='80')
    result = sub.add_parser('result')
    result.add_argument('exe')
    result.add_argument('--platform-tools', required=True)
    result.add_argument('--report-host', required=True)
    args = parser.parse_args()
    try:
        if args.what == 'inputs':
            check_host(args.report_host)
            check_port(args.report_port)
            check_platform_tools(args.platform_tools)
        else:
            check_result(args.exe, args.platform_tools, args.report_host)
    except Refusal as refusal:
        print(f'release: {refusal}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
