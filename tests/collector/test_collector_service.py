#!/usr/bin/env python3
"""tarvo-collector as a service: what each kind of bad request gets and that none is stored; the
stored fields and the summary of good reports; finishing a request in flight on SIGTERM; 503 while
PostgreSQL is down and 200 again once it is back; roll-ups that equal a recount of the reports, on
a new and on a migrated database and across a restart; dropped dashboard requests; no lock-out
by idle connections under a low open-files limit; attacks on a public report address (slow and
many connections, one address's share, the request time, the dashboard apart); versions as a
bounded vocabulary; retention of raw reports.

usage: test_collector_service.py --collector BIN --seal-cli BIN"""
import argparse
import datetime
import json
import os
import random
import signal
import socket
import subprocess
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collector_fixtures import (OLD_SCHEMA, OTHER_VERSION, PROTOCOL, Collector, PostgresServer,  # noqa: E402
                                ROLLUP_QUERIES, chromium_page, load_protocol, query_rows, recounted_daily_counts,
                                remove_scratch, rollup_differences, scratch_folder, stored_rows, wait_for_log, wait_until_closed, wait_until_read)

ARGS = None


def seal_cli(lines):
    result = subprocess.run([ARGS.seal_cli], input="".join(line + "\n" for line in lines), capture_output=True,
                            text=True, check=True)
    return result.stdout.splitlines()


def report_bodies(reports):
    """[(event, error text or None, uuid bytes, sub-platform, time stamp[, version bytes])] -> request
    bodies."""
    commands = ["report %d %s %s %d %d %s" % (event, "-" if error is None else "x" + error.encode().hex(),
                                               uuid.hex(), sub, stamp, rest[0].hex() if rest else "")
                for event, error, uuid, sub, stamp, *rest in reports]
    return seal_cli(["body " + hex_report for hex_report in seal_cli(commands)])


def raw_exchange(port, data, wait=5.0):
    """Sends bytes on a connection of its own and returns what comes back until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as s:
        s.sendall(data)
        answer = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except socket.timeout:
            pass
        return answer


# The client's own tables, read through seal_cli when the tests start: the event keys by name,
# every event TarvoTool raises as [(event, error text or None)], and the failure causes' error texts.
OPENED = QUIT = SUCCEEDED = FAILED = None
KNOWN_EVENTS = []
CAUSES = []


def read_usage_events():
    global OPENED, QUIT, SUCCEEDED, FAILED
    events = json.loads(seal_cli(["events"])[0])
    OPENED, QUIT = events["opened"], events["quit_before_success"]
    SUCCEEDED, FAILED = events["activation_succeeded"], events["activation_failed"]
    CAUSES[:] = [cause["error"] for cause in events["causes"]]
    KNOWN_EVENTS[:] = [(event, None) for event in events["without_error_text"]] + [(FAILED, c) for c in CAUSES]


def report_head(rest):
    """The start of a report's request, then rest."""
    return b"POST %s HTTP/1.1\r\nHost: x\r\n%s" % (PROTOCOL["path"].encode(), rest)

UUID = b"7F3A9C2E-1B4D-4E8F-9A0B-C1D2E3F40516"


