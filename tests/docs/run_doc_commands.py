#!/usr/bin/env python3
"""Runs the commands that README.md and docs/*.md mark as runnable, so that a
page whose command stops working fails the tests.

    run_doc_commands.py --driver PATH --source DIR --work DIR [--page NAME ...]
    run_doc_commands.py --self-test

The convention the pages follow:
- A fenced block whose info string is exactly `sh run` is runnable; any other
  block (`sh`, `text`, ...) is shown only.
- The blocks of one page run in order in one bash process, under
  `set -euo pipefail`, in a fresh folder of their own (WORK/pages/NAME), so a
  block may use what an earlier block of its page made.
- The environment: `driver` on PATH (the build's), QM the repository root,
  EX its examples/ folder, and SLICES a folder shared by every page and kept
  between runs (WORK/slices), where the truth harness scripts make their data
  once and reuse it while their settings stay.
- A comment line `# makes: FILE ...` in a block names files (relative to the
  page's folder) that the block must leave non-empty and written during the
  block; a block fails when its shell fails or when one of them is not so.

Run over every page (no --page), it also checks that every algo the driver
lists, and the hidden ones a user can run, is named in README.md and run by
some runnable block (`--algo NAME`), that README.md stays under 250 lines,
and that no page says that a part of the toolkit is not built yet.
Exit status 0 when everything held; 1 otherwise, with the failing page, the
block's first line number and the tail of its output on standard error.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HIDDEN_ALGOS = ["TNsv", "TNModelTrain", "DNAModelTrain", "TNcnv", "VariantEvaluator"]
README_MAX_LINES = 250
# Words that would tell a user a part exists only in the future.
STALE = re.compile(r"not built|not yet|to come\b|not called yet", re.IGNORECASE)
FENCE = re.compile(r"^(\s*)(```+|~~~+)(.*)$")


def blocks_of(path):
    """(first line number, info string, text) of every fenced block."""
    out = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info, start = m.group(2), m.group(3).strip(), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: unterminated code block" % (path, start))
        out.append((start, info, "\n".join(body) + "\n"))
        i += 1
    return out


def made_files(text):
    files = []
    for line in text.split("\n"):
        m = re.match(r"\s*#\s*makes:\s*(.*)$", line)
        if m:
            files += m.group(1).split()
    return files


def run_page(name, path, env, work):
    """Runs the page's runnable blocks; returns a list of failure texts."""
    runnable = [(n, text) for n, info, text in blocks_of(path) if info == "sh run"]
    if not runnable:
        return []
    folder = os.path.join(work, "pages", name)
    scripts = os.path.join(work, "blocks", name)
    for d in (folder, scripts):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    # One shell per page: each block is sourced in turn (standard input
    # closed, so no command reads the next block) and followed by a marker
    # line, so variables and folders carry over from block to block.
    shell = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=folder, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    shell.stdin.write("set -euo pipefail\n")
    failures = []
    started = time.time()
    for line_no, text in runnable:
        block_start = time.time()
        marker = "__doc_block_done_%d__" % line_no
        script = os.path.join(scripts, "line%d.sh" % line_no)
        with open(script, "w") as f:
            f.write(text)
        # A failing command ends the shell under set -e: no marker comes.
        shell.stdin.write("source %s < /dev/null\necho %s $?\n" % (script, marker))
        shell.stdin.flush()
        output = []
        status = None
        for out_line in shell.stdout:
            if out_line.startswith(marker):
                status = int(out_line.split()[1])
                break
            output.append(out_line)
        where = "%s:%d" % (os.path.relpath(path, env["QM"]), line_no)
        if status is None:
            shell.wait()
            failures.append("%s: the block failed (status %s):\n%s" % (where, shell.returncode,
                                                                     "".join(output[-30:])))
            return failures
        for f in made_files(text):
            p = os.path.join(folder, f)
            if not os.path.exists(p):
                failures.append("%s: the block did not make %s" % (where, f))
            elif os.path.isfile(p) and os.path.getsize(p) == 0:
                failures.append("%s: %s is empty" % (where, f))
            elif os.path.getmtime(p) < block_start - 1:
                failures.append("%s: %s was not written by the block" % (where, f))
        if failures:
            shell.stdin.close()
            shell.wait()
            return failures
        print("  %s: ok (%.1f s)" % (where, time.time() - block_start), flush=True)
    shell.stdin.close()
    shell.wait()
    print("%s: %d blocks in %.1f s" % (name, len(runnable), time.time() - started), flush=True)
    return failures


