#!/usr/bin/env python3
"""Runs every benchmark of TarvoTool on the Wine bench (the cross build in --build) and prints one
table, each figure next to its goal. Ratios are measured side by side in this one run. Called by
tools/bench/bench.sh, which builds first.

usage: bench.py --build BUILD_DIR [--app-runs N] [--real-adb-runs N]
"""
import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
from bench_report import PEER  # noqa: E402  (the xxtea-node side of the sealing benchmark)
from tarvo_support import ReportReceiver, windows_path, wine  # noqa: E402


def capture(build):
    out = wine(os.path.join(build, 'tests', 'engine', 'capture_bench.exe')).stdout
    m = re.search(r'best ([\d.]+) ms, mean ([\d.]+) ms over (\d+) runs; output (\w+)', out)
    if not m:
        raise RuntimeError('capture_bench: ' + out)
    best, mean, runs, whole = float(m[1]), float(m[2]), int(m[3]), m[4] == 'whole'
    return ('RunCaptured of 1 MiB, whole', '< 500 ms',
            f'mean {mean:.0f} ms, best {best:.0f} ms ({runs} runs){"" if whole else ", OUTPUT CUT"}',
            mean < 500 and whole)


def report_and_sealing(build, npm, rounds=3):
    """Our report benchmark under Wine and xxtea-node on the same 1 MiB buffer, taken in turns
    (ours, peer, ours, peer, ...) so that both see the same machine; the best of each side counts."""
    bench = os.path.join(build, 'tests', 'datareport', 'report_bench.exe')
    env = dict(os.environ, NODE_PATH=os.path.join(npm, 'node_modules'))
    ours, peers = [], []
    for _ in range(rounds):
        ours.append(json.loads(wine(bench).stdout.strip().splitlines()[-1]))
        peers.append(json.loads(subprocess.run(['node', '-e', PEER, '20', ours[-1]['key_hex']], capture_output=True,
                                               text=True, check=True, env=env).stdout.strip()))
    report_us = min(o['report_us'] for o in ours)
    mine = max(o['seal_mib_per_s'] for o in ours)
    peer = max(p['seal_mib_per_s'] for p in peers)
    ratio = mine / peer
    same = all(o['sealed_head'] == p['sealed_head'] for o, p in zip(ours, peers))
    return [
        ('Report build + serialise + seal + Base64', '< 20 us', f'{report_us:.2f} us (best of {rounds})',
         report_us < 20),
        ('Sealing 1 MiB vs xxtea-node, same run', '>= 3x',
         f"{ratio:.1f}x ({mine:.0f} vs {peer:.0f} MiB/s, best of {rounds} each, taken in turns"
         f"{', same bytes' if same else ', BYTES DIFFER'})", ratio >= 3 and same),
    ]


def activation(build):
    out = wine(os.path.join(build, 'tests', 'engine', 'activation_bench.exe')).stdout
    m = re.search(r'best (\d+) ms, floor (\d+) ms, ratio ([\d.]+)', out)
    if not m:
        raise RuntimeError('activation_bench: ' + out)
    runs = [int(x) for x in re.findall(r'run \d+: (\d+) ms', out)]
    best, floor, ratio = int(m[1]), int(m[2]), float(m[3])
    return ('Activation, ready simulated phone, vs pause floor', '<= 1.5x',
            f'{ratio:.2f}x (best {best} ms of {len(runs)}; floor {floor} ms)', ratio <= 1.5)


def app_run(build, exe, env, *arguments):
    out = wine(os.path.join(build, 'tests', 'hardening', 'app_run.exe'), windows_path(exe), *arguments, env=env).stdout
    lines = [line for line in out.splitlines() if line.startswith('{')]
    result = json.loads(lines[-1]) if lines else {'ok': False, 'error': out}
    if not result.get('ok'):
        raise RuntimeError('app_run: ' + str(result.get('error')))
    return result


