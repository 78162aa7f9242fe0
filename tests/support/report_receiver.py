#!/usr/bin/env python3
"""A local stand-in for the statistics server: receives usage reports over HTTP and records each
request, decoded on its own (Base64, XXTEA decryption, the length trailer, the protobuf wire format),
as one JSON line.

usage:
  report_receiver.py [--protocol FILE] [--host 127.0.0.1] [--port N] [--out reports.jsonl]
                     [--mode normal|down|hang] [--response-bytes N] [--port-file FILE]
  report_receiver.py [--protocol FILE] --decode BODY    decodes one request body and prints it as JSON

--protocol is the build's report_protocol.json (default: report_protocol.json in $TARVO_BUILD, else
in build/ of the current folder), which gives the sealing key and the default port, the test port.

Modes:
  normal  answers every request with 200 and N bytes of printable text (--response-bytes, default 2)
  down    holds the port without listening: every connection attempt is refused
  hang    accepts connections and reads each request (recorded as usual), then never answers

--port 0 takes any free port. Once ready, the receiver prints
  "report-receiver: listening on HOST:PORT (mode MODE)"
and writes PORT to --port-file, if given. It runs until SIGTERM or SIGINT.

Each line of --out (flushed as it is written) is a JSON object:
  time, client ("ip:port"), method, path, version, headers ([[name, value], ...] in order),
  body (text), body_length, report (the decoded RequestDataReport or null),
  report_hex (the decrypted report bytes), error (why decoding failed, or null).
A decoded message holds only the fields present on the wire, by their schema names (repeated
fields as lists, enumerations as numbers); fields the schema does not know are listed under
"_unknown", and required fields that are missing anywhere under "missing_required" at the top.
"""
import argparse
import base64
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DELTA = 0x9E3779B9


def response_body(size):
    """The answer of normal mode: size printable bytes, never a zero byte."""
    return bytes(33 + i % 94 for i in range(size))


# --- XXTEA ------------------------------------------------------------------------------------


def xxtea_decrypt(block, key):
    """The published XXTEA decryption of a block of whole little-endian words."""
    n = len(block) // 4
    v = list(struct.unpack("<%dI" % n, block))
    k = struct.unpack("<4I", (key + bytes(16))[:16])
    rounds = 6 + 52 // n
    total = (rounds * DELTA) & 0xFFFFFFFF
    y = v[0]
    while rounds > 0:
        e = (total >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1] if p > 0 else v[n - 1]
            mx = ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z)))
            v[p] = (v[p] - mx) & 0xFFFFFFFF
            y = v[p]
        total = (total - DELTA) & 0xFFFFFFFF
        rounds -= 1
    return struct.pack("<%dI" % n, *v)


def unseal(body_text, key):
    """Base64 text -> the report bytes. Raises ValueError with the reason when the body is not a
    well-formed sealed report."""
    try:
        block = base64.b64decode(body_text, validate=True)
    except Exception as error:
        raise ValueError(f"not Base64: {error}")
    if len(block) < 8 or len(block) % 4:
        raise ValueError(f"sealed block of {len(block)} bytes is not whole words, at least two")
    plain = xxtea_decrypt(block, key)
    length = struct.unpack("<I", plain[-4:])[0]
    padded = len(plain) - 4
    if not padded - 3 <= length <= padded:
        raise ValueError(f"trailer length {length} does not fit a block of {len(plain)} bytes")
    if any(plain[length:padded]):
        raise ValueError("padding bytes are not zero")
    return plain[:length]


# --- protobuf wire format ---------------------------------------------------------------------

# Field number -> (name, kind, label); kind is a wire type name or a message name.
SCHEMA = {
    "RequestDataReport": {
        1: ("requestBase", "RequestBase", "required"),
        2: ("userInfo", "UserInfo", "required"),
        3: ("commonEvents", "CommonEventObject", "repeated"),
        4: ("commonExEvents", "CommonEventObjectEx", "repeated"),
    },
    "RequestBase": {
        1: ("requestID", "int", "required"),
        2: ("serverID", "int", "required"),
        3: ("requestFunction", "string", "required"),
        4: ("requestType", "int", "optional"),
    },
    "UserInfo": {
        1: ("uuid", "string", "required"), 2: ("productID", "int", "required"),
        3: ("version", "string", "required"), 4: ("buildNo", "string", "optional"),
        5: ("channelID", "int", "optional"), 6: ("platformType", "int", "optional"),
        7: ("subPlatform", "int", "optional"), 8: ("sysVersion", "string", "optional"),
        9: ("imei", "string", "optional"), 10: ("macAddress", "string", "optional"),
        11: ("imsi", "string", "optional"), 12: ("isRoot", "int", "optional"),
        13: ("username", "string", "optional"), 14: ("simOparetor", "int", "optional"),
        15: ("connectType", "int", "optional"), 16: ("location", "UserLocation", "optional"),
        17: ("IDFA", "string", "optional"), 18: ("IDFV", "string", "optional"),
        19: ("language", "int", "optional"), 20: ("device_id", "string", "optional"),
        21: ("appid", "int", "optional"), 22: ("device_name", "string", "optional"),
        23: ("sysApiVersion", "int", "optional"), 24: ("ios_udid", "string", "optional"),
        25: ("ios_team_identifier", "string", "optional"),
    },
    "UserLocation": {1: ("latitude", "double", "optional"), 2: ("longitude", "double", "optional")},
    "CommonEventObject": {
        1: ("timeStamp", "int", "required"), 2: ("eventKey", "int", "required"),
        3: ("eventValue", "string", "repeated"),
    },
    "CommonEventObjectEx": {
        1: ("timeStamp", "int", "required"), 2: ("eventKey", "int", "required"),
        3: ("eventMaps", "BaseEventMap", "repeated"),
    },
    "BaseEventMap": {1: ("dataKey", "string", "required"), 2: ("dataValue", "string", "optional")},
}
WIRE_TYPE = {"int": 0, "double": 1, "string": 2}


