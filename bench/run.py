#!/usr/bin/env python3
"""Runs the benchmark workloads as KOLV, Lua 5.4 and Python 3 programs side by side.

Each workload in bench/workloads/ exists as NAME.kolv, NAME.lua and NAME.py; {{N}} in them
stands for the size of the work and {{LAST}} for N - 1 (the bound of a KOLV while loop, whose
body runs once more after its condition was last true). The compile workload's sources are
generated here. Every program prints its result, so no work can be left out.

The runs are interleaved: one warm-up round, then BENCH_RUNS rounds, each running every
workload once in every language (a quick one several times). A run is timed from here and
measured by GNU time for its peak resident memory. The time reported is that of the fastest
run (of a quick program, run many times, the run at the lower quartile), less that of
starting a process through GNU time (/bin/true run the same way); the memory is the highest
peak of the measured runs. By default the time is CPU time, user and system, of the program
and GNU time: the machines are shared, and time spent waiting for a core is not the
program's. Each run is limited in time and in address space,
so a program that needs too much of either shows as "timeout" or "failed" in the table.

The table is printed and written to bench/RESULTS.md. Settings come from the environment:

  BENCH_RUNS          measured rounds after the warm-up (3)
  BENCH_CLOCK         cpu or wall: the time the table reports (cpu)
  BENCH_TIMEOUT       seconds one run may take (120)
  BENCH_MEMORY_MB     address space one run may use, in MiB (4096)
  BENCH_SLOW          seconds: a run whose warm-up took longer is not repeated, its warm-up
                      counts as its one measured run (20)
  BENCH_ONLY          names of the workloads to run, separated by blanks: counter calls list
                      text dict startup compile ordinary (all)
  BENCH_COUNTER_N     sizes of the counter loop ("1000000 10000000")
  BENCH_CALLS_N       number of calls ("1000000")
  BENCH_LIST_N        number of list items ("1000000")
  BENCH_TEXT_N        number of appended characters ("100000")
  BENCH_DICT_N        numbers of dict keys ("10000 100000")
  BENCH_COMPILE_MB    sizes of the generated KOLV source in MB ("1 5")
  BENCH_ORDINARY_N    numbers of words of the ordinary workload's text ("10000"); it runs
                      a fortieth as many ticks of its simulation
  BENCH_KOLV          the kolv command (build/kolv)
  BENCH_LUA, BENCH_LUAC, BENCH_PYTHON, BENCH_TIME
                      lua5.4, luac5.4, /usr/bin/python3, /usr/bin/time
  BENCH_WORKDIR       where the programs are written (build/bench)
  BENCH_RESULTS       file the table is written to (bench/RESULTS.md); empty: not written
"""

import math
import os
import platform
import resource
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from typing import Dict, List, Optional

ROOT = Path(__file__).resolve().parent.parent
WORKLOADS = ROOT / "bench" / "workloads"
LANGS = ("kolv", "lua", "python")
LANG_NAMES = {"kolv": "KOLV", "lua": "Lua", "python": "Python"}
ALL_WORKLOADS = ("counter", "calls", "list", "text", "dict", "startup", "compile", "ordinary")
# Runs quicker than this are repeated within each round, so that a quick program (the
# start-up above all) runs at least QUICK_RUNS times.
QUICK_SECONDS = 0.2
QUICK_RUNS = 40


def env(name: str, default: str) -> str:
    value = os.environ.get(name)
    return default if value is None else value


def env_sizes(name: str, default: str) -> List[int]:
    text = env(name, default)
    try:
        sizes = [int(word.replace("_", "").replace(",", "")) for word in text.split()]
    except ValueError:
        sys.exit(f"bench: {name} must be whole numbers separated by blanks, not '{text}'")
    if not sizes or min(sizes) < 1:
        sys.exit(f"bench: {name} must hold numbers of at least 1, not '{text}'")
    return sizes