def application(build, runs):
    """Whole-program figures from app_run.exe: runs on a healthy simulated phone, the statistics
    server accepting and never answering, so that the run's reports are in flight at exit."""
    folder = tempfile.mkdtemp(prefix='tarvo-bench-')
    fixture = os.path.join(build, 'bin', 'adb_interface_tool.exe')
    receiver = ReportReceiver(port=0, mode='hang')
    results = []
    try:
        phone = os.path.join(folder, 'phone')
        os.mkdir(phone)
        with open(os.path.join(phone, 'scenario.ini'), 'w') as f:
            f.write('server_lifetime_ms=20000\n')
        wine(fixture, 'add')
        env = dict(os.environ, TARVO_REPORT_PORT=str(receiver.port), TARVO_PHONE_DIR=windows_path(phone))
        for _ in range(runs):
            results.append(app_run(build, os.path.join(build, 'bin', 'TarvoTool.exe'), env))
    finally:
        wine(fixture, 'remove')
        receiver.close()
        shutil.rmtree(folder, ignore_errors=True)
    mib = 2 ** 20
    window = statistics.median(r['window_ms'] for r in results)
    peak = max(r['peak_working_set'] for r in results) / mib
    private = max(r['peak_private'] for r in results) / mib
    floor = max(r['floor_peak_working_set'] for r in results) / mib
    floor_private = max(r['floor_peak_private'] for r in results) / mib
    exit_ms = statistics.median(r['exit_ms'] for r in results)
    n = len(results)
    dialog_floor = memory_floor(build) / mib
    above = private - dialog_floor
    return [
        ('Process start to wizard window visible', '-', f'{window:.0f} ms (median of {n})', None),
        ('Peak working set of TarvoTool.exe during a run', '< 20 MB',
         f'{peak:.1f} MiB (Wine floor {floor:.1f}: any 32-bit program); private {private:.1f} MiB '
         f'(floor {floor_private:.1f})', peak < 20),
        ('Private bytes during a run above a trivial dialog with the same system libraries', '<= 4 MiB',
         f'{above:.1f} MiB above (TarvoTool {private:.1f} MiB peak private, dialog floor {dialog_floor:.1f} MiB)',
         above <= 4),
        ('Exit latency, two reports in flight (server never answers)', '< 2.5 s',
         f'{exit_ms / 1000:.2f} s (median of {n})', exit_ms < 2500),
    ]


def real_adb(build, runs):
    """TarvoTool.exe with the adb bridge, on Debian's adb and the wire phone, next to TarvoTool.exe
    with the phone simulator, taken in turns: the start button to the final line on a ready phone
    on both; and, on the real adb, a phone that waits for the user to allow USB debugging, allowed
    3 s into the probes (by app_run), from that moment to the device line."""
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'realadb'))
    from real_adb import BridgeRunner, NetNamespace, WirePhone  # noqa: E402
    folder = tempfile.mkdtemp(prefix='tarvo-bench-')
    fixture = os.path.join(build, 'bin', 'adb_interface_tool.exe')
    bridged = os.path.join(build, 'bridge-tree', 'bin', 'TarvoTool.exe')
    receiver = ReportReceiver(port=0)
    real, simulated, allowed = [], [], []

    def on_real_adb(scenario, *app_run_arguments):
        namespace = NetNamespace()
        try:
            wire, runner = WirePhone(namespace, **scenario), BridgeRunner(namespace)
            try:
                return app_run(build, bridged, runner.env(TARVO_REPORT_PORT=str(receiver.port)), *app_run_arguments)
            finally:
                runner.close()
                wire.close()
        finally:
            namespace.close()

    try:
        phone = os.path.join(folder, 'phone')
        os.mkdir(phone)
        wine(fixture, 'add')
        env = dict(os.environ, TARVO_REPORT_PORT=str(receiver.port), TARVO_PHONE_DIR=windows_path(phone))
        for run in range(runs):
            real.append(on_real_adb({})['final_ms'])
            simulated.append(app_run(build, os.path.join(build, 'bin', 'TarvoTool.exe'), env)['final_ms'])
            allow = os.path.join(folder, f'allowed-{run}')
            result = on_real_adb({'state': 'unauthorized', 'allowed_when': allow}, '--allow', '3000', windows_path(allow))
            if result['allowed_ms'] < 0 or result['device_ms'] < 0:
                raise RuntimeError(f"app_run: no allowance or no device line: {result['log']!r}")
            allowed.append(result['device_ms'] - result['allowed_ms'])
    finally:
        wine(fixture, 'remove')
        receiver.close()
        shutil.rmtree(folder, ignore_errors=True)
    ratio = statistics.median(real) / statistics.median(simulated)
    wait = statistics.median(allowed)
    return [
        ('Start button to final line, ready phone: real adb vs simulator', '<= 1.2x',
         f'{ratio:.2f}x ({statistics.median(real):.0f} ms vs {statistics.median(simulated):.0f} ms, medians of {runs} '
         f'taken in turns; real {", ".join(f"{r:.0f}" for r in real)}; '
         f'simulated {", ".join(f"{r:.0f}" for r in simulated)})', ratio <= 1.2),
        ('USB debugging allowed 3 s into the probes to the device line, real adb', '<= 0.5 s',
         f'{wait / 1000:.2f} s (median of {runs}; {", ".join(f"{a:.0f}" for a in allowed)} ms)', wait <= 500),
    ]


