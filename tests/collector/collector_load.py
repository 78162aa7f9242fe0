#!/usr/bin/env python3
"""Load and no loss: report_load sends N reports over K connections, built and sealed by our own
report code, each with a uuid of its own. Every report answered 200 must then be in the database
exactly once, and with nothing killed every report must be answered 200. Scenarios:

  null           a server that answers 200 and does nothing (the ceiling on this machine)
  sqlite         tarvo-collector on a SQLite file
  postgres       tarvo-collector on a PostgreSQL server started here (scratch folder, private port)
  two-postgres   two collectors on one PostgreSQL database, the load split between them
  kill9-sqlite, kill9-postgres
                 the collector is killed with SIGKILL once a quarter of 4 N reports is stored:
                 every acknowledged report must still be stored, once
  refresh-sqlite, refresh-postgres
                 --refresh-count reports (default N) while 4 clients reload the dashboard every
                 second, beside the same load without them; on SQLite also the largest size of the
                 write-ahead log during the run and its size a few seconds after
  lockout-sqlite the collector under an open-files limit of 1024 with 1100 idle connections held
                 open: the time one good report then takes to be answered
  slow-one-address
                 --slow-count connections (default 20000) from one address, each sending a report's
                 header and one byte of its body: the collector's memory growth, and the time a good
                 report from another address takes meanwhile
  slow-held      the same with the per-address share and the cap raised to hold them all: the
                 memory of one held connection
  versions       --versions-count reports with as many distinct versions on one collector, with 20
                 on another, side by side: each collector's CPU per second while one client
                 reloads its dashboard every second
  dashboard-sqlite, dashboard-postgres (with --fill)
                 a database filled through the stores' own insert path to each size of --fill:
                 the median of 20 computations of the page and of the JSON (reading the roll-ups,
                 building and rendering), and the median of 20 requests of each over HTTP

After every scenario on a collector the roll-ups must equal a recount of the reports.
Prints reports per second for each, next to the ceiling. Times are printed, never asserted.

With --rounds R the plain ingest scenarios (null, sqlite, postgres) run R times, taking turns, each
on a fresh database: their rows give the median rate, and the share of the ceiling is the median of
each round's rate against the ceiling measured next to it, so that a moment of noise on a busy
machine does not decide the figure.

usage: collector_load.py --collector BIN --load BIN --null-server BIN --seal-cli BIN [--fill-tool BIN] [--count N]
                         [--connections K] [--scenarios a,b,...] [--refresh-count N] [--fill SIZE,...]
                         [--rounds R] [--slow-count N]
                         [--versions-count N]"""
import argparse
import json
import multiprocessing
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from collector_fixtures import (PROTOCOL, Collector, PostgresServer, load_protocol,  # noqa: E402
                                remove_scratch, rollup_differences, scratch_folder, stored_counts)
from processes import Program  # noqa: E402  (collector_fixtures put tests/support on the path)

# The load program stands for many clients but sends from one address: the collectors under load
# let one address hold more than its usual share of connections.
LOAD_OPTIONS = ["--per-address", "100000"]

# The scenarios that --rounds repeats.
PLAIN = ["null", "sqlite", "postgres"]
ALL = ["null", "sqlite", "postgres", "two-postgres", "kill9-sqlite", "kill9-postgres", "refresh-sqlite",
       "refresh-postgres"]


class Refreshers:
    """Clients that each reload the dashboard every second, as an open dashboard that refreshes
    itself would, until stopped; on SQLite the size of the write-ahead log is sampled meanwhile."""

    def __init__(self, port, clients, wal_file=None):
        self.stopping = threading.Event()
        self.page_seconds = []
        self.largest_wal = 0
        self.threads = [threading.Thread(target=self.reload, args=(port,)) for _ in range(clients)]
        if wal_file:
            self.threads.append(threading.Thread(target=self.watch, args=(wal_file,)))
        for thread in self.threads:
            thread.start()

    def reload(self, port):
        while True:
            start = time.perf_counter()
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=60) as response:
                response.read()
            self.page_seconds.append(time.perf_counter() - start)
            if self.stopping.wait(1.0):
                return

    def watch(self, wal_file):
        while not self.stopping.wait(0.05):
            if os.path.exists(wal_file):
                self.largest_wal = max(self.largest_wal, os.path.getsize(wal_file))

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def cpu_seconds(pid):
    """The CPU time of every thread of the process, to the nanosecond (clock ticks are too coarse)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def raise_open_files(count):
    """Room for count sockets of this process and of the collectors it starts (root may raise the
    hard limit)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 1024
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), max(hard, want)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def hold_slow_bodies(port, path, source, count, opened, release):
    """In a helper process: count connections from source that each send a report's header and one
    byte of its body, held until release is set."""
    raise_open_files(count)
    head = b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\nA" % path.encode()
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(head)
        except OSError:
            pass
        sockets.append(s)
        with opened.get_lock():
            opened.value += 1
    release.wait()
    for s in sockets:
        s.close()


