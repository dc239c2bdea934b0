#!/usr/bin/python3
"""Draws a sample of small changes to the module's code (base/, codec/,
collection/, module/) and runs each through the native tests and through
qca-inspect's validator alone, to compare what each catches.

Each change is one edit at one place: a comparison turned (< for <=, == for
!=, ...), a constant one off, a condition negated, && for || and back, a
call statement dropped, a returned code changed. The places are drawn with
a seed, so the same seed on the same commit draws the same sample.

For each change: whether it compiles, which tests fail under
`ctest` in a native build (the tests' catch), and which checks fail under
`qca-inspect --validate --level 4` on the built module (the validator's
catch). The figure that matters is the share of the changes the tests
catch that the validator catches too; a change neither catches may be
equivalent to the original (no fault at all) and is listed for reading.

Work happens in build/mutation/: one copy of the tree and a native build
per worker, so the checkout itself is never changed. The report is written
to build/mutation/report.md and report.json.

    tools/mutation-sample.py [--seed N] [--count N] [--workers N]
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutation")
FOLDERS = ["base", "codec", "collection", "module"]
# Code that only the Windows leg builds, or that is data: changes there show
# nothing natively.
SKIP_FILES = {"module/stack_cookie.cpp", "module/unload_hook.cpp", "module/freestanding.cpp"}

# (name, pattern, replacement): applied to one match on one line.
OPERATORS = [
    ("<= to <", r"<=", "<"),
    ("< to <=", r"(?<![<\-])<(?![<=])", "<="),
    (">= to >", r">=", ">"),
    ("> to >=", r"(?<![>\-])>(?![>=])", ">="),
    ("== to !=", r"==", "!="),
    ("!= to ==", r"!=", "=="),
    ("&& to ||", r"&&", "||"),
    ("|| to &&", r"\|\|", "&&"),
    ("constant + 1", r"(?<![\w.])([0-9]+)(?![\w.])", None),
    ("negation dropped", r"!(?=[A-Za-z_(])", ""),
    ("ResultOk to ResultFailure", r"\bResultOk\b", "ResultFailure"),
    ("true to false", r"\btrue\b", "false"),
]
CALL_STATEMENT = re.compile(r"^\s*[A-Za-z_][\w:.>\-]*\([^;]*\);\s*$")


def code_lines(path):
    """The lines that are code: not comments, includes, preprocessor lines."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    in_comment = False
    branches = []  # per open #if: "windows", "native" or "other", for the branch being read
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if text.startswith("#if"):
            win = "_WIN32" in text
            branches.append(("native" if "!" in text else "windows") if win else "other")
        elif text.startswith("#elif") and branches:
            branches[-1] = "other"
        elif text.startswith("#else") and branches:
            branches[-1] = {"windows": "native", "native": "windows"}.get(branches[-1], "other")
        elif text.startswith("#endif") and branches:
            branches.pop()
        if "windows" in branches:  # not built natively
            continue
        if in_comment:
            if "*/" in text:
                in_comment = False
            continue
        if text.startswith("/*"):
            in_comment = "*/" not in text
            continue
        if not text or text.startswith("//") or text.startswith("#") or text.startswith("static_assert"):
            continue
        out.append((number, line.split("//")[0]))
    return out


def sites():
    """Every place one operator applies, as (file, line, column, operator)."""
    found = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = f"{folder}/{name}"
            if not name.endswith((".cpp", ".h")) or path in SKIP_FILES:
                continue
            for number, line in code_lines(path):
                # Template brackets and includes are not comparisons.
                if "template" in line or "#include" in line or "static_cast" in line or "reinterpret_cast" in line:
                    continue
                for index, (op, pattern, _) in enumerate(OPERATORS):
                    for m in re.finditer(pattern, line):
                        found.append((path, number, m.start(), index))
                if CALL_STATEMENT.match(line) and "return" not in line:
                    found.append((path, number, 0, -1))
    return found


def mutate(text, number, column, index):
    """The file's text with the change made, and its description."""
    lines = text.split("\n")
    line = lines[number - 1]
    if index == -1:
        lines[number - 1] = re.sub(r"\S.*", ";  // call dropped", line, count=1)
        return "\n".join(lines), "call statement dropped"
    op, pattern, replacement = OPERATORS[index]
    m = re.compile(pattern).match(line, column)
    if not m:
        return None, op
    if replacement is None:
        replacement = str(int(m.group(1)) + 1)
    lines[number - 1] = line[: m.start()] + replacement + line[m.end():]
    return "\n".join(lines), op


