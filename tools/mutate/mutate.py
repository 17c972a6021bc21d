#!/usr/bin/env python3
"""Fault injection: makes one small change at a time to the code, builds, runs the tests, and
reports per area how many changes the tests caught.

    tools/mutate/mutate.py [--list FILE]... [--area NAME]... [--jobs N] [--keep]

Each worker copies the working tree (uncommitted edits included) to a scratch folder, builds it
once (the JUCE-free core; a full build as well when a listed area needs the plug-in), then for
each change: edits the copy, rebuilds, runs the area's test programs (most relevant first,
stopping at the first failure) and restores the file. A change is

  caught   a test failed, crashed or timed out;
  missed   every test passed;
  invalid  the change did not compile (not counted);
  stale    its text is no longer found exactly once in the file (not counted: the code moved on).

The render fingerprints (RenderHashTest) fail on any change at all, so they are left out: the
figures say what the behavioural tests notice. Change lists: effects.txt and engine.txt were used
to find the gaps; fresh.txt to fresh6.txt were written afterwards, against code the tests were not
written for.
effects2.txt and effects3.txt are the effects' modulated and random parts (walks, drop-outs,
wander, sags, taps), the shared blocks among them, that the effect tests were strengthened against.

Change lists (tools/mutate/*.txt):

  ## AREA path/to/file.cpp      following changes edit this file and count for AREA
  # what the change does        starts a change
  - text to find                exactly once in the file; "-[2] text" takes the 2nd occurrence
  + replacement text            (several -/+ pairs may follow one "#" line)
  #~ a note                      read by people only: a change left out of the list and why
"""

import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The core's test programs are found in the build; these run first for their areas. A change to
# one family of effects runs its own tests, then the others that are not effect families (the
# table over all twenty, the engine's, clicks, quality); the blocks and the engine run everything.
EFFECT_FILES = ["CharacterTest", "MovementTest", "DiffusionTest", "SpaceTest", "TextureTest", "TapeTest"]
FIRST = {
    "blocks": ["BlocksTest", "EveryEffectTest"],
    "character": ["CharacterTest", "EveryEffectTest"],
    "movement": ["MovementTest", "EveryEffectTest"],
    "diffusion": ["DiffusionTest", "EveryEffectTest"],
    "space": ["SpaceTest", "EveryEffectTest"],
    "texture": ["TextureTest", "EveryEffectTest"],
    "tape": ["TapeTest", "EveryEffectTest"],
    "engine": ["ModuleTest", "EngineTest", "CaptureTest", "TypesTest", "GestureLaneTest", "FxTest"],
}
# Fingerprints of whole renders fail on any change at all: left out.
GUARDS = ["RenderHashTest"]
PLUGIN_TESTS = {
    "processor": ["ProcessorLaneTest", "ProcessorTest", "StateTest", "ProcessorLayoutTest", "ProcessorRealtimeTest",
                  "HostileInputTest", "ProcessorQualityTest", "ValidatorTest", "PresetTest", "CaptureButtonTest",
                  "ProcessorLv2Test", "lv2_host_check"],
    "readouts": ["EditorReadoutTest", "KnobLawTest", "EditorLayoutTest", "LookAndFeelTest"],
}
# Test programs outside tests/plugin: their folder in the full build, and the environment they need
# (the LV2 host check finds the bundle through LV2_PATH, as its CTest registration gives it).
HOST_PROGRAMS = {"lv2_host_check": ("tests/hosts", {"LV2_PATH": "plugin/OrloTessel_artefacts/Release/LV2"})}


class Change:
    def __init__(self, area, path, name, line):
        self.area, self.path, self.name, self.line = area, path, name, line
        self.edits = []  # (find, occurrence, replace)

    def label(self):
        return f"{self.area}: {self.name} ({self.path}:{self.line})"


