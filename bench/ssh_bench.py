#!/usr/bin/python3
"""Figures for quorl-telnetd's SSH front on loopback, interleaved with its telnet port: how long
a caller waits from starting OpenSSH's client to the complete menu screen (key exchange and
login included), for one caller and for sixty at once, and what a held SSH session costs in
memory beside a telnet one.

    ssh_bench.py <build-dir>

Each SSH caller is the real `ssh` in a pseudo-terminal of 80x25 that answers the device
attributes question as an xterm does; each telnet caller is telnet_bench's xterm. The sixty at
once come from sixty loopback addresses (127.0.0.2 and on), as sixty callers would, since the
front lets only a few handshakes of one address wait at once. It prints figures and judges
nothing.
"""
import fcntl
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import termios
import time

from procfs import children, kb
from telnet_bench import (QUIET, Caller, at_once, door_folder, memory, menus_at_once,
                          start_listener, stop_listener)

XTERM_ATTRIBUTES = b"\x1b[?64;1;2c"


class Pty:
    """The master side of a pseudo-terminal, read as Caller reads its socket."""
    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd

    def recv(self, n):
        try:
            return os.read(self.fd, n)
        except OSError:  # the client has gone
            return b""


class SshCaller(Caller):
    """The real ssh in a pseudo-terminal; what it shows is read as telnet_bench reads a raw
    caller, and the device attributes question is answered as an xterm does."""
    def __init__(self, port, source="127.0.0.1", cols=80, rows=25):
        self.start = time.monotonic()
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.proc = subprocess.Popen(
            ["ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes",
             "-o", "PubkeyAuthentication=no", "-b", source, "-p", str(port), "bbs@127.0.0.1"],
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            env=dict(os.environ, TERM="xterm-256color"))
        os.close(slave)
        self.sock = Pty(master)
        self.telnet, self.answer, self.attributes, self.asked = False, None, None, False
        self.data, self.raw = bytearray(), bytearray()

    def feed(self, chunk):
        self.data += chunk
        if not self.asked and b"\x1b[c" in self.data[-64:]:
            self.asked = True
            os.write(self.sock.fd, XTERM_ATTRIBUTES)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.sock.fd)


def ssh_at_once(port, n):
    return menus_at_once([SshCaller(port, source="127.0.0.%d" % (2 + i)) for i in range(n)])


def sessions_of(listener, front):
    return [p for p in children(listener) if p != front]


def settle(listener, front):
    while sessions_of(listener, front) or children(front):
        time.sleep(0.01)


def line(name, times, extra=""):
    times = sorted(times)
    print("  %-34s median %6.1f ms  min %6.1f  max %6.1f  (%d)%s" % (
        name, 1000 * statistics.median(times), 1000 * times[0], 1000 * times[-1], len(times),
        extra))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    telnetd = os.path.join(build, "quorl-telnetd")
    if not os.access(telnetd, os.X_OK):
        print("quorl-telnetd: not built in", build)
        return 1
    if shutil.which("ssh") is None:
        print("no ssh client (Debian's openssh-client)")
        return 0
    door = door_folder(build, "quorl-ssh-bench-")
    listener, ports = start_listener(telnetd, door, ["--listen", "127.0.0.1:0", "--ssh",
                                                     "127.0.0.1:0", "--max-sessions", "128",
                                                     "--max-per-address", "128"], ["telnet", "ssh"])
    try:
        front = children(listener.pid)[0]  # forked before the listener named its ports
        xterm = dict(ttype="xterm-256color", attributes=XTERM_ATTRIBUTES)

        print("connection to complete menu screen, loopback, %s" % build)
        telnet_times, ssh_times = [], []
        for _ in range(15):  # interleaved: telnet, ssh, telnet, ssh...
            caller = Caller(ports["telnet"], **xterm)
            telnet_times.append(caller.until_menu())
            caller.close()
            settle(listener.pid, front)
            caller = SshCaller(ports["ssh"])
            ssh_times.append(caller.until_menu())
            caller.close()
            settle(listener.pid, front)
        line("telnet, xterm", telnet_times)
        line("ssh, xterm-256color (client started)", ssh_times, "  %.2fx telnet" % (
            statistics.median(ssh_times) / statistics.median(telnet_times)))
        # What the caller's own client costs before it connects: the same ssh, started against
        # a port where nobody listens, until it gives up.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        client_times = []
        for _ in range(15):
            start = time.monotonic()
            subprocess.run(["ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-p",
                            str(closed_port), "127.0.0.1", "true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            client_times.append(time.monotonic() - start)
        closed.close()
        client = statistics.median(client_times)
        line("ssh client alone, refused", client_times, "  ssh less it: %.2fx telnet" % (
            (statistics.median(ssh_times) - client) / statistics.median(telnet_times)))

        telnet_all, ssh_all = [], []
        for _ in range(2):
            callers, waits = at_once(ports["telnet"], 60, **xterm)
            telnet_all += waits
            for c in callers:
                c.close()
            settle(listener.pid, front)
            callers, waits = ssh_at_once(ports["ssh"], 60)
            ssh_all += waits
            for c in callers:
                c.close()
            settle(listener.pid, front)
        line("60 at once, telnet", telnet_all)
        line("60 at once, ssh", ssh_all, "  %.2fx telnet" % (
            statistics.median(ssh_all) / statistics.median(telnet_all)))
        print("  (the last byte is taken once nothing more came for %.0f ms)" % (1000 * QUIET))

        # Ten sessions of each kind held at the menu.
        telnet_held, _ = at_once(ports["telnet"], 10, **xterm)
        telnet_doors = sessions_of(listener.pid, front)
        ssh_held, _ = ssh_at_once(ports["ssh"], 10)
        ssh_doors = [p for p in sessions_of(listener.pid, front) if p not in telnet_doors]
        relays = children(front)
        print("memory per session held at the menu (resident, proportional, private dirty kB):")
        print("  telnet session's door  %6.0f %6.0f %6.0f  (%d)" % (*memory(telnet_doors),
                                                                len(telnet_doors)))
        print("  ssh session's door     %6.0f %6.0f %6.0f  (%d)" % (*memory(ssh_doors),
                                                                len(ssh_doors)))
        relay = memory(relays)
        print("  ssh connection process %6.0f %6.0f %6.0f  (%d): an ssh session's cost over a "
              "telnet one's" % (*relay, len(relays)))
        print("  ssh front resident %d kB, listener resident %d kB" % (
            kb("/proc/%d/status" % front, "VmRSS"), kb("/proc/%d/status" % listener.pid, "VmRSS")))
        for c in telnet_held + ssh_held:
            c.close()
    finally:
        stop_listener(listener)
        shutil.rmtree(door, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