def env_number(name: str, default: str) -> float:
    text = env(name, default)
    try:
        return float(text)
    except ValueError:
        sys.exit(f"bench: {name} must be a number, not '{text}'")


# The clock the table reports: "cpu" (user and system time of the run) or "wall".
CLOCK = "cpu"


@dataclass
class Run:
    """One run of one program: its times, peak memory and what it printed."""

    wall: float
    cpu: float
    peak_kib: int
    status: str  # "ok", "timeout", "failed" or "skipped"
    output: str
    reason: str = ""

    @property
    def seconds(self) -> float:
        return self.cpu if CLOCK == "cpu" else self.wall


@dataclass
class Outcome:
    """All measured runs of one program."""

    runs: List[Run] = field(default_factory=list)
    failure: Optional[Run] = None
    reps: int = 1
    slow: bool = False

    def best(self) -> Optional[Run]:
        """The fastest run; of many quick runs, the one at the lower quartile, which moves
        less with the noise of a shared machine than the single fastest does."""
        good = sorted((run for run in self.runs if run.status == "ok"), key=lambda run: run.seconds)
        if not good:
            return None
        return good[len(good) // 4] if len(good) >= QUICK_RUNS else good[0]

    def peak_kib(self) -> Optional[int]:
        good = [run.peak_kib for run in self.runs if run.status == "ok"]
        return max(good) if good else None


@dataclass
class Case:
    """One row of the table: a workload at one size, with a command for each language."""

    workload: str
    label: str
    n: Optional[int]
    commands: Dict[str, List[str]]
    source_bytes: Dict[str, int] = field(default_factory=dict)
    outcomes: Dict[str, Outcome] = field(default_factory=dict)


class Runner:
    def __init__(self) -> None:
        self.time_cmd = env("BENCH_TIME", "/usr/bin/time")
        self.timeout = env_number("BENCH_TIMEOUT", "120")
        self.memory_bytes = int(env_number("BENCH_MEMORY_MB", "4096") * 1024 * 1024)
        self.workdir = Path(env("BENCH_WORKDIR", str(ROOT / "build" / "bench")))
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.timefile = self.workdir / "time.out"

    def limit_memory(self) -> None:
        """Limits the address space of this process, and so of every run it starts (set
        here once rather than in each child, so that starting a run stays cheap)."""
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        if hard != resource.RLIM_INFINITY:
            self.memory_bytes = min(self.memory_bytes, hard)
        resource.setrlimit(resource.RLIMIT_AS, (self.memory_bytes, hard))

    def run(self, command: List[str]) -> Run:
        """Runs `command` under GNU time in a process group of its own, which is killed
        whole when the run takes too long."""
        argv = [self.time_cmd, "-f", "%M %x", "-o", str(self.timefile), "--"] + command
        self.timefile.unlink(missing_ok=True)
        # The children's times grow by those of the run once it has been waited for: GNU
        # time's own and those of the program it waited for.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        process = subprocess.Popen(
            argv,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        try:
            out, err = process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            wall = time.perf_counter() - start
            return Run(wall, wall, 0, "timeout", "", f"over {self.timeout:g} s")
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        lines = self.timefile.read_text(errors="replace").strip().splitlines()
        fields = lines[-1].split() if lines else []
        peak_kib = int(fields[0]) if fields and fields[0].isdigit() else 0
        output = out.decode(errors="replace").strip()
        if process.returncode != 0:
            messages = [line for line in err.decode(errors="replace").splitlines() if line]
            signalled = [line for line in lines if line.startswith("Command terminated")]
            reason = (signalled or messages or [f"exit status {process.returncode}"])[0]
            return Run(wall, cpu, peak_kib, "failed", output, reason.strip())
        return Run(wall, cpu, peak_kib, "ok", output)


def render(template: Path, target: Path, n: int) -> Path:
    text = template.read_text().replace("{{N}}", str(n)).replace("{{LAST}}", str(n - 1))
    target.write_text(text)
    return target


def compile_sources(megabytes: int) -> Dict[str, str]:
    """A KOLV program of about `megabytes` MB and the same program in Lua: functions with a
    loop, literals of every kind, a condition and calls, each called once from the top. (A
    KOLV while loop runs its body once more after its condition was last true, hence <= in
    Lua; a return inside a KOLV block ends only that block, hence one return at the end.)"""
    kolv: List[str] = []
    lua: List[str] = []
    size = 0
    k = 0
    while size < megabytes * 1_000_000:
        callee = max(k - 1, 0)
        kolv.append(
            f"def f{k}(a, b) {{\n"
            f"    Gx = (a+b*{k})\n"
            f"    Gi = 0\n"
            f"    while (Gi!!>!{k % 10}) {{\n"
            f'        Gy = (Gy+"item {k}")\n'
            f"        Gi = (Gi+1)\n"
            f"    }}\n"
            f'    Gl = {{L{k}, "two", 3.5, {{D"key": {k}}}}}\n'
            f"    if ((a!!>!{k})) {{\n"
            f"        Gx = f{callee}(a, b)\n"
            f'        $(stdout["write"])$(Gx)\n'
            f"    }}\n"
            f"    return (Gx+{k})\n"
            f"}}\n"
            f"Gr = f{k}({k}, 2)\n"
        )
        lua.append(
            f"function f{k}(a, b)\n"
            f"    x = (a + b) * {k}\n"
            f"    i = 0\n"
            f"    while i <= {k % 10} do\n"
            f'        y = y .. "item {k}"\n'
            f"        i = i + 1\n"
            f"    end\n"
            f'    l = {{{k}, "two", 3.5, {{key = {k}}}}}\n'
            f"    if a < {k} then\n"
            f"        x = f{callee}(a, b)\n"
            f"        io.write(x)\n"
            f"    end\n"
            f"    return x + {k}\n"
            f"end\n"
            f"r = f{k}({k}, 2)\n"
        )
        size += len(kolv[-1])
        k += 1
    return {"kolv": 'Gy = ""\n' + "".join(kolv), "lua": 'y = ""\n' + "".join(lua)}


def thousands(n: int) -> str:
    return f"{n:,}"


def sized_cases(tools: Dict[str, str], workdir: Path, name: str, title: str, variable: str,
                default: str) -> List[Case]:
    """The rows of a workload whose programs are rendered from bench/workloads/ for each size
    that `variable` names."""
    cases: List[Case] = []
    for n in env_sizes(variable, default):
        files = {
            ext: render(WORKLOADS / f"{name}.{ext}", workdir / f"{name}-{n}.{ext}", n)
            for ext in ("kolv", "lua", "py")
        }
        commands = {
            "kolv": [tools["kolv"], "run", "--quiet", str(files["kolv"])],
            "lua": [tools["lua"], str(files["lua"])],
            "python": [tools["python"], str(files["py"])],
        }
        cases.append(Case(name, f"{title}, N = {thousands(n)}", n, commands))
    return cases


def build_cases(tools: Dict[str, str], workdir: Path) -> List[Case]:
    only = env("BENCH_ONLY", " ".join(ALL_WORKLOADS)).split()
    unknown = [name for name in only if name not in ALL_WORKLOADS]
    if unknown:
        sys.exit(f"bench: unknown workload {' '.join(unknown)} (known: {' '.join(ALL_WORKLOADS)})")
    kolv, lua, python = tools["kolv"], tools["lua"], tools["python"]
    sized = [
        ("counter", "1. global counter loop", "BENCH_COUNTER_N", "1000000 10000000"),
        ("calls", "2. calls", "BENCH_CALLS_N", "1000000"),
        ("list", "3. list append and get", "BENCH_LIST_N", "1000000"),
        ("text", "4. text append", "BENCH_TEXT_N", "100000"),
        ("dict", "5. dict set and get", "BENCH_DICT_N", "10000 100000"),
    ]
    cases: List[Case] = []
    for name, title, variable, default in sized:
        if name in only:
            cases += sized_cases(tools, workdir, name, title, variable, default)
    if "startup" in only:
        commands = {
            "kolv": [kolv, "run", "--quiet", str(WORKLOADS / "empty.kolv")],
            "lua": [lua, str(WORKLOADS / "empty.lua")],
            "python": [python, str(WORKLOADS / "empty.py")],
        }
        cases.append(Case("startup", "6. start-up, empty program", None, commands))
    if "compile" in only:
        for megabytes in env_sizes("BENCH_COMPILE_MB", "1 5"):
            sources = compile_sources(megabytes)
            kolvfile = workdir / f"compile-{megabytes}.kolv"
            luafile = workdir / f"compile-{megabytes}.lua"
            kolvfile.write_text(sources["kolv"])
            luafile.write_text(sources["lua"])
            commands = {
                "kolv": [kolv, "compile", "-o", os.devnull, str(kolvfile)],
                "lua": [tools["luac"], "-p", str(luafile)],
            }
            size = {"kolv": len(sources["kolv"]), "lua": len(sources["lua"])}
            case = Case("compile", f"7. compile only, {megabytes} MB", megabytes, commands, size)
            cases.append(case)
    if "ordinary" in only:
        # Not one loop but a program as users write them: texts, a dict, objects and calls.
        cases += sized_cases(tools, workdir, "ordinary", "8. ordinary code", "BENCH_ORDINARY_N",
                             "10000")
    return cases


def failed_smaller(cases: List[Case], case: Case, lang: str) -> Optional[Case]:
    """A case of the same workload with less work that `lang` did not finish, if any."""
    for other in cases:
        if (other.workload == case.workload and other.n is not None and case.n is not None
                and other.n < case.n and lang in other.outcomes
                and other.outcomes[lang].failure is not None):
            return other
    return None


def measure(runner: Runner, cases: List[Case], rounds: int, slow: float) -> float:
    """Runs every case interleaved; returns the cost of starting a process through GNU
    time, measured the same way alongside."""
    spawn = Outcome(reps=math.ceil(QUICK_RUNS / rounds))
    for case in cases:
        for lang in case.commands:
            case.outcomes[lang] = Outcome()
    for round_number in range(rounds + 1):
        warmup = round_number == 0
        print(f"bench: {'warm-up' if warmup else f'round {round_number} of {rounds}'}",
              file=sys.stderr, flush=True)
        for _ in range(spawn.reps):
            spawn.runs.append(runner.run(["/bin/true"]))
        for case in cases:
            for lang, command in case.commands.items():
                outcome = case.outcomes[lang]
                if outcome.failure is not None or (outcome.slow and not warmup):
                    continue
                smaller = failed_smaller(cases, case, lang)
                if smaller is not None:
                    # Twice the work where less did not finish: not worth the wait.
                    outcome.failure = Run(0, 0, 0, "skipped", "",
                                          f"{smaller.label} did not finish")
                    continue
                for _ in range(1 if warmup else outcome.reps):
                    run = runner.run(command)
                    if run.status != "ok":
                        outcome.failure = run
                        break
                    if warmup and run.wall < QUICK_SECONDS:
                        outcome.reps = math.ceil(QUICK_RUNS / rounds)
                    # A run this long is not repeated: its warm-up is its measurement.
                    outcome.slow = outcome.slow or (warmup and run.wall > slow)
                    if not warmup or outcome.slow:
                        outcome.runs.append(run)
                shown = run.reason or f"{run.wall:.3f} s wall, {run.cpu:.3f} s cpu"
                print(f"  {case.label}: {LANG_NAMES[lang]} {run.status} {shown}",
                      file=sys.stderr, flush=True)
    best = spawn.best()
    return best.seconds if best else 0.0


def seconds_text(seconds: float) -> str:
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 0.001:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e6:.0f} µs"


