#!/usr/bin/python3
"""quorl-telnetd's web front as visitors meet it outside a browser, with Debian's websockets
client: the per-address limit counted by the visitor's real address behind a trusted proxy (and
the proxy's header ignored from anyone else), WebSockets refused to pages elsewhere but let in
for the page's own and those named, one address's crowd of connections unable to keep out a
visitor from another, the page's files compressed and cacheable, 431 for an oversized request
head and a redirect for http on the TLS port, WebSockets refused on other paths and protocols,
a visitor who reads nothing hung up without holding up one who does, a visitor who floods keys
held back in its connection (its first keys kept, its hang-up seen at once) without holding up
another, and hostile input (endless and huge requests, huge and fragmented messages, endless pings, bytes
after the close, a thousand half-open connections), after which the front is the same process,
its memory and descriptors are back near where they were, and a visitor still gets the menu.

    web_front_test.py <build-dir>

Exit status 0 when every check held, 1 otherwise, 77 when it cannot run here.
"""
import asyncio
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from procfs import children, kb, open_fds  # noqa: E402

try:
    import websockets
except ImportError:
    print("skipped: no websockets module (Debian's python3-websockets)")
    sys.exit(77)

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
MENU = b"to activate option"
BUSY = b"the board is busy"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def rss_kb(pid):
    return kb(f"/proc/{pid}/status", "VmRSS")


