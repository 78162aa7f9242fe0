"""What the Python tests and tools/bench/bench.py share: the repository's places, paths as Wine names
them, Windows programs run in the test's lane of the Wine bench, the lane's report port, the report
receiver, and the split of a test program's cases into parts that run side by side.

A test imports it after putting this folder on sys.path:
    sys.path.insert(0, os.path.join(<repository>, 'tests', 'support'))
"""
import json
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from processes import Program

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# Runs a Windows program in the lane that CTest gave the test (tools/wine/wine-bench.sh), or in the
# bench's own lane outside CTest.
WINE_RUN = os.path.join(ROOT, 'tools', 'wine', 'wine-run.sh')
RECEIVER = os.path.join(HERE, 'report_receiver.py')
CASE_SECONDS = os.path.join(HERE, 'case_seconds.json')

STDOUT, STDERR = 1, 2


def project_version():
    """The version as project(TarvoTool VERSION ...) in the top CMakeLists.txt writes it once."""
    with open(os.path.join(ROOT, 'CMakeLists.txt'), encoding='utf-8') as f:
        return re.search(r'^project\(TarvoTool VERSION ([0-9.]+)', f.read(), re.M).group(1)


def product_name():
    """The program's name, as ui/res/product_name.h defines it once."""
    with open(os.path.join(ROOT, 'ui', 'res', 'product_name.h'), encoding='utf-8') as f:
        return re.search(r'^#define TARVO_PRODUCT_NAME "([^"]*)"', f.read(), re.M).group(1)


def status_texts():
    """The fixed lines of an activation run, as the window shows them, by their names in
    engine/status_texts.h (kTextSucceeded, kTextNoDevice, ...), where they are written once."""
    with open(os.path.join(ROOT, 'engine', 'status_texts.h'), encoding='utf-8') as f:
        header = f.read()
    escapes = {'n': '\n', 'r': '\r', 't': '\t', '"': '"', '\\': '\\'}
    texts = {}
    for name, literal in re.findall(r'inline constexpr wchar_t (k\w+)\[\] =\s*L"((?:[^"\\]|\\.)*)";', header):
        texts[name] = re.sub(r'\\(.)', lambda m: escapes[m.group(1)], literal)
    return texts


def windows_path(path):
    """The Wine prefix maps the Linux root to drive Z:."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def report_protocol_file():
    """report_protocol.json of the cross build (TARVO_BUILD, a path from the repository, else build/),
    where the build writes the report protocol's facts from datareport/report_protocol.h."""
    return os.path.join(ROOT, os.environ.get('TARVO_BUILD') or 'build', 'report_protocol.json')


def report_protocol():
    """The report protocol's facts: path, key_hex (the sealing key) and test_port."""
    with open(report_protocol_file(), encoding='utf-8') as f:
        return json.load(f)


def lane_report_port():
    """The port that the test build of TarvoTool reports to in this lane: tools/wine/wine-bench.sh gives
    each lane its own; outside the lanes the build's default."""
    return int(os.environ.get('TARVO_REPORT_PORT') or report_protocol()['test_port'])


def capture(process, deliver, cancelled=None):
    """Reads the process's standard output and error (both pipes) as they come and hands each
    piece to deliver(kind, data), until the process has ended and what it wrote is read. A program
    that the process started (an adb server, say) may hold the pipes open; what it writes later is
    not waited for: everything the process itself wrote is in the pipes once it has ended.
    cancelled is a socket whose end (or any input) stops the reading. Returns the exit code, or
    None when cancelled."""
    selector = selectors.DefaultSelector()
    kinds = {process.stdout: STDOUT, process.stderr: STDERR}
    for pipe in kinds:
        os.set_blocking(pipe.fileno(), False)
        selector.register(pipe, selectors.EVENT_READ)
    if cancelled is not None:
        selector.register(cancelled, selectors.EVENT_READ)

    def read(pipe):
        """One piece from the pipe: False when there is nothing more now (or ever)."""
        try:
            data = os.read(pipe.fileno(), 65536)
        except BlockingIOError:
            return False
        if not data:
            selector.unregister(pipe)
            del kinds[pipe]
            return False
        deliver(kinds[pipe], data)
        return True

    try:
        while kinds:
            if process.poll() is not None:
                for pipe in list(kinds):
                    while read(pipe):
                        pass
                return process.returncode
            for key, _ in selector.select(timeout=0.02):
                if key.fileobj is cancelled:
                    return None
                read(key.fileobj)
        process.wait()
        return process.returncode
    finally:
        selector.close()


