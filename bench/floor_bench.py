#!/usr/bin/python3
"""Each figure of the intro beside its floor, measured in one interleaved run: a run of ours, then
a run of the floor, and again, so that the machine's drift falls on both alike.

    floor_bench.py <build-dir> [rounds]

- start-up to the complete menu, local (xterm, UTF-8) and as a door (DOOR32.SYS, code page 437),
  on an 80x25 pseudo-terminal, against `cat` writing the same bytes on the same kind of terminal;
- the whole walk (the menu, the nine info pages, both pages of the form, the save, the way out),
  wall and processor time, against a replay of its recorded output;
- the bytes of two screen changes (menu to info page 1, menu to the form's first page), against
  a simple encoder of the same two screens: absolute moves, one colour change per run, erases
  for runs of blanks;
- telnet callers at once (1, 10, 50, 100), the time each waits for the complete menu, p50 and p99,
  against a listener that only writes a recorded session's bytes;
- the private memory of a session held at the menu, against the floor listener's process for a
  held call.
It prints figures and judges nothing.
"""
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import fcntl
import struct
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "door"))
import telnet_bench  # noqa: E402  (its scripted telnet caller)

MENU = b"to activate option"
QUIT = b"QUIT TO DOS"
DOOR32 = b"2\r\n-1\r\n38400\r\nBench\r\n1\r\nCaller\r\nCaller\r\n10\r\n60\r\n1\r\n1\r\n"
# The walk, typed in three batches, each once the menu is complete again.
WALK = [b"\r" + b" " * 9,
        b"6\rZed\rPixel Pushers\r17\rThe Void\r \rY\ra15\ra16\ra17\ra18\ra19\ra20\ry\r",
        b"66\r "]


def median(values):
    return statistics.median(values) if values else float("nan")


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]


class OnPty:
    """A program on an 80x25 pseudo-terminal of its own, read back as it writes."""

    def __init__(self, argv, cwd, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.start = time.perf_counter()
        self.pid = os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=[
            (os.POSIX_SPAWN_DUP2, slave, 0), (os.POSIX_SPAWN_DUP2, slave, 1),
            (os.POSIX_SPAWN_DUP2, slave, 2)]) if cwd is None else self._spawn_in(argv, cwd, env, slave)
        os.close(slave)
        self.data = bytearray()
        self.cpu = None

    @staticmethod
    def _spawn_in(argv, cwd, env, slave):
        old = os.getcwd()
        os.chdir(cwd)
        try:
            return os.posix_spawn(argv[0], argv, env, setsid=True, file_actions=[
                (os.POSIX_SPAWN_DUP2, slave, 0), (os.POSIX_SPAWN_DUP2, slave, 1),
                (os.POSIX_SPAWN_DUP2, slave, 2)])
        finally:
            os.chdir(old)

    def read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return None
        if not chunk:
            return None
        self.data += chunk
        return True

    def until(self, marks, since=0, limit=20.0):
        """Seconds from the start until every mark has come after `since`."""
        deadline = time.perf_counter() + limit
        while not all(self.data.find(m, since) >= 0 for m in marks):
            if time.perf_counter() > deadline or self.read(0.5) is None:
                raise RuntimeError("not there: %r" % (marks,))
        return time.perf_counter() - self.start

    def quiet(self, span=0.3):
        while self.read(span):
            pass

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, kill=False):
        if kill:
            os.kill(self.pid, 15)
        while self.read(2.0):
            pass
        _, status, usage = os.wait4(self.pid, 0)
        self.cpu = usage.ru_utime + usage.ru_stime
        os.close(self.master)
        return status


