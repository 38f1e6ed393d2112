#!/usr/bin/python3
"""What a flood costs quorl-telnetd's door over TCP on loopback, its web front over a
WebSocket and its SSH front, and how soon the hang-up at their end is seen.

    flood_bench.py <build-dir> [seconds]

A telnet caller reaches the menu, then sends an ignored key ("x") as fast as the connection takes
it for ten seconds (or `seconds`), and hangs up. Printed: the processor time the door used during
the flood as a share of one core, the bytes it took in, and the time from the hang-up to the
door's end. Then the same from a web visitor, in messages compressed with permessage-deflate as
a browser sends them: the web front's processor time, and the time from the visitor's hang-up
(its connection closed, as when its tab is closed) to its session's end. Then an SSH caller,
OpenSSH's client fed keys as fast as it takes them: the SSH connection process's processor time,
and the time from the client's death to its session's end. Beside them, the floor: `cat`
reading the same kind of flood from a TCP socket into /dev/null, which is what reading and
dropping everything costs at the least. It prints figures and judges nothing.
"""
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import telnet_bench  # noqa: E402  (its scripted telnet caller)
from procfs import children  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of `pid` so far, in seconds; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS


class Flood:
    """Sends `byte` on `sock` as fast as it is taken, from a thread, until stopped; what comes
    back is read meanwhile, so that the hang-up is a plain close (a FIN behind the flood), not a
    reset for unread data."""

    def __init__(self, sock, byte=b"x"):
        self.sock, self.sent, self.running = sock, 0, True
        self.chunk = byte * 65536
        self.sock.settimeout(0.05)
        self.threads = [threading.Thread(target=self.send), threading.Thread(target=self.read)]
        for t in self.threads:
            t.start()

    def send(self):
        while self.running:
            try:
                self.sent += self.sock.send(self.chunk)
            except socket.timeout:
                continue
            except OSError:
                return

    def read(self):
        while self.running:
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()


def door_under_flood(build, seconds):
    """(door's processor seconds during the flood, bytes sent, seconds from hang-up to its end)."""
    telnetd = os.path.join(build, "quorl-telnetd")
    folder = telnet_bench.door_folder(build, "quorl-bench-flood-")
    listener, ports = telnet_bench.start_listener(telnetd, folder, ["--listen", "127.0.0.1:0"],
                                                  ["telnet"])
    try:
        caller = telnet_bench.Caller(ports["telnet"], ttype="syncterm",
                                     attributes=b"\x1b[=67;84;101;114;109;1316c")
        if caller.until_menu() is None:
            raise RuntimeError("no menu")
        doors = children(listener.pid)
        if len(doors) != 1:
            raise RuntimeError("expected one session, found %d" % len(doors))
        door = doors[0]
        before = cpu_seconds(door)
        flood = Flood(caller.sock)
        time.sleep(seconds)
        used = cpu_seconds(door) - before
        flood.stop()
        hung_up = time.monotonic()
        caller.sock.close()
        while cpu_seconds(door) is not None and door in children(listener.pid):
            if time.monotonic() - hung_up > 30:
                break
            time.sleep(0.002)
        return used, flood.sent, time.monotonic() - hung_up
    finally:
        telnet_bench.stop_listener(listener)
        shutil.rmtree(folder, ignore_errors=True)


def web_under_flood(build, seconds):
    """(the web front's processor seconds during a visitor's flood, bytes of keys sent, seconds
    from the visitor's hang-up to its session's end, the session's processor seconds); None
    when the page is not built or there is no websockets module."""
    try:
        import websockets
    except ImportError:
        return None
    if not os.path.exists(os.path.join(build, "web", "index.html")):
        return None
    telnetd = os.path.join(build, "quorl-telnetd")
    folder = telnet_bench.door_folder(build, "quorl-bench-flood-")
    listener, ports = telnet_bench.start_listener(
        telnetd, folder, ["--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--web-root",
                          os.path.join(build, "web")], ["web"])

    async def visit(port, front):
        ws = await websockets.connect("ws://127.0.0.1:%d/websockify" % port,
                                      subprotocols=["binary"], max_size=None)
        data = b""
        while b"to activate option" not in data:
            data += await asyncio.wait_for(ws.recv(), 15)
        sessions = [p for p in children(listener.pid) if p != front]
        if len(sessions) != 1:
            raise RuntimeError("expected one session, found %d" % len(sessions))
        session = sessions[0]
        sent = 0

        async def flood():
            nonlocal sent
            chunk = b"x" * 16384
            while True:
                await ws.send(chunk)  # waits while the connection takes no more
                sent += len(chunk)
                await asyncio.sleep(0)  # a send that need not wait lets nothing else run

        async def drain():  # what comes back is read, as a browser does
            while True:
                await ws.recv()

        before, session_before = cpu_seconds(front), cpu_seconds(session)
        tasks = [asyncio.ensure_future(flood()), asyncio.ensure_future(drain())]
        await asyncio.sleep(seconds)
        used = cpu_seconds(front) - before
        session_used = cpu_seconds(session) - session_before
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        hung_up = time.monotonic()
        ws.transport.abort()  # the tab is closed: its connection goes, with what it had queued
        while session in children(listener.pid) and time.monotonic() - hung_up < 30:
            await asyncio.sleep(0.002)
        return used, sent, time.monotonic() - hung_up, session_used

    try:
        front = children(listener.pid)[0]  # forked before the listener named its ports
        return asyncio.run(visit(ports["web"], front))
    finally:
        telnet_bench.stop_listener(listener)
        shutil.rmtree(folder, ignore_errors=True)


