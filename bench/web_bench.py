#!/usr/bin/python3
"""Figures for quorl-telnetd's web front on loopback, side by side with its raw port in one run:
connecting to the complete menu (one visitor, and sixty at once from several client processes
and from one) as a ratio to the raw port, the memory each visitor held at the menu costs (its
session and the listener's and the front's share), the listener's memory and descriptors over a
thousand visitors coming and going, the bytes of the first menu with and without
permessage-deflate, and the page's weight on the wire at a browser's first load and its reload
(when the page is built in <build-dir>/web).

    web_bench.py <build-dir>

It prints figures and judges nothing.
"""
import asyncio
import multiprocessing
import os
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

from procfs import children, kb, open_fds
from telnet_bench import start_listener, stop_listener

try:
    import websockets
except ImportError:
    print("web_bench: no websockets module (Debian's python3-websockets): skipped")
    sys.exit(0)

MENU_MARKS = (b"to activate option", b"QUIT TO DOS")


def has_menu(data):
    return all(mark in data for mark in MENU_MARKS)


def pss(pid):
    return kb(f"/proc/{pid}/smaps_rollup", "Pss")


def rss(pid):
    return kb(f"/proc/{pid}/status", "VmRSS")


async def raw_menu(port, finish=False):
    """The time to the complete menu; with `finish`, the instant it came and how to close."""
    start = time.monotonic()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    data = b""
    while not has_menu(data):
        chunk = await asyncio.wait_for(reader.read(65536), 20)
        if not chunk:
            break
        data += chunk
    took = time.monotonic() - start
    if finish:
        async def close():
            writer.close()

        return start + took, close
    writer.close()
    return took


async def web_menu(port, compression="deflate", hold=None, finish=False):
    start = time.monotonic()
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/websockify", subprotocols=["binary"],
                                  compression=compression, max_size=None)
    data = b""
    while not has_menu(data):
        data += await asyncio.wait_for(ws.recv(), 20)
    took = time.monotonic() - start
    if finish:
        return start + took, ws.close
    if hold is None:
        await ws.close()
    else:
        hold.append(ws)
    return took, data


# Sixty visitors at once come from several client processes, the same way for both ports: one
# Python process alone spends more of its own time on sixty WebSocket handshakes and frames than
# the front does, and would time itself. Each burst is timed from one shared start to the last
# visitor's complete menu; the closing after it is no part of the figure.
BURST_CLIENTS = 10


async def burst_share(kind, port, count, start):
    await asyncio.sleep(max(0, start - time.monotonic()))
    cpu = time.process_time()
    if kind == "raw":
        done = await asyncio.gather(*[raw_menu(port, finish=True) for _ in range(count)])
    else:
        done = await asyncio.gather(*[web_menu(port, None, finish=True) for _ in range(count)])
    finished = [at for at, _ in done]
    cpu = time.process_time() - cpu
    await asyncio.gather(*[close() for _, close in done])
    return max(finished) - start, cpu


def burst_client(connection):
    while (job := connection.recv()) is not None:
        connection.send(asyncio.run(burst_share(*job)))


class Burst:
    """Client processes, started before any event loop, that connect their share of a burst."""

    def __init__(self, clients):
        context = multiprocessing.get_context("fork")
        self.clients, self.connections, self.processes = clients, [], []
        for _ in range(clients):
            ours, theirs = context.Pipe()
            process = context.Process(target=burst_client, args=(theirs,), daemon=True)
            process.start()
            self.connections.append(ours)
            self.processes.append(process)

    def run(self, kind, port, count):
        """The time from the burst's start to the last complete menu, and the clients' CPU."""
        start = time.monotonic() + 0.05
        shares = [count // len(self.connections)] * len(self.connections)
        for i in range(count % len(self.connections)):
            shares[i] += 1
        for connection, share in zip(self.connections, shares):
            connection.send((kind, port, share, start))
        results = [connection.recv() for connection in self.connections]
        return max(took for took, _ in results), sum(cpu for _, cpu in results)

    def stop(self):
        for connection in self.connections:
            connection.send(None)
        for process in self.processes:
            process.join(5)


class Counter:
    """A loopback relay in front of the web port that counts the bytes coming back."""

    def __init__(self, port):
        self.port, self.down = port, 0

    async def start(self):
        self.server = await asyncio.start_server(self.serve, "127.0.0.1", 0)
        return self.server.sockets[0].getsockname()[1]

    async def serve(self, reader, writer):
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.port)

        async def pipe(src, dst, count):
            try:
                while chunk := await src.read(65536):
                    if count:
                        self.down += len(chunk)
                    dst.write(chunk)
                    await dst.drain()
            except ConnectionError:
                pass
            dst.close()

        await asyncio.gather(pipe(reader, up_writer, False), pipe(up_reader, writer, True))