def parse(list_path):
    changes, area, path, current, find, last = [], None, None, None, None, None
    with open(list_path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#~"):
                continue
            elif line.startswith("## "):
                area, path = line[3:].split()
            elif line.startswith("# "):
                current = Change(area, path, line[2:].strip(), f"{os.path.basename(list_path)}:{number}")
                changes.append(current)
            elif line.startswith("-"):
                m = re.match(r"-(?:\[(\d+)\])? (.*)$", line)
                find, last = [m.group(2), int(m.group(1) or 0)], "find"
            elif line.startswith("+"):
                current.edits.append([find[0], find[1], line[2:]])
                last = "replace"
            elif line.startswith(" ") and last == "find":
                find[0] += "\n" + line
            elif line.startswith(" ") and last == "replace":
                current.edits[-1][2] += "\n" + line
            elif line.strip():
                raise SystemExit(f"{list_path}:{number}: not a change line: {line}")
            else:
                last = None
    return changes


def apply(text, edits):
    """The edited text, or None when a find is not where it should be."""
    for find, occurrence, replace in edits:
        count = text.count(find)
        if find == replace or (count != 1 if occurrence == 0 else count < occurrence):
            return None
        at = -1
        for _ in range(max(occurrence, 1)):
            at = text.index(find, at + 1)
        text = text[:at] + replace + text[at + len(find):]
    return text


def run(cmd, cwd, timeout=None, env=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env)
        return p.returncode, p.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "timeout"


class Worker:
    def __init__(self, index, scratch, plugin, jobs_per_build):
        self.src = os.path.join(scratch, f"w{index}", "src")
        self.core = os.path.join(scratch, f"w{index}", "core")
        self.full = os.path.join(scratch, f"w{index}", "full") if plugin else None
        self.jobs = str(jobs_per_build)
        self.baseline = {}

    def setup(self):
        files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT, check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\n")
        for name in filter(None, files):
            source = os.path.join(ROOT, name)
            if os.path.isfile(source):
                target = os.path.join(self.src, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                # A scratch folder used before keeps its builds: a file whose text differs is
                # copied with the time of the copy, so that the build never takes an object made
                # from an older text (a change's own, if a run was stopped) for an up-to-date one.
                if not os.path.isfile(target) or not filecmp.cmp(source, target, shallow=False):
                    shutil.copyfile(source, target)
                    shutil.copymode(source, target)
        self.configure(self.core, ["-DORTL_BUILD_PLUGIN=OFF", "-DORTL_BUILD_BENCH=OFF"])
        if self.full:
            self.configure(self.full, ["-DORTL_BUILD_BENCH=OFF"])
        if not self.build_all():
            raise SystemExit(f"the unchanged tree does not build in {self.src}")
        tests = os.path.join(self.core, "tests")
        self.core_tests = sorted(f for f in os.listdir(tests) if f.endswith("Test") and f not in GUARDS)
        for program in self.core_tests + (sum(PLUGIN_TESTS.values(), []) if self.full else []):
            started = time.time()
            code, out = self.test(program, timeout=900)
            if code != 0:
                raise SystemExit(f"{program} fails on the unchanged tree:\n{out[-3000:]}")
            self.baseline[program] = time.time() - started

    def configure(self, build, options):
        code, out = run(["cmake", "-S", self.src, "-B", build, "-DCMAKE_BUILD_TYPE=Release"] + options, ROOT)
        if code != 0:
            raise SystemExit(out)

    def build_all(self):
        return self.build(core=True, plugin=bool(self.full))

    def build(self, core, plugin):
        if core and run(["cmake", "--build", self.core, "--parallel", self.jobs], ROOT)[0] != 0:
            return False
        targets = ["--target"] + sum(PLUGIN_TESTS.values(), [])
        return not plugin or run(["cmake", "--build", self.full, "--parallel", self.jobs] + targets, ROOT)[0] == 0

    def program(self, name):
        if name in self.core_tests:
            return os.path.join(self.core, "tests", name)
        if name in HOST_PROGRAMS:
            return os.path.join(self.full, HOST_PROGRAMS[name][0], name)
        return os.path.join(self.full, "tests", "plugin", name)

    def test(self, name, timeout):
        cmd = [self.program(name), "--gtest_brief=1", "--gtest_fail_fast", "--gtest_filter=-RenderHash*"]
        env = dict(os.environ)
        for key, folder in (HOST_PROGRAMS[name][1].items() if name in HOST_PROGRAMS else []):
            env[key] = os.path.join(self.full, folder)
        if name not in self.core_tests and not env.get("DISPLAY") and shutil.which("xvfb-run"):
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1920x1200x24"] + cmd
        return run(cmd, os.path.dirname(self.program(name)), timeout=timeout, env=env)

    def programs_for(self, area):
        if area in PLUGIN_TESTS:
            return PLUGIN_TESTS[area]
        first = [t for t in FIRST.get(area, []) if t in self.core_tests]
        rest = [t for t in self.core_tests if t not in first]
        if first and first[0] in EFFECT_FILES:
            rest = [t for t in rest if t not in EFFECT_FILES]
        return first + rest

    def try_change(self, change):
        path = os.path.join(self.src, change.path)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        edited = apply(original, change.edits)
        if edited is None:
            return "stale", ""
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(edited)
            plugin = change.area in PLUGIN_TESTS
            if plugin and not self.full:
                return "invalid", "area needs the plug-in build"
            if not self.build(core=not plugin, plugin=plugin):
                return "invalid", "does not compile"
            for program in self.programs_for(change.area):
                code, out = self.test(program, timeout=max(60.0, 10 * self.baseline.get(program, 10)))
                if code != 0:
                    tail = [l for l in out.splitlines() if "FAILED" in l or "timeout" in l][:1]
                    return "caught", f"{program}: {tail[0].strip() if tail else 'exit ' + str(code)}"
            return "missed", ""
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="append", help="change list (default: tools/mutate/*.txt)")
    parser.add_argument("--area", action="append", help="only these areas")
    parser.add_argument("--jobs", type=int, default=3, help="workers, each building with one job (default 3)")
    parser.add_argument("--scratch", default=os.path.join(tempfile.gettempdir(), "ortl-mutate"))
    args = parser.parse_args()

    lists = args.list or sorted(os.path.join(ROOT, "tools", "mutate", f)
                                for f in os.listdir(os.path.join(ROOT, "tools", "mutate")) if f.endswith(".txt"))
    changes = [c for path in lists for c in parse(path) if not args.area or c.area in args.area]
    plugin = any(c.area in PLUGIN_TESTS for c in changes)
    print(f"{len(changes)} changes from {', '.join(os.path.relpath(l, ROOT) for l in lists)}", flush=True)

    workers = [Worker(i, args.scratch, plugin, 1 if args.jobs > 1 else 3) for i in range(args.jobs)]
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(Worker.setup, workers))

    free = list(workers)
    lock = threading.Condition()
    results = {}

    def job(change):
        with lock:
            lock.wait_for(lambda: free)
            worker = free.pop()
        try:
            outcome, detail = worker.try_change(change)
        finally:
            with lock:
                free.append(worker)
                lock.notify()
        results[id(change)] = (outcome, detail)
        print(f"{outcome:8} {change.label()}" + (f"  [{detail}]" if detail else ""), flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(job, changes))

    areas = {}
    for c in changes:
        areas.setdefault(c.area, []).append(results[id(c)][0])
    print("\narea          caught / counted   missed  invalid  stale")
    total_caught = total_counted = 0
    for area, outcomes in areas.items():
        caught, missed = outcomes.count("caught"), outcomes.count("missed")
        counted = caught + missed
        total_caught += caught
        total_counted += counted
        share = f"{100.0 * caught / counted:5.1f} %" if counted else "   -  "
        print(f"{area:12} {caught:4} / {counted:<4} {share}  {missed:5}  {outcomes.count('invalid'):7}  "
              f"{outcomes.count('stale'):5}")
    if total_counted:
        print(f"{'all':12} {total_caught:4} / {total_counted:<4} {100.0 * total_caught / total_counted:5.1f} %")
    missed = [c for c in changes if results[id(c)][0] == "missed"]
    if missed:
        print("\nmissed:")
        for c in missed:
            print(f"  {c.label()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