def megabytes_text(kib: int) -> str:
    return f"{kib * 1024 / 1e6:.1f} MB"


def ratio_text(ratio: Optional[float]) -> str:
    if ratio is None:
        return "–"
    return f"{ratio:.2f}×" if ratio < 10 else f"{ratio:.0f}×"


class Figures:
    """The numbers of one case after the runs: time (less the start cost), memory, result."""

    def __init__(self, case: Case, spawn: float) -> None:
        self.case = case
        self.time: Dict[str, Optional[float]] = {}
        self.memory: Dict[str, Optional[int]] = {}
        self.cell: Dict[str, str] = {}
        self.output: Dict[str, str] = {}
        for lang in LANGS:
            outcome = case.outcomes.get(lang)
            if outcome is None:
                self.time[lang] = self.memory[lang] = None
                self.cell[lang] = "–"
                continue
            best = outcome.best()
            if best is None:
                failure = outcome.failure
                self.time[lang] = self.memory[lang] = None
                self.cell[lang] = failure.status if failure else "–"
                self.output[lang] = ""
                continue
            seconds = max(best.seconds - spawn, 1e-6)
            self.time[lang] = seconds
            self.memory[lang] = outcome.peak_kib()
            self.output[lang] = best.output.splitlines()[-1] if best.output else ""
            self.cell[lang] = seconds_text(seconds)
            if case.workload == "compile":
                rate = case.source_bytes[lang] / 1e6 / seconds
                self.cell[lang] += f" ({rate:.1f} MB/s)"

    def per_unit(self, lang: str) -> Optional[float]:
        """Time, or for the compile workload time per byte of source, so that KOLV and Lua
        compare on their own sources."""
        seconds = self.time.get(lang)
        if seconds is None:
            return None
        if self.case.workload == "compile":
            return seconds / self.case.source_bytes[lang]
        return seconds

    def time_ratio(self, other: str) -> Optional[float]:
        mine, theirs = self.per_unit("kolv"), self.per_unit(other)
        return mine / theirs if mine is not None and theirs else None

    def memory_ratio(self, other: str) -> Optional[float]:
        mine, theirs = self.memory.get("kolv"), self.memory.get(other)
        return mine / theirs if mine is not None and theirs else None


