#!/usr/bin/python3
"""Runs a program on Wayland: a headless weston of its own, a private runtime
folder, QT_QPA_PLATFORM=wayland. The program's Wayland requests are logged
(WAYLAND_DEBUG) and, with --app-id, the run fails unless a window announced
that app id to the compositor.

    under_wayland.py [--app-id ID] -- PROGRAM [ARGS...]

Exit status: the program's, 77 (skipped) when weston or Qt's Wayland plugin
is missing, except under CI=true where that is a failure.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def missing_tool(message):
    if os.environ.get("CI") == "true":
        print("FAIL: " + message, file=sys.stderr)
        sys.exit(1)
    print("SKIP: " + message)
    sys.exit(SKIP)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-id")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    if not shutil.which("weston"):
        missing_tool("weston is not installed (package weston)")
    if not glob.glob("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"):
        missing_tool("Qt's Wayland platform plugin is not installed (package qt6-wayland)")

    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        socket = "pochifude-test"
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        weston_log = os.path.join(runtime, "weston.log")
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
             "--log=" + weston_log],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(os.path.join(runtime, socket)):
                if weston.poll() is not None or time.monotonic() > deadline:
                    with open(weston_log, errors="replace") as log:
                        sys.stderr.write(log.read())
                    print("FAIL: weston did not start", file=sys.stderr)
                    return 1
                time.sleep(0.1)
            env.update(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="1")
            # The protocol log is long: it goes to a file, the program's
            # own messages (those not of the protocol) to the test's output.
            protocol = os.path.join(runtime, "protocol.log")
            with open(protocol, "w") as log:
                status = subprocess.run(args.command, env=env, stderr=log, timeout=300).returncode
            app_ids = set()
            with open(protocol, errors="replace") as log:
                for line in log:
                    found = re.search(r'set_app_id\("([^"]*)"\)', line)
                    if found:
                        app_ids.add(found.group(1))
                    elif not re.match(r"\[\s*\d+\.\d+\]", line):
                        sys.stderr.write(line)
            print("app ids announced: %s" % (", ".join(sorted(app_ids)) or "none"))
            if args.app_id and args.app_id not in app_ids:
                print("FAIL: no window announced the app id %s" % args.app_id, file=sys.stderr)
                return 1
            return status
        finally:
            weston.terminate()
            weston.wait()


if __name__ == "__main__":
    sys.exit(main())
