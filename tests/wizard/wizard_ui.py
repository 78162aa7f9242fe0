"""Harness of the wizard's UI tests: the driver conversation, screenshots of the X display, and the
small image helpers the pixel checks need. Runs on Linux next to the Wine bench."""
import json
import os
import re
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'support'))
from processes import Program  # noqa: E402
from tarvo_support import ROOT, WINE_RUN, status_texts  # noqa: E402

# The log lines of a run on the simulator's healthy phone (serial and model are the simulator's).
TEXTS = status_texts()
LOG_START = TEXTS['kTextStart']
LOG_CLOSING = TEXTS['kTextClosing']
LOG_PORTS = TEXTS['kTextTryPorts']
LOG_DEVICE = '[√] 检查到设备(TARVO7F3A9C21 - Tarvo Phone T1)\n\n'
LOG_INSTALLED = TEXTS['kTextInstalled']
LOG_PREPARE = TEXTS['kTextPreparing']
LOG_SUCCESS = TEXTS['kTextSucceeded']
LOG_NO_SUITE = TEXTS['kTextNoSuite']


def read_layout(path=os.path.join(ROOT, 'ui', 'wizard_layout.h')):
    """The wizard's layout table at 96 DPI: entry name (without its k) -> [x, y, width, height], or
    -> value for a plain number."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    table = {name: [int(v) for v in values] for name, *values in
             re.findall(r'inline constexpr LayoutRect k(\w+)\{(-?\d+), (-?\d+), (-?\d+), (-?\d+)\};', text)}
    table.update({name: int(value) for name, value in re.findall(r'inline constexpr int k(\w+) = (\d+);', text)})
    return table


def mul_div(a, b, c):
    """a * b / c rounded half away from zero, as the system's MulDiv (for non-negative values)."""
    return (a * b + c // 2) // c


def scale(values, dpi):
    """Lengths given for 96 DPI at `dpi`, as the wizard scales them."""
    return [mul_div(v, dpi, 96) for v in values]


class DriverError(Exception):
    pass


class Driver:
    """A running ui_driver.exe: one command line in, one JSON line out."""

    def __init__(self, driver_exe, env=None):
        self.program = Program([WINE_RUN, driver_exe], 'the UI driver', stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.proc = self.program.process

    def __call__(self, *words, check=True):
        line = ' '.join(str(w) for w in words) + '\n'
        self.proc.stdin.write(line.encode('utf-8'))
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise DriverError('the driver ended while answering: ' + line.strip())
        reply = json.loads(answer)
        if check and not reply.get('ok'):
            raise DriverError(f'{line.strip()}: {reply.get("error")}')
        return reply

    def close(self):
        try:
            self('quit', check=False)
        except (DriverError, BrokenPipeError, OSError):
            pass
        self.program.stop(timeout=10, sig=None)  # asked to quit above; killed if it does not
        self.proc.stdin.close()
        self.proc.stdout.close()

    # ---- conveniences over the raw commands -------------------------------------------------

    def controls(self):
        return {c['id']: c for c in self('controls')['controls']}

    def control_order(self):
        return [c['id'] for c in self('controls')['controls']]

    def wait_for(self, predicate, timeout, what, interval=0.05):
        """Polls the controls until predicate(controls) holds; returns the controls."""
        deadline = time.monotonic() + timeout
        while True:
            controls = self.controls()
            if predicate(controls):
                return controls
            if time.monotonic() > deadline:
                raise AssertionError(f'timed out after {timeout} s waiting for {what}; controls now: '
                                     + json.dumps({k: v['text'] for k, v in controls.items()}, ensure_ascii=False))
            time.sleep(interval)


# ---- Screen ------------------------------------------------------------------------------------

class Image:
    """An RGB picture: width, height and rows of bytes."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, w, h):
        rows = [self.data[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Image(w, h, b''.join(rows))

    def save_png(self, path):
        raw = b''.join(b'\0' + self.data[r * self.width * 3:(r + 1) * self.width * 3] for r in range(self.height))

        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

        png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
        # Rewrite only when the picture changed, so that an unchanged screenshot leaves the tree clean.
        if os.path.exists(path):
            with open(path, 'rb') as f:
                if read_png(f.read()).data == self.data:
                    return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(png)


def screenshot():
    """The whole X display, read with ImageMagick's import as a binary PPM."""
    ppm = subprocess.run(['import', '-window', 'root', '-depth', '8', 'ppm:-'], check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b'#':
            pos = ppm.index(b'\n', pos) + 1
            continue
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    assert fields[0] == b'P6' and fields[3] == b'255', fields
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, ppm[pos + 1:pos + 1 + width * height * 3])


def read_png(blob):
    """Decodes a non-interlaced 8-bit RGB or RGBA PNG into an RGB Image (alpha ignored)."""
    assert blob[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat, header = 8, b'', None
    while pos < len(blob):
        length, kind = struct.unpack('>I4s', blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    if channels == 4:
        rgb = b''.join(bytes(r[i] for i in range(len(r)) if i % 4 != 3) for r in rows)
    else:
        rgb = b''.join(rows)
    return Image(width, height, rgb)