def table(rows: List[Figures]) -> List[str]:
    lines = [
        "| Workload | KOLV | Lua | Python | KOLV/Lua | KOLV/Python "
        "| KOLV mem | Lua mem | Python mem | mem KOLV/Lua | mem KOLV/Python | Output (KOLV / Lua / Python) |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|",
    ]
    for row in rows:
        memory = [megabytes_text(row.memory[lang]) if row.memory[lang] is not None
                  else row.cell[lang] for lang in LANGS]
        outputs = [row.output[lang] for lang in LANGS if lang in row.output]
        shown = " / ".join(row.output.get(lang, "–") or "–" for lang in LANGS
                           if row.case.workload not in ("startup", "compile"))
        if len(set(outputs)) > 1 and "" not in outputs:
            shown += " (differs)"
        lines.append(
            f"| {row.case.label} | {row.cell['kolv']} | {row.cell['lua']} | {row.cell['python']} "
            f"| {ratio_text(row.time_ratio('lua'))} | {ratio_text(row.time_ratio('python'))} "
            f"| {memory[0]} | {memory[1]} | {memory[2]} "
            f"| {ratio_text(row.memory_ratio('lua'))} | {ratio_text(row.memory_ratio('python'))} "
            f"| {shown} |"
        )
    return lines


def verdict(value: Optional[float], limit: float, at_least: bool = False) -> str:
    if value is None:
        return "not measured"
    met = value >= limit if at_least else value <= limit
    return "met" if met else "missed"


