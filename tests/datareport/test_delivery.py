#!/usr/bin/env python3
"""Report delivery under Wine, end to end: report_probe (the reporting layer with the
application's start-up and exit around it) posts to tests/support/report_receiver.py on a free local
port, and every request is checked on the receiver's side, decoded independently of our C++ code.

usage: test_delivery.py --probe REPORT_PROBE_EXE --seal-cli SEAL_CLI_EXE
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from processes import Program  # noqa: E402
from tarvo_support import WINE_RUN, ReportReceiver, project_version, report_protocol, wine as run_wine  # noqa: E402

ARGS = None
EVENTS = None  # the client's table of usage events, as seal_cli prints it
IDENTITY_KEY = r"HKLM\SOFTWARE\Wow6432Node\TarvoTool"  # the 32-bit program's view in a 64-bit prefix
APP_DEFAULTS = r"HKCU\Software\Wine\AppDefaults"


# --- helpers ------------------------------------------------------------------------------------


class ProbeRun:
    """One run of report_probe: its PROBE lines, exit code and timing."""

    def __init__(self, args, port=None, exe=None):
        env = dict(os.environ)
        if port is not None:
            env["TARVO_REPORT_PORT"] = str(port)
        self.lines = []
        self.exit_started = None
        probe = Program([WINE_RUN, exe or ARGS.probe] + args, "report_probe", stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True, env=env)
        process = probe.process
        try:
            for line in process.stdout:
                if line.startswith("PROBE "):
                    entry = json.loads(line[6:])
                    if "exit_start_ms" in entry:
                        self.exit_started = time.monotonic()
                    self.lines.append(entry)
            self.returncode = process.wait(60)
            self.ended = time.monotonic()
            self.stderr = process.stderr.read()
        finally:
            probe.stop()  # ends it only when the wait above gave up
            process.stdout.close()
            process.stderr.close()

    def value(self, key):
        for entry in self.lines:
            if key in entry:
                return entry[key]
        raise KeyError(f"{key} not in probe output {self.lines} (stderr: {self.stderr})")


def wine(*args):
    return run_wine(*args, timeout=60)


def usage_events():
    """The client's table of usage events, through seal_cli."""
    result = wine(ARGS.seal_cli, "events")
    if result.returncode != 0:
        raise RuntimeError(f"seal_cli events failed ({result.returncode}): {result.stderr}")
    return json.loads(result.stdout)


