#!/usr/bin/env python3
"""Runs the report benchmark and the xxtea-node peer on the same 1 MiB buffer in one run, and
prints the figures with their ratio.

usage: bench_report.py --bench REPORT_BENCH [--emulator WINE_RUN] [--npm DIR]
"""
import argparse
import json
import os
import subprocess

PEER = r"""
'use strict';
const xxtea = require('xxtea-node');
const buffer = Buffer.alloc(1 << 20);
let x = 1;
for (let i = 0; i < buffer.length; ++i) {
  x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
  buffer[i] = x & 0xFF;
}
const key = Buffer.from(process.argv[2], 'hex');  // the key the report benchmark sealed with
const rounds = Number(process.argv[1] || 20);
let sealed = xxtea.encrypt(buffer, key);
for (let i = 0; i < 3; ++i) xxtea.encrypt(buffer, key);
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; ++i) sealed = xxtea.encrypt(buffer, key);
const seconds = Number(process.hrtime.bigint() - start) / 1e9 / rounds;
console.log(JSON.stringify({seal_1mib_ms: seconds * 1e3, seal_mib_per_s: 1 / seconds,
                            sealed_head: Buffer.from(sealed.slice(0, 8)).toString('hex')}));
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--npm", default=os.path.expanduser("~/.cache/tarvotool/npm"))
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    command = ([args.emulator] if args.emulator else []) + [args.bench]
    ours = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip())
    env = dict(os.environ, NODE_PATH=os.path.join(args.npm, "node_modules"))
    peer = json.loads(subprocess.run(["node", "-e", PEER, str(args.rounds), ours["key_hex"]], capture_output=True,
                                     text=True, check=True, env=env).stdout.strip())
    where = "under Wine" if args.emulator else "native"
    print(f"report core benchmark ({where})")
    print(f"  build + serialise + seal + encode one report: {ours['report_us']:.2f} us (goal < 20 us)")
    print(f"  seal 1 MiB, ours:       {ours['seal_1mib_ms']:8.2f} ms  {ours['seal_mib_per_s']:8.1f} MiB/s")
    print(f"  seal 1 MiB, xxtea-node: {peer['seal_1mib_ms']:8.2f} ms  {peer['seal_mib_per_s']:8.1f} MiB/s")
    print(f"  ratio ours / xxtea-node: {ours['seal_mib_per_s'] / peer['seal_mib_per_s']:.1f}x (goal >= 3x)")
    same = ours["sealed_head"] == peer["sealed_head"]
    print(f"  same buffer, same sealed bytes: {'yes' if same else 'NO'} ({ours['sealed_head']})")


if __name__ == "__main__":
    main()
