"""The application window's part of bench/network.py (`bench/run --only shell`).

The window runs in a real X server (Xvfb) on cores 0 and 1 (taskset), inside namespace 0.
Its frames are drawn on the CPU and copied into the window without OpenGL; anything that asked
for OpenGL would get Mesa's software one (llvmpipe), as on a machine without a GPU. The window
sends nothing until Send or Receive is tapped, but it runs where nothing can leave the machine
all the same. The home has the disclaimer accepted, so the main screen is the first screen shown.

- start to main screen: from just before the process is started (this script's
  CLOCK_MONOTONIC, before the fork of taskset and `ip netns exec`, which exec the program in
  the same process) to the end of the first frame that shows the main screen, as the program
  tells it through its control socket ("main_first_frame_ns", the same clock). One cold start
  first (a new home: its database and folders are made), then five warm starts: the median
  and the slowest of the warm ones are reported, the cold one beside them.
- idle: after the last start the window is left alone for 2 s, then for 10 s the frames it
  shows are counted (control socket) and its CPU time is read from /proc (user + system of
  every thread), as a share of one core.
- RSS at idle: VmRSS of the program at the end of the idle time.
"""

import json
import os
import shutil
import socket
import statistics
import subprocess
import time
from pathlib import Path

WARM_STARTS = 5
SETTLE_S = 2.0
IDLE_S = 10.0


def _ask(path, request):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    try:
        s.connect(str(path))
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return json.loads(data)
    finally:
        s.close()


def _cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class _Xvfb:
    def __init__(self):
        self.display = next(n for n in range(160, 220) if not os.path.exists(f"/tmp/.X{n}-lock"))
        self.proc = subprocess.Popen(
            ["Xvfb", f":{self.display}", "-screen", "0", "800x1200x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{self.display}"):
            if time.monotonic() > end or self.proc.poll() is not None:
                raise RuntimeError("shell: Xvfb did not start")
            time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def _start(bench, env, home, control):
    """Starts the window; returns (process, start-to-main-screen ms)."""
    if control.exists():
        control.unlink()
    argv = ["taskset", "-c", "0,1", "ip", "netns", "exec", bench.ns[0], bench.binary,
            "--home", str(home)]
    log = open(bench.work / "window.log", "ab")
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    end = time.monotonic() + 30
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"shell: the window ended with {proc.returncode} "
                               f"(its output: {bench.work / 'window.log'})")
        try:
            shown = int(_ask(control, {"cmd": "status"}).get("main_first_frame_ns", "0"))
        except (OSError, ValueError):
            shown = 0
        if shown:
            return proc, (shown - t0) / 1e6
        time.sleep(0.005)
    proc.kill()
    raise RuntimeError("shell: the main screen was not shown within 30 s")


def _stop(proc):
    proc.terminate()
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise RuntimeError("shell: the window did not end within 30 s of a termination")
    if proc.returncode != 0:
        raise RuntimeError(f"shell: the window ended with {proc.returncode}")


def run(bench, results, net):
    """net: the measuring script's module."""
    for tool in ("Xvfb", "taskset"):
        if not shutil.which(tool):
            raise RuntimeError(f"shell: {tool} is not installed (scripts/setup installs it)")
    home = bench.home("window", 0)
    prefs = home / "Library" / "Preferences" / "defaults.json"
    settings = json.loads(prefs.read_text())
    settings["accept_disclaimer"] = 1
    prefs.write_text(json.dumps(settings))
    control = bench.work / "window-control.sock"
    xvfb = _Xvfb()
    env = dict(os.environ, DISPLAY=f":{xvfb.display}", SDL_VIDEODRIVER="x11",
               LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe", LC_ALL="C.UTF-8",
               LANGUAGE="en", BRINDLOW_UI_CONTROL=str(control))
    try:
        proc, cold = _start(bench, env, home, control)
        _stop(proc)
        warm = []
        for run in range(WARM_STARTS):
            proc, ms = _start(bench, env, home, control)
            warm.append(ms)
            bench.log(f"  window start {run + 1}: main screen after {ms:.0f} ms")
            if run + 1 < WARM_STARTS:
                _stop(proc)
        try:
            time.sleep(SETTLE_S)
            frames0 = int(_ask(control, {"cmd": "status"})["frames_shown"])
            cpu0, t0 = _cpu_seconds(proc.pid), time.monotonic()
            time.sleep(IDLE_S)
            frames1 = int(_ask(control, {"cmd": "status"})["frames_shown"])
            cpu1, t1 = _cpu_seconds(proc.pid), time.monotonic()
            rss = _rss_mib(proc.pid)
        finally:
            _stop(proc)
    finally:
        xvfb.stop()
    results["window_start_ms"] = statistics.median(warm)
    results["window_start_max_ms"] = max(warm)
    results["window_cold_start_ms"] = cold
    results["window_idle_frames"] = frames1 - frames0
    results["window_idle_cpu_percent"] = 100.0 * (cpu1 - cpu0) / (t1 - t0)
    results["window_idle_rss_mib"] = rss
    bench.log(f"  window: cold start {cold:.0f} ms; idle {IDLE_S:.0f} s: {frames1 - frames0} frames, "
              f"{results['window_idle_cpu_percent']:.2f}% of a core, RSS {rss:.1f} MiB")