def fetch(port, path, *extra):
    """One GET on a connection of its own: the status, the headers, the body, and the bytes
    that came down."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
    sock.sendall((request + "".join(line + "\r\n" for line in extra) + "\r\n").encode())
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    return int(lines[0].split()[1]), headers, body, len(data)


def page_weight(build, door):
    """The page as a browser loads it: index.html, then what it names and what its style sheets
    name, with Chromium's Accept-Encoding; then a reload, where index.html and anything not
    cacheable is asked again by its ETag and the rest comes from the cache. The names are read
    from a plain copy of each, which is not counted."""
    if not os.path.exists(f"{build}/web/index.html"):
        print("page weight: no page built in the build folder: not measured")
        return
    listener, ports = start_listener(
        f"{build}/quorl-telnetd", door,
        ["--listen", "127.0.0.1:0", "--web", "127.0.0.1:0", "--web-root", f"{build}/web"], ["web"],
        stderr=subprocess.DEVNULL)
    try:
        port = ports["web"]
        accept = "Accept-Encoding: gzip, deflate, br"
        loaded = {}  # path: (headers, bytes down)
        wanted = ["/"]
        while wanted:
            path = wanted.pop(0)
            if path in loaded:
                continue
            _, headers, _, size = fetch(port, path, accept)
            loaded[path] = (headers, size)
            folder = path.rsplit("/", 1)[0]
            if path == "/":
                text = fetch(port, path)[2].decode()
                wanted += ["/" + p for p in re.findall(r'(?:href|src)="([^":]+)"', text)
                           if not p.endswith(".txt")]
            elif path.endswith(".css"):
                text = fetch(port, path)[2].decode(errors="replace")
                wanted += [folder + "/" + p for p in re.findall(r'url\("?([^")]+)"?\)', text)]
        first = sum(size for _, size in loaded.values())
        again, asked = 0, 0
        for path, (headers, _) in loaded.items():
            cache = headers.get("cache-control", "")
            if "max-age=" in cache and "no-cache" not in cache:
                continue
            again += fetch(port, path, accept, f"If-None-Match: {headers.get('etag')}")[3]
            asked += 1
        print(f"page weight, first load: {first / 1024:.1f} kB down in {len(loaded)} files"
              f" (goal at most 250 kB); reload: {again} bytes down in {asked} request"
              f"{'s' if asked != 1 else ''} (goal at most 10 kB)")
    finally:
        stop_listener(listener)


async def main(burst):
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    door = tempfile.mkdtemp(prefix="quorl-web-bench-")
    root = os.path.join(door, "web")
    os.mkdir(root)
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("<!doctype html><title>bench</title>\n")
    for n in range(1, 5):
        shutil.copy(f"{build}/run/part{n}.dat", door)
    page_weight(build, door)
    listener, ports = start_listener(
        f"{build}/quorl-telnetd", door,
        ["--listen", "127.0.0.1:0", "--raw-listen", "127.0.0.1:0", "--web", "127.0.0.1:0",
         "--web-root", root, "--max-sessions", "200", "--max-per-address", "999"], ["raw", "web"],
        stderr=subprocess.DEVNULL)
    try:
        raw_port, web_port = ports["raw"], ports["web"]
        # The log is not read from here on; the listener drops lines nobody takes.
        await asyncio.sleep(0.3)
        front = children(listener.pid)[0]
        listener_pss0, front_pss0 = pss(listener.pid), pss(front)

        # Connecting to the complete menu, interleaved: raw, web, raw, web... The timed web
        # visitors take no compression, so that the client's own inflating in Python is not
        # counted against the front.
        await raw_menu(raw_port)
        await web_menu(web_port)
        raw_times, web_times = [], []
        for _ in range(15):
            raw_times.append(await raw_menu(raw_port))
            web_times.append((await web_menu(web_port, None))[0])
        raw1, web1 = statistics.median(raw_times), statistics.median(web_times)
        print(f"connect to complete menu, 1 visitor (median of 15): raw port {raw1 * 1000:.1f} ms,"
              f" web {web1 * 1000:.1f} ms, ratio {web1 / raw1:.2f}")
        for clients in (burst.clients, 1):
            times = {"raw": [], "web": []}
            cpus = {"raw": [], "web": []}
            for _ in range(9):
                for kind, port in (("raw", raw_port), ("web", web_port)):
                    took, cpu = (burst.run(kind, port, 60) if clients > 1 else
                                 await burst_share(kind, port, 60, time.monotonic()))
                    times[kind].append(took)
                    cpus[kind].append(cpu)
                    await asyncio.sleep(1)
            raw60, web60 = (statistics.median(times[kind]) for kind in ("raw", "web"))
            raw_cpu, web_cpu = (statistics.median(cpus[kind]) for kind in ("raw", "web"))
            print(f"connect to complete menu, 60 at once from {clients} client process"
                  f"{'es' if clients > 1 else ''} (median of 9): raw port {raw60 * 1000:.0f} ms,"
                  f" web {web60 * 1000:.0f} ms, ratio {web60 / raw60:.2f}"
                  f" (clients' CPU {raw_cpu * 1000:.0f} ms and {web_cpu * 1000:.0f} ms)")

        # The bytes of the first menu on the wire, with and without compression.
        for compression in ("deflate", None):
            counter = Counter(web_port)
            port = await counter.start()
            _, payload = await web_menu(port, compression)
            await asyncio.sleep(0.2)
            counter.server.close()
            label = "permessage-deflate" if compression else "no compression"
            print(f"first menu on the wire, {label}: {counter.down} bytes, handshake included"
                  f" (payload {len(payload)} bytes of UTF-8)")
        text = payload.decode("utf-8", errors="replace")
        cp437 = text.encode("cp437", errors="replace")
        print(f"the same menu as code page 437 bytes would be {len(cp437)} bytes,"
              f" {len(zlib.compress(cp437, 1))} deflated (UTF-8: {len(zlib.compress(payload, 1))})")

        # Memory per visitor held at the menu, everything counted.
        await asyncio.sleep(1)
        base_listener, base_front = pss(listener.pid), pss(front)
        for count in (1, 20, 60):
            held = []
            for _ in range(count):
                await web_menu(web_port, hold=held)
            await asyncio.sleep(0.5)
            sessions = [p for p in children(listener.pid) if p != front]
            session_pss = sum(pss(p) for p in sessions)
            listener_share = pss(listener.pid) - base_listener
            front_share = pss(front) - base_front
            total = session_pss + listener_share + front_share
            print(f"{count:3d} visitors held at the menu: {total / count / 1024:.2f} MB PSS each"
                  f" (session {session_pss / len(sessions) / 1024:.2f} MB, front +"
                  f"{front_share / count:.0f} kB, listener +{listener_share / count:.0f} kB each)")
            for ws in held:
                await ws.close()
            await asyncio.sleep(1.5)
        print(f"the listener's and the front's own PSS: {base_listener} kB and {base_front} kB"
              f" (at start {listener_pss0} kB and {front_pss0} kB)")

        # A thousand visitors coming and going, twenty at a time.
        def state():
            return (rss(listener.pid), rss(front),
                    open_fds(listener.pid), open_fds(front))

        print("visitors  listener RSS kB  front RSS kB  listener fds  front fds")
        print("%8d  %15d  %12d  %12d  %9d" % (0, *state()))
        done = 0
        while done < 1000:
            await asyncio.gather(*[web_menu(web_port) for _ in range(20)])
            done += 20
            if done % 250 == 0:
                await asyncio.sleep(1.5)
                print("%8d  %15d  %12d  %12d  %9d" % (done, *state()))
    finally:
        stop_listener(listener)
        shutil.rmtree(door, ignore_errors=True)


if __name__ == "__main__":
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    burst = Burst(BURST_CLIENTS)
    try:
        asyncio.run(main(burst))
    finally:
        burst.stop()
