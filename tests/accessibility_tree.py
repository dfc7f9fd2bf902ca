#!/usr/bin/python3
"""The window as a screen reader hears it.

Starts the program under Xvfb with its own session bus and accessibility
bus, walks the tree it offers over AT-SPI, and fails on any focusable
control without a name or with a name another one shares, on face and size
labels that do not say what they show, and on a preview that says nothing of
itself.

    accessibility_tree.py PROGRAM

Exit status 77 (skipped) when a tool is missing, except under CI=true where
that is a failure.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
PYATSPI_PYTHON = "/usr/bin/python3"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def missing_tool(message):
    if os.environ.get("CI") == "true":
        fail(message)
    print("SKIP: " + message)
    sys.exit(SKIP)


def start_xvfb():
    """An X server on the first free display; returns (process, display)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        xvfb.kill()
        fail("Xvfb did not start")
    return xvfb, ":" + display


def outside(program):
    for tool in ("Xvfb", "dbus-run-session"):
        if not shutil.which(tool):
            missing_tool(tool + " is not installed (packages xvfb, dbus)")
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing_tool("at-spi-bus-launcher is not installed (package at-spi2-core)")
    if subprocess.run([PYATSPI_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
        missing_tool("pyatspi is not installed (package python3-pyatspi)")
    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display)
        # A private runtime folder: the buses' sockets go there.
        with tempfile.TemporaryDirectory() as runtime:
            os.chmod(runtime, 0o700)
            env["XDG_RUNTIME_DIR"] = runtime
            result = subprocess.run(
                ["dbus-run-session", "--", PYATSPI_PYTHON, os.path.abspath(__file__), "--inside", program],
                env=env, timeout=120)
        return result.returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


def walk(accessible, depth=0):
    yield accessible, depth
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_application(pyatspi, name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                # The window is there once its controls are.
                if sum(1 for _ in walk(app)) > 20:
                    return app
        time.sleep(0.2)
    return None


def inside(program):
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    app_process = subprocess.Popen([program], env=env)
    try:
        import pyatspi
        app = find_application(pyatspi, os.path.basename(program), time.monotonic() + 30)
        if app is None:
            fail("the program did not appear on the accessibility bus")
        status = check(pyatspi, app)
        # Ended as a user would, by its own button: it must close cleanly.
        quit_button = [a for a, _ in walk(app) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "終了"]
        if len(quit_button) != 1:
            fail("no single button named 終了")
        quit_button[0].queryAction().doAction(0)
        try:
            code = app_process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            fail("the program did not end after 終了")
        if code != 0:
            fail("the program ended with status %d" % code)
        return status
    finally:
        if app_process.poll() is None:
            app_process.kill()
            app_process.wait()
        launcher.terminate()
        launcher.wait()


def check(pyatspi, app):
    problems = []
    focusable = []
    labels = []
    everything = []
    for accessible, depth in walk(app):
        role = accessible.getRoleName()
        name = accessible.name or ""
        description = accessible.description or ""
        states = accessible.getState()
        everything.append(accessible)
        print("%s%s %r %r" % ("  " * depth, role, name, description))
        if states.contains(pyatspi.STATE_FOCUSABLE):
            focusable.append((role, name))
        if accessible.getRole() == pyatspi.ROLE_LABEL:
            labels.append(name)

    if len(focusable) < 23:
        problems.append("only %d focusable controls" % len(focusable))
    seen = {}
    for role, name in focusable:
        if not name.strip():
            problems.append("a %s has no name" % role)
        else:
            seen.setdefault(name, []).append(role)
    for name, roles in seen.items():
        if len(roles) > 1:
            problems.append("%d controls share the name %r (%s)" % (len(roles), name, ", ".join(roles)))

    # The labels beside the font buttons say what they show, not only a
    # face name or a bare number.
    for meaning in ("題のフォント", "題の文字サイズ", "名前のフォント", "名前の文字サイズ"):
        if not any(label.startswith(meaning) and len(label) > len(meaning) for label in labels):
            problems.append("no label announces %s with its value" % meaning)

    previews = [a for a in everything if (a.name or "") == "プレビュー"]
    if len(previews) != 1:
        problems.append("no single control named プレビュー")
    elif not (previews[0].description or "").strip():
        problems.append("the preview says nothing of what it shows")

    for problem in problems:
        print("FAIL: " + problem, file=sys.stderr)
    print("%d focusable controls, %d problems" % (len(focusable), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(outside(os.path.abspath(sys.argv[1])))
