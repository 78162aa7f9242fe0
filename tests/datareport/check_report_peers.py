#!/usr/bin/env python3
"""Checks the report core against independent implementations: the xxtea-node package for the
cipher and the block layout, Debian's protoc for the report encoding; and the build's reading of
the report protocol's facts (report_protocol.json) against the compiled ones.

usage: check_report_peers.py --tool SEAL_CLI [--emulator WINE_RUN] --npm DIR --protoc PROTOC
                             --proto-dir DIR --protocol REPORT_PROTOCOL_JSON
"""
import argparse
import json
import os
import random
import subprocess
import sys
import unittest

COMPILED = None  # the report protocol's facts, as seal_cli prints them
KEY = None  # the sealing key among them
UUID = "6F9619FF-8B86-D011-B42D-00C04FC964FF"
ARGS = None


def run_tool(lines):
    """Runs seal_cli once over all command lines and returns its output lines."""
    command = ([ARGS.emulator] if ARGS.emulator else []) + [ARGS.tool]
    result = subprocess.run(command, input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"seal_cli failed ({result.returncode}): {result.stderr}")
    out = [line.rstrip("\r") for line in result.stdout.split("\n")]
    return out[: len(lines)]


def run_peer(cases):
    env = dict(os.environ, NODE_PATH=os.path.join(ARGS.npm, "node_modules"))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xxtea_peer.js")
    payload = "".join(json.dumps(c) + "\n" for c in cases)
    result = subprocess.run(["node", script], input=payload, capture_output=True, text=True, env=env, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"xxtea-node peer failed (run tools/setup/npm.sh?): {result.stderr}")
    return [json.loads(line) for line in result.stdout.splitlines() if line]


def protoc_decode(report):
    result = subprocess.run([ARGS.protoc, "--decode=TarvoProto.RequestDataReport", "-I", ARGS.proto_dir,
                             "TarvoDataReport.proto"], input=report, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"protoc --decode failed: {result.stderr.decode(errors='replace')}")
    return result.stdout.decode()


class CipherAgainstXxteaNode(unittest.TestCase):
    def test_table_of_lengths_and_keys(self):
        rng = random.Random(20240611)
        lengths = list(range(1, 10)) + [4096] + [rng.randint(10, 65536) for _ in range(5)] + [65536]
        cases = [(KEY, bytes(rng.getrandbits(8) for _ in range(n))) for n in lengths]
        # A short key is zero-padded and a long one cut at 16 bytes by both sides.
        cases += [(b"abc", b"short key"), (KEY + b"extra", b"long key"), (bytes(16), bytes(33))]
        ours = run_tool([f"seal {k.hex()} {d.hex()}" for k, d in cases])
        answers = run_peer([{"key": k.hex(), "data": d.hex(), "ours": o} for (k, d), o in zip(cases, ours)])
        self.assertEqual(len(answers), len(cases))
        for (key, data), sealed, peer in zip(cases, ours, answers):
            with self.subTest(length=len(data), key=key):
                self.assertEqual(sealed, peer["encrypted"])
                self.assertEqual(peer["decrypted_ours"], data.hex())
                self.assertEqual(len(sealed) // 2, ((len(data) + 3) & ~3) + 4)

    def test_fixed_vectors(self):
        self.assertEqual(run_tool([f"seal {KEY.hex()} {b'abc'.hex()}"]), ["2258865473fc6b6b"])
        report = run_tool([f"report 1003 x{b'3'.hex()} {UUID.encode().hex()} 1013 1700000000"])[0]
        body = run_tool([f"body {report}"])[0]
        self.assertEqual(len(report) // 2, 105)
        self.assertEqual(len(body), 152)
        self.assertTrue(body.endswith("=="))
        # The body decodes to the block that xxtea-node makes of the same report.
        import base64
        self.assertEqual(base64.b64decode(body).hex(),
                         run_peer([{"key": KEY.hex(), "data": report, "ours": "00" * 8}])[0]["encrypted"])


class ProtocolFacts(unittest.TestCase):
    def test_the_builds_reading_agrees_with_the_compiled_facts(self):
        with open(ARGS.protocol, encoding="utf-8") as f:
            built = json.load(f)
        self.assertEqual(set(built), {"path", "key_hex", "test_port"})
        self.assertEqual(built, {name: COMPILED[name] for name in built})


class ReportAgainstProtoc(unittest.TestCase):
    def test_decoded_fields_are_exactly_those_set(self):
        header = ('requestBase {\n  requestID: 101\n  serverID: 1\n  requestFunction: "REQUEST_DATA_REPORT"\n}\n'
                  'userInfo {\n  uuid: "%s"\n  productID: PI_Tarvo_ACTIVE_TOOL\n  version: "1.1.6"\n'
                  '  platformType: PT_win\n  subPlatform: %s\n}\n')
        cases = [
            ("1003", b"3", 1013, "SPT_win_10_64",
             '  eventMaps {\n    dataKey: "error"\n    dataValue: "3"\n  }\n'),
            ("1000", None, 0, "SPT_None", ""),
            ("1003", b"", 1009, "SPT_win_7_64", '  eventMaps {\n    dataKey: "error"\n    dataValue: ""\n  }\n'),
        ]
        lines = [f"report {key} {'-' if err is None else 'x' + err.hex()} {UUID.encode().hex()} {sub} 1700000000"
                 for key, err, sub, _, _ in cases]
        for (key, _, _, sub_name, maps), report in zip(cases, run_tool(lines)):
            with self.subTest(event=key, sub=sub_name):
                expected = (header % (UUID, sub_name) +
                            f"commonExEvents {{\n  timeStamp: 1700000000\n  eventKey: {key}\n{maps}}}\n")
                self.assertEqual(protoc_decode(bytes.fromhex(report)), expected)


def main():
    global ARGS, COMPILED, KEY
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--npm", required=True)
    parser.add_argument("--protoc", default="protoc")
    parser.add_argument("--proto-dir", required=True)
    parser.add_argument("--protocol", required=True)
    ARGS, rest = parser.parse_known_args()
    COMPILED = json.loads(run_tool(["protocol"])[0])
    KEY = bytes.fromhex(COMPILED["key_hex"])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
