#!/usr/bin/python3
"""Runs a program under a Japanese input method, as a Japanese desktop has
it: Mozc through fcitx5 or IBus, switched on, on an X server of its own and a
D-Bus session of its own.

    under_input_method.py --im fcitx5|ibus -- PROGRAM [ARGS...]

Mozc will not run as root: run as root, the whole session (X server, D-Bus,
input method and the program) runs as nobody, in a home folder of its own.

Exit status: the program's, 77 (skipped) when a part is missing, except under
CI=true where that is a failure.
"""

import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

FCITX5_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
"""

# On for every window from the start, as users who type names keep it.
FCITX5_CONFIG = """[Behavior]
ActiveByDefault=True
ShareInputState=All
"""

# IBus's Mozc starts in direct input unless told otherwise.
IBUS_MOZC_CONFIG = "engines {\n  name: \"mozc-jp\"\n  longname: \"Mozc\"\n  layout: \"default\"\n}\nactive_on_launch: True\n"


def missing(message):
    if os.environ.get("CI") == "true":
        print("FAIL: " + message, file=sys.stderr)
        sys.exit(1)
    print("SKIP: " + message)
    sys.exit(SKIP)


def check_parts(im):
    for tool, package in [("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("dbus-run-session", "dbus-daemon"),
                          ("dbus-send", "dbus-bin")]:
        if not shutil.which(tool):
            missing(f"{tool} is not installed (package {package})")
    plugins = "/usr/lib/*/qt6/plugins/platforminputcontexts/"
    if im == "fcitx5":
        if not shutil.which("fcitx5") or not shutil.which("fcitx5-remote"):
            missing("fcitx5 is not installed (package fcitx5)")
        if not glob.glob("/usr/share/fcitx5/addon/mozc.conf"):
            missing("Mozc for fcitx5 is not installed (package fcitx5-mozc)")
        if not glob.glob(plugins + "libfcitx5platforminputcontextplugin.so"):
            missing("fcitx5's Qt 6 module is not installed (package fcitx5-frontend-qt6)")
    else:
        if not shutil.which("ibus-daemon") or not shutil.which("ibus"):
            missing("IBus is not installed (package ibus)")
        if not glob.glob("/usr/share/ibus/component/mozc.xml"):
            missing("Mozc for IBus is not installed (package ibus-mozc)")
        if not glob.glob(plugins + "libibusplatforminputcontextplugin.so"):
            missing("IBus's Qt 6 module is not installed (package libqt6gui6)")


def wait_for(what, test, process, seconds=30):
    deadline = time.monotonic() + seconds
    while not test():
        if process.poll() is not None:
            sys.exit(f"FAIL: {what}: it ended with status {process.returncode}")
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: {what}: not ready within {seconds} s")
        time.sleep(0.2)


def quiet(command, env):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=10)


def owned(name, env):
    """Whether a D-Bus name has an owner, asked so that the bus does not
    start one of its own (both input methods are D-Bus activatable, and one
    started by the bus has no X display)."""
    reply = quiet(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.NameHasOwner", "string:" + name], env)
    return "boolean true" in reply.stdout


def session(im, command):
    """Inside the D-Bus session: the X server, the input method, the program."""
    home = os.environ["HOME"]
    env = dict(os.environ)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as displayfd:
        display = displayfd.readline().strip()
    if not display:
        sys.exit("FAIL: Xvfb did not start")
    env["DISPLAY"] = ":" + display
    env.pop("WAYLAND_DISPLAY", None)
    env["QT_QPA_PLATFORM"] = "xcb"
    log = open(os.path.join(home, im + ".log"), "w")
    helpers = [xvfb]
    try:
        if im == "fcitx5":
            config = os.path.join(home, ".config", "fcitx5")
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "profile"), "w") as f:
                f.write(FCITX5_PROFILE)
            with open(os.path.join(config, "config"), "w") as f:
                f.write(FCITX5_CONFIG)
            daemon = subprocess.Popen(["fcitx5", "--disable=wayland,waylandim"], env=env, stdout=log, stderr=log)
            helpers.append(daemon)
            wait_for("fcitx5", lambda: owned("org.fcitx.Fcitx5", env), daemon)
            env.update(QT_IM_MODULE="fcitx", XMODIFIERS="@im=fcitx")
        else:
            config = os.path.join(home, ".config", "mozc")
            os.makedirs(config, exist_ok=True)
            with open(os.path.join(config, "ibus_config.textproto"), "w") as f:
                f.write(IBUS_MOZC_CONFIG)
            env["GSETTINGS_BACKEND"] = "memory"
            daemon = subprocess.Popen(["ibus-daemon", "--xim", "--panel=disable", "--emoji-extension=disable"],
                                      env=env, stdout=log, stderr=log)
            helpers.append(daemon)
            wait_for("ibus-daemon", lambda: owned("org.freedesktop.IBus", env), daemon)
            wait_for("Mozc in IBus", lambda: "mozc-jp" in quiet(["ibus", "list-engine"], env).stdout, daemon)
            # Setting the engine says it failed while it does it (it reads
            # the engine it replaces, and there is none yet): asked again.
            wait_for("Mozc as IBus's engine",
                     lambda: quiet(["ibus", "engine", "mozc-jp"], env) and
                     quiet(["ibus", "engine"], env).stdout.strip() == "mozc-jp", daemon)
            env.update(QT_IM_MODULE="ibus", XMODIFIERS="@im=ibus")
        result = subprocess.run(command, env=env)
        if result.returncode != 0:
            log.flush()
            with open(log.name, errors="replace") as f:
                sys.stderr.write(f"--- {im}'s log:\n" + f.read()[-4000:])
        return result.returncode
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            try:
                helper.wait(5)
            except subprocess.TimeoutExpired:
                helper.kill()
        # Mozc's server outlives its client by design.
        if shutil.which("pkill"):
            subprocess.run(["pkill", "-u", str(os.getuid()), "-f", "mozc_server"], stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--im", choices=["fcitx5", "ibus"], required=True)
    parser.add_argument("--session", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.session:
        sys.exit(session(args.im, args.command))

    check_parts(args.im)
    if "/" in args.command[0]:
        args.command[0] = os.path.abspath(args.command[0])
    with tempfile.TemporaryDirectory(prefix="pochifude-im-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for root, dirs, files in os.walk(home):
                for name in [root] + [os.path.join(root, d) for d in dirs]:
                    os.chown(name, nobody.pw_uid, nobody.pw_gid)
            prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
        command = prefix + ["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--im", args.im,
                            "--session", "--"] + args.command
        sys.exit(subprocess.run(command, env=env, cwd=home).returncode)


if __name__ == "__main__":
    main()
