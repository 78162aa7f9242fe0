"""What the collector's tests share: a collector process, a private PostgreSQL server in a scratch
folder, plain HTTP requests and the reports table read back. Every process is started and stopped
by its PID through processes.Program; every scratch folder is an absolute path of the test's own."""
import http.client
import json
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from processes import Program, poll  # noqa: E402

PG_BIN = "/usr/lib/postgresql/15/bin"

# The report protocol's facts (datareport/report_protocol.h) as seal_cli prints them; filled by
# load_protocol before the first request.
PROTOCOL = {}


def load_protocol(seal_cli):
    PROTOCOL.update(json.loads(subprocess.run([seal_cli, "protocol"], capture_output=True, text=True,
                                              check=True).stdout))


def scratch_folder(name):
    """A new absolute scratch folder under the system's temporary folder."""
    return tempfile.mkdtemp(prefix=f"tarvo-{name}-", dir="/tmp")


def remove_scratch(path):
    if os.path.isabs(path) and os.path.basename(path).startswith("tarvo-"):
        shutil.rmtree(path, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Collector:
    """tarvo-collector on a free port of 127.0.0.1; open_files lowers its open-files limit, options
    are more of its command line options. With --dashboard, dashboard_port is its port. With
    settle, each request returns only once the collector has closed its side of the connection, so
    that one request's connection no longer counts against the client's share when the next one
    comes (for the tests that make that share small)."""

    def __init__(self, binary, database, scratch, name="collector", open_files=None, options=(), settle=False):
        self.settle = settle
        self.log_path = os.path.join(scratch, f"{name}.log")
        limit = None
        if open_files:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.program = Program([binary, "--port", "0", "--database", database, *options], name, port_file=True,
                               log=self.log_path, preexec_fn=limit)
        self.process = self.program.process
        self.port = self.program.port
        self.dashboard_port = self.program.ports[1] if len(self.program.ports) > 1 else self.port

    def signal(self, number):
        self.program.signal(number)

    def stop(self, timeout=30):
        """SIGTERM, then the exit code (SIGKILL after timeout seconds, and None)."""
        return self.program.stop(timeout)

    def kill(self):
        self.program.kill()

    def request(self, method, path, body=None, headers=None, timeout=30, port=None, source=None):
        """-> (status, body text). No header is added but Host and the body's length. port: another
        port of the collector; source: the client's own address (any of 127.0.0.0/8)."""
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=timeout,
                                                source_address=(source, 0) if source else None)
        client_port = None
        try:
            connection.putrequest(method, path, skip_accept_encoding=True)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body.encode("latin-1") if isinstance(body, str) else body)
            client_port = connection.sock.getsockname()[1]
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            connection.close()
            if client_port and self.settle:
                wait_until_closed(port or self.port, client_port)

    def post_report(self, body, source=None):
        return self.request("POST", PROTOCOL["path"], body, source=source)

    def summary(self):
        status, text = self.request("GET", "/api/summary.json", port=self.dashboard_port)
        assert status == 200, (status, text)
        return json.loads(text)

    def fresh_summary(self, timeout=60):
        """The summary of a reading begun after this call: the figures are read at most every few
        seconds, so this waits for the next reading."""
        since = time.time()
        deadline = since + timeout
        while True:
            summary = self.summary()
            if summary["figures_computed_at"] > since:
                return summary
            assert time.time() < deadline, "no new reading of the figures"
            time.sleep(0.2)


