#!/usr/bin/env python3
"""The Python module's cost against pelkin-sim on the same run: 60 virtual seconds of the
player playing, taken as 60 calls of run_for(1 s) from Python, and as one headless run of
pelkin-sim (whose start-up is measured apart and taken off). Run from the project's root after
a host build:

    PYTHONPATH=build/host/Python python3 bench/python_bench.py [--engine native|emu]
"""

import argparse
import pathlib
import subprocess
import tempfile
import time

import pelkin

SECONDS = 60


def best(f, repeat=5):
    return min(f() for _ in range(repeat))


def python_run(engine):
    b = pelkin.Board(engine=engine)
    b.arm()
    b.tap("play", hold="100ms")
    t0 = time.perf_counter()
    for _ in range(SECONDS):
        b.run_for(1.0)
    return time.perf_counter() - t0


def sim_run(sim, engine, seconds):
    with tempfile.TemporaryDirectory() as d:
        script = pathlib.Path(d) / "play.txt"
        script.write_text("0 arm all\n+100 tap play 100\n")
        t0 = time.perf_counter()
        subprocess.run([sim, "--ui", "headless", "--engine", engine, "--script", str(script),
                        "--for", f"{seconds}s"], check=True, capture_output=True)
        return time.perf_counter() - t0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--engine", default="native", choices=["native", "emu"])
    p.add_argument("--sim", default="build/host/Sim/pelkin-sim")
    a = p.parse_args()
    py = best(lambda: python_run(a.engine))
    sim = best(lambda: sim_run(a.sim, a.engine, SECONDS + 0.3)) - best(lambda: sim_run(a.sim, a.engine, 0.3))
    print(f"{a.engine}: run_for(1 s) from Python {py / SECONDS * 1e3:.2f} ms per virtual s; "
          f"pelkin-sim {sim / SECONDS * 1e3:.2f} ms per virtual s; "
          f"overhead {(py - sim) / SECONDS * 1e3:+.2f} ms per call ({py / sim:.2f} x)")


if __name__ == "__main__":
    main()