def read_varint(data, pos):
    value = shift = 0
    while True:
        if pos >= len(data) or shift > 63:
            raise ValueError("truncated or overlong varint")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def wire_fields(data):
    """Yields (field number, wire type, raw value) of one message."""
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if number == 0:
            raise ValueError("field number 0")
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError(f"unsupported wire type {wire}")
        if pos > len(data):
            raise ValueError("truncated field")
        yield number, wire, value


def decode_message(data, name, path, missing):
    schema = SCHEMA[name]
    out = {}
    for number, wire, raw in wire_fields(data):
        if number not in schema:
            out.setdefault("_unknown", []).append({"field": number, "wire_type": wire})
            continue
        field, kind, label = schema[number]
        expected = WIRE_TYPE.get(kind, 2)
        if wire != expected:
            raise ValueError(f"{path}.{field}: wire type {wire}, expected {expected}")
        if kind == "int":
            value = raw - (1 << 64) if raw >= 1 << 63 else raw
        elif kind == "double":
            value = struct.unpack("<d", raw)[0]
        elif kind == "string":
            value = raw.decode("utf-8", errors="backslashreplace")
        else:
            index = len(out.get(field, [])) if label == "repeated" else None
            sub_path = f"{path}.{field}" + (f"[{index}]" if index is not None else "")
            value = decode_message(raw, kind, sub_path, missing)
        if label == "repeated":
            out.setdefault(field, []).append(value)
        else:
            out[field] = value
    for number, (field, _, label) in schema.items():
        if label == "required" and field not in out:
            missing.append(f"{path}.{field}")
    return out


def decode_report(report):
    missing = []
    decoded = decode_message(report, "RequestDataReport", "RequestDataReport", missing)
    decoded["missing_required"] = missing
    return decoded


def decode_body(body_text, key):
    """-> (report dict or None, report bytes or None, error text or None)."""
    try:
        report = unseal(body_text, key)
    except ValueError as error:
        return None, None, str(error)
    try:
        return decode_report(report), report, None
    except (ValueError, IndexError, struct.error) as error:
        return None, report, f"not a RequestDataReport: {error}"


# --- the server -------------------------------------------------------------------------------


class Receiver:
    def __init__(self, host, port, mode, out_path, response_bytes, key):
        self.host, self.port, self.mode, self.key = host, port, mode, key
        self.out = open(out_path, "a", encoding="utf-8") if out_path else None
        self.response_bytes = response_bytes
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.server = None
        self.socket = None

    def record(self, handler, body):
        text = body.decode("latin-1")
        report, report_bytes, error = decode_body(text, self.key)
        entry = {
            "time": time.time(),
            "client": "%s:%d" % handler.client_address[:2],
            "method": handler.command,
            "path": handler.path,
            "version": handler.request_version,
            "headers": [[k, v] for k, v in handler.headers.items()],
            "body": text,
            "body_length": len(body),
            "report": report,
            "report_hex": report_bytes.hex() if report_bytes is not None else None,
            "error": error,
        }
        if self.out:
            with self.lock:
                self.out.write(json.dumps(entry) + "\n")
                self.out.flush()

    def start(self):
        if self.mode == "down":
            # Bound but not listening: the port stays ours and every connection is refused.
            self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.socket.bind((self.host, self.port))
            self.port = self.socket.getsockname()[1]
            return
        receiver = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_request(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else b""
                receiver.record(self, body)
                if receiver.mode == "hang":
                    receiver.stopping.wait()
                    self.close_connection = True
                    return
                answer = response_body(receiver.response_bytes)
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(answer)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(answer)
                self.close_connection = True

            do_POST = do_GET = do_PUT = handle_request

        ThreadingHTTPServer.allow_reuse_address = True
        ThreadingHTTPServer.daemon_threads = True
        self.server = ThreadingHTTPServer((self.host, self.port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.stopping.set()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        if self.socket:
            self.socket.close()
        if self.out:
            self.out.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--protocol", default=os.path.join(os.environ.get("TARVO_BUILD") or "build",
                                                           "report_protocol.json"))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, help="default: the test port")
    parser.add_argument("--out", help="file that receives one JSON line per request")
    parser.add_argument("--mode", choices=["normal", "down", "hang"], default="normal")
    parser.add_argument("--response-bytes", type=int, default=2)
    parser.add_argument("--port-file", help="file that receives the port once the receiver is ready")
    parser.add_argument("--decode", metavar="BODY", help="decode one request body, print it and exit")
    args = parser.parse_args()
    with open(args.protocol, encoding="utf-8") as f:
        protocol = json.load(f)
    key = bytes.fromhex(protocol["key_hex"])

    if args.decode is not None:
        report, report_bytes, error = decode_body(args.decode, key)
        print(json.dumps({"report": report, "report_hex": report_bytes.hex() if report_bytes else None,
                          "error": error}, indent=2))
        return 0 if error is None else 1

    port = protocol["test_port"] if args.port is None else args.port
    receiver = Receiver(args.host, port, args.mode, args.out, args.response_bytes, key)
    receiver.start()
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(receiver.port))
        os.replace(args.port_file + ".tmp", args.port_file)
    print(f"report-receiver: listening on {args.host}:{receiver.port} (mode {args.mode})", flush=True)
    while not done.wait(0.5):
        pass
    receiver.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