def goals(rows: List[Figures]) -> List[str]:
    """The targets for speed and memory, checked against this run."""
    lines: List[str] = []

    def of(workload: str) -> List[Figures]:
        return [row for row in rows if row.case.workload == workload]

    def python_goal(workload: str, limit: float) -> None:
        for row in of(workload):
            ratio = row.time_ratio("python")
            times = "" if limit == 1 else f"{limit:g}× "
            lines.append(f"- {row.case.label}: time at most {times}Python's: "
                         f"{ratio_text(ratio)}, {verdict(ratio, limit)}")

    python_goal("counter", 1)
    python_goal("calls", 1)
    python_goal("list", 1.5)
    python_goal("dict", 1.5)
    dicts = of("dict")
    if len(dicts) >= 2:
        small, large = dicts[0], dicts[-1]
        limit = 1.2 * large.case.n / small.case.n
        growth = (large.time["kolv"] / small.time["kolv"]
                  if large.time["kolv"] and small.time["kolv"] else None)
        lines.append(f"- dict scales linearly: {thousands(large.case.n)} keys at most "
                     f"{limit:g}× the time of {thousands(small.case.n)}: "
                     f"{ratio_text(growth)}, {verdict(growth, limit)}")
    for row in of("text"):
        ratio = row.time_ratio("lua")
        lines.append(f"- {row.case.label}: time at most Lua's: {ratio_text(ratio)}, "
                     f"{verdict(ratio, 1)}")
    for row in of("startup"):
        ratio = row.time_ratio("lua")
        lines.append(f"- start-up at most 1.5× Lua's: {ratio_text(ratio)}, {verdict(ratio, 1.5)}")
    compiles = of("compile")
    for row in compiles:
        ratio = row.time_ratio("lua")
        speed = 1 / ratio if ratio else None
        lines.append(f"- {row.case.label}: at least the MB/s of luac5.4 -p: "
                     f"{ratio_text(speed)} of its speed, {verdict(speed, 1, at_least=True)}")
    if len(compiles) >= 2:
        small, large = compiles[0], compiles[-1]
        growth = (large.per_unit("kolv") / small.per_unit("kolv")
                  if large.per_unit("kolv") and small.per_unit("kolv") else None)
        lines.append(f"- compile is linear in the size: time per MB at {large.case.n} MB at most "
                     f"1.2× that at {small.case.n} MB: {ratio_text(growth)}, {verdict(growth, 1.2)}")
    # Speed that shows only in the loops above is not speed: ordinary code must have it too.
    python_goal("ordinary", 1.5)
    counters = of("counter")
    if counters:
        small, large = counters[0], counters[-1]
        peak = large.memory["kolv"]
        megabytes = peak * 1024 / 1e6 if peak is not None else None
        lines.append(f"- counter loop at N = {thousands(large.case.n)}: peak memory at most "
                     f"16 MB: {megabytes_text(peak) if peak is not None else large.cell['kolv']}"
                     f", {verdict(megabytes, 16)}")
        if len(counters) >= 2:
            growth = (large.memory["kolv"] / small.memory["kolv"]
                      if large.memory["kolv"] and small.memory["kolv"] else None)
            lines.append(f"- counter loop memory at N = {thousands(large.case.n)} at most 1.2× "
                         f"that at N = {thousands(small.case.n)}: {ratio_text(growth)}, "
                         f"{verdict(growth, 1.2)}")
    for row in of("list"):
        ratio = row.memory_ratio("python")
        lines.append(f"- list of {thousands(row.case.n)} integers: peak memory at most 2× "
                     f"Python's: KOLV {row_memory(row, 'kolv')}, Python "
                     f"{row_memory(row, 'python')}: {ratio_text(ratio)}, {verdict(ratio, 2)}")
    return lines


