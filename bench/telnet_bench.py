#!/usr/bin/python3
"""Figures for quorl-telnetd on loopback: how long a telnet caller waits from connecting to the
complete menu screen, and what one session costs in memory.

    telnet_bench.py <build-dir>

It starts the build's quorl-telnetd in a door folder of its own, calls it as SyncTERM does
(terminal type, window size and CTerm's device attributes all answered at once), as an xterm
does, as a BBS terminal that does not answer its device attributes, as a raw socket that answers
nothing (and picks 1 at the question), and on the bridge's raw port; then holds ten sessions at
the menu and reads their memory from /proc, and one call under inetd. It prints figures and
judges nothing.
"""
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from procfs import children, kb

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, NAWS = 24, 31
MENU_MARKS = (b"to activate option", b"QUIT TO DOS")
QUIET = 0.25  # the frame is over when nothing more comes for this long


class Caller:
    def __init__(self, port, ttype=None, naws=(80, 25), attributes=None, telnet=True, answer=None):
        self.ttype, self.naws, self.attributes = ttype, naws, attributes
        self.telnet, self.answer = telnet, answer
        self.start = time.monotonic()
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = bytearray()
        self.raw = bytearray()  # everything as it came, telnet commands included
        self.state = "data"
        self.verb = 0
        self.sub = bytearray()
        self.asked = False

    def close(self):
        self.sock.close()

    def send(self, b):
        self.sock.sendall(bytes(b))

    def negotiation(self, verb, option):
        if verb == DO:
            yes = option in (0, 3) or (option == TTYPE and self.ttype) or (option == NAWS and self.naws)
            self.send([IAC, WILL if yes else WONT, option])
            if option == NAWS and self.naws:
                w, h = self.naws
                self.send([IAC, SB, NAWS, w >> 8, w & 255, h >> 8, h & 255, IAC, SE])
        elif verb == WILL:
            self.send([IAC, DO, option])

    def feed(self, chunk):
        self.raw += chunk
        if not self.telnet:
            self.data += chunk
        else:
            for b in chunk:
                if self.state == "data":
                    if b == IAC:
                        self.state = "iac"
                    else:
                        self.data.append(b)
                elif self.state == "iac":
                    if b == IAC:
                        self.data.append(b)
                        self.state = "data"
                    elif b >= WILL:
                        self.verb, self.state = b, "option"
                    elif b == SB:
                        self.sub, self.state = bytearray(), "sub"
                    else:
                        self.state = "data"
                elif self.state == "option":
                    self.negotiation(self.verb, b)
                    self.state = "data"
                elif self.state == "sub":
                    if b == IAC:
                        self.state = "subiac"
                    else:
                        self.sub.append(b)
                elif self.state == "subiac":
                    if b == SE and self.sub[:2] == bytes([TTYPE, 1]):
                        self.send(bytes([IAC, SB, TTYPE, 0]) + self.ttype.encode() + bytes([IAC, SE]))
                    self.state = "data" if b == SE else "sub"
        if self.attributes and b"\x1b[c" in self.data[-64:] and not self.asked:
            self.asked = True
            self.send(self.attributes)
        if self.answer and self.data.endswith(b"Press 1 or 2: "):
            self.send(self.answer)

    def until_menu(self, limit=20.0):
        """Seconds from connecting to the last byte of the menu screen."""
        last = None
        deadline = self.start + limit
        while time.monotonic() < deadline:
            wait = QUIET if all(m in self.data for m in MENU_MARKS) else 0.5
            ready, _, _ = select.select([self.sock], [], [], wait)
            if not ready:
                if last is not None and all(m in self.data for m in MENU_MARKS):
                    return last - self.start
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.feed(chunk)
            last = time.monotonic()
        raise RuntimeError("no menu screen within %.0f s" % limit)


def at_once(port, n, limit=20.0, **options):
    """`n` callers connected at once, each read by a thread of its own as `n` terminals would be:
    the callers, and the seconds each that got the whole menu waited for it (`until_menu`)."""
    return menus_at_once([Caller(port, **options) for _ in range(n)], limit)