class SqliteService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_folder("collector-service")
        cls.database = os.path.join(cls.scratch, "reports.sqlite3")
        cls.collector = Collector(ARGS.collector, cls.database, cls.scratch)

    @classmethod
    def tearDownClass(cls):
        cls.collector.kill()
        remove_scratch(cls.scratch)

    def test_1_bad_requests_get_their_status_and_counter_and_nothing_is_stored(self):
        c = self.collector
        unknown_key = max(event for event, _ in KNOWN_EVENTS) + 1
        unknown, error_8, no_error_text, long_uuid, long_version, long_error = report_bodies(
            [(unknown_key, None, UUID, 1013, 1), (FAILED, str(len(CAUSES)), UUID, 1013, 1),
             (FAILED, None, UUID, 1013, 1),
             (SUCCEEDED, None, b"u" * (PROTOCOL["max_uuid_bytes"] + 1), 1013, 1),
             (SUCCEEDED, None, UUID, 1013, 1, b"1" * (PROTOCOL["max_version_bytes"] + 1)),
             (FAILED, "7" * (PROTOCOL["max_error_text_bytes"] + 1), UUID, 1013, 1)])
        not_a_message = seal_cli(["body " + b"just some text".hex()])[0]
        cases = [
            ("not_base64", 400, lambda: c.post_report("this is no Base64!")),
            ("bad_length_trailer", 400, lambda: c.post_report("QUJDREVGRw==")),
            ("not_report", 400, lambda: c.post_report(not_a_message)),
            ("unknown_event", 400, lambda: c.post_report(unknown)),
            ("unknown_event", 400, lambda: c.post_report(error_8)),
            ("unknown_event", 400, lambda: c.post_report(no_error_text)),
            ("field_too_long", 400, lambda: c.post_report(long_uuid)),
            ("field_too_long", 400, lambda: c.post_report(long_version)),
            ("field_too_long", 400, lambda: c.post_report(long_error)),
            ("too_large", 400, lambda: c.post_report("A" * (64 * 1024 + 4))),
            ("wrong_path", 404, lambda: c.request("POST", "/datareport.php", unknown)),
            ("wrong_method", 405, lambda: c.request("GET", PROTOCOL["path"])),
            ("wrong_method", 405, lambda: c.request("PUT", PROTOCOL["path"], unknown)),
            ("wrong_method", 405, lambda: c.request("POST", "/api/summary.json", unknown)),
        ]
        expected = {}
        for cause, status, send in cases:
            with self.subTest(cause=cause):
                got, text = send()
                self.assertEqual(got, status, text)
                expected[cause] = expected.get(cause, 0) + 1
        # Not HTTP at all, and a header block beyond any limit: 400, and the connection is closed.
        for data in (b"\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", b"GET / HTTP/1.1\r\nX: " + b"y" * 70000 + b"\r\n\r\n"):
            self.assertTrue(raw_exchange(c.port, data).startswith(b"HTTP/1.1 400"))
            expected["bad_http"] = expected.get("bad_http", 0) + 1
        # A declared length over the limit is refused before the body is read.
        answer = raw_exchange(c.port, report_head(b"Content-Length: 70000\r\n\r\n"))
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)
        expected["too_large"] += 1

        rejected = c.summary()["rejected_by_this_collector"]
        for cause, count in expected.items():
            self.assertEqual(rejected[cause], count, cause)
        self.assertEqual(sum(rejected.values()), sum(expected.values()))
        self.assertEqual(stored_rows(self.database), [])

    def test_2_every_known_event_is_stored_with_its_fields(self):
        c = self.collector
        reports = [(event, error, UUID, 1013, 1765000000 + i) for i, (event, error) in enumerate(KNOWN_EVENTS)]
        # A uuid as odd as the registry may hold: kept as escaped text, one installation of its own.
        reports.append((SUCCEEDED, None, b"\xff\\odd uuid", 1009, 1765000100))
        for body in report_bodies(reports):
            self.assertEqual(c.post_report(body), (200, "ok\n"))
        rows = stored_rows(self.database)
        self.assertEqual(len(rows), len(reports))
        for row, (event, error, uuid, sub, stamp) in zip(rows, reports):
            self.assertEqual(row, (event, error, uuid.decode() if uuid == UUID else "\\xff\\\\odd uuid", sub, stamp,
                                   "1.1.6"))

        summary = c.fresh_summary()
        self.assertEqual((summary["succeeded"], summary["failed"], summary["opened"], summary["quit"]),
                         (2, len(CAUSES), 1, 1))
        self.assertEqual([cause["count"] for cause in summary["failure_causes"]], [1] * len(CAUSES))
        self.assertEqual(summary["installations"], 2)
        rate = 2 / (2 + len(CAUSES))
        self.assertAlmostEqual(summary["success_rate"], rate, places=4)
        self.assertEqual({v["sub_platform"]: v["installations"] for v in summary["windows_versions"]},
                         {1013: 1, 1009: 1})
        self.assertEqual(summary["per_day"][-1]["failed"], len(CAUSES))
        # The page as a browser builds it: every figure is in the document without any script.
        dom = chromium_page(f"http://127.0.0.1:{c.port}/", self.scratch)
        for piece in (f'id="activations">{2 + len(CAUSES)}<', f'id="success-rate">{rate:.1%}<', 'id="installations">2<',
                      f'data-key="{CAUSES[-1]}" data-count="1"', 'data-key="1009" data-count="1"'):
            self.assertIn(piece, dom)

    def test_3_dropped_dashboard_requests_leave_the_page_to_a_real_one(self):
        c = self.collector
        # 30 requests whose clients leave at once: they share one reading of the figures, and the
        # collector keeps answering.
        for _ in range(30):
            with socket.create_connection(("127.0.0.1", c.port)) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        status, page = c.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn('id="figures-age">', page)

    def test_4_sigterm_answers_the_request_in_flight_then_stops(self):
        c = self.collector
        body = report_bodies([(SUCCEEDED, None, b"in-flight", 1013, 1765000200)])[0].encode()
        head = report_head(b"Content-Length: %d\r\n\r\n" % len(body))
        idle = socket.create_connection(("127.0.0.1", c.port))
        with socket.create_connection(("127.0.0.1", c.port), timeout=10) as s:
            s.sendall(head + body[:10])
            wait_until_read(c.port, s)  # the request has begun when the signal comes
            c.signal(signal.SIGTERM)
            self.assertTrue(wait_for_log(c, "stopping; answering the requests in flight"))
            s.sendall(body[10:])
            answer = s.recv(65536)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)
        self.assertIn(b"Connection: close", answer)
        idle.settimeout(5)
        self.assertEqual(idle.recv(10), b"")  # the idle connection was closed
        idle.close()
        self.assertEqual(c.process.wait(10), 0)
        self.assertIn("in-flight", [row[2] for row in stored_rows(self.database)])


