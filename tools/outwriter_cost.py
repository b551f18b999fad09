#!/usr/bin/env python3
"""The output writer's cost against another build's, in interleaved runs.

  tools/outwriter_cost.py lines OLD_BENCH NEW_BENCH [--runs R] [--lines N] [--raw]
      printf lines per second through bench_outwriter (built in each tree, or linked against
      the other build's libvxhost.a) into a pipe read at once, a terminal read at once,
      /dev/null and a file; the median of each and new/old. With --raw, lines of 1,000 bytes
      written straight to descriptor 1, into a pipe read at once.
  tools/outwriter_cost.py frames OLD_FOLDER NEW_FOLDER [--runs R] [--frames N]
      the bench mode's frames per second (vxrs --bench N in each program folder, with its
      image) with its output on a pipe read at once.

Runs alternate old and new, first one then the other, so that a machine's load falls on both.
"""
import argparse
import os
import pty
import re
import statistics
import subprocess
import tempfile
import termios
import threading
import tty

KINDS = ["pipe", "terminal", "devnull", "file"]


def drain(fd, counts):
    """Reads fd to its end (a terminal's: EIO), counting line ends."""
    lines = 0
    while True:
        try:
            data = os.read(fd, 1 << 16)
        except OSError:
            break
        if not data:
            break
        lines += data.count(b"\n")
    counts.append(lines)


def run(argv, kind, scratch, after=()):
    """Runs argv, the number of a descriptor to report on and `after`, with standard output and
    error on `kind`; what it reported, and the line ends its output got (None where they are not
    read)."""
    report_r, report_w = os.pipe()
    argv = argv + [str(report_w)] + list(after)
    counts, reader, ours, out = [], None, None, None
    if kind == "pipe":
        ours, out = os.pipe()
    elif kind == "terminal":
        ours, out = pty.openpty()
        tty.setraw(out, termios.TCSANOW)
    elif kind == "devnull":
        out = os.open(os.devnull, os.O_WRONLY)
    else:
        out = os.open(os.path.join(scratch, "out.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if ours is not None:
        reader = threading.Thread(target=drain, args=(ours, counts))
        reader.start()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, pass_fds=(report_w,),
                             cwd=scratch)
    os.close(out)
    os.close(report_w)
    report = b""
    while True:
        data = os.read(report_r, 4096)
        if not data:
            break
        report += data
    os.close(report_r)
    child.wait()
    if reader:
        reader.join()
        os.close(ours)
    return report.decode(), counts[0] if counts else None


def lines_cost(args):
    scratch = tempfile.mkdtemp()
    figures = {(k, b): [] for k in KINDS for b in ("old", "new")}
    loops = {(k, b): [] for k in KINDS for b in ("old", "new")}
    arrived = {(k, b): [] for k in KINDS for b in ("old", "new")}
    benches = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    kinds, after = (["pipe"], ["raw"]) if args.raw else (KINDS, [])
    for r in range(args.runs):
        for kind in kinds:
            n = args.lines if kind != "terminal" else args.lines // 4
            for b in (("old", "new") if r % 2 == 0 else ("new", "old")):
                report, got = run([benches[b], str(n)], kind, scratch, after)
                printing, drained = (float(x) for x in report.split())
                figures[(kind, b)].append(drained)
                loops[(kind, b)].append(printing)
                if got is not None:
                    arrived[(kind, b)].append(got)
    print("%s lines per second, to the end of the drain, and [while printing] (median of %d runs each):"
          % ("raw write(1)" if args.raw else "printf", args.runs))
    for kind in kinds:
        old = statistics.median(figures[(kind, "old")])
        new = statistics.median(figures[(kind, "new")])
        oldLoop = statistics.median(loops[(kind, "old")])
        newLoop = statistics.median(loops[(kind, "new")])
        got = ""
        if arrived[(kind, "old")]:
            n = args.lines if kind != "terminal" else args.lines // 4
            got = "; lines arrived: old %d-%d, new %d-%d of %d" % (
                min(arrived[(kind, "old")]), max(arrived[(kind, "old")]),
                min(arrived[(kind, "new")]), max(arrived[(kind, "new")]), n)
        print("  %-8s old %9.0f  new %9.0f  new/old %.2f  [old %9.0f  new %9.0f  new/old %.2f]%s"
              % (kind, old, new, new / old, oldLoop, newLoop, newLoop / oldLoop, got))


def frames_cost(args):
    fps = {"old": [], "new": []}
    folders = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    for r in range(args.runs):
        for b in (("old", "new") if r % 2 == 0 else ("new", "old")):
            out = subprocess.run([os.path.join(folders[b], "vxrs"), "--bench", str(args.frames)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 cwd=folders[b], check=False).stdout.decode()
            m = re.search(r"\(([0-9.]+) fps\)", out)
            if not m:
                raise SystemExit("no frames per second from %s:\n%s" % (folders[b], out))
            fps[b].append(float(m.group(1)))
    old, new = statistics.median(fps["old"]), statistics.median(fps["new"])
    print("bench frames per second, output on a pipe (median of %d runs each): old %.1f, new %.1f, new/old %.3f"
          % (args.runs, old, new, new / old))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["lines", "frames"])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--lines", type=int, default=400000)
    p.add_argument("--frames", type=int, default=600)
    p.add_argument("--raw", action="store_true")
    args = p.parse_args()
    lines_cost(args) if args.what == "lines" else frames_cost(args)


if __name__ == "__main__":
    main()