class PostgresServer:
    """A PostgreSQL 15 server of its own: initdb in a scratch folder, a private port on 127.0.0.1,
    its socket in the same folder. As root it runs as the user postgres, which initdb requires."""

    def __init__(self, scratch, name="pg"):
        self.folder = os.path.join(scratch, name)
        self.data = os.path.join(self.folder, "data")
        os.makedirs(self.folder)
        self.user = None
        if os.geteuid() == 0:
            self.user = "postgres"
            entry = pwd.getpwnam("postgres")
            os.chmod(scratch, 0o755)
            os.chown(self.folder, entry.pw_uid, entry.pw_gid)
        self.log = os.path.join(self.folder, "server.log")
        self.port = free_port()
        subprocess.run([f"{PG_BIN}/initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                        "--no-sync"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       user=self.user)
        self.process = None
        self.start()

    @property
    def url(self):
        return f"postgresql://postgres@127.0.0.1:{self.port}/postgres"

    def start(self):
        self.process = Program([f"{PG_BIN}/postgres", "-D", self.data, "-p", str(self.port), "-k", self.folder,
                                "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=50"],
                               "postgres", log=self.log, user=self.user)
        # PostgreSQL writes no port file: it is ready once it answers a query.
        ended = lambda: self.process.poll() is not None  # noqa: E731
        answered = poll(lambda: ended() or self.query("SELECT 1", check=False) == "1", 60, interval=0.2)
        if not answered or ended():
            self.stop()
            raise RuntimeError(f"postgres did not start; see {self.log}")

    def stop(self):
        """Fast shutdown by PID (SIGINT), waited for."""
        if self.process:
            self.process.stop(60, signal.SIGINT)
        self.process = None

    def query(self, sql, check=True, database="postgres"):
        # On standard input: a command line is limited to 128 KiB.
        result = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(self.port),
                                 "-U", "postgres", "-d", database], input=sql, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError(result.stderr)
        return result.stdout.strip()


def wait_for_log(collector, text, seconds=30):
    """Waits until the collector's log holds text; False when it does not within the seconds."""
    return poll(lambda: text in collector.program.output(), seconds)


def unread_bytes(server_port, client_port):
    """The bytes that the server side of a loopback TCP connection has received but its program has
    not read yet (/proc/net/tcp); None when there is no such connection."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == server_port and int(remote[1], 16) == client_port:
                return int(fields[4].split(":")[1], 16)
    return None


def server_side_open(server_port, client_port=None):
    """Whether the server still holds its side of a loopback TCP connection from client_port, or of
    any when None (established, or closed by the client but not yet by the server)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if (int(fields[1].split(":")[1], 16) == server_port and fields[3] in ("01", "08")
                    and client_port in (None, int(fields[2].split(":")[1], 16))):
                return True
    return False


def wait_until_closed(server_port, client_port=None, seconds=10):
    """Waits until the server has closed its side of a connection that the client closed (of every
    one, when client_port is None), so that it no longer counts against the server's connections."""
    poll(lambda: not server_side_open(server_port, client_port), seconds, interval=0.005)


def wait_until_read(server_port, sock, seconds=30):
    """Waits until the server has read everything sent on sock."""
    client_port = sock.getsockname()[1]
    assert poll(lambda: unread_bytes(server_port, client_port) == 0, seconds, interval=0.02), \
        "the server did not read what was sent"


def stored_counts(database, pg=None, prefix=""):
    """{installation uuid: rows} of the reports whose uuid begins with prefix, in the SQLite file
    database or, with pg, in that server's database of that name."""
    sql = ("SELECT installation_uuid, COUNT(*) FROM reports WHERE installation_uuid LIKE '%s%%' "
           "GROUP BY installation_uuid" % prefix.replace("'", "''"))
    if pg is not None:
        text = pg.query(sql, database=database)
        return {line.split("|")[0]: int(line.split("|")[1]) for line in text.splitlines() if line}
    with sqlite3.connect(database) as connection:
        return dict(connection.execute(sql).fetchall())


# The reports table as the collector created it before the roll-ups: an existing database of that
# schema is brought up to date when a collector starts on it.
OLD_SCHEMA = {
    "sqlite": ("CREATE TABLE reports (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, event INTEGER NOT NULL,"
               " error_text TEXT, installation_uuid TEXT NOT NULL, sub_platform INTEGER NOT NULL,"
               " client_time INTEGER NOT NULL, product_version TEXT NOT NULL);"
               "CREATE INDEX reports_received_at ON reports (received_at);"),
    "postgres": ("CREATE TABLE reports (id BIGSERIAL PRIMARY KEY, received_at BIGINT NOT NULL, event BIGINT NOT NULL,"
                 " error_text TEXT, installation_uuid TEXT NOT NULL, sub_platform INTEGER NOT NULL,"
                 " client_time BIGINT NOT NULL, product_version TEXT NOT NULL);"
                 "CREATE INDEX reports_received_at ON reports (received_at);"),
}

# The label under which the roll-ups count the versions they do not name, and the versions they
# name: digits and dots, one to four parts.
OTHER_VERSION = "其他 / other"
PLAIN_VERSION = re.compile(r"[0-9]+(\.[0-9]+){0,3}\Z")


def recounted_daily_counts(database, pg=None, max_versions=200):
    """daily_counts recounted from the reports in the order of their ids: a plain version is named
    while its day names fewer than max_versions, every other one is counted as other."""
    named, counts = {}, {}
    for _, day, event, error, version in query_rows(
            database, "SELECT id, (received_at + 28800) / 86400, event, COALESCE(error_text, ''), product_version"
                      " FROM reports ORDER BY id", pg):
        versions = named.setdefault(day, set())
        if PLAIN_VERSION.match(version) and (version in versions or len(versions) < max_versions):
            versions.add(version)
        else:
            version = OTHER_VERSION
        key = (day, event, error, version)
        counts[key] = counts.get(key, 0) + 1
    return sorted(key + (str(count),) for key, count in counts.items())


# The roll-ups as they are stored, and recounted from the reports (the latest report of an
# installation is the one with the highest id; the installations per last day and sub-platform
# from the installations, once those equal their recount).
ROLLUP_QUERIES = [
    ("SELECT day, event, error_text, product_version, count FROM daily_counts", recounted_daily_counts),
    ("SELECT installation_uuid, first_day, last_day, sub_platform FROM installations ORDER BY 1",
     "SELECT r.installation_uuid, (g.f + 28800) / 86400, (g.l + 28800) / 86400, r.sub_platform FROM"
     " (SELECT MIN(received_at) AS f, MAX(received_at) AS l, MAX(id) AS i FROM reports GROUP BY installation_uuid) AS g"
     " JOIN reports AS r ON r.id = g.i ORDER BY 1"),
    ("SELECT last_day, sub_platform, installations FROM installation_counts WHERE installations <> 0 ORDER BY 1, 2",
     "SELECT last_day, sub_platform, COUNT(*) FROM installations GROUP BY 1, 2 ORDER BY 1, 2"),
]


def query_rows(database, sql, pg=None):
    if pg is not None:
        return [tuple(line.split("|")) for line in pg.query(sql, database=database).splitlines() if line]
    with sqlite3.connect(database) as connection:
        return [tuple(str(value) for value in row) for row in connection.execute(sql).fetchall()]


def rollup_differences(database, pg=None, max_versions=200):
    """[(what, stored rows, recounted rows)] of the roll-ups that differ from a recount of the
    reports; [] when they all agree."""
    differences = []
    for stored_sql, recount in ROLLUP_QUERIES:
        stored = query_rows(database, stored_sql, pg)
        if callable(recount):
            stored, recounted = sorted(stored), recount(database, pg, max_versions)
        else:
            recounted = query_rows(database, recount, pg)
        if stored != recounted:
            differences.append((stored_sql.split(" FROM ")[1].split()[0], len(stored), len(recounted)))
    return differences


def stored_rows(database, pg=None):
    columns = "event, error_text, installation_uuid, sub_platform, client_time, product_version"
    if pg is not None:
        text = pg.query(f"SELECT {columns} FROM reports ORDER BY id", database=database)
        return [tuple(line.split("|")) for line in text.splitlines() if line]
    with sqlite3.connect(database) as connection:
        return connection.execute(f"SELECT {columns} FROM reports ORDER BY id").fetchall()


CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars"]


def chromium_page(url, scratch, shot=None, size=(840, 1760)):
    """Loads url in a headless Chromium with a fresh profile of its own: saves a screenshot to shot
    when given, and returns the document as the browser built it (--dump-dom)."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
    base = ["chromium"] + CHROMIUM_FLAGS + [f"--user-data-dir={profile}", f"--window-size={size[0]},{size[1]}"]
    try:
        if shot:
            subprocess.run(base + [f"--screenshot={shot}", url], check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = subprocess.run(base + ["--dump-dom", url], check=True, timeout=120, capture_output=True)
        return result.stdout.decode("utf-8")
    finally:
        shutil.rmtree(profile, ignore_errors=True)