def registry_uuid():
    """The stored installation UUID as reg.exe sees it, or None."""
    result = wine("reg", "query", IDENTITY_KEY, "/v", "uuid")
    for line in result.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == "uuid":
            return parts[2] if len(parts) == 3 else ""
    return None


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, payload):
    """A length-delimited field."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def expected_report(uuid, sub_platform, time_stamp, event_key, error):
    """The report as it must be on the wire, encoded here by hand."""
    base = b"\x08\x65\x10\x01" + field(3, b"REQUEST_DATA_REPORT")
    user = (field(1, uuid.encode()) + b"\x10\x83\x01" + field(3, project_version().encode()) + b"\x30\x67" +
            b"\x38" + varint(sub_platform))
    event = b"\x08" + varint(time_stamp) + b"\x10" + varint(event_key)
    if error is not None:
        event += field(3, field(1, b"error") + field(2, error.encode()))
    return field(1, base) + field(2, user) + field(4, event)


# --- tests --------------------------------------------------------------------------------------


class Delivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.saved_uuid = registry_uuid()

    @classmethod
    def tearDownClass(cls):
        # Leave the prefix's identity as it was.
        if cls.saved_uuid is None:
            wine("reg", "delete", IDENTITY_KEY, "/f")
        else:
            wine(ARGS.probe, "set-uuid", cls.saved_uuid)

    def test_every_event_arrives_byte_exact_from_a_fresh_identity(self):
        wine("reg", "delete", IDENTITY_KEY, "/f")
        self.assertIsNone(registry_uuid())
        # Every event of the table, and the failure event with an empty error text.
        failed = EVENTS["activation_failed"]
        events = ([str(key) for key in EVENTS["without_error_text"]] +
                  [f"{failed}:{cause['error']}" for cause in EVENTS["causes"]] + [f"{failed}:"])
        with ReportReceiver(port=0) as receiver:
            run = ProbeRun(["events"] + events, port=receiver.port)
            requests = receiver.records(len(events), timeout=10)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.value("startup_ready"))
        self.assertTrue(run.value("released"))
        uuid = run.value("uuid")
        self.assertRegex(uuid, r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
        self.assertEqual(registry_uuid(), uuid)
        self.assertEqual(run.value("subPlatform"), 1013)

        self.assertEqual(len(requests), len(events))
        # Every event went out as a request of its own, on a connection of its own.
        self.assertEqual(len({r["client"] for r in requests}), len(events))
        seen = []
        for request in requests:
            with self.subTest(client=request["client"]):
                self.assertIsNone(request["error"])
                self.assertEqual((request["method"], request["path"], request["version"]),
                                 ("POST", report_protocol()["path"], "HTTP/1.1"))
                headers = {k.lower(): v for k, v in request["headers"]}
                self.assertEqual(headers.get("user-agent"), "User-Agent")
                self.assertEqual(int(headers["content-length"]), len(request["body"]))
                # No header of our own: only what the HTTP client itself sends.
                self.assertLessEqual(set(headers), {"host", "content-length", "user-agent", "cache-control",
                                                    "pragma", "connection", "accept"})
                self.assertRegex(request["body"], r"^[A-Za-z0-9+/]+=*$")

                report = request["report"]
                self.assertEqual(report["missing_required"], [])
                event = report["commonExEvents"][0]
                self.assertLess(abs(event["timeStamp"] - request["time"]), 5)
                key = event["eventKey"]
                maps = event.get("eventMaps", [])
                error = maps[0]["dataValue"] if maps else None
                seen.append(f"{key}:{error}" if error is not None else str(key))
                # The decrypted bytes are exactly the report encoded by hand from the same values.
                self.assertEqual(request["report_hex"],
                                 expected_report(uuid, 1013, event["timeStamp"], key, error).hex())
                self.assertEqual(report["userInfo"]["uuid"], uuid)
                self.assertEqual(len(report["commonExEvents"]), 1)
                self.assertNotIn("commonEvents", report)
                self.assertLessEqual(len(maps), 1)
        self.assertEqual(sorted(seen), sorted(events))

        # The next run finds and keeps the stored identity.
        again = ProbeRun(["identity"])
        self.assertEqual(again.value("uuid"), uuid)
        self.assertEqual(registry_uuid(), uuid)

    def test_answer_is_read_in_chunks_up_to_4_kib(self):
        for size, read in ((6000, 4096), (4095, 4095)):
            with self.subTest(answer=size):
                with ReportReceiver(port=0, response_bytes=size) as receiver:
                    run = ProbeRun(["post", "64"], port=receiver.port)
                    requests = receiver.records(1, timeout=10)
                self.assertEqual(run.returncode, 0, run.stderr)
                answer = bytes.fromhex(run.value("answer_hex"))
                self.assertEqual(answer, bytes(33 + i % 94 for i in range(read)))
                self.assertEqual(requests[0]["body"], "b" * 64)

    def test_server_that_never_answers_is_given_up(self):
        # Without a receive time-out of its own the read would wait as long as the connection lasts.
        with ReportReceiver(port=0, mode="hang") as receiver:
            started = time.monotonic()
            run = ProbeRun(["post", "64"], port=receiver.port)
            requests = receiver.records(1, timeout=10)
        print(f"\npost to a server that never answers: given up after {run.ended - started:.1f} s")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.value("answer_hex"), "")
        self.assertEqual(len(requests), 1)

    def test_unreachable_receiver_ends_the_thread_quietly(self):
        with ReportReceiver(port=0, mode="down") as receiver:
            run = ProbeRun(["events", str(EVENTS["quit_before_success"])], port=receiver.port)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.value("released"))  # the thread ended within the grace time
        self.assertLess(run.value("exit_wait_ms"), 2000)

    def test_exit_with_a_report_in_flight_is_bounded(self):
        with ReportReceiver(port=0, mode="hang") as receiver:
            run = ProbeRun(["events", str(EVENTS["quit_before_success"])], port=receiver.port)
            requests = receiver.records(1, timeout=10)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(requests), 1)  # the request got out; only the answer never came
        self.assertEqual(requests[0]["report"]["commonExEvents"][0]["eventKey"], EVENTS["quit_before_success"])
        self.assertFalse(run.value("released"))  # the library state is kept for the stuck thread
        exit_seconds = run.ended - run.exit_started
        print(f"\nexit with a report in flight: process ended {exit_seconds:.2f} s after exit began "
              f"(grace wait {run.value('exit_wait_ms'):.0f} ms)")
        self.assertLess(exit_seconds, 2.5)


class Platform(unittest.TestCase):
    def test_windows_7_prefix_gives_1009(self):
        # Wine's per-program version: only this copy of the probe sees Windows 7.
        name = f"tarvo_report_probe_win7_{os.getpid()}.exe"
        folder = tempfile.mkdtemp(prefix="tarvo-report-")
        exe = os.path.join(folder, name)
        shutil.copy(ARGS.probe, exe)
        key = APP_DEFAULTS + "\\" + name
        try:
            self.assertEqual(wine("reg", "add", key, "/v", "Version", "/d", "win7", "/f").returncode, 0)
            run = ProbeRun(["identity"], exe=exe)
        finally:
            wine("reg", "delete", key, "/f")
            shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(run.value("subPlatform"), 1009)
        self.assertTrue(run.value("is64Bit"))
        self.assertEqual(ProbeRun(["identity"]).value("subPlatform"), 1013)


def main():
    global ARGS, EVENTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--seal-cli", required=True)
    ARGS, rest = parser.parse_known_args()
    EVENTS = usage_events()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
