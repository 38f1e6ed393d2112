"""What /proc tells of processes, for the benchmarks and the tests that watch quorl-telnetd from
outside: a field of a status or smaps file in kB, a process's children, its open descriptors."""
import os


def kb(path, field):
    """`field` of a /proc file such as /proc/PID/status or smaps_rollup, in kB; 0 if gone."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(name))
    return found


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))
