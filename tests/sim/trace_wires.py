#!/usr/bin/env python3
"""The trace's wires besides the bus: a scripted press shows on its button's wire at its exact
instant, the tick pulses once a millisecond, the frame marker rises and falls once per frame;
and tools/vcd_svg.py draws a stretch of it as an SVG picture.

Usage: trace_wires.py PELKIN_SIM SOURCE_DIR SCRATCH_DIR"""

import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ET

sim, source, scratch = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
scratch.mkdir(parents=True, exist_ok=True)
(scratch / "press.txt").write_text("0 arm all\n+200 press play\n+120 release play\n+200 end\n")
run = subprocess.run([sim, "--ui", "headless", "--script", "press.txt", "--trace", "press.vcd"],
                     cwd=scratch, capture_output=True, text=True)
assert run.returncode == 0, run.stderr
frames = int(run.stdout.split("frames ")[1].split()[0])

ids, changes, now = {}, {}, 0
for line in (scratch / "press.vcd").read_text().splitlines():
    if line.startswith("$var"):
        parts = line.split()
        ids[parts[4]] = parts[3]
        changes[parts[3]] = []
    elif line.startswith("#"):
        now = int(line[1:]) * 10  # ns
    elif line[:1] in "01" and line[1:] in changes:
        changes[line[1:]].append((now, line[0]))
wires = list(ids)
assert wires == ["scl", "sda", "theme", "loop", "backward", "play", "forward", "speed", "tick", "frame"], wires

# play: low (pressed) from 0 to 30 ms (its arming tap), and from 200 ms to 320 ms.
play = changes[ids["play"]]
assert play == [(0, "0"), (30_000_000, "1"), (200_000_000, "0"), (320_000_000, "1")], play
ticks = sum(1 for _, v in changes[ids["tick"]] if v == "1")
assert 500 <= ticks <= 520, f"{ticks} ticks in 520 ms"
rises = sum(1 for _, v in changes[ids["frame"]] if v == "1")
falls = sum(1 for _, v in changes[ids["frame"]] if v == "0")
assert falls == frames and rises in (frames, frames + 1), (rises, falls, frames)

svg = scratch / "press.svg"
subprocess.run([sys.executable, str(source / "tools" / "vcd_svg.py"), str(scratch / "press.vcd"), str(svg),
                "--from", "0.19", "--to", "0.36", "--wires", "play,tick,frame,scl,sda"], check=True)
root = ET.parse(svg).getroot()
labels = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")][:5]
assert labels == ["play", "tick", "frame", "scl", "sda"], labels
bad = subprocess.run([sys.executable, str(source / "tools" / "vcd_svg.py"), str(scratch / "press.vcd"), str(svg),
                      "--from", "0", "--to", "1", "--wires", "stop"], capture_output=True, text=True)
assert bad.returncode != 0 and "no wire stop" in bad.stderr, bad.stderr
print(f"play at its instants, {ticks} ticks, {falls} frames marked; the picture draws {len(labels)} wires")