class LockOut(unittest.TestCase):
    def test_idle_connections_beyond_the_cap_do_not_keep_a_report_out(self):
        scratch = scratch_folder("collector-lockout")
        collector = None
        idle = []
        try:
            # One address may hold them all here: the cap is what is tried.
            collector = Collector(ARGS.collector, os.path.join(scratch, "reports.sqlite3"), scratch, open_files=128,
                                  options=["--per-address", "1000"])
            # More idle connections than the collector can hold under 128 open files.
            for _ in range(150):
                idle.append(socket.create_connection(("127.0.0.1", collector.port)))
            body = report_bodies([(SUCCEEDED, None, b"through", 1013, 1)])[0]
            # Well within the 10 s that an idle connection is given to send its header: room is
            # made by closing the oldest ones, not by their deadline.
            status, text = collector.request("POST", PROTOCOL["path"], body, timeout=8)
            self.assertEqual((status, text), (200, "ok\n"))
            idle[0].settimeout(5)
            self.assertEqual(idle[0].recv(10), b"")  # the oldest was closed to make room
            idle[-1].setblocking(False)
            with self.assertRaises(BlockingIOError):  # the newest is still open
                idle[-1].recv(10)
            self.assertEqual(collector.stop(), 0)
            with open(collector.log_path) as log:
                self.assertIn("open files limit 128;", log.read())
        finally:
            for s in idle:
                s.close()
            if collector:
                collector.kill()
            remove_scratch(scratch)


def slow_start(kind):
    return {
        # A request's header, sent in part.
        "header": report_head(b""),
        # A whole header that announces a body, and one byte of it.
        "body": report_head(b"Content-Length: 60000\r\n\r\nA"),
        # Nothing at all.
        "idle": b"",
    }[kind]


def slow_connection(port, source, kind):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(slow_start(kind))
    wait_until_read(port, s)
    return s


def closed(s, seconds=0.0):
    """Whether the server closed the connection, waiting up to seconds for it."""
    s.settimeout(seconds or None)
    s.setblocking(seconds > 0)
    try:
        return s.recv(10) == b""
    except (BlockingIOError, socket.timeout):
        return False
    except ConnectionResetError:
        return True


