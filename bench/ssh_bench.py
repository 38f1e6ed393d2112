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

Two floors go with them, in the same interleaved run: the same ssh started against a port where
nobody listens (the client's own start, which no server can save), and bench/floor_ssh_server, a
libssh server with the front's algorithms that only shakes hands, lets the caller in and writes
the menu's bytes as our session sent them (what SSH itself costs, both ends). What an SSH call
costs over the floor server is ours: the relay, the listener and the door.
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


class FloorServer:
    """bench/floor_ssh_server on a free port, with the front's host key."""
    PATH = os.path.join("bench", "floor_ssh_server")

    def __init__(self, build, door, recording):
        self.proc, self.port = None, None
        program = os.path.join(build, self.PATH)
        if not os.access(program, os.X_OK):
            return
        port_file = os.path.join(door, "floor.port")
        self.proc = subprocess.Popen([program, port_file,
                                      os.path.join(door, "ssh_host_ed25519_key"), recording])
        deadline = time.monotonic() + 5
        while self.port is None and time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with open(port_file) as f:
                    self.port = int(f.read())
            except (OSError, ValueError):
                time.sleep(0.01)

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()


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
    floor = None
    try:
        front = children(listener.pid)[0]  # forked before the listener named its ports
        xterm = dict(ttype="xterm-256color", attributes=XTERM_ATTRIBUTES)

        print("connection to complete menu screen, loopback, %s" % build)
        # The floor server writes what our session showed, from the front's own host key.
        caller = SshCaller(ports["ssh"])
        caller.until_menu()
        recording = os.path.join(door, "menu.ssh")
        with open(recording, "wb") as f:
            f.write(caller.data)
        caller.close()
        settle(listener.pid, front)
        floor = FloorServer(build, door, recording)
        # What the caller's own client costs before it connects: the same ssh, started against
        # a port where nobody listens, until it gives up.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        telnet_times, ssh_times, floor_times, client_times = [], [], [], []
        try:
            for _ in range(15):  # interleaved: telnet, ssh, floor, client alone, telnet...
                caller = Caller(ports["telnet"], **xterm)
                telnet_times.append(caller.until_menu())
                caller.close()
                settle(listener.pid, front)
                caller = SshCaller(ports["ssh"])
                ssh_times.append(caller.until_menu())
                caller.close()
                settle(listener.pid, front)
                if floor.port:
                    caller = SshCaller(floor.port)
                    floor_times.append(caller.until_menu())
                    caller.close()
                start = time.monotonic()
                subprocess.run(["ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-p",
                                str(closed_port), "127.0.0.1", "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                client_times.append(time.monotonic() - start)
        finally:
            closed.close()
        telnet, ssh, client = (statistics.median(t) for t in (telnet_times, ssh_times,
                                                              client_times))
        line("telnet, xterm", telnet_times)
        line("ssh, xterm-256color (client started)", ssh_times, "  %.2fx telnet" % (ssh / telnet))
        line("ssh client alone, refused", client_times)
        print("  %-34s median %6.1f ms  %.2fx telnet" % ("ssh less the client's start",
                                                         1000 * (ssh - client),
                                                         (ssh - client) / telnet))
        if floor_times:
            least = statistics.median(floor_times)
            line("ssh floor: libssh handshake, login, menu bytes", floor_times,
                 "  less the client's start %.1f ms" % (1000 * (least - client)))
            print("  %-34s median %6.1f ms  (the relay, the listener, the door; telnet %.1f)" % (
                "ssh over its floor", 1000 * (ssh - least), 1000 * telnet))
        else:
            print("  ssh floor: not built (%s)" % FloorServer.PATH)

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
        if floor.port:
            floor_held, _ = ssh_at_once(floor.port, 10)
            floor_calls = children(floor.proc.pid)
            print("  ssh floor's call       %6.0f %6.0f %6.0f  (%d): libssh alone, nothing "
                  "prepared before the fork" % (*memory(floor_calls), len(floor_calls)))
            for c in floor_held:
                c.close()
        print("  ssh front resident %d kB, listener resident %d kB" % (
            kb("/proc/%d/status" % front, "VmRSS"), kb("/proc/%d/status" % listener.pid, "VmRSS")))
        for c in telnet_held + ssh_held:
            c.close()
    finally:
        if floor is not None:
            floor.stop()
        stop_listener(listener)
        shutil.rmtree(door, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
