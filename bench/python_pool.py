#!/usr/bin/python3
"""Measures the Python module converting a collection with a thread pool
against the program on all cores, and prints the figures:

  bench/python_pool.py [RUNS]

It needs a build with the module (build/ of tests/run.sh, or the directory
VOK_BENCH_BUILD names): its vok, bench/make_corpus and python/. It makes
16000 everyday songs of bench/make_corpus in one directory, then times,
RUNS times each (default 7), in pairs that change which goes first, each
from the same directory of the work files alone:

  pool     vok.convert_file over every song, in a ThreadPoolExecutor of
           nproc threads, as a program of the module's users does it
  xargs    the README's recipe, find | xargs -0 -n 500 -P nproc vok --
  floor    the floor: bench/floor_pool, nproc threads making the module's
           system calls for each file, with the work file's bytes in place
           of the output: no conversion, no Python
  one      the pool with one thread, and floor_pool with one thread

and prints the median of each side's times and of the paired ratios, with
their middle half. Then the same for 60 large songs (4.2 MB each), whose
conversion outweighs the files and Python: the pool, one thread, and
xargs -n 1 -P nproc of the program. pool / one shows what letting go of the interpreter's
lock buys; the floor's is what the same calls alone would.
Each side is a whole process, started from a shell. Nothing is asserted.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("VOK_BENCH_BUILD", os.path.join(ROOT, "build")))
VOK = os.path.join(BUILD, "vok")
MAKE_CORPUS = os.path.join(BUILD, "bench", "make_corpus")
FLOOR = os.path.join(BUILD, "bench", "floor_pool")
SONGS = 16000
LARGE = 60
THREADS = os.cpu_count() or 1

POOL = """
import os, sys
from concurrent.futures import ThreadPoolExecutor
import vok
songs = sorted(e.path for e in os.scandir(".") if e.name.endswith(".wrk"))
with ThreadPoolExecutor(int(sys.argv[1])) as pool:
    for r in pool.map(vok.convert_file, songs):
        pass
"""


def clean(directory):
    for entry in os.scandir(directory):
        if not entry.name.endswith(".wrk"):
            os.unlink(entry.path)


def timed(command, directory, env):
    clean(directory)
    start = time.perf_counter()
    subprocess.run(command, cwd=directory, env=env, shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def quartiles(xs):
    q = statistics.quantiles(xs, n=4) if len(xs) > 1 else [xs[0]] * 3
    return q[0], statistics.median(xs), q[2]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    for need in (VOK, MAKE_CORPUS, FLOOR, os.path.join(BUILD, "python", "vok")):
        if not os.path.exists(need):
            sys.exit("bench/python_pool.py: %s is missing; build with tests/run.sh first" % need)
    work = tempfile.mkdtemp(prefix="vok-python-bench-")
    try:
        songs = os.path.join(work, "songs")
        subprocess.run([MAKE_CORPUS, "small", songs, str(SONGS)], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
        script = os.path.join(work, "pool.py")
        with open(script, "w") as f:
            f.write(POOL)
        python = "/usr/bin/python3"
        sides = {
            "pool": "%s %s %d" % (python, script, THREADS),
            "xargs": "find . -name '*.wrk' -print0 | xargs -0 -n 500 -P %d %s --" % (THREADS, VOK),
            "floor": "%s %d" % (FLOOR, THREADS),
            "one": "%s %s 1" % (python, script),
            "one floor": "%s 1" % FLOOR,
        }
        # The outputs of the pool and of the program are the same bytes.
        timed(sides["pool"], songs, env)
        pooled = {e.name: open(e.path, "rb").read() for e in os.scandir(songs) if e.name.endswith(".mid")}
        timed(sides["xargs"], songs, env)
        programs = {e.name: open(e.path, "rb").read() for e in os.scandir(songs) if e.name.endswith(".mid")}
        if pooled != programs or len(pooled) != SONGS:
            sys.exit("bench/python_pool.py: the pool's outputs are not the program's")
        times = {name: [] for name in sides}
        pairs = [("pool", "xargs"), ("pool", "floor"), ("xargs", "floor"), ("pool", "one"),
                 ("floor", "one floor")]
        ratios = {pair: [] for pair in pairs}
        for run in range(runs):
            for a, b in pairs:
                order = (a, b) if run % 2 == 0 else (b, a)
                got = {side: timed(sides[side], songs, env) for side in order}
                times[a].append(got[a])
                times[b].append(got[b])
                ratios[(a, b)].append(got[a] / got[b])
        load = os.getloadavg()[0]
        print("%d songs of bench/make_corpus in one directory, %d threads (nproc), %d paired runs, "
              "load %.1f at the end" % (SONGS, THREADS, runs, load))
        for side, command in sides.items():
            print("  %-10s %7.3f s   %s" % (side, statistics.median(times[side]), command.replace(work, "$W")))
        print("figures (median of the paired ratios [middle half]):")
        words = {
            ("pool", "xargs"): "the module's thread pool / the program with xargs -P",
            ("pool", "floor"): "the pool / its floor (the same calls, no conversion, no Python)",
            ("pool", "one"): "the pool of %d threads / one thread" % THREADS,
            ("xargs", "floor"): "the program with xargs -P / the pool's floor",
            ("floor", "one floor"): "the floor of %d threads / one thread" % THREADS,
        }
        for pair in pairs:
            low, mid, high = quartiles(ratios[pair])
            print("  %-66s %.2f [%.2f-%.2f]" % (words[pair], mid, low, high))
        print("  songs a second: pool %.0f, xargs %.0f" % (SONGS / statistics.median(times["pool"]),
                                                            SONGS / statistics.median(times["xargs"])))

        # Large songs, whose conversion outweighs their files and Python.
        large = os.path.join(work, "large")
        os.mkdir(large)
        subprocess.run([MAKE_CORPUS, "big", os.path.join(large, "big00.wrk"), "8"], check=True,
                       stdout=subprocess.DEVNULL)
        for i in range(1, LARGE):
            shutil.copyfile(os.path.join(large, "big00.wrk"), os.path.join(large, "big%02d.wrk" % i))
        big = {
            "pool": sides["pool"],
            "one": sides["one"],
            "xargs": "find . -name '*.wrk' -print0 | xargs -0 -n 1 -P %d %s --" % (THREADS, VOK),
        }
        got = {name: [] for name in big}
        for run in range(runs):
            for name in (list(big) if run % 2 == 0 else list(reversed(list(big)))):
                got[name].append(timed(big[name], large, env))
        print("%d large songs (bench/make_corpus big, 8 tracks, 4.2 MB each, 3.2 MB of output):" % LARGE)
        for name in big:
            print("  %-10s %7.3f s" % (name, statistics.median(got[name])))
        print("  the pool of %d threads / one thread: %.2f; the pool / xargs -P: %.2f" % (
            THREADS, statistics.median(got["pool"]) / statistics.median(got["one"]),
            statistics.median(got["pool"]) / statistics.median(got["xargs"])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
