#!/usr/bin/env python3
"""Stands in for the hook command and records how an agent ran it.

Writes one JSON file per run into the folder given by "--record-to DIR"
(anywhere in the arguments): the standard input verbatim, the arguments, the
names of the environment variables (values are never stored), which of those
variables hold the id of a process in the parent chain, its own session, and
the parent chain itself (pid, comm, cmdline, exe, session), nearest first.
Prints nothing, exits 0, so the agent carries on as if no hook had run.
"""

import json
import os
import sys
import time


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    stat = read_text(f"/proc/{pid}/stat")
    if stat is None:
        return None
    # The name sits in parentheses and may hold spaces or parentheses itself.
    return stat[stat.rfind(b")") + 2:].split()


def parent_of(pid):
    rest = stat_fields(pid)
    return int(rest[1]) if rest and len(rest) > 1 else None


def session_of(pid):
    rest = stat_fields(pid)
    return int(rest[3]) if rest and len(rest) > 3 else None


def describe(pid):
    comm = read_text(f"/proc/{pid}/comm")
    cmdline = read_text(f"/proc/{pid}/cmdline") or b""
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
    except OSError:
        exe = None
    return {
        "pid": pid,
        "comm": comm.decode(errors="replace").rstrip("\n") if comm else None,
        "cmdline": [a.decode(errors="replace") for a in cmdline.split(b"\0")[:-1]],
        "exe": exe,
        "sid": session_of(pid),
    }


def chain():
    out = []
    pid = os.getppid()
    while pid and pid > 0 and len(out) < 64:
        out.append(describe(pid))
        parent = parent_of(pid)
        if parent is None or parent == pid:
            break
        pid = parent
    return out


def main():
    started_ns = time.monotonic_ns()
    argv = sys.argv[1:]
    record_to = None
    if "--record-to" in argv:
        i = argv.index("--record-to")
        if i + 1 < len(argv):
            record_to = argv[i + 1]
    data = sys.stdin.buffer.read()
    if not record_to:
        return 0
    parents = chain()
    pids = {str(p["pid"]): i for i, p in enumerate(parents) if p["pid"] > 1}
    env_pids = {name: pids[value] for name, value in os.environ.items()
                if value in pids}
    record = {
        "monotonic_ns": started_ns,
        "argv": sys.argv,
        "stdin": data.decode("utf-8", errors="replace"),
        "stdin_is_tty": os.isatty(0),
        "env_names": sorted(os.environ),
        "env_pid_ancestor_index": env_pids,
        "cwd": os.getcwd(),
        "sid": os.getsid(0),
        "parents": parents,
    }
    os.makedirs(record_to, exist_ok=True)
    name = os.path.join(record_to, f"{started_ns:020d}-{os.getpid()}.json")
    with open(name + ".tmp", "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2)
    os.replace(name + ".tmp", name)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception:  # a recorder must never disturb the agent
        sys.exit(0)