def memory_floor(build, runs=3):
    """Peak private bytes of memory_floor.exe: a dialog that loads common controls 6, GDI+, WinINet
    and SetupAPI as TarvoTool does, and nothing else (the lowest of a few runs)."""
    figures = []
    for _ in range(runs):
        out = wine(os.path.join(build, 'tests', 'hardening', 'memory_floor.exe')).stdout
        lines = [line for line in out.splitlines() if line.startswith('{')]
        if not lines:
            raise RuntimeError('memory_floor: ' + out)
        figures.append(json.loads(lines[-1])['peak_private'])
    return min(figures)


def size(build):
    exe = os.path.join(build, 'bin', 'TarvoTool.exe')
    tools = ''
    with open(os.path.join(build, 'CMakeCache.txt')) as f:
        for line in f:
            if line.startswith('TARVO_PLATFORM_TOOLS:'):
                tools = line.split('=', 1)[1].strip()
    folder = tools or os.path.join(build, 'resources', 'phone-simulator')
    embedded = sum(os.path.getsize(os.path.join(folder, name)) for name in ('adb.exe', 'AdbWinApi.dll', 'AdbWinUsbApi.dll'))
    whole = os.path.getsize(exe)
    # The same file without its symbol table and debugging sections (a copy, stripped).
    folder = tempfile.mkdtemp(prefix='tarvo-bench-')
    try:
        copy = os.path.join(folder, 'TarvoTool.exe')
        shutil.copyfile(exe, copy)
        subprocess.run(['i686-w64-mingw32-strip', copy], check=True)
        stripped = os.path.getsize(copy)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return ('Size of TarvoTool.exe without the embedded adb tools', '-',
            f'{(whole - embedded) / 1024:.0f} KiB as built, {(stripped - embedded) / 1024:.0f} KiB stripped '
            f'(embedded {"real adb" if tools else "phone simulator"}: {embedded / 1024:.0f} KiB)', None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--npm', default=os.path.expanduser(os.environ.get('TARVO_CACHE', '~/.cache/tarvotool')) + '/npm')
    parser.add_argument('--app-runs', type=int, default=3)
    parser.add_argument('--real-adb-runs', type=int, default=5)
    args = parser.parse_args()

    rows = [capture(args.build)]
    rows += report_and_sealing(args.build, args.npm)
    rows.append(activation(args.build))
    rows += application(args.build, args.app_runs)
    rows += real_adb(args.build, args.real_adb_runs)
    rows.append(size(args.build))

    wine_version = subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()
    load = os.getloadavg()[0]
    print(f'TarvoTool benchmarks: 32-bit release build under {wine_version}, {os.cpu_count()} CPUs '
          f'({platform.processor() or platform.machine()}), load {load:.1f} at the end')
    widths = [max(len(r[i]) for r in rows + [('Benchmark', 'Goal', 'Figure', None)]) for i in range(3)]
    header = ('Benchmark', 'Goal', 'Figure', 'Met')
    print(f'| {header[0]:<{widths[0]}} | {header[1]:<{widths[1]}} | {header[2]:<{widths[2]}} | Met |')
    print(f'|{"-" * (widths[0] + 2)}|{"-" * (widths[1] + 2)}|{"-" * (widths[2] + 2)}|-----|')
    for name, goal, figure, met in rows:
        verdict = '-' if met is None else ('yes' if met else 'NO')
        print(f'| {name:<{widths[0]}} | {goal:<{widths[1]}} | {figure:<{widths[2]}} | {verdict:<3} |')


if __name__ == '__main__':
    main()
