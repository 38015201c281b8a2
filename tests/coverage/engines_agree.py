#!/usr/bin/env python3
"""Both engines run one scenario and must agree on which functions of Core/ ran.

The native runner runs the firmware built for the PC with gcov's instrumentation
(pelkin_fw_coverage), its counts written into a scratch folder (GCOV_PREFIX) and read back with
`gcov --json-format`; the emulator runs the chip image with `--coverage`, an lcov tracefile.

Functions are compared by source file and name without parameters (the two CPUs mangle the
same parameter types differently: uint32_t is unsigned int on one and unsigned long on the
other), and only those that both have: the chip image is built for size, so the compiler
inlined some functions into every caller and dropped the ones nothing calls, and those have no
symbol there. The test lists them and fails when the two engines differ on any function they
share, or when too few are shared for the comparison to mean anything.

Usage: engines_agree.py SIM IMAGE SOURCE_DIR SCRIPT SCRATCH
"""
import json
import os
import shutil
import subprocess
import sys

MIN_SHARED = 30  # the shipped image shares about 50 functions of Core/ with the PC build


# What only the chip runs: its start-up code (Reset_Handler) calls these before main, where the
# native runner starts.
CHIP_START_UP = {("Core/Src/system_stm32f1xx.cpp", "SystemInit")}


def base_name(demangled):
    """The name without parameter lists, qualifiers after them, or clone suffixes:
    '(anonymous namespace)::row_run(unsigned char*, int) [clone .isra.0]' -> 'row_run',
    'f(char*)::{lambda(char)#1}::operator()(char) const' -> 'f::{lambda#1}::operator'."""
    name = demangled.replace("(anonymous namespace)::", "").split(" [clone", 1)[0]
    out, depth = [], 0
    for c in name:
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out).removesuffix(" const").strip()


def run(cmd, cwd, env=None):
    p = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{p.stdout}{p.stderr}")
    return p.stdout


def native_functions(gcda_root, source_dir):
    """{(file under the source folder, name): ran} from every .gcda below gcda_root."""
    out = {}
    for folder, _, files in os.walk(gcda_root):
        for f in files:
            if not f.endswith(".gcda"):
                continue
            gcda = os.path.join(folder, f)
            # GCOV_PREFIX put the counts at prefix + the object's own absolute path; the notes
            # file (.gcno) the compiler wrote is still beside the object.
            gcno = "/" + os.path.relpath(gcda, gcda_root)[: -len(".gcda")] + ".gcno"
            shutil.copy(gcno, gcda[: -len(".gcda")] + ".gcno")
            for line in run(["gcov", "--json-format", "--stdout", gcda], folder).splitlines():
                if not line.strip():
                    continue
                doc = json.loads(line)
                cwd = doc.get("current_working_directory", "")
                for src in doc["files"]:
                    rel = os.path.relpath(os.path.normpath(os.path.join(cwd, src["file"])), source_dir)
                    if not rel.startswith("Core/"):
                        continue
                    for fn in src["functions"]:
                        key = (rel, base_name(fn["demangled_name"]))
                        out[key] = out.get(key, False) or fn["execution_count"] > 0
    return out


def emu_functions(info, source_dir):
    """{(file under the source folder, name): ran} from an lcov tracefile."""
    entries = []  # (file, mangled name, count)
    rel = None
    with open(info) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("SF:"):
                rel = os.path.relpath(line[3:], source_dir)
            elif line.startswith("FNDA:"):
                count, name = line[5:].split(",", 1)
                entries.append((rel, name, int(count)))
    p = subprocess.run(["c++filt"], input="\n".join(e[1] for e in entries) + "\n",
                       capture_output=True, text=True, check=True)
    demangled = p.stdout.splitlines()
    out = {}
    for (rel, _, count), name in zip(entries, demangled):
        if not rel.startswith("Core/"):
            sys.exit(f"the emulator's coverage holds {rel}, which is not under Core/")
        key = (rel, base_name(name))
        out[key] = out.get(key, False) or count > 0
    return out


def main():
    sim, image, source_dir, script, scratch = sys.argv[1:6]
    source_dir = os.path.realpath(source_dir)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    gcda_root = os.path.join(scratch, "gcda")
    env = dict(os.environ, GCOV_PREFIX=gcda_root, GCOV_PREFIX_STRIP="0")
    # Fast-forward would find no idle round in the instrumented image (its counters change every
    # round) and only cost time; the functions that run are the same either way.
    run([sim, "--ui", "headless", "--engine", "native", "--no-fast-forward", "--firmware", image,
         "--script", script], scratch, env)
    info = os.path.join(scratch, "emu.info")
    run([sim, "--ui", "headless", "--engine", "emu", "--coverage", info, "--script", script], scratch)

    native = native_functions(gcda_root, source_dir)
    emu = emu_functions(info, source_dir)
    if not native:
        sys.exit("the native run left no counts: the image wrote no .gcda files at unload")
    shared = sorted(set(native) & set(emu))
    differ = [k for k in shared if native[k] != emu[k] and k not in CHIP_START_UP]
    # The start-up functions: run on the chip, not by the native runner.
    differ += [k for k in sorted(CHIP_START_UP) if not (emu.get(k) and native.get(k) is False)]
    only_native = sorted(set(native) - set(emu))
    only_emu = sorted(set(emu) - set(native))

    print(f"{len(shared)} functions of Core/ in both engines, "
          f"{sum(native[k] for k in shared)} of them ran")
    print(f"{len(only_native)} only in the PC build (inlined or dropped in the chip image): " +
          ", ".join(f"{n} ({'ran' if native[(f, n)] else 'not run'})" for f, n in only_native))
    if only_emu:
        print(f"{len(only_emu)} only in the chip image: " + ", ".join(n for _, n in only_emu))
    ok = True
    if differ:
        ok = False
        print("the engines differ on these functions:")
        said = {True: "ran", False: "not run", None: "absent"}
        for f, n in differ:
            note = " (start-up code: the chip runs it, the native runner not)" if (f, n) in CHIP_START_UP else ""
            print(f"  {f}: {n}: native {said[native.get((f, n))]}, "
                  f"emulator {said[emu.get((f, n))]}{note}")
    if len(shared) < MIN_SHARED:
        ok = False
        print(f"only {len(shared)} functions shared (at least {MIN_SHARED} expected): "
              "the names of the two reports no longer meet")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