class Listener:
    """The real quorl-telnetd with its web front on a free loopback port, in a door folder."""

    def __init__(self, door, *args):
        self.proc = subprocess.Popen(
            [f"{BUILD}/quorl-telnetd", "--listen", "127.0.0.1:0", "--web", "127.0.0.1:0",
             "--web-root", f"{BUILD}/web", *args],
            cwd=door, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.output = b""
        deadline = time.monotonic() + 10
        while b"web on" not in self.output and time.monotonic() < deadline:
            self.read()
            time.sleep(0.05)
        self.port = int(re.search(rb"web on https?://127\.0\.0\.1:(\d+)/", self.output).group(1))
        while not children(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.front = children(self.proc.pid)[0]

    def read(self):
        try:
            self.output += self.proc.stdout.read() or b""
        except (BlockingIOError, TypeError):
            pass
        return self.output

    def sessions(self):
        return [p for p in children(self.proc.pid) if p != self.front]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -1

    def url(self, path="/websockify"):
        return f"ws://127.0.0.1:{self.port}{path}"


async def visit(listener, headers=None, want=MENU, seconds=15, **connect):
    """A visitor: opens the WebSocket and reads until `want` arrives; the socket and what came."""
    ws = await websockets.connect(listener.url(), subprotocols=["binary"],
                                  extra_headers=headers or {}, max_size=None, **connect)
    data = b""
    deadline = time.monotonic() + seconds
    try:
        while want not in data and BUSY not in data and time.monotonic() < deadline:
            data += await asyncio.wait_for(ws.recv(), deadline - time.monotonic())
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass
    return ws, data


async def real_addresses(door):
    trusted = Listener(door, "--trust-proxy", "127.0.0.1", "--max-per-address", "1")
    try:
        a, got_a = await visit(trusted, {"X-Forwarded-For": "198.51.100.1"})
        b, got_b = await visit(trusted, {"X-Forwarded-For": "10.1.1.1, 198.51.100.2"})
        check(MENU in got_a and MENU in got_b,
              "behind a trusted proxy, two visitors from two addresses get a session each")
        c, got_c = await visit(trusted, {"X-Forwarded-For": "198.51.100.2, 198.51.100.1"})
        check(BUSY in got_c, "a third, whose last hop is the first's address, gets the busy line")
        # A proxy may write the header on lines of its own: the last hop is the last line's.
        d, got_d = await visit(trusted, [("X-Forwarded-For", "198.51.100.1"),
                                         ("X-Forwarded-For", "10.1.1.1, 198.51.100.3")])
        check(MENU in got_d, "a header over two lines: the last line's last hop is the visitor")
        log = trusted.read()
        check(b"web 198.51.100.1" in log and b"web 198.51.100.2" in log
              and b"web 198.51.100.3" in log, "the log names each session's real address")
        # The page the proxy served is its own origin, by what it forwarded.
        e, got_e = await visit(trusted, {"X-Forwarded-For": "198.51.100.4",
                                         "X-Forwarded-Proto": "https",
                                         "X-Forwarded-Host": "intro.example.org",
                                         "Origin": "https://intro.example.org"})
        check(MENU in got_e, "behind a trusted proxy, the page it served may open a session")
        for ws in (a, b, c, d, e):
            await ws.close()
    finally:
        check(trusted.stop() == 0, "the listener stops with status 0")

    untrusted = Listener(door, "--trust-proxy", "192.0.2.1", "--max-per-address", "1")
    try:
        a, got_a = await visit(untrusted, {"X-Forwarded-For": "198.51.100.1"})
        b, got_b = await visit(untrusted, {"X-Forwarded-For": "198.51.100.2"})
        check(MENU in got_a and BUSY in got_b,
              "from a peer that is no trusted proxy the header is ignored: one address, one session")
        await a.close()
        await b.close()
        check(await refused_with(untrusted, 403, {"X-Forwarded-Proto": "https",
                                                  "X-Forwarded-Host": "intro.example.org",
                                                  "Origin": "https://intro.example.org"}),
              "from anyone else, what it says was forwarded makes no page its own")
    finally:
        untrusted.stop()


async def raw(listener, data, read_for=2.0):
    """Sends bytes on a plain connection; what came back before the close or `read_for`."""
    reader, writer = await asyncio.open_connection("127.0.0.1", listener.port)
    writer.write(data)
    got = b""
    try:
        await writer.drain()
        deadline = time.monotonic() + read_for
        while time.monotonic() < deadline:
            chunk = await asyncio.wait_for(reader.read(65536), deadline - time.monotonic())
            if not chunk:
                break
            got += chunk
    except (asyncio.TimeoutError, ConnectionError):
        pass
    writer.close()
    return got


async def refused(listener, path="/websockify", protocols=("binary",)):
    try:
        ws = await websockets.connect(listener.url(path), subprotocols=list(protocols),
                                      open_timeout=5)
    except Exception:
        return True
    await ws.close()
    return False


UPGRADE = ("Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Protocol: binary")


async def refused_with(listener, status, headers):
    """Whether the WebSocket is refused with HTTP `status`."""
    got, _, _, _ = await asyncio.to_thread(
        get, listener.port, "/websockify", *UPGRADE, *(f"{k}: {v}" for k, v in headers.items()))
    return got == status


async def origins(door):
    """A page elsewhere cannot open a session in its visitors' names; the page's own can, and so
    can one the sysop named, and a client that names no page."""
    listener = Listener(door, "--web-origin", "https://friends.example,http://127.0.0.1:9")
    try:
        own = f"http://127.0.0.1:{listener.port}"
        for what, headers in (("no Origin (no browser)", {}),
                              ("the page's own origin", {"Origin": own}),
                              ("the page's own, spelt otherwise", {"Origin": own.upper()}),
                              ("an origin named with --web-origin", {"Origin": "https://friends.example"}),
                              ("another named one, by its port", {"Origin": "http://127.0.0.1:9"})):
            ws, got = await visit(listener, headers)
            check(MENU in got, f"a WebSocket with {what} gets the menu")
            await ws.close()
        before = listener.read().count(b"refused")
        for what, origin in (("another site", "https://evil.example"),
                             ("another port of this host", f"http://127.0.0.1:{listener.port + 1}"),
                             ("the page's host by https", f"https://127.0.0.1:{listener.port}"),
                             ("a sandboxed page", "null"),
                             ("a friend's name inside another", "https://friends.example.evil.example")):
            check(await refused_with(listener, 403, {"Origin": origin}),
                  f"a WebSocket from {what} is refused with 403")
        await asyncio.sleep(0.3)
        log = listener.read()
        check(log.count(b"refused") - before == 5 and b"https://evil.example" in log,
              "each refusal is one line in the log, naming the origin")
        check(listener.sessions() == [] or await until(lambda: not listener.sessions(), 5),
              "no session was started for them")
    finally:
        check(listener.stop() == 0, "the listener stops with status 0")


async def crowd(door, *args):
    """2,100 idle connections from 127.0.0.1; a visitor from 127.0.0.2 still gets the menu.
    Returns how many of the crowd's connections the front still held open."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    listener = Listener(door, *args)
    idle = []
    try:
        for _ in range(2100):
            try:
                idle.append(await asyncio.open_connection("127.0.0.1", listener.port))
            except OSError:
                break
        check(len(idle) == 2100, f"2,100 connections made from 127.0.0.1 ({len(idle)})")
        await asyncio.sleep(0.5)
        try:
            ws, got = await visit(listener, local_addr=("127.0.0.2", 0))
            await ws.close()
        except (OSError, websockets.WebSocketException) as e:
            got = repr(e).encode()
        check(MENU in got, "a visitor from 127.0.0.2 among them gets the menu"
              + (f" ({' '.join(args)})" if args else "") + ("" if MENU in got else f": {got!r}"))
        held = 0
        for reader, writer in idle:
            try:
                held += await asyncio.wait_for(reader.read(1), 0.001) != b""
            except asyncio.TimeoutError:
                held += 1
            except ConnectionError:
                pass
        return held
    finally:
        for _, writer in idle:
            writer.close()
        check(listener.stop() == 0, "the listener stops with status 0")


async def crowds(door):
    held = await crowd(door)
    check(held <= 8 * 4, f"one address holds at most 8 connections per session it may have"
          f" ({held} of 2,100 held)")
    held = await crowd(door, "--max-per-address", "999")
    check(held < 2048, f"with room for all of them by address, the oldest idle ones make room"
          f" ({held} of 2,100 held)")


def http(port, request, tls=False):
    """One request on a connection of its own; the status, the headers and the body as bytes,
    and how many bytes came."""
    import socket
    import ssl
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    if tls:
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        sock = context.wrap_socket(sock)
    sock.sendall(request)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
            if _ and (b" 304 " in head.split(b"\r\n")[0] or
                      (length and len(body) >= int(length.group(1)))):
                break
    except OSError:
        pass
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode(errors="replace").split("\r\n")
    status = int(lines[0].split()[1]) if lines[0].startswith("HTTP/") else 0
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
    return status, headers, body, len(data)


def get(port, path, *extra, tls=False):
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
    request += "".join(line + "\r\n" for line in extra) + "\r\n"
    return http(port, request.encode(), tls)


def page_files(door):
    """The page's files: compressed where the browser takes it, cacheable by their names."""
    listener = Listener(door)
    try:
        port = listener.port
        status, headers, plain, _ = get(port, "/")
        check(status == 200 and b"<html" in plain, "the page is served")
        check(headers.get("cache-control") == "no-cache" and headers.get("etag"),
              f"index.html is asked after each time, by its ETag ({headers.get('cache-control')})")
        script = re.search(rb'src="(xterm/xterm\.[0-9a-f]+\.js)"', plain)
        check(script is not None, "index.html names xterm.js by its hash")
        script = "/" + script.group(1).decode() if script else "/xterm/xterm.js"
        for accept, coding in (("gzip, deflate, br", "br"), ("gzip", "gzip"),
                               ("br;q=0, gzip", "gzip"), ("identity", None)):
            status, headers, body, _ = get(port, script, f"Accept-Encoding: {accept}")
            check(status == 200 and headers.get("content-encoding") == coding
                  and headers.get("vary") == "Accept-Encoding",
                  f"Accept-Encoding {accept}: sent as {coding or 'it is'}")
            if coding == "gzip":
                import gzip
                check(gzip.decompress(body) == open(f"{BUILD}/web{script}", "rb").read(),
                      "the gzip copy is the file")
        check(headers.get("cache-control") == "public, max-age=31536000, immutable",
              f"a file named by its hash is kept for good ({headers.get('cache-control')})")
        status, headers, _, _ = get(port, "/", "Accept-Encoding: br")
        status, again, body, size = get(port, "/", "Accept-Encoding: br",
                                        f"If-None-Match: {headers.get('etag')}")
        check(status == 304 and body == b"" and size < 300,
              f"a reload of index.html is a 304 of {size} bytes")
        status, _, _, _ = get(port, "/", "Accept-Encoding: gzip",
                              f"If-None-Match: {headers.get('etag')}")
        check(status == 200, "the brotli copy's ETag is not the gzip copy's")
        for path in ("/nothing.js", "/.hidden", "/xterm/../../etc/passwd", "/%2e%2e/etc/passwd"):
            status, _, body, _ = get(port, path)
            check(status == 404 and b"root:" not in body, f"{path}: 404")
        status, _, _, _ = get(port, "/", "Cookie: " + "a" * 7000)
        check(status == 200, "a request head of 7 kB is answered")
        status, _, _, _ = get(port, "/", "Cookie: " + "a" * 9000)
        check(status == 431, f"a request head of 9 kB gets 431 ({status})")
    finally:
        check(listener.stop() == 0, "the listener stops with status 0")


def tls_port(door):
    """http on the TLS port is sent to https; a WebSocket in the clear there gets no session."""
    folder = tempfile.mkdtemp(prefix="quorl-web-tls-")
    cert, key = f"{folder}/cert.pem", f"{folder}/key.pem"
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                           "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                          capture_output=True).returncode == 0
    if not made:
        print("no openssl: the TLS port is not tried")
        return
    listener = Listener(door, "--tls-cert", cert, "--tls-key", key)
    try:
        port = listener.port
        status, headers, _, _ = get(port, "/websockify?x")
        check(status == 301 and headers.get("location") == f"https://127.0.0.1:{port}/",
              f"plain http on the TLS port is sent to https ({status} {headers.get('location')})")
        status, _, body, _ = get(port, "/", tls=True)
        check(status == 200 and b"<html" in body, "over TLS the page is served")
        status, _, _, _ = get(port, "/websockify", *UPGRADE)
        check(status != 101 and listener.sessions() == [],
              "a WebSocket in the clear on the TLS port gets no session")
    finally:
        check(listener.stop() == 0, "the listener stops with status 0")
        shutil.rmtree(folder, ignore_errors=True)


async def hostile(door):
    # Room by address for the thousand connections below, so that the front holds them all.
    listener = Listener(door, "--max-per-address", "999")
    front = listener.front
    try:
        ws, got = await visit(listener)
        check(MENU in got, "a visitor gets the menu")
        await ws.close()
        await asyncio.sleep(0.5)
        base_rss, base_fds = rss_kb(front), open_fds(front)

        check(await refused(listener, "/other"), "no WebSocket on another path")
        check(await refused(listener, protocols=("quorl-relay",)),
              "no WebSocket for one of the front's own inner protocols")

        for path in (b"/../../../../etc/passwd", b"/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                     b"/xterm/..%2f..%2f..%2f..%2fetc/passwd"):
            answer = await raw(listener, b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n", 1.0)
            check(b"root:" not in answer, f"no file outside the page's folder ({path.decode()})")

        # A request head of a megabyte, and one that never ends.
        answer = await raw(listener, b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 1_000_000)
        check(not answer.startswith(b"HTTP/1.1 200"), "a huge request head gets no page")
        check(await raw(listener, b"\x16\x03\x01\x02\x00" + os.urandom(4096)) is not None,
              "garbage where a request belongs is shrugged off")

        # A thousand half-open connections and slow requests, with a visitor among them.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        idle = []
        for i in range(1000):
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", listener.port)
            except OSError:
                break
            if i % 2:
                writer.write(b"GET / HTTP/1.1\r\nHost: x\r\n")  # and never the end
            idle.append((reader, writer))
        check(len(idle) == 1000, f"a thousand half-open connections ({len(idle)})")
        ws, got = await visit(listener)
        check(MENU in got, "a visitor among them still gets the menu")
        await ws.close()
        check(rss_kb(front) - base_rss < 16 * 1024,
              f"the front's memory with them stays bounded (+{rss_kb(front) - base_rss} kB)")
        # A few stay to see the front give up on them; the rest go now.
        kept = idle[:10]
        for _, writer in idle[10:]:
            writer.close()

        # Huge and fragmented messages, endless pings, bytes after the close.
        ws, got = await visit(listener)
        await ws.send(b"\0" * (8 * 1024 * 1024))
        await ws.send([b"x"] * 20000)
        for _ in range(20000):
            await ws.ping()  # sent; the pong is never waited for
        await asyncio.sleep(1)
        check(rss_kb(front) - base_rss < 16 * 1024,
              f"huge messages, fragments and pings cost bounded memory (+{rss_kb(front) - base_rss} kB)")
        transport = ws.transport
        await ws.close()
        try:
            transport.write(os.urandom(65536))
        except Exception:
            pass

        await asyncio.sleep(12)  # the front's time for a request, and a little more
        closed = 0
        for reader, writer in kept:
            try:
                closed += await asyncio.wait_for(reader.read(65536), 1) == b""
            except (asyncio.TimeoutError, ConnectionError):
                pass
            writer.close()
        check(closed == len(kept),
              f"connections that never finish their request are closed ({closed} of {len(kept)})")
        ws, got = await visit(listener)
        check(MENU in got, "afterwards a visitor still gets the menu")
        await ws.close()
        await asyncio.sleep(1)
        check(front in children(listener.proc.pid), "the front is the same process throughout")
        check(open_fds(front) <= base_fds + 4,
              f"the front's descriptors are back where they were ({open_fds(front)} against {base_fds})")
        check(listener.sessions() == [], "no session is left over")
    finally:
        check(listener.stop() == 0, "the listener stops with status 0 after all that")
        output = listener.read().decode(errors="replace")
        check("Traceback" not in output and "Sanitizer" not in output,
              "no crash report in the listener's output")


FLOOD_DOOR = """#!/usr/bin/python3
# A door that does nothing but send: as much as its caller takes, for as long as it is let.
import os, sys
fd = int(sys.argv[sys.argv.index("--socket") + 1])
block = b"QuOrL " * 2730
try:
    while True:
        os.write(fd, block)
except OSError:
    pass
"""


async def slow_visitors(door):
    """A visitor who takes nothing is hung up; one beside it who reads is not held up."""
    flood = os.path.join(door, "flood-door")
    with open(flood, "w") as f:
        f.write(FLOOD_DOOR)
    os.chmod(flood, 0o755)
    listener = Listener(door, "--door-program", flood)
    try:
        front = listener.front
        base = rss_kb(front)
        # It reads nothing: the client library takes one message and then stops reading.
        silent = await websockets.connect(listener.url(), subprotocols=["binary"], max_queue=1,
                                          compression=None)
        silent_since = time.monotonic()
        reader = await websockets.connect(listener.url(), subprotocols=["binary"],
                                          compression=None, max_size=None)
        got, start = 0, time.monotonic()
        while got < 8 * 1024 * 1024 and time.monotonic() - start < 20:
            got += len(await asyncio.wait_for(reader.recv(), 5))
        took = time.monotonic() - start
        check(got >= 8 * 1024 * 1024, f"a visitor who reads gets 8 MB beside one who does not"
              f" ({got >> 20} MB in {took:.1f} s)")
        reader.transport.close()  # at once: a clean close would wait for its queue to be read
        check(rss_kb(front) - base < 4 * 1024,
              f"a visitor who takes nothing costs the front bounded memory (+{rss_kb(front) - base} kB)")
        await asyncio.sleep(1)
        check(len(listener.sessions()) == 1, "the silent visitor's session is still there")
        hung_up = await until(lambda: not listener.sessions(), 50)
        check(hung_up, f"the visitor who takes nothing is hung up, its session ended"
              f" ({time.monotonic() - silent_since:.0f} s after it stopped reading)")
        silent.transport.close()
    finally:
        listener.stop()


FORM = b"membership application"


async def flooding_visitors(door):
    """A visitor who floods keys, compressed or not: the first are taken in order ("6" and ENTER
    open the form), the rest wait in its connection while another visitor is served, and its
    hang-up behind the flood ends its session at once, not after the flood; also where the flood
    is of a key that answers nothing (at the menu), so that nothing the session sends shows the
    hang-up."""
    listener = Listener(door)
    try:
        front = listener.front
        for compression, first in (("deflate", (b"6", b"\r")), ("deflate", ()),
                                   (None, (b"6", b"\r")), (None, ())):
            what = ("compressed" if compression else "uncompressed") + (
                " keys behind 6 and ENTER" if first else " keys at the menu")
            before = set(listener.sessions())  # one left over by a failure does not count
            flooder, got = await visit(listener, compression=compression)
            mine = set(listener.sessions()) - before
            check(MENU in got and len(mine) == 1, f"a visitor who will flood {what} gets the menu")
            base = rss_kb(front)
            sent, received = 0, bytearray()

            async def flood():
                nonlocal sent
                for key in first:  # keys come one to a message from the page
                    await flooder.send(key)
                while True:
                    await flooder.send(b"x" * 4096)  # waits while its connection takes no more
                    sent += 4096
                    await asyncio.sleep(0)  # a send that need not wait lets nothing else run

            async def read():
                while True:
                    received.extend(await flooder.recv())

            tasks = [asyncio.ensure_future(flood()), asyncio.ensure_future(read())]
            await asyncio.sleep(2)
            before = set(listener.sessions())
            other, got = await visit(listener)
            others = set(listener.sessions()) - before
            for key in (b"6", b"\r"):
                await other.send(key)
            got, deadline = b"", time.monotonic() + 10
            try:
                while FORM not in got and time.monotonic() < deadline:
                    got += await asyncio.wait_for(other.recv(), deadline - time.monotonic())
            except asyncio.TimeoutError:
                pass
            check(FORM in got, f"beside a visitor flooding {what} another gets the menu and the form")
            if first:
                check(FORM in received, f"the flooder's first keys are taken in order: the form opened"
                      f" ({sent >> 10} kB of x sent behind them)")
            check(sent >= 256 * 1024, f"the flood filled the connection ({sent >> 10} kB)")
            check(rss_kb(front) - base < 16 * 1024,
                  f"the flood costs the front bounded memory (+{rss_kb(front) - base} kB)")
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            hung_up = time.monotonic()
            flooder.transport.abort()  # the tab is closed, with the flood still queued
            ended = await until(lambda: not mine & set(listener.sessions()), 5)
            check(ended, f"its hang-up behind the flood ends its session"
                  f" ({time.monotonic() - hung_up:.2f} s after it)")
            check(others and others <= set(listener.sessions()), "the other visitor's session goes on")
            try:
                while True:  # the rest of the form first
                    await asyncio.wait_for(other.recv(), 0.5)
            except asyncio.TimeoutError:
                pass
            await other.send(b"Q")  # typed into the form's first answer
            more, deadline = b"", time.monotonic() + 5
            try:
                while b"Q" not in more and time.monotonic() < deadline:
                    more += await asyncio.wait_for(other.recv(), deadline - time.monotonic())
            except (asyncio.TimeoutError, websockets.ConnectionClosed):
                pass
            check(b"Q" in more, "and still answers its keys")
            await other.close()
            await until(lambda: not others & set(listener.sessions()), 5)
    finally:
        check(listener.stop() == 0, "the listener stops with status 0")


async def until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        await asyncio.sleep(0.25)
    return False


async def main():
    if not os.path.exists(f"{BUILD}/web/index.html"):
        print("skipped: no built page (make web-page)")
        return 77
    door = tempfile.mkdtemp(prefix="quorl-web-front-")
    try:
        for n in range(1, 5):
            shutil.copy(f"{BUILD}/run/part{n}.dat", door)
        await real_addresses(door)
        await origins(door)
        await crowds(door)
        page_files(door)
        tls_port(door)
        await hostile(door)
        await slow_visitors(door)
        await flooding_visitors(door)
    finally:
        shutil.rmtree(door, ignore_errors=True)
    return 0


status = asyncio.run(main())
if status == 77:
    sys.exit(77)
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
