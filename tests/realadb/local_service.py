"""What the wire phone and the bridge runner share: a threaded TCP service on 127.0.0.1 that runs
until SIGTERM or SIGINT (also sent when the process that started it ends), its port file, and whole
reads from a connection."""
import ctypes
import os
import signal
import socketserver
import threading

PR_SET_PDEATHSIG = 1


def end_with_parent():
    """Asks for SIGTERM when the process that started this one ends, so that a test killed at its
    time-out leaves none of its helpers running."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class LocalService(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, handler):
        super().__init__(('127.0.0.1', port), handler)

    def run(self, announce, port_file=None):
        """Writes the port to port_file (if given), prints "<announce>: listening on 127.0.0.1:PORT"
        and serves until SIGTERM or SIGINT."""
        signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=self.shutdown).start())
        end_with_parent()
        if port_file:
            write_port_file(port_file, [self.server_address[1]])
        print(f'{announce}: listening on 127.0.0.1:{self.server_address[1]}', flush=True)
        try:
            self.serve_forever(poll_interval=0.1)
        except KeyboardInterrupt:
            pass
        self.server_close()


def write_port_file(path, ports):
    """The ports, one a line, written whole: to path.tmp, then renamed (the tests wait for path)."""
    with open(path + '.tmp', 'w', encoding='ascii') as f:
        f.write(''.join(f'{port}\n' for port in ports))
    os.replace(path + '.tmp', path)


def read_exactly(connection, size):
    """Exactly size bytes from the socket; EOFError when the peer closes first."""
    data = b''
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data
