#!/usr/bin/env python3
"""Holds a network namespace of its own open: run as `unshare --net netns_holder.py`, it brings the
namespace's loopback up, prints "netns-holder: ready" (with --port-file FILE it also writes FILE,
empty: it has no port) and waits. Other programs join the namespace with
`nsenter --net=/proc/<its pid>/ns/net`.

On SIGTERM or SIGINT, and when the process that started it ends (a test killed at its time-out),
it kills every other process still in the namespace by its id, then ends: a namespace lives as long
as any process in it, so an adb server left inside would otherwise outlive the test.

A new namespace has only a loopback interface, and it is down. It is brought up here by ioctl, so
that no tool beyond Python and util-linux is needed.
"""
import argparse
import fcntl
import os
import signal
import socket
import struct
import sys

from local_service import end_with_parent, write_port_file

SIOCGIFFLAGS, SIOCSIFFLAGS = 0x8913, 0x8914
IFF_UP = 0x1
IFREQ = '16sH22x'  # struct ifreq: the interface's name, then its flags in a 24-byte union


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        _, flags = struct.unpack(IFREQ, fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack(IFREQ, b'lo', 0)))
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ, b'lo', flags | IFF_UP))


def members(namespace):
    """The ids of the processes in the network namespace whose inode is `namespace`."""
    pids = []
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                if os.stat(f'/proc/{name}/ns/net').st_ino == namespace:
                    pids.append(int(name))
            except OSError:
                pass  # ended meanwhile, or a zombie
    return pids


def end(*_):
    for pid in members(os.stat('/proc/self/ns/net').st_ino):
        if pid == os.getpid():
            continue
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--port-file', help='file written (empty) once the namespace is ready')
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    end_with_parent()
    loopback_up()
    if args.port_file:
        write_port_file(args.port_file, [])
    print('netns-holder: ready', flush=True)
    while True:
        signal.pause()


if __name__ == '__main__':
    main()
