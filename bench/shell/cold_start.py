#!/usr/bin/env python3
"""Cold start of the real window to the page's first answered command, against
a minimal WebKitGTK window loading a blank page from a custom scheme, in the
same run. Run it inside a display, e.g.:

  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \\
      python3 bench/shell/cold_start.py [build folder] [runs]

The app's first command is the page's get_settings, which writes settings.json
into a fresh data root: its appearance marks the answered command.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
app = os.path.join(build, "korvane")
floor = os.path.join(build, "bench-tools", "shell_blank_window")


def fresh_env(root):
    env = dict(os.environ)
    env.update(
        LOCALAPPDATA=os.path.join(root, "local"),
        USERPROFILE=os.path.join(root, "profile"),
        HOME=os.path.join(root, "home"),
        XDG_DATA_HOME=os.path.join(root, "home", ".local", "share"),
        XDG_CACHE_HOME=os.path.join(root, "home", ".cache"),
        GST_PLUGIN_FEATURE_RANK="fakeaudiosink:MAX",
    )
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def time_app():
    root = tempfile.mkdtemp(prefix="korvane-cold-")
    env = fresh_env(root)
    marker = os.path.join(env["LOCALAPPDATA"], "Korvane", "settings.json")
    start = time.monotonic()
    child = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(marker):
            if child.poll() is not None or time.monotonic() - start > 60:
                raise RuntimeError("the app did not answer its first command")
            time.sleep(0.001)
        return time.monotonic() - start
    finally:
        child.terminate()
        child.wait()
        shutil.rmtree(root, ignore_errors=True)


def time_floor():
    root = tempfile.mkdtemp(prefix="korvane-cold-")
    start = time.monotonic()
    child = subprocess.Popen([floor], env=fresh_env(root), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if child.stdout.readline().strip() != "loaded":
            raise RuntimeError("the blank window did not load")
        return time.monotonic() - start
    finally:
        child.kill()
        child.wait()
        shutil.rmtree(root, ignore_errors=True)


time_floor()  # warm the file cache for both
time_app()
apps, floors = [], []
for _ in range(runs):
    floors.append(time_floor())
    apps.append(time_app())
app_ms = statistics.median(apps) * 1000
floor_ms = statistics.median(floors) * 1000
print(f"cold start, median of {runs}: app to first answered command {app_ms:.0f} ms, "
      f"blank custom-scheme window {floor_ms:.0f} ms, ratio {app_ms / floor_ms:.2f} (goal <= 1.30)")