class Run:
    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.pg = None
        self.failures = []
        self.rows = []
        self.round = ""  # "-r<k>" during round k of plain_rounds

    def postgres(self, database):
        """A fresh database on the run's PostgreSQL server (started on first use): its URL."""
        if self.pg is None:
            self.pg = PostgresServer(self.scratch)
        self.pg.query(f"CREATE DATABASE {database}")
        return self.pg.url.rsplit("/", 1)[0] + "/" + database

    def start_load(self, port, count, connections, prefix, more=()):
        acked = os.path.join(self.scratch, prefix + ".acked")
        load = Program([self.args.load, "--port", str(port), "--count", str(count), "--connections",
                        str(connections), "--prefix", prefix, "--acked", acked, *more],
                       "report_load", stdout=subprocess.PIPE, stderr=None, text=True)
        return load, acked

    @staticmethod
    def finish_load(started):
        load, acked_file = started
        try:
            out, _ = load.process.communicate(timeout=600)
        finally:
            load.stop()  # only reaps it when it has ended; ends it when it has not
        result = json.loads(out.strip().splitlines()[-1])
        with open(acked_file) as f:
            result["acked"] = [line.strip() for line in f if line.strip()]
        return result

    def check_stored(self, name, results, counts, must_all_be_acked):
        """Every acknowledged report stored exactly once; none stored twice; all acknowledged when
        nothing was killed."""
        acked = [uuid for result in results for uuid in result["acked"]]
        missing = [uuid for uuid in acked if counts.get(uuid, 0) != 1]
        twice = [uuid for uuid, n in counts.items() if n > 1]
        sent = sum(r["sent"] for r in results)
        if missing:
            self.failures.append(f"{name}: {len(missing)} acknowledged reports not stored once, e.g. {missing[:3]}")
        if twice:
            self.failures.append(f"{name}: {len(twice)} reports stored more than once")
        if must_all_be_acked and len(acked) != sent:
            self.failures.append(f"{name}: only {len(acked)} of {sent} reports acknowledged")
        return len(acked), sent, sum(counts.values())

    def check_rollups(self, name, database, pg=None):
        differences = rollup_differences(database, pg)
        if differences:
            self.failures.append(f"{name}: roll-ups differ from a recount of the reports: {differences}")

    def ingest(self, name, kind, refreshers):
        """Rate of --refresh-count reports on a fresh database, with refreshers clients reloading
        the page."""
        n, k = self.args.refresh_count, self.args.connections
        if kind == "sqlite":
            database = url = os.path.join(self.scratch, f"{name}.sqlite3")
        else:
            database = name.replace("-", "_")
            url = self.postgres(database)
        pg = self.pg if kind == "postgres" else None
        collector = Collector(self.args.collector, url, self.scratch, name, options=LOAD_OPTIONS)
        watcher = None
        try:
            if refreshers:
                watcher = Refreshers(collector.port, refreshers, database + "-wal" if kind == "sqlite" else None)
            result = self.finish_load(self.start_load(collector.port, n, k, name))
        finally:
            if watcher:
                watcher.stop()
        wal_after = None
        if kind == "sqlite" and refreshers:
            # Once the load stops, the writer empties the log after a second without reports.
            deadline = time.time() + 10
            while time.time() < deadline and os.path.getsize(database + "-wal") > 1024 * 1024:
                time.sleep(0.1)
            wal_after = os.path.getsize(database + "-wal")
        collector.stop()
        self.check_stored(name, [result], stored_counts(database, pg, name), True)
        self.check_rollups(name, database, pg)
        return result["reports_per_second"], watcher, wal_after

    def refresh(self, name):
        kind = name.split("-")[-1]
        alone, _, _ = self.ingest(name + "-alone", kind, 0)
        rate, watcher, wal_after = self.ingest(name, kind, 4)
        note = (f"{rate / alone:.2f} of ingest alone ({alone:.0f}/s); {len(watcher.page_seconds)} pages, median "
                f"{statistics.median(watcher.page_seconds) * 1000:.0f} ms")
        if kind == "sqlite":
            note += (f"; WAL at most {watcher.largest_wal / 2**20:.1f} MiB, "
                     f"{wal_after / 2**20:.1f} MiB after the load")
        self.rows.append((name, rate, f"{self.args.refresh_count}", "-", note))

    def lockout(self, name):
        """1100 idle connections against a collector limited to 1024 open files, then one good
        report: room is made for it by closing the oldest idle connections."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))  # this side's sockets
        collector = Collector(self.args.collector, os.path.join(self.scratch, f"{name}.sqlite3"), self.scratch, name,
                              open_files=1024, options=LOAD_OPTIONS)
        idle = []
        try:
            for _ in range(1100):
                idle.append(socket.create_connection(("127.0.0.1", collector.port)))
            start = time.perf_counter()
            result = self.finish_load(self.start_load(collector.port, 1, 1, name))
            seconds = time.perf_counter() - start
        finally:
            for s in idle:
                s.close()
            collector.stop()
        if result["acknowledged"] != 1:
            self.failures.append(f"{name}: the report after the idle connections was not answered 200")
        self.rows.append((name, None, f"{result['acknowledged']}/1", "-",
                          f"1100 idle connections, open files 1024: the report answered in {seconds * 1000:.0f} ms"
                          " (report_load's start included)"))

    def slow(self, name):
        """--slow-count connections from one address that each send a report's header and one byte
        of its body; meanwhile a good report from another address. Then the collector's memory
        growth at its largest, and whether the slow ones were all closed within the request time."""
        count = self.args.slow_count
        held_all = name == "slow-held"
        options = ["--max-connections", str(count + 10), "--per-address", str(count + 10)] if held_all else []
        collector = Collector(self.args.collector, os.path.join(self.scratch, f"{name}.sqlite3"), self.scratch, name,
                              options=options)
        source = "127.0.0.4" if held_all else "127.0.0.3"
        # The connections come from helper processes, 5000 each: one process may not hold them all.
        parts = max(1, (count + 4999) // 5000)
        opened, release = multiprocessing.Value("l", 0), multiprocessing.Event()
        helpers = [multiprocessing.Process(target=hold_slow_bodies,
                                           args=(collector.port, PROTOCOL["path"], source, count // parts, opened,
                                                 release))
                   for _ in range(parts)]
        largest, held = 0, 0
        try:
            before = memory_kib(collector.process.pid)
            for helper in helpers:
                helper.start()
            deadline = time.time() + 300
            while opened.value < parts * (count // parts) and time.time() < deadline:
                largest = max(largest, memory_kib(collector.process.pid))
                held = max(held, self.established(collector.port))
                time.sleep(0.2)
            largest = max(largest, memory_kib(collector.process.pid))
            held = max(held, self.established(collector.port))
            start = time.perf_counter()
            result = self.finish_load(self.start_load(collector.port, 1, 1, name, ["--bind", "127.0.0.2"]))
            seconds = time.perf_counter() - start
            largest = max(largest, memory_kib(collector.process.pid))
            # Within the request time every slow one is closed (the collector's connections drop to 0).
            deadline = time.time() + 30
            while time.time() < deadline and self.established(collector.port) > 0:
                time.sleep(0.2)
            left = self.established(collector.port)
        finally:
            release.set()
            for helper in helpers:
                helper.join()
            collector.stop()
        growth = (largest - before) / 1024
        if result["acknowledged"] != 1:
            self.failures.append(f"{name}: the good report was not answered 200")
        if left:
            self.failures.append(f"{name}: {left} slow connections still open after 30 s")
        note = (f"{count} slow bodies from one address, at most {held} established at once: memory +{growth:.1f} MiB"
                + (f" ({(largest - before) * 1024 / max(held, 1):.0f} bytes a held connection)" if held_all else "")
                + f"; a good report from another address answered in {seconds * 1000:.0f} ms"
                " (report_load's start included)")
        self.rows.append((name, None, f"{result['acknowledged']}/1", "-", note))

    @staticmethod
    def established(port):
        """The collector's established connections on port (its side of them)."""
        count = 0
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                    count += 1
        return count

    def versions(self, name):
        """Two collectors side by side, one given --versions-count reports of as many distinct
        versions, the other the same number with 20; then each one's CPU per second over 30 s
        while one client reloads its dashboard every second."""
        n = self.args.versions_count
        collectors, loads = [], []
        try:
            for label, versions in (("many", n), ("twenty", 20)):
                collector = Collector(self.args.collector, os.path.join(self.scratch, f"{name}-{label}.sqlite3"),
                                      self.scratch, f"{name}-{label}", options=LOAD_OPTIONS)
                collectors.append(collector)
                loads.append(self.finish_load(self.start_load(collector.port, n, self.args.connections,
                                                              f"{name}-{label}", ["--versions", str(versions)])))
            watchers = [Refreshers(c.port, 1) for c in collectors]
            start = [cpu_seconds(c.process.pid) for c in collectors]
            time.sleep(30)  # the span measured, not a wait for an event
            used = [cpu_seconds(c.process.pid) - s for c, s in zip(collectors, start)]
            for watcher in watchers:
                watcher.stop()
        finally:
            for c in collectors:
                c.stop()
        for load in loads:
            if load["acknowledged"] != n:
                self.failures.append(f"{name}: only {load['acknowledged']} of {n} reports acknowledged")
        many, twenty = (u / 30 * 1000 for u in used)
        self.rows.append((name, None, "-", 2 * n,
                          f"CPU with the dashboard reloaded every second: {many:.2f} ms/s with {n} versions, "
                          f"{twenty:.2f} ms/s with 20 ({many / max(twenty, 1e-9):.2f}x)"))

    def dashboard(self, name):
        kind = name.split("-")[-1]
        if kind == "sqlite":
            database = url = os.path.join(self.scratch, f"{name}.sqlite3")
        else:
            database = name.replace("-", "_")
            url = self.postgres(database)
        filled = 0
        for size in self.args.fill:
            out = subprocess.run([self.args.fill_tool, "--database", url, "--count", str(size - filled)],
                                 check=True, capture_output=True, text=True).stdout
            computed = json.loads(out.strip().splitlines()[-1])
            filled = size
            collector = Collector(self.args.collector, url, self.scratch, name, options=LOAD_OPTIONS)
            try:
                served = {}
                for path in ("/", "/api/summary.json"):
                    times = []
                    for _ in range(20):
                        start = time.perf_counter()
                        status, _ = collector.request("GET", path)
                        times.append((time.perf_counter() - start) * 1000)
                        if status != 200:
                            self.failures.append(f"{name}: GET {path} answered {status}")
                    served[path] = (statistics.median(times), times[0])
            finally:
                collector.stop()
            self.rows.append((f"{name} {size // 1000000}M" if size >= 1000000 else f"{name} {size}", None, "-",
                              filled,
                              f"computed: page {computed['page_ms']:.1f} ms, JSON {computed['json_ms']:.1f} ms "
                              f"(medians of 20; {computed['page_bytes']} and {computed['json_bytes']} bytes); "
                              f"over HTTP: page {served['/'][0]:.1f} ms, JSON {served['/api/summary.json'][0]:.1f} ms "
                              f"(medians of 20; first {served['/'][1]:.1f} and {served['/api/summary.json'][1]:.1f} ms); "
                              f"filled in {computed['fill_seconds']:.0f} s"))

    def scenario(self, name):
        n, k = self.args.count, self.args.connections
        note = ""
        if name.startswith("refresh-"):
            return self.refresh(name)
        if name.startswith("dashboard-"):
            return self.dashboard(name)
        if name == "lockout-sqlite":
            return self.lockout(name)
        if name.startswith("slow-"):
            return self.slow(name)
        if name == "versions":
            return self.versions(name)
        if name == "null":
            with Program([self.args.null_server], "the null server", port_file=True) as server:
                result = self.finish_load(self.start_load(server.port, n, k, "null" + self.round))
            self.rows.append((name, result["reports_per_second"], f"{result['acknowledged']}/{n}", "-", ""))
            return

        if name == "two-postgres":
            url = self.postgres("load_two")
            collectors = [Collector(self.args.collector, url, self.scratch, f"two-{i}", options=LOAD_OPTIONS)
                          for i in range(2)]
            try:
                started = [self.start_load(c.port, n // 2, max(1, k // 2), f"two{i}")
                           for i, c in enumerate(collectors)]
                results = [self.finish_load(s) for s in started]
            finally:
                for c in collectors:
                    c.stop()
            counts = stored_counts("load_two", self.pg, "two")
            acked, sent, stored = self.check_stored(name, results, counts, True)
            self.check_rollups(name, "load_two", self.pg)
            rate = acked / max(r["seconds"] for r in results)
            self.rows.append((name, rate, f"{acked}/{sent}", stored, "two collectors, one database"))
            return

        kill = name.startswith("kill9")
        kind = name.split("-")[-1]
        tag = name + self.round
        if kind == "sqlite":
            database = os.path.join(self.scratch, f"{tag}.sqlite3")
            url = database
        else:
            database = "load_" + tag.replace("-", "_")
            url = self.postgres(database)
        collector = Collector(self.args.collector, url, self.scratch, tag, options=LOAD_OPTIONS)
        try:
            count = n * 4 if kill else n
            started = self.start_load(collector.port, count, k, tag)
            if kill:
                # Killed once a quarter of the reports is in the database, so that the load is
                # in full swing.
                deadline = time.time() + 120
                while time.time() < deadline and started[0].poll() is None:
                    if sum(stored_counts(database, self.pg if kind == "postgres" else None, name).values()) >= count // 4:
                        break
                    time.sleep(0.05)
                killed_while_running = started[0].poll() is None
                collector.kill()
                if not killed_while_running:
                    note = "the load ended before the kill; "
            result = self.finish_load(started)
        finally:
            collector.kill() if kill else collector.stop()
        counts = stored_counts(database, self.pg if kind == "postgres" else None, tag)
        acked, sent, stored = self.check_stored(name, [result], counts, not kill)
        self.check_rollups(name, database, self.pg if kind == "postgres" else None)
        if kill:
            note += f"killed during the load; {stored - acked} stored but not yet acknowledged"
        self.rows.append((name, result["reports_per_second"], f"{acked}/{sent}", stored, note))

    def plain_rounds(self, names, rounds):
        """The plain ingest scenarios, rounds times in turn (the names of a round's databases end in
        -r<round>); one row each with the median rate and the median of the rounds' shares of the
        ceiling."""
        rates = {name: [] for name in names}
        for k in range(1, rounds + 1):
            self.round = f"-r{k}"
            for name in names:
                self.scenario(name)
                rates[name].append(self.rows.pop())
        self.round = ""
        for name in names:
            rows = rates[name]
            middle = statistics.median(row[1] for row in rows)
            shares = None
            if name != "null" and "null" in rates:
                shares = sorted(row[1] / ceiling[1] for row, ceiling in zip(rows, rates["null"]))
            note = rows[0][4] if rounds == 1 else (
                f"median of {rounds} rounds ({min(r[1] for r in rows):.0f} to {max(r[1] for r in rows):.0f})"
                + (f"; of the ceiling: {', '.join(f'{x:.0%}' for x in shares)}" if shares else ""))
            acked = sum(int(r[2].split("/")[0]) for r in rows)
            sent = sum(int(r[2].split("/")[1]) for r in rows)
            stored = "-" if name == "null" else sum(r[3] for r in rows)
            self.rows.append((name, middle, f"{acked}/{sent}", stored, note,
                              statistics.median(shares) if shares else None))

    def report(self):
        ceiling = next((row[1] for row in self.rows if row[0] == "null"), None)
        print(f"\n{'scenario':<16} {'reports/s':>10} {'of ceiling':>10} {'acknowledged':>14} {'stored':>8}  note")
        for name, rate, acked, stored, note, *share_of_rounds in self.rows:
            if rate is None:
                print(f"{name:<16} {'-':>10} {'':>10} {acked:>14} {stored!s:>8}  {note}")
                continue
            share = rate / ceiling if ceiling and name != "null" and not name.startswith("kill9") else None
            if share_of_rounds and share_of_rounds[0] is not None:
                share = share_of_rounds[0]
            share = f"{share:.0%}" if share is not None else ""
            print(f"{name:<16} {rate:>10.0f} {share:>10} {acked:>14} {stored!s:>8}  {note}")
        for failure in self.failures:
            print("FAILED: " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--collector", required=True)
    parser.add_argument("--load", required=True)
    parser.add_argument("--null-server", required=True)
    parser.add_argument("--seal-cli", required=True, help="tests/datareport/seal_cli: the report protocol's facts")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--scenarios", default=",".join(ALL))
    parser.add_argument("--fill-tool")
    parser.add_argument("--refresh-count", type=int)
    parser.add_argument("--fill", default="", help="database sizes for the dashboard scenarios, e.g. 1000000,10000000")
    parser.add_argument("--rounds", type=int, default=1, help="rounds of the plain ingest scenarios, taking turns")
    parser.add_argument("--slow-count", type=int, default=20000, help="connections of the slow-* scenarios")
    parser.add_argument("--versions-count", type=int, default=200000, help="reports of the versions scenario")
    args = parser.parse_args()
    load_protocol(args.seal_cli)
    args.fill = [int(size) for size in args.fill.split(",") if size]
    args.refresh_count = args.refresh_count or args.count
    scratch = scratch_folder("collector-load")
    run = Run(args, scratch)
    try:
        names = args.scenarios.split(",")
        run.plain_rounds([name for name in names if name in PLAIN], args.rounds)
        for name in names:
            if name not in PLAIN:
                run.scenario(name)
    finally:
        if run.pg:
            run.pg.stop()
        run.report()
        remove_scratch(scratch)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