def row_memory(row: Figures, lang: str) -> str:
    peak = row.memory[lang]
    return megabytes_text(peak) if peak is not None else row.cell[lang]


def failures(rows: List[Figures]) -> List[str]:
    lines = []
    for row in rows:
        for lang in LANGS:
            outcome = row.case.outcomes.get(lang)
            if outcome is not None and outcome.failure is not None:
                failure = outcome.failure
                after = f" after {failure.wall:.1f} s" if failure.status == "failed" else ""
                lines.append(f"- {row.case.label}, {LANG_NAMES[lang]}: {failure.status}{after}: "
                             f"{failure.reason}")
    return lines


def version(command: List[str]) -> str:
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=10)
    except OSError:
        return "not found"
    return (done.stdout + done.stderr).strip().splitlines()[0] if done.stdout + done.stderr else "?"


def describe_machine() -> str:
    model = platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    return f"{model}, {os.cpu_count()} cores, load average at the start {load}"


def git_commit() -> str:
    try:
        head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--", "src"],
                               capture_output=True, text=True).stdout.strip()
    except OSError:
        return "unknown"
    return head + (" with changes in src/" if dirty else "") if head else "unknown"


def main() -> int:
    if len(sys.argv) > 1:
        print(__doc__)
        return 0 if sys.argv[1] in ("-h", "--help") else 2
    tools = {
        "kolv": env("BENCH_KOLV", str(ROOT / "build" / "kolv")),
        "lua": env("BENCH_LUA", "lua5.4"),
        "luac": env("BENCH_LUAC", "luac5.4"),
        "python": env("BENCH_PYTHON", "/usr/bin/python3"),
    }
    runner = Runner()
    runner.limit_memory()
    missing = [tool for tool in list(tools.values()) + [runner.time_cmd]
               if not (os.access(tool, os.X_OK) if "/" in tool else shutil.which(tool))]
    if missing:
        sys.exit(f"bench: not found: {' '.join(missing)} (scripts/deps.sh bench installs "
                 "Lua, Python and GNU time; make bench builds kolv)")
    rounds = max(int(env_number("BENCH_RUNS", "3")), 1)
    global CLOCK
    CLOCK = env("BENCH_CLOCK", "cpu")
    if CLOCK not in ("cpu", "wall"):
        sys.exit(f"bench: BENCH_CLOCK must be cpu or wall, not '{CLOCK}'")
    slow = env_number("BENCH_SLOW", "20")
    machine = describe_machine()
    started = datetime.now(timezone.utc)
    cases = build_cases(tools, runner.workdir)
    spawn = measure(runner, cases, rounds, slow)
    rows = [Figures(case, spawn) for case in cases]

    report = [
        "# Benchmarks: KOLV beside Lua and Python",
        "",
        f"Run on {started:%Y-%m-%d %H:%M} UTC by `make bench` (bench/run.py), commit "
        f"{git_commit()}.",
        f"Machine: {machine}.",
        f"Versions: {version([tools['kolv'], '--version'])}; {version([tools['lua'], '-v'])}; "
        f"{version([tools['python'], '--version'])}.",
        f"Time: {'CPU time (user and system)' if CLOCK == 'cpu' else 'wall time'} of the "
        f"fastest of {rounds} runs after a warm-up, interleaved (a run over {slow:g} s: its "
        f"warm-up alone; a run under {QUICK_SECONDS:g} s: the lower quartile of "
        f"{QUICK_RUNS} or more), less {seconds_text(spawn)} for starting /bin/true through "
        "GNU time the same way. "
        f"Memory: the peak resident set from GNU time (MB = 10^6 bytes). "
        f"Each run limited to {runner.timeout:g} s and "
        f"{runner.memory_bytes / 2**20:g} MiB of address space. Compile rows: MB of source "
        "per second in brackets; their ratios compare time per MB.",
        "",
    ]
    report += table(rows)
    report += ["", "Goals:", ""] + goals(rows)
    failed = failures(rows)
    if failed:
        report += ["", "Runs that did not finish:", ""] + failed
    text = "\n".join(report) + "\n"
    print(text)
    results = env("BENCH_RESULTS", str(ROOT / "bench" / "RESULTS.md"))
    if results:
        Path(results).write_text(text)
        print(f"bench: written to {results}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