def menus_at_once(callers, limit=20.0):
    """`callers` read at once, each by a thread of its own: the callers, and the seconds each
    that got the whole menu waited for it."""
    n = len(callers)
    waits = [None] * n

    def wait(i):
        waits[i] = callers[i].until_menu(limit)
    threads = [threading.Thread(target=wait, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return callers, [w for w in waits if w is not None]


def memory(pids):
    """The mean resident, proportional and private dirty memory of `pids`, in kB."""
    rss = statistics.mean(kb("/proc/%d/status" % p, "VmRSS") for p in pids)
    pss = statistics.mean(kb("/proc/%d/smaps_rollup" % p, "Pss") for p in pids)
    private = statistics.mean(kb("/proc/%d/smaps_rollup" % p, "Private_Dirty") for p in pids)
    return rss, pss, private


def door_folder(build, prefix):
    """A door folder of its own in the temporary folder, with the build's four pictures."""
    door = tempfile.mkdtemp(prefix=prefix)
    for n in range(1, 5):
        shutil.copy(os.path.join(build, "run", "part%d.dat" % n), door)
    return door


def start_listener(telnetd, door, args, kinds, **popen):
    """quorl-telnetd started in `door` with `args`, and the port of each of `kinds` ("telnet",
    "raw", "web", "ssh") as the lines it prints once it is ready name them."""
    listener = subprocess.Popen([telnetd, *args], cwd=door, stdout=subprocess.PIPE, text=True,
                                **popen)
    ports = {}
    while not set(kinds) <= ports.keys():
        line = listener.stdout.readline()
        if not line:
            stop_listener(listener)
            raise RuntimeError("quorl-telnetd did not start")
        m = re.search(r"quorl-telnetd: (\w+) on (?:https?://)?127\.0\.0\.1:(\d+)", line)
        if m:
            ports[m.group(1)] = int(m.group(2))
    return listener, ports


def stop_listener(listener):
    """A stop as a supervisor sends it, and a kill where that has not ended it within 10 s."""
    listener.send_signal(signal.SIGTERM)
    try:
        listener.wait(10)
    except subprocess.TimeoutExpired:
        listener.kill()
        listener.wait()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    telnetd = os.path.join(build, "quorl-telnetd")
    if not os.access(telnetd, os.X_OK):
        print("quorl-telnetd: not built in", build)
        return 1
    door = door_folder(build, "quorl-bench-door-")
    listener, ports = start_listener(telnetd, door, ["--listen", "127.0.0.1:0", "--raw-listen",
                                                     "127.0.0.1:0", "--max-sessions", "32",
                                                     "--max-per-address", "32"], ["telnet", "raw"])
    try:
        cterm = b"\x1b[=67;84;101;114;109;1316c"
        kinds = [
            ("SyncTERM (TTYPE, NAWS, CTerm attributes)", ports["telnet"],
             dict(ttype="syncterm", attributes=cterm)),
            ("xterm (TTYPE, NAWS, VT attributes)", ports["telnet"],
             dict(ttype="xterm-256color", attributes=b"\x1b[?64;1;2c")),
            ("ANSI-BBS (TTYPE, NAWS, no attributes)", ports["telnet"], dict(ttype="ansi-bbs")),
            ("raw socket answering nothing, then 1", ports["telnet"],
             dict(telnet=False, naws=None, answer=b"1")),
            ("the web bridge's raw port (no telnet)", ports["raw"], dict(telnet=False, naws=None)),
        ]
        print("connection to complete menu screen, loopback, %s" % build)
        for name, port, options in kinds:
            runs = 3 if options.get("answer") else 15
            times, sizes = [], []
            for _ in range(runs):
                caller = Caller(port, **options)
                times.append(caller.until_menu())
                sizes.append(len(caller.data))
                caller.close()
                while children(listener.pid):
                    time.sleep(0.01)
            times.sort()
            print("  %-44s median %6.1f ms  min %6.1f  max %6.1f  (%d calls, %d bytes)" % (
                name, 1000 * statistics.median(times), 1000 * times[0], 1000 * times[-1], runs,
                statistics.median(sizes)))
        print("  (the last byte is taken once nothing more came for %.0f ms)" % (1000 * QUIET))

        # Ten callers at once, each read by a thread of its own as ten terminals would be.
        held, _ = at_once(ports["telnet"], 10, ttype="syncterm", attributes=cterm)
        sessions = children(listener.pid)
        print("memory per session at the menu (%d sessions):" % len(sessions))
        print("  resident %6.0f kB, proportional %6.0f kB, private dirty %6.0f kB (mean)" %
              memory(sessions))
        print("  listener resident %d kB" % kb("/proc/%d/status" % listener.pid, "VmRSS"))
        for caller in held:
            caller.close()

        # One call as inetd hands it over: every process that serves it at the menu.
        server = socket.create_server(("127.0.0.1", 0))
        caller = Caller(server.getsockname()[1], ttype="syncterm", attributes=cterm)
        connection, _ = server.accept()
        server.close()
        inetd = subprocess.Popen([telnetd, "--inetd"], cwd=door, stdin=connection,
                                 stdout=connection, stderr=subprocess.DEVNULL)
        connection.close()
        caller.until_menu()
        serving = [inetd.pid] + children(inetd.pid)
        print("an inetd call at the menu: %d process(es), resident %d kB in all" % (
            len(serving), sum(kb("/proc/%d/status" % p, "VmRSS") for p in serving)))
        caller.close()
        inetd.wait(10)
    finally:
        stop_listener(listener)
        shutil.rmtree(door, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
