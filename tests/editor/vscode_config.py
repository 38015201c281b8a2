#!/usr/bin/env python3
"""The editor's debug set-up (.vscode/launch.json and tasks.json) works as committed.

The files parse (JSON with comments, as the editor reads them); the names they give each other
(tasks, ports) meet; the executable they debug is the chip build's image and gdb-multiarch reads
its lines; the emulator's task, run as written, prints the line its problem matcher waits for;
and gdb then attaches as the debug configuration says (its target, its attach commands) and
finds the image held at reset.

Usage: vscode_config.py SOURCE_DIR SIM CHIP_ELF
Exits 77 (skipped) when the build is not where the committed files look for it (a build folder
other than the presets').
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print(f"FAILED: {message}")
    return ok


def strip_jsonc(text):
    """JSON with // and /* */ comments and trailing commas, as VS Code reads it, made JSON."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise ValueError("a /* comment is never closed")
            i = end + 2
        else:
            out.append(c)
            i += 1
    # Trailing commas: a comma followed (past white space) by a closing bracket.
    return re.sub(r",(\s*[}\]])", r"\1", "".join(out))


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.loads(strip_jsonc(f.read()))


def resolve(value, workspace):
    return value.replace("${workspaceFolder}", workspace)


def main():
    workspace, sim, chip_elf = sys.argv[1:4]
    workspace = os.path.realpath(workspace)
    launch = load(os.path.join(workspace, ".vscode", "launch.json"))
    tasks = load(os.path.join(workspace, ".vscode", "tasks.json"))
    by_label = {t["label"]: t for t in tasks["tasks"]}
    configs = {c["servertype"]: c for c in launch["configurations"]}
    check(set(configs) == {"external", "openocd"},
          f"launch.json: want one emulator (external) and one OpenOCD configuration, have {sorted(configs)}")
    for c in launch["configurations"]:
        check(c.get("type") == "cortex-debug", f"{c['name']}: type {c.get('type')}, not cortex-debug")
        check(shutil.which(c.get("gdbPath", "")) is not None, f"{c['name']}: no gdb '{c.get('gdbPath')}'")
        check(c.get("preLaunchTask") in by_label,
              f"{c['name']}: preLaunchTask '{c.get('preLaunchTask')}' is no task of tasks.json")
    for t in tasks["tasks"]:
        for d in t.get("dependsOn", []):
            check(d in by_label, f"task '{t['label']}' depends on '{d}', which is no task")

    # The files the configurations and tasks name are those the presets' builds make.
    emu = configs["external"]
    task = by_label[emu["preLaunchTask"]]
    task_sim = resolve(task["command"], workspace)
    if not os.path.exists(task_sim) or not os.path.samefile(task_sim, sim):
        print(f"skipped: the task runs {task_sim}, this build's pelkin-sim is {sim} "
              "(a build folder other than the presets')")
        return SKIP
    for c in configs.values():
        elf = resolve(c["executable"], workspace)
        check(os.path.exists(elf) and os.path.samefile(elf, chip_elf),
              f"{c['name']}: executable {elf} is not the chip build's image {chip_elf}")
    lines = subprocess.run([emu["gdbPath"], "-batch", "-nx", "-ex", "info line main", chip_elf],
                           capture_output=True, text=True, timeout=120)
    check("main.cpp" in lines.stdout, f"gdb finds no source line of main in {chip_elf}: {lines.stdout}{lines.stderr}")

    board = configs["openocd"]
    check(board.get("configFiles") == ["interface/stlink.cfg", "target/stm32f1x.cfg"],
          f"{board['name']}: configFiles {board.get('configFiles')}")
    scripts = "/usr/share/openocd/scripts"
    if shutil.which("openocd") and os.path.isdir(scripts):
        for f in board["configFiles"]:
            check(os.path.isfile(os.path.join(scripts, f)), f"OpenOCD has no {f}")
    else:
        print("(OpenOCD is not installed here: its configuration files are not looked for)")

    # The emulator's task as written: it must print the line that ends its problem matcher's
    # background pattern, on the port the configuration attaches to.
    host, port = emu["gdbTarget"].rsplit(":", 1)
    args = task["args"]
    check(args[args.index("--gdb") + 1] == port, f"the task serves port {args[args.index('--gdb') + 1]}, "
                                                 f"the configuration attaches to {port}")
    check(task.get("isBackground") is True, "the emulator's task is not a background task")
    matcher = task["problemMatcher"]
    background = matcher["background"]
    # As the editor checks a problem pattern: a file and a message, and a line or kind "file".
    pattern = matcher["pattern"]
    check("file" in pattern and "message" in pattern and
          (pattern.get("kind") == "file" or "line" in pattern or "location" in pattern),
          f"the task's problem pattern would be refused: {pattern}")
    # The problem it is for: an image pelkin-sim cannot load, named as the file of the problem.
    with tempfile.TemporaryDirectory() as scratch:
        missing = os.path.join(scratch, "missing.elf")
        bad = subprocess.run([task_sim] + args + ["--firmware", missing], capture_output=True,
                             text=True, timeout=60, stdin=subprocess.DEVNULL)
        first = bad.stderr.splitlines()[0] if bad.stderr else ""
        m = re.search(pattern["regexp"], first)
        check(bad.returncode == 1 and m is not None and m.group(pattern["file"]) == missing,
              f"the problem pattern does not find {missing} in {first!r} (exit {bad.returncode})")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.Popen([task_sim] + args, cwd=resolve(task["options"]["cwd"], workspace), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        line, deadline = "", time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 1.0)
            if ready:
                line = proc.stderr.readline()
                if not line or "waiting for gdb" in line:
                    break
            elif proc.poll() is not None:
                break
        line = line.rstrip("\n")
        print(f"pelkin-sim: {line!r}")
        if not check(re.search(background["endsPattern"], line), f"the task's endsPattern does not match {line!r}"):
            return 1
        check(re.search(background["beginsPattern"], line), f"the task's beginsPattern does not match {line!r}")
        # gdb as the debug configuration has Cortex-Debug drive it: attach, its attach commands,
        # then where the program stands, and kill, which ends pelkin-sim.
        gdb = [emu["gdbPath"], "-batch", "-nx", "-ex", f"target extended-remote {host}:{port}"]
        for c in emu.get("overrideAttachCommands", []):
            gdb += ["-ex", c]
        gdb += ["-ex", "info symbol $pc", "-ex", "kill", chip_elf]
        g = subprocess.run(gdb, capture_output=True, text=True, timeout=120)
        print(g.stdout + g.stderr)
        check(g.returncode == 0, f"gdb failed ({g.returncode})")
        check("Reset_Handler" in g.stdout, "gdb did not find the image held at Reset_Handler")
        check(proc.wait(timeout=60) == 0, f"pelkin-sim ended with {proc.returncode} after gdb's kill")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