def algo_names(driver):
    r = subprocess.run([driver, "--help", "algo"], capture_output=True, text=True)
    listed = [l.strip() for l in r.stderr.split("\n") if l.startswith("  ") and not l.strip().startswith("driver")]
    if r.returncode != 0 or not listed:
        raise SystemExit("driver --help algo did not list the algos:\n" + r.stderr)
    return listed + HIDDEN_ALGOS


def check_coverage(driver, pages):
    """Every algo named in the README and run by a runnable block."""
    failures = []
    run = set()
    for path in pages.values():
        for _, info, text in blocks_of(path):
            if info == "sh run":
                run.update(re.findall(r"--algo\s+(\w+)", text))
    readme = open(pages["README"], encoding="utf-8").read()
    for name in algo_names(driver):
        if name not in run:
            failures.append("no runnable block runs --algo %s" % name)
        if not re.search(r"\b%s\b" % name, readme):
            failures.append("README.md does not name %s" % name)
    lines = readme.count("\n")
    if lines >= README_MAX_LINES:
        failures.append("README.md has %d lines (under %d wanted)" % (lines, README_MAX_LINES))
    for name, path in pages.items():
        for n, line in enumerate(open(path, encoding="utf-8"), 1):
            if STALE.search(line):
                failures.append("%s:%d: says a part is missing: %s" % (os.path.basename(path), n, line.strip()))
    return failures


def self_test():
    """The runner itself: a page of good blocks passes, and each kind of
    fault fails its page at the right block."""
    import tempfile
    cases = [
        ("good", "```sh run\nx=1\necho a > a.txt\n# makes: a.txt\n```\n\n```sh\nfalse\n```\n\n"
                 "```sh run\n[ $x = 1 ] && cat a.txt > b.txt\n# makes: b.txt\n```\n", None),
        ("failing command", "```sh run\ntrue\n```\n\n```sh run\nfalse\necho after > c.txt\n```\n",
         "x.md:5: the block failed"),
        ("failing pipe", "```sh run\nfalse | cat\n```\n", "x.md:1: the block failed"),
        ("unset variable", "```sh run\necho $NO_SUCH_VARIABLE\n```\n", "x.md:1: the block failed"),
        ("missing output", "```sh run\ntrue\n# makes: none.txt\n```\n", "did not make none.txt"),
        ("empty output", "```sh run\n: > e.txt\n# makes: e.txt\n```\n", "e.txt is empty"),
        ("stdin kept from the next block", "```sh run\ncat > s.txt\n```\n\n```sh run\necho next\n```\n"
                                           "\n```sh run\n[ ! -s s.txt ]\n```\n", None),
    ]
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QM=tmp)
        for name, text, expect in cases:
            page = os.path.join(tmp, "x.md")
            with open(page, "w") as f:
                f.write(text)
            got = run_page("x", page, env, os.path.join(tmp, "work"))
            if expect is None and got:
                bad.append("%s: failed: %s" % (name, got))
            elif expect is not None and not any(expect in g for g in got):
                bad.append("%s: expected a failure with %r, got %s" % (name, expect, got))
    for b in bad:
        print("FAIL " + b, file=sys.stderr)
    return 1 if bad else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", required=True)
    ap.add_argument("--source", required=True, help="the repository root")
    ap.add_argument("--work", required=True, help="folder for the pages' runs and the kept slices")
    ap.add_argument("--page", action="append", help="run only these pages (README or a docs/ page name)")
    args = ap.parse_args()
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    driver = os.path.abspath(args.driver)
    pages = {"README": os.path.join(source, "README.md")}
    docs = os.path.join(source, "docs")
    for f in sorted(os.listdir(docs)):
        if f.endswith(".md"):
            pages[f[:-3]] = os.path.join(docs, f)
    chosen = args.page or list(pages)
    for name in chosen:
        if name not in pages:
            raise SystemExit("no page %s (pages: %s)" % (name, " ".join(pages)))

    bindir = os.path.join(work, "bin")
    os.makedirs(bindir, exist_ok=True)
    link = os.path.join(bindir, "driver")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(driver, link)
    slices = os.path.join(work, "slices")
    os.makedirs(slices, exist_ok=True)
    env = dict(os.environ)
    env.update({"PATH": bindir + os.pathsep + env.get("PATH", ""), "QM": source,
                "EX": os.path.join(source, "examples"), "SLICES": slices})

    failures = []
    for name in chosen:
        failures += run_page(name, pages[name], env, work)
    if not args.page:
        failures += check_coverage(driver, pages)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