class PublicEndpoint(unittest.TestCase):
    """Attacks on a collector whose report address is public, at the smallest size that shows them:
    at most 6 connections, 2 from one address, the dashboard on its own listener.
    Each is checked by its outcome: what the attackers' connections got, what is stored, and that a
    good report from another address still lands."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_folder("collector-public")
        cls.database = os.path.join(cls.scratch, "reports.sqlite3")
        cls.collector = Collector(ARGS.collector, cls.database, cls.scratch, options=[
            "--max-connections", "6", "--per-address", "2", "--dashboard", "127.0.0.1:0"], settle=True)
        cls.good = 0

    @classmethod
    def tearDownClass(cls):
        cls.collector.kill()
        remove_scratch(cls.scratch)

    def setUp(self):
        # Each case starts with no connection held: what the last case closed is gone.
        wait_until_closed(self.collector.port)
        wait_until_closed(self.collector.dashboard_port)

    def good_report_lands(self):
        type(self).good += 1
        uuid = b"good-%d" % self.good
        body = report_bodies([(SUCCEEDED, None, uuid, 1013, 1)])[0]
        self.assertEqual(self.collector.post_report(body, source="127.0.0.2"), (200, "ok\n"))
        self.assertIn(uuid.decode(), [row[2] for row in stored_rows(self.database)])

    def test_slow_connections_from_one_address_give_way_to_each_other(self):
        c = self.collector
        for kind in ("header", "body", "idle"):
            with self.subTest(kind=kind):
                held = [slow_connection(c.port, "127.0.0.3", kind) for _ in range(3)]
                try:
                    # The third made room within its address's share: the one without progress for
                    # the longest, the first, was closed.
                    self.assertTrue(closed(held[0], 10))
                    self.assertFalse(closed(held[1]) or closed(held[2]))
                    self.good_report_lands()
                finally:
                    for s in held:
                        s.close()
        self.assertEqual([row for row in stored_rows(self.database) if not row[2].startswith("good-")], [])

    def test_many_connections_from_one_address_hold_only_its_share(self):
        c = self.collector
        held = [slow_connection(c.port, "127.0.0.4", ("header", "body", "idle")[i % 3]) for i in range(30)]
        try:
            self.assertEqual(sum(not closed(s, 10) for s in held[:-2]), 0)
            self.assertFalse(closed(held[-1]) or closed(held[-2]))
            self.good_report_lands()
        finally:
            for s in held:
                s.close()

    def test_a_full_table_of_slow_bodies_makes_room_for_a_good_report(self):
        c = self.collector
        held = []
        try:
            for source in ("127.0.0.5", "127.0.0.6", "127.0.0.7"):
                held += [slow_connection(c.port, source, "body") for _ in range(2)]
            self.good_report_lands()
            self.assertTrue(closed(held[0], 10))  # the slow body with the oldest progress
            self.assertFalse(any(closed(s) for s in held[1:]))
        finally:
            for s in held:
                s.close()

    def test_a_request_has_ten_seconds_from_its_first_byte_to_its_last(self):
        # A body trickled a byte every half second, each byte in time for any per-step deadline:
        # the whole request would take 30 s, and is cut off at 10.
        s = slow_connection(self.collector.port, "127.0.0.8", "body")
        try:
            cut_off = False
            for _ in range(60):
                try:
                    s.sendall(b"A")
                except (BrokenPipeError, ConnectionResetError):
                    cut_off = True
                    break
                if closed(s, 0.5):
                    cut_off = True
                    break
            self.assertTrue(cut_off)
        finally:
            s.close()

    def test_the_dashboard_is_only_on_its_own_listener(self):
        c = self.collector
        body = report_bodies([(SUCCEEDED, None, b"apart", 1013, 1)])[0]
        self.assertEqual(c.request("GET", "/")[0], 404)
        self.assertEqual(c.request("GET", "/api/summary.json")[0], 404)
        self.assertEqual(c.request("POST", PROTOCOL["path"], body, port=c.dashboard_port)[0], 404)
        self.assertEqual(c.request("GET", "/", port=c.dashboard_port)[0], 200)
        self.assertEqual(c.post_report(body), (200, "ok\n"))
        self.assertEqual(c.summary()["rejected_by_this_collector"]["wrong_path"], 3)


class Versions(unittest.TestCase):
    def test_versions_are_a_bounded_vocabulary(self):
        scratch = scratch_folder("collector-versions")
        database = os.path.join(scratch, "reports.sqlite3")
        collector = None
        try:
            collector = Collector(ARGS.collector, database, scratch, options=["--max-versions", "3"])
            versions = [b"1.0", b"1.1", b"beta", b"1.0", b"1.2", b"1.3", b"1.2.3.4.5", b"1.1", b"\xff"]
            for body in report_bodies([(SUCCEEDED, None, b"versions", 1013, i, v) for i, v in enumerate(versions)]):
                self.assertEqual(collector.post_report(body)[0], 200)
            # Stored as received; counted by name only while plain and among the day's first three.
            self.assertEqual([row[5] for row in stored_rows(database)],
                             [v.decode(errors="replace").replace("\ufffd", "\\xff") for v in versions])
            counted = {row[0]: int(row[1]) for row in query_rows(
                database, "SELECT product_version, SUM(count) FROM daily_counts GROUP BY 1")}
            self.assertEqual(counted, {"1.0": 2, "1.1": 2, "1.2": 1, OTHER_VERSION: 4})
            self.assertEqual(rollup_differences(database, max_versions=3), [])
            listed = {v["version"]: v["succeeded"] for v in collector.summary()["versions"]}
            self.assertEqual(listed, counted)
        finally:
            if collector:
                collector.kill()
            remove_scratch(scratch)


class Retention(unittest.TestCase):
    def test_old_raw_reports_are_deleted_and_the_roll_ups_keep_them(self):
        scratch = scratch_folder("collector-retention")
        database = os.path.join(scratch, "reports.sqlite3")
        collector = None
        try:
            now = int(time.time())
            # 2500 reports 40 days old, more than one small transaction deletes, and 10 of yesterday.
            rows = [(now - 40 * 86400 + i, SUCCEEDED, None, f"old-{i % 7}", 1013, i, "1.1.6") for i in range(2500)]
            rows += [(now - 86400, OPENED, None, "recent", 1013, i, "1.1.6") for i in range(10)]
            RollUps.make_old_database("sqlite", database, None, rows)
            expected = recounted_daily_counts(database)
            collector = Collector(ARGS.collector, database, scratch, options=["--keep-days", "30"])
            self.assertTrue(wait_for_log(collector, "deleted 2500 raw reports older than 30 days"))
            self.assertEqual([row[2] for row in stored_rows(database)], ["recent"] * 10)
            self.assertEqual(sorted(query_rows(database, ROLLUP_QUERIES[0][0])), expected)
            body = report_bodies([(SUCCEEDED, None, b"new", 1013, 1)])[0]
            self.assertEqual(collector.post_report(body), (200, "ok\n"))
            self.assertEqual(collector.stop(), 0)
            with open(collector.log_path) as log:
                self.assertIn("keeping raw reports for 30 days", log.read())
        finally:
            if collector:
                collector.kill()
            remove_scratch(scratch)


def beijing_day(date_text):
    return (datetime.date.fromisoformat(date_text) - datetime.date(1970, 1, 1)).days


class RollUps(unittest.TestCase):
    """On each database: an old database with reports but no roll-ups is brought up to date, and the
    roll-ups then equal a recount of the reports after a random stream of every event and cause,
    and again after a restart; the summary shows the same figures as the recount."""

    def test_sqlite(self):
        self.check("sqlite")

    def test_postgres(self):
        self.check("postgres")

    def check(self, kind):
        rng = random.Random(21)
        scratch = scratch_folder(f"collector-rollups-{kind}")
        pg = collector = None
        try:
            if kind == "postgres":
                pg = PostgresServer(scratch)
                database, url = "postgres", None
            else:
                database = url = os.path.join(scratch, "reports.sqlite3")
            uuids = [f"install-{n}" for n in range(12)] + ["u" * 3000]  # the old schema took any length
            versions = ["1.1.6", "1.1.5", "v" * 47000]
            now = int(time.time())
            old_rows = []
            for i in range(200):
                event, error = rng.choice(KNOWN_EVENTS)
                old_rows.append((now - rng.randrange(40 * 86400), event, error, rng.choice(uuids),
                                 rng.choice([1009, 1013, 0]), i, rng.choice(versions)))
            self.make_old_database(kind, database, pg, old_rows)
            url = url or pg.url

            collector = Collector(ARGS.collector, url, scratch)
            self.assertEqual(rollup_differences(database, pg), [])
            for round_number in range(2):
                reports = []
                for i in range(150):
                    event, error = rng.choice(KNOWN_EVENTS)
                    reports.append((event, error, rng.choice(uuids[:12]).encode(), rng.choice([1009, 1013, 1020]), i,
                                    rng.choice([b"1.1.6", b"1.1.7", b"\xff odd"])))
                for body in report_bodies(reports):
                    self.assertEqual(collector.post_report(body)[0], 200)
                self.assertEqual(rollup_differences(database, pg), [], f"round {round_number}")
                self.assertEqual(collector.stop(), 0)
                collector = Collector(ARGS.collector, url, scratch)
                summary = collector.summary()  # a new collector's first reading: it shows every report
                self.assertEqual(self.summary_figures(summary), self.recount(database, pg, summary["first_day"]))
                self.assertTrue(all(len(v["version"]) <= 128 for v in summary["versions"]))
                self.assertEqual(sum(v["succeeded"] for v in summary["versions"]), summary["succeeded"])
            self.assertEqual(rollup_differences(database, pg), [])
        finally:
            if collector:
                collector.kill()
            if pg:
                pg.stop()
            remove_scratch(scratch)

    @staticmethod
    def make_old_database(kind, database, pg, rows):
        def text(value):
            return "NULL" if value is None else "'" + value + "'"
        values = ",".join("(%d, %d, %s, %s, %d, %d, %s)" % (at, event, text(error), text(uuid), sub, stamp,
                                                            text(version))
                          for at, event, error, uuid, sub, stamp, version in rows)
        insert = ("INSERT INTO reports (received_at, event, error_text, installation_uuid, sub_platform, client_time,"
                  " product_version) VALUES " + values)
        if pg is not None:
            pg.query(OLD_SCHEMA[kind] + insert)
        else:
            with sqlite3.connect(database) as connection:
                connection.executescript(OLD_SCHEMA[kind] + insert + ";")

    @staticmethod
    def summary_figures(summary):
        return {"opened": summary["opened"], "quit": summary["quit"], "succeeded": summary["succeeded"],
                "failed": summary["failed"], "installations": summary["installations"],
                "causes": [cause["count"] for cause in summary["failure_causes"]]}

    @staticmethod
    def recount(database, pg, first_day):
        window = f"FROM reports WHERE (received_at + 28800) / 86400 >= {beijing_day(first_day)}"
        events = {(int(event), error or ""): int(count) for event, error, count in
                  query_rows(database, f"SELECT event, COALESCE(error_text, ''), COUNT(*) {window} GROUP BY 1, 2", pg)}
        installations = int(query_rows(database, f"SELECT COUNT(DISTINCT installation_uuid) {window}", pg)[0][0])
        return {"opened": events.get((OPENED, ""), 0), "quit": events.get((QUIT, ""), 0),
                "succeeded": events.get((SUCCEEDED, ""), 0),
                "failed": sum(n for (event, _), n in events.items() if event == FAILED),
                "installations": installations, "causes": [events.get((FAILED, cause), 0) for cause in CAUSES]}


class PostgresService(unittest.TestCase):
    def test_database_down_gives_503_until_it_is_back(self):
        scratch = scratch_folder("collector-pg")
        pg = PostgresServer(scratch)
        collector = None
        try:
            collector = Collector(ARGS.collector, pg.url, scratch)
            first, second, third = report_bodies([(SUCCEEDED, None, b"before", 1013, 1), (SUCCEEDED, None, b"during", 1013, 2),
                                                  (SUCCEEDED, None, b"after", 1013, 3)])
            self.assertEqual(collector.post_report(first)[0], 200)
            pg.stop()
            self.assertEqual(collector.post_report(second)[0], 503)
            self.assertEqual(collector.request("GET", "/api/summary.json")[0], 503)
            pg.start()
            self.assertEqual(collector.post_report(third)[0], 200)
            # No reading succeeded before (the one while the database was down is not kept): this
            # one is read now.
            self.assertEqual(collector.summary()["succeeded"], 2)
            self.assertEqual(collector.stop(), 0)
            self.assertEqual([row[2] for row in stored_rows("postgres", pg)], ["before", "after"])
        finally:
            if collector:
                collector.kill()
            pg.stop()
            remove_scratch(scratch)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--collector", required=True)
    parser.add_argument("--seal-cli", required=True)
    ARGS, rest = parser.parse_known_args()
    load_protocol(ARGS.seal_cli)
    read_usage_events()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