def run(command, cwd, timeout):
    try:
        p = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                           text=True, errors="replace")
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        return "timeout", (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")


def prepare(worker):
    """A copy of the tree and its native build for one worker."""
    tree = os.path.join(WORK, f"tree-{worker}")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
    for f in files:
        if not f:
            continue
        source = os.path.join(ROOT, f.decode())
        if not os.path.isfile(source):
            continue
        target = os.path.join(tree, f.decode())
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    build = os.path.join(tree, "build", "native")
    code, out = run(["cmake", "--preset", "native"], tree, 600)
    if code != 0:
        sys.exit(f"configuring {tree} failed:\n{out[-3000:]}")
    code, out = run(["cmake", "--build", build, "-j", str(JOBS)], tree, 3600)
    if code != 0:
        sys.exit(f"building {tree} failed:\n{out[-3000:]}")
    return tree


def failing_tests(output):
    return sorted(set(re.findall(r"^\s*\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|"
                                 r"Exception|OTHER_FAULT|Not Run)", output, re.M)))


def failing_checks(output):
    return sorted(set(re.findall(r"^\s*FAIL\s+([^:\n]+):", output, re.M)))


def try_change(tree, change):
    path, number, column, index = change
    source = os.path.join(tree, path)
    with open(source, encoding="utf-8") as f:
        original = f.read()
    changed, description = mutate(original, number, column, index)
    result = {"file": path, "line": number, "change": description, "compiled": False, "tests": [], "checks": []}
    if changed is None or changed == original:
        result["compiled"] = None
        return result
    result["text"] = changed.split("\n")[number - 1].strip()
    build = os.path.join(tree, "build", "native")
    try:
        with open(source, "w", encoding="utf-8") as f:
            f.write(changed)
        code, out = run(["cmake", "--build", build, "-j", str(JOBS)], tree, 1200)
        if code != 0:
            return result
        result["compiled"] = True
        # The first failing test is enough to know the tests catch it; the
        # slowest test takes under 30 s on a loaded machine.
        code, out = run(["ctest", "--test-dir", build, "-j", str(JOBS), "--timeout", "60", "--stop-on-failure"],
                        tree, 1800)
        result["tests"] = failing_tests(out) if code != 0 else []
        if code != 0 and not result["tests"]:
            result["tests"] = ["(ctest failed: " + str(code) + ")"]
        inspect = os.path.join(build, "bin", "qca-inspect")
        module = os.path.join(build, "bin", "BrisACodec.qca")
        code, out = run([inspect, module, "--validate", "--level", "4", "--timeout", "10", "--no-color"], tree, 900)
        if code == "timeout":
            result["checks"] = ["(the validator did not end)"]
        elif code != 0:
            result["checks"] = failing_checks(out) or ["(exit " + str(code) + ": " + out.strip()[-200:] + ")"]
    finally:
        with open(source, "w", encoding="utf-8") as f:
            f.write(original)
        # The build goes back to the original before the next change.
        os.utime(source, None)
    return result


def main():
    global JOBS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=35)
    parser.add_argument("--count", type=int, default=130)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=0, help="build and test jobs per worker (default: cores / workers)")
    args = parser.parse_args()
    JOBS = args.jobs or max(1, (os.cpu_count() or 2) // args.workers)

    everything = sites()
    sample = random.Random(args.seed).sample(everything, min(args.count, len(everything)))
    print(f"{len(everything)} places, {len(sample)} drawn with seed {args.seed}; {args.workers} workers", flush=True)
    os.makedirs(WORK, exist_ok=True)
    if os.path.exists(os.path.join(WORK, "partial.jsonl")):
        os.remove(os.path.join(WORK, "partial.jsonl"))
    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        trees = list(pool.map(prepare, range(args.workers)))
    queue = list(enumerate(sample))
    results = [None] * len(sample)
    started = time.time()

    def worker(tree):
        while queue:
            try:
                i, change = queue.pop(0)
            except IndexError:
                return
            results[i] = try_change(tree, change)
            r = results[i]
            with open(os.path.join(WORK, "partial.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(r) + "\n")
            state = ("no change" if r["compiled"] is None else "did not compile" if not r["compiled"] else
                     f"tests {'caught' if r['tests'] else 'missed'}, validator {'caught' if r['checks'] else 'missed'}")
            print(f"[{sum(x is not None for x in results)}/{len(sample)} {time.time() - started:.0f} s] "
                  f"{r['file']}:{r['line']} {r['change']}: {state}", flush=True)

    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        list(pool.map(worker, trees))

    compiled = [r for r in results if r["compiled"]]
    by_tests = [r for r in compiled if r["tests"]]
    by_both = [r for r in by_tests if r["checks"]]
    by_validator_only = [r for r in compiled if r["checks"] and not r["tests"]]
    neither = [r for r in compiled if not r["checks"] and not r["tests"]]
    share = 100.0 * len(by_both) / len(by_tests) if by_tests else 0.0
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    lines = [f"# Changes to the module: what the tests and the validator catch", "",
             f"Commit {commit}, seed {args.seed}: {len(sample)} changes drawn from {len(everything)} places, "
             f"{len(compiled)} compiled.", "",
             f"- caught by the tests: {len(by_tests)}",
             f"- of those, caught by the validator too: {len(by_both)} ({share:.1f} %)",
             f"- caught by the validator alone: {len(by_validator_only)}",
             f"- caught by neither (equivalent, or a fault nothing finds): {len(neither)}", "",
             "## Caught by the tests, missed by the validator", ""]
    for r in by_tests:
        if not r["checks"]:
            lines.append(f"- `{r['file']}:{r['line']}` {r['change']}: `{r.get('text', '')}`; tests: "
                         + ", ".join(r["tests"][:4]))
    lines += ["", "## Caught by neither", ""]
    for r in neither:
        lines.append(f"- `{r['file']}:{r['line']}` {r['change']}: `{r.get('text', '')}`")
    report = "\n".join(lines) + "\n"
    with open(os.path.join(WORK, "report.md"), "w", encoding="utf-8") as f:
        f.write(report)
    with open(os.path.join(WORK, "report.json"), "w", encoding="utf-8") as f:
        json.dump({"commit": commit, "seed": args.seed, "results": results}, f, indent=1)
    print(report)


if __name__ == "__main__":
    main()
