#!/usr/bin/env python3
"""Draws a stretch of a pelkin-sim trace (VCD) as an SVG picture of its wires, as a logic
analyser shows them: one row per wire, high and low, with the time along the bottom.

    tools/vcd_svg.py TRACE.vcd OUT.svg --from 0.1 --to 0.25 [--wires play,tick,frame,scl,sda]

Times are in seconds of virtual time. Wires are named as in the file (the i2c scope's scl and
sda, the board scope's buttons, tick and frame); by default all of them.
"""

import argparse
import sys
from xml.sax.saxutils import escape


def read_vcd(path, t0, t1):
    """The wires' names, their ids, and each wire's changes (time in s, level) up to t1, with
    its level at t0 first."""
    names, timescale = {}, 1e-9
    changes = {}
    now = 0.0
    with open(path, encoding="ascii") as f:
        header = True
        for line in f:
            line = line.strip()
            if header:
                if line.startswith("$timescale"):
                    # "$timescale 10 ns $end" or "$timescale 10ns $end"
                    value = "".join(line.split()[1:-1])
                    digits = value.rstrip("nums")
                    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[value[len(digits):]]
                    timescale = int(digits) * unit
                elif line.startswith("$var"):
                    parts = line.split()
                    names[parts[3]] = parts[4]
                    changes[parts[3]] = []
                elif line.startswith("$enddefinitions"):
                    header = False
                continue
            if not line or line.startswith("$"):
                continue
            if line[0] == "#":
                now = int(line[1:]) * timescale
                if now > t1:
                    break
                continue
            level, ident = line[0], line[1:]
            if ident in changes:
                changes[ident].append((now, level))
    return names, changes


def level_at(points, t):
    level = "x"
    for when, v in points:
        if when > t:
            break
        level = v
    return level


def draw(names, changes, wires, t0, t1, width=1100):
    row, label_w, top = 34, 90, 10
    plot_w = width - label_w - 20
    height = top + row * len(wires) + 40
    x = lambda t: label_w + (t - t0) / (t1 - t0) * plot_w
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="monospace" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="#111418"/>']
    by_name = {n: i for i, n in names.items()}
    for k, wire in enumerate(wires):
        ident = by_name[wire]
        y_hi, y_lo = top + k * row + 6, top + k * row + row - 8
        out.append(f'<text x="8" y="{(y_hi + y_lo) // 2 + 4}" fill="#c8ccd4">{escape(wire)}</text>')
        level = level_at(changes[ident], t0)
        y_of = lambda v: y_hi if v == "1" else y_lo
        # Points at half-pixel steps: changes that fall in one step draw one stroke from high to
        # low there, so a busy wire stays a small file.
        points = [(round(x(t0) * 2) / 2, y_of(level))]
        busy = None
        for when, v in [(w, v) for w, v in changes[ident] if t0 < w <= t1]:
            px = round(x(when) * 2) / 2
            if px == points[-1][0]:
                busy = px
            else:
                if busy is not None:
                    points += [(busy, y_hi), (busy, y_lo), (busy, y_of(level))]
                    busy = None
                points += [(px, points[-1][1]), (px, y_of(v))]
            level = v
        if busy is not None:
            points += [(busy, y_hi), (busy, y_lo), (busy, y_of(level))]
        points.append((round(x(t1) * 2) / 2, y_of(level)))
        path = [f"{px:g},{py}" for px, py in points]
        colour = "#5fd38d" if wire not in ("scl", "sda") else "#6cb6ff"
        out.append(f'<polyline points="{" ".join(path)}" fill="none" stroke="{colour}" stroke-width="1.3"/>')
    axis_y = top + row * len(wires) + 14
    for i in range(11):
        t = t0 + (t1 - t0) * i / 10
        out.append(f'<line x1="{x(t):.1f}" y1="{top}" x2="{x(t):.1f}" y2="{axis_y - 8}" stroke="#2a2f36"/>')
        out.append(f'<text x="{x(t):.1f}" y="{axis_y + 6}" fill="#8a909a" text-anchor="middle">{t * 1000:.1f} ms</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("vcd")
    p.add_argument("svg")
    p.add_argument("--from", dest="t0", type=float, required=True, help="start, in seconds")
    p.add_argument("--to", dest="t1", type=float, required=True, help="end, in seconds")
    p.add_argument("--wires", help="wires to draw, comma-separated (default: all)")
    a = p.parse_args()
    if not a.t1 > a.t0:
        sys.exit("vcd_svg.py: --to must be after --from")
    names, changes = read_vcd(a.vcd, a.t0, a.t1)
    wires = a.wires.split(",") if a.wires else [names[i] for i in names]
    unknown = [w for w in wires if w not in names.values()]
    if unknown:
        sys.exit(f"vcd_svg.py: no wire {', '.join(unknown)} in {a.vcd} (wires: {', '.join(names.values())})")
    with open(a.svg, "w", encoding="utf-8") as f:
        f.write(draw(names, changes, wires, a.t0, a.t1))


if __name__ == "__main__":
    main()