class Bench:
    def __init__(self, build, rounds):
        self.build = build
        self.rounds = rounds
        self.work = tempfile.mkdtemp(prefix="quorl-floor-")
        self.env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8",
                        COMSPEC=os.path.join(build, "quorl-command"))
        self.env.pop("COLORTERM", None)

    def folder(self):
        path = os.path.join(self.work, "run")
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        for n in range(1, 5):
            shutil.copy(os.path.join(self.build, "run", "part%d.dat" % n), path)
        with open(os.path.join(path, "DOOR32.SYS"), "wb") as f:
            f.write(DOOR32)
        return path

    def ours(self, door):
        argv = [os.path.join(self.build, "quorl")] + (["--door", "DOOR32.SYS"] if door else [])
        return OnPty(argv, self.folder(), self.env)

    def floor(self, recording):
        return OnPty(["/bin/cat", recording], None, self.env)

    def record(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(bytes(data))
        return path

    # ---------------------------------------------------------------------------------------
    def startup(self, door):
        first = self.ours(door)
        first.until([MENU, QUIT])
        first.quiet()
        menu_bytes = bytes(first.data)
        first.finish(kill=True)
        recording = self.record("menu-%d" % door, menu_bytes)
        times, floors = [], []
        for _ in range(self.rounds):
            run = self.ours(door)
            times.append(run.until([MENU, QUIT]))
            run.finish(kill=True)
            replay = self.floor(recording)
            floors.append(replay.until([MENU, QUIT]))
            replay.finish()
        label = "door start-up (DOOR32.SYS, CP437)" if door else "start-up to the menu, local"
        self.row(label, median(times), median(floors), "ms", "%d bytes" % len(menu_bytes))

    def walk(self):
        def one():
            run = self.ours(False)
            since = 0
            for keys in WALK:
                run.until([MENU, QUIT], since)
                since = len(run.data)
                run.type(keys)
            run.finish()
            return run
        reference = one()
        recording = self.record("walk", reference.data)
        walls, cpus, floors, floor_cpus = [], [], [], []
        for _ in range(self.rounds):
            run = one()
            walls.append(time.perf_counter() - run.start)
            cpus.append(run.cpu)
            replay = self.floor(recording)
            replay.finish()
            floors.append(time.perf_counter() - replay.start)
            floor_cpus.append(replay.cpu)
        self.row("the walk, wall", median(walls), median(floors), "ms",
                 "%d bytes" % len(reference.data))
        self.row("the walk, processor", median(cpus), median(floor_cpus), "ms")

    def screen_changes(self):
        import pyte_screen  # the tests' deferred-wrap screen, erases as terminals do them
        for door in (False, True):
            run = self.ours(door)
            run.until([MENU, QUIT])
            run.quiet()
            changes = []
            for name, keys in (("menu -> info page 1", b"\r"),
                               ("menu -> the form's page one", b"6\r")):
                at = len(run.data)
                run.type(keys)
                run.quiet()
                changes.append((name, at, len(run.data)))
                run.type(b" " * 9 if keys == b"\r" else b"\x03")
                if keys == b"\r":
                    run.until([MENU, QUIT], at)
                    run.quiet()
            data = bytes(run.data)
            run.finish(kill=True)
            encoding = "cp437" if door else "utf-8"
            for name, at, end in changes:
                before = screen_of(pyte_screen, data[:at], encoding)
                after = screen_of(pyte_screen, data[:end], encoding)
                simple = simple_encoding(before, after, encoding)
                mode = "door CP437" if door else "local UTF-8"
                self.row("%s, %s" % (name, mode), end - at, simple, "bytes")

    def telnet(self):
        telnetd = os.path.join(self.build, "quorl-telnetd")
        floor_listener = os.path.join(self.build, "bench", "floor_listener")
        door = self.folder()
        listener = subprocess.Popen([telnetd, "--listen", "127.0.0.1:0", "--max-sessions", "200",
                                     "--max-per-address", "200"], cwd=door,
                                    stdout=subprocess.PIPE, text=True)
        floor = None
        try:
            port = None
            while port is None:
                m = re.search(r"telnet on 127\.0\.0\.1:(\d+)", listener.stdout.readline())
                port = int(m.group(1)) if m else None
            cterm = b"\x1b[=67;84;101;114;109;1;332c"
            options = dict(ttype="syncterm", attributes=cterm)
            sample = telnet_bench.Caller(port, **options)
            sample.until_menu()
            raw = bytes(sample.raw)
            sample.close()
            recording = self.record("call", raw)
            port_file = os.path.join(self.work, "floor-port")
            floor = subprocess.Popen([floor_listener, port_file, recording])
            while not os.path.exists(port_file) or not open(port_file).read().strip():
                time.sleep(0.01)
            floor_port = int(open(port_file).read())

            def burst(at_port, n):
                return telnet_bench.at_once(at_port, n, 60.0, **options)

            for n in (1, 10, 50, 100):
                ours, floors = [], []
                for _ in range(max(1, self.rounds // (1 if n == 1 else 3))):
                    callers, waits = burst(port, n)
                    ours += waits
                    for c in callers:
                        c.close()
                    while telnet_bench.children(listener.pid):
                        time.sleep(0.02)
                    callers, waits = burst(floor_port, n)
                    floors += waits
                    for c in callers:
                        c.close()
                self.row("telnet, %d at once, p50" % n, median(ours), median(floors), "ms")
                self.row("telnet, %d at once, p99" % n, p99(ours), p99(floors), "ms",
                         "p99/p50 %.1f" % (p99(ours) / median(ours)))

            held, _ = burst(port, 10)
            sessions = [p for p in telnet_bench.children(listener.pid)]
            mine = statistics.mean(private_kb(p) for p in sessions)
            held_floor, _ = burst(floor_port, 10)
            floor_calls = telnet_bench.children(floor.pid)
            theirs = statistics.mean(private_kb(p) for p in floor_calls)
            self.row("private memory per held session", mine, theirs, "kB",
                     "%d sessions" % len(sessions))
            for c in held + held_floor:
                c.close()
        finally:
            listener.terminate()
            listener.wait(10)
            if floor:
                floor.kill()
                floor.wait()

    def row(self, label, ours, floor, unit, note=""):
        scale = 1000.0 if unit == "ms" else 1.0
        ratio = ours / floor if floor else float("nan")
        print("  %-44s %9.1f %-5s floor %9.1f  ratio %5.2fx  %s" % (
            label, ours * scale, unit, floor * scale, ratio, note), flush=True)


def private_kb(pid):
    """Private memory of a session: its own process and the interpreter children it runs now."""
    total = 0
    for p in [pid] + telnet_bench.children(pid):
        total += telnet_bench.kb("/proc/%d/smaps_rollup" % p, "Private_Dirty")
        total += telnet_bench.kb("/proc/%d/smaps_rollup" % p, "Private_Clean")
    return total


def screen_of(pyte_screen, data, encoding):
    import pyte
    screen = pyte_screen.Screen(80, 25, history=100)
    pyte.Stream(screen).feed(data.decode(encoding, errors="replace"))
    cells = []
    for y in range(25):
        row = []
        for x in range(80):
            c = screen.buffer[y][x]
            ch = c.data or " "
            bg = c.bg
            row.append((" ", None, bg, False, False) if ch == " " else
                       (ch, c.fg, bg, c.bold, c.strikethrough))
        cells.append(row)
    return cells


SGR_FG = {"black": 30, "red": 31, "green": 32, "brown": 33, "blue": 34, "magenta": 35,
          "cyan": 36, "white": 37, "default": 37}


def simple_encoding(before, after, encoding):
    """Bytes a simple encoder sends from `before` to `after`: for each run of changed cells in one
    colour (blanks go with any foreground on their background) an absolute move and, when it
    differs, one full SGR, then the glyphs, or an erase when the run is all blanks; or a clear and
    the same for what is not blank, if that is less."""
    def sgr(cell):
        _, fg, bg, bold, blink = cell
        parts = ["0"] + (["1"] if bold else []) + (["5"] if blink else [])
        parts += [str(SGR_FG.get(fg, 37)), str(SGR_FG.get(bg, 30) + 10)]
        return len("\x1b[%sm" % ";".join(parts))

    def cost(old):
        total, current = 0, None
        for r in range(25):
            c = 0
            while c < 80:
                if old[r][c] == after[r][c]:
                    c += 1
                    continue
                start, bg, glyph_colour = c, after[r][c][2], None
                while c < 80 and after[r][c][2] == bg:
                    if old[r][c] == after[r][c]:
                        # A few unchanged cells are written over when that is less than a move.
                        gap = c
                        while gap < 80 and gap - c < 8 and old[r][gap] == after[r][gap]:
                            gap += 1
                        if gap == 80 or gap - c >= 8 or any(
                                after[r][k][2] != bg or
                                (after[r][k][0] != " " and after[r][k][1:] != glyph_colour)
                                for k in range(c, gap)):
                            break
                    cell = after[r][c]
                    if cell[0] != " ":
                        if glyph_colour is None:
                            glyph_colour = cell[1:]
                        elif cell[1:] != glyph_colour:
                            break
                    c += 1
                total += len("\x1b[%d;%dH" % (r + 1, start + 1))
                look = glyph_colour if glyph_colour is not None else (None, bg, False, False)
                if look != current:
                    total += sgr((" ",) + look)
                    current = look
                if glyph_colour is None:
                    total += 3 if c == 80 else len("\x1b[%dX" % (c - start))
                else:
                    total += sum(len(after[r][k][0].encode(encoding, errors="replace"))
                                 for k in range(start, c))
        return total

    cleared = [[(" ", None, "black", False, False)] * 80 for _ in range(25)]
    return min(cost(before), len("\x1b[0;37;40m\x1b[2J\x1b[H") + cost(cleared))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    if not os.access(os.path.join(build, "quorl"), os.X_OK):
        print("quorl: not built in", build)
        return 1
    bench = Bench(build, rounds)
    print("figures beside their floors, %d interleaved rounds, %s" % (rounds, build))
    try:
        bench.startup(door=False)
        bench.startup(door=True)
        bench.walk()
        bench.screen_changes()
        bench.telnet()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