def wine(program, *args, cwd=None, env=None, timeout=600, text=True):
    """Runs a Windows program in the test's lane until it ends (killed after `timeout` seconds);
    returns the completed process with its standard output and error, as text or with text=False
    as bytes. cwd should be a scratch folder of the test's own (never the repository). A program
    that the one run started may keep its output handles; the answer does not wait for them."""
    command = [WINE_RUN, program, *args]
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    output = {STDOUT: b'', STDERR: b''}

    def deliver(kind, data):
        output[kind] += data

    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        code = capture(process, deliver)
    finally:
        timer.cancel()
        process.stdout.close()
        process.stderr.close()
    out, err = output[STDOUT], output[STDERR]
    if text:
        out, err = out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')
    return subprocess.CompletedProcess(command, code, out, err)


class ReportReceiver:
    """report_receiver.py (this folder), which records and decodes every request as one JSON line, as a
    process of the test's own: on the lane's report port (the one the test build reports to), or
    with port=0 on a free one. Ready once it has written its port file."""

    def __init__(self, port=None, mode='normal', response_bytes=2):
        self.folder = tempfile.mkdtemp(prefix='tarvo-reports-')
        self.out = os.path.join(self.folder, 'reports.jsonl')
        port = lane_report_port() if port is None else port
        try:
            self.process = Program([sys.executable, RECEIVER, '--protocol', report_protocol_file(), '--port', str(port),
                                    '--out', self.out, '--mode', mode, '--response-bytes', str(response_bytes)],
                                   f'the report receiver on port {port}', port_file=True)
        except RuntimeError:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        self.port = self.process.port  # the one taken for 0
        self.skip = 0

    def records(self, count=0, timeout=30.0):
        """Every request recorded since the last clear(), once there are at least `count` (or the
        time is up)."""
        deadline = time.monotonic() + timeout
        while True:
            entries = []
            if os.path.exists(self.out):
                with open(self.out) as f:  # a line still being written is taken next time
                    entries = [json.loads(line) for line in f if line.endswith('\n') and line.strip()][self.skip:]
            if len(entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.05)

    def events(self, count=0, timeout=30.0, with_uuid=False):
        """(event key, error text or None) of every request since the last clear(), in the order
        received, once there are at least `count`; a request that is not a decodable report gives
        ('undecodable', why). with_uuid adds the installation uuid to each."""
        found = []
        path = report_protocol()['path']
        for record in self.records(count, timeout):
            report = record.get('report')
            if record['path'] != path or not report:
                found.append(('undecodable', record.get('error')) + ((None,) if with_uuid else ()))
                continue
            uuid = report.get('userInfo', {}).get('uuid')
            for event in report.get('commonExEvents', []):
                maps = event.get('eventMaps', [])
                found.append((event['eventKey'], maps[0].get('dataValue') if maps else None)
                             + ((uuid,) if with_uuid else ()))
        return found

    def wait_for(self, count, timeout=30.0):
        return self.events(count, timeout)

    def clear(self):
        self.skip += len(self.records())

    def close(self):
        self.process.stop(timeout=5)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


# ---- Parts -------------------------------------------------------------------------------------

def case_seconds():
    """The usual seconds of the long cases, measured and written down once in case_seconds.json
    ('Class.method' of a Python test, 'Suite.Case' of a GoogleTest program), and the default."""
    with open(CASE_SECONDS, encoding='utf-8') as f:
        table = json.load(f)
    return table['cases'], table['default']


def split_into_parts(names, count):
    """Cases spread over `count` parts that take about as long: the longest first, each into the
    part with the least time so far."""
    seconds, default = case_seconds()
    parts = [[] for _ in range(count)]
    totals = [0.0] * count
    for name in sorted(names, key=lambda n: (-seconds.get(n, default), n)):
        k = totals.index(min(totals))
        parts[k].append(name)
        totals[k] += seconds.get(name, default)
    return parts


def part_of(names, part):
    """The cases of part 'K/N' (K from 0 to N-1); exits with a line saying why when it is empty."""
    index, count = (int(n) for n in part.split('/'))
    chosen = split_into_parts(names, count)[index] if 0 <= index < count else []
    if not chosen:
        sys.exit(f'{os.path.basename(sys.argv[0])}: --part {part}: no cases in that part')
    return chosen


def case_names(suite):
    """'Class.method' of every case in a unittest suite."""
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from case_names(item)
        else:
            yield item.id().split('.', 1)[1]


def parse_test_arguments(parser):
    """The test program's own arguments, and the rest for unittest. With --part K/N only part K of
    N of the program's cases runs, so that N CTest tests run them side by side in about equal
    times."""
    parser.add_argument('--part', metavar='K/N', help='run part K (0 to N-1) of N of the cases')
    args, rest = parser.parse_known_args()
    if args.part:
        module = sys.modules['__main__']
        rest += part_of(list(case_names(unittest.defaultTestLoader.loadTestsFromModule(module))), args.part)
    return args, rest
