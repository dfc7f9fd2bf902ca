#!/usr/bin/python3
"""Runs the command examples of the README and the batch manual page as a
reader would: each document's in order, as written, in a folder of its own
that holds nothing else (and, for the README, `build/` as ./scripts/run
leaves it). The one change is the printer: `MyPrinter` stands for the
reader's own queue, here a test queue.

usage: doc_examples.py --build-dir DIR --printer QUEUE README.md pochifude-batch.1.in
Exit status 77 (skipped) when the test queue is missing outside CI."""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def readme_commands(path):
    """The indented lines that run the batch program or make its list."""
    commands = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("    "):
                continue
            text = line[4:].rstrip("\n")
            if text.startswith("./build/pochifude-batch") or text.startswith("printf "):
                commands.append(text)
    return commands


def man_commands(path):
    """The example blocks of the EXAMPLES section, one command a line once
    the continued lines are joined, with roff's escapes read."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    commands = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", section, re.S | re.M):
        block = (block.replace(r"\(aq", "'").replace(r"\(mu", "×").replace(r"\-", "-")
                 .replace(r"\e", "\\"))
        for command in block.replace("\\\n", " ").splitlines():
            if command.strip():
                commands.append(command)
    return commands


def queue_exists(queue):
    return subprocess.run(["lpstat", "-p", queue], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run(commands, folder, env, printer):
    failures = 0
    for command in commands:
        command = command.replace("MyPrinter", printer)
        result = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(("ok   " if result.returncode == 0 else "FAIL ") + command)
        if result.returncode != 0:
            print("     " + result.stdout.strip().replace("\n", "\n     "))
            failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--printer", required=True)
    parser.add_argument("readme")
    parser.add_argument("manpage")
    args = parser.parse_args()

    if not queue_exists(args.printer):
        if os.environ.get("CI") == "true":
            print(f"the test queue {args.printer} is missing")
            return 1
        print(f"SKIP   : no test queue {args.printer}: run scripts/cups-test-queues")
        return 77

    readme = readme_commands(args.readme)
    manpage = man_commands(args.manpage)
    if len(readme) < 5 or len(manpage) < 5:
        print(f"too few examples found: README {len(readme)}, manual page {len(manpage)}")
        return 1

    batch = os.path.join(os.path.abspath(args.build_dir), "pochifude-batch")
    failures = 0
    with tempfile.TemporaryDirectory() as readme_folder, tempfile.TemporaryDirectory() as man_folder, \
            tempfile.TemporaryDirectory() as bin_folder:
        # The README runs ./build/pochifude-batch from the source folder;
        # the manual page the installed program from the PATH.
        os.symlink(os.path.abspath(args.build_dir), os.path.join(readme_folder, "build"))
        os.symlink(batch, os.path.join(bin_folder, "pochifude-batch"))
        env = dict(os.environ)
        env["PATH"] = bin_folder + os.pathsep + env.get("PATH", "")
        print("README.md:")
        failures += run(readme, readme_folder, env, args.printer)
        print("pochifude-batch(1):")
        failures += run(manpage, man_folder, env, args.printer)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