def ssh_under_flood(build, seconds):
    """(the SSH connection process's processor seconds, bytes given to the client, seconds from
    the client's death to the session's end), or None without an ssh client. The client is
    OpenSSH's on a pty request, fed keys as fast as it takes them, then killed: its connection
    drops as a caller's line does."""
    if shutil.which("ssh") is None:
        return None
    telnetd = os.path.join(build, "quorl-telnetd")
    folder = telnet_bench.door_folder(build, "quorl-bench-flood-ssh-")
    listener, ports = telnet_bench.start_listener(
        telnetd, folder, ["--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0"], ["ssh"])
    client = None
    try:
        front = children(listener.pid)[0]  # forked before the listener named its ports
        client = subprocess.Popen(
            ["ssh", "-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
             "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", str(ports["ssh"]),
             "bbs@127.0.0.1"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.set_blocking(client.stdin.fileno(), False)
        chunk, sent = b"x" * 65536, 0

        def pump(span):
            nonlocal sent
            until = time.monotonic() + span
            while time.monotonic() < until:
                try:
                    sent += os.write(client.stdin.fileno(), chunk)
                except BlockingIOError:
                    time.sleep(0.001)
        deadline = time.monotonic() + 10
        while not children(front) or len(children(listener.pid)) < 2:
            if time.monotonic() > deadline:
                raise RuntimeError("the SSH caller got no session")
            pump(0.05)
        connection = children(front)[0]
        session = [p for p in children(listener.pid) if p != front][0]
        before = cpu_seconds(connection)
        pump(seconds)
        used = cpu_seconds(connection) - before
        client.kill()
        client.wait()
        hung_up = time.monotonic()
        while session in children(listener.pid) and time.monotonic() - hung_up < 30:
            time.sleep(0.002)
        return used, sent, time.monotonic() - hung_up
    finally:
        if client is not None and client.poll() is None:
            client.kill()
            client.wait()
        telnet_bench.stop_listener(listener)
        shutil.rmtree(folder, ignore_errors=True)


def floor_under_flood(seconds):
    """(cat's processor seconds reading a flood from TCP into /dev/null, bytes sent)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    sender = socket.create_connection(server.getsockname())
    taker, _ = server.accept()
    server.close()
    with open(os.devnull, "wb") as null:
        cat = subprocess.Popen(["cat"], stdin=taker.fileno(), stdout=null)
    taker.close()
    before = cpu_seconds(cat.pid)
    flood = Flood(sender)
    time.sleep(seconds)
    used = cpu_seconds(cat.pid) - before
    flood.stop()
    sender.close()
    cat.wait(10)
    return used, flood.sent


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    if not os.access(os.path.join(build, "quorl-telnetd"), os.X_OK):
        print("quorl-telnetd: not built in", build)
        return 1
    used, sent, seen = door_under_flood(build, seconds)
    web = web_under_flood(build, seconds)
    ssh = ssh_under_flood(build, seconds)
    floor_used, floor_sent = floor_under_flood(seconds)
    print("a flood of an ignored key at the menu over TCP, loopback, %.0f s, %s" % (seconds, build))
    print("  door:  %5.1f%% of a core, %9.1f kB sent (most of it left waiting in the buffers); "
          "hang-up seen after %.0f ms" % (100 * used / seconds, sent / 1024, 1000 * seen))
    if web is None:
        print("  web:   not measured (no page built in %s/web, or no websockets module)" % build)
    else:
        web_used, web_sent, web_seen, session_used = web
        print("  web:   %5.1f%% of a core for the front (its session %.1f%%), %9.1f kB of keys sent "
              "over a WebSocket with permessage-deflate (most of it left waiting, compressed, in "
              "the buffers); hang-up seen after %.0f ms" % (
                  100 * web_used / seconds, 100 * session_used / seconds, web_sent / 1024,
                  1000 * web_seen))
    if ssh is None:
        print("  ssh:   not measured (no ssh client)")
    else:
        ssh_used, ssh_sent, ssh_seen = ssh
        print("  ssh:   %5.1f%% of a core for the connection process, %9.1f kB of keys given to "
              "OpenSSH's client (most of it left waiting in its buffers and the connection's); "
              "hang-up seen after %.0f ms" % (100 * ssh_used / seconds, ssh_sent / 1024,
                                              1000 * ssh_seen))
    print("  floor: %5.1f%% of a core, %9.1f kB read into /dev/null by cat (%.0f MB/s)" % (
        100 * floor_used / seconds, floor_sent / 1024, floor_sent / 1048576 / seconds))
    print("  (the goal for the door and the fronts: at most 10% of a core, the hang-up seen "
          "within 1000 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
