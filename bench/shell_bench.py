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
import shutil
import statistics
import subprocess
import time

WARM_STARTS = 5
SETTLE_S = 2.0
IDLE_S = 10.0


def _start(bench, env, home, control, x11):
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
            shown = int(x11.ask(str(control), {"cmd": "status"}, 5).get("main_first_frame_ns", "0"))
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
    x11 = net.window_support()
    xvfb = x11.Display()
    env = dict(xvfb.env, SDL_VIDEODRIVER="x11",
               LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe", LC_ALL="C.UTF-8",
               LANGUAGE="en", BRINDLOW_UI_CONTROL=str(control))
    try:
        proc, cold = _start(bench, env, home, control, x11)
        _stop(proc)
        warm = []
        for run in range(WARM_STARTS):
            proc, ms = _start(bench, env, home, control, x11)
            warm.append(ms)
            bench.log(f"  window start {run + 1}: main screen after {ms:.0f} ms")
            if run + 1 < WARM_STARTS:
                _stop(proc)
        try:
            time.sleep(SETTLE_S)
            frames0 = int(x11.ask(str(control), {"cmd": "status"}, 5)["frames_shown"])
            cpu0, t0 = net.cpu_seconds(proc.pid), time.monotonic()
            time.sleep(IDLE_S)
            frames1 = int(x11.ask(str(control), {"cmd": "status"}, 5)["frames_shown"])
            cpu1, t1 = net.cpu_seconds(proc.pid), time.monotonic()
            rss = net.rss_mib(proc.pid)
        finally:
            _stop(proc)
    finally:
        xvfb.close()
    results["window_start_ms"] = statistics.median(warm)
    results["window_start_max_ms"] = max(warm)
    results["window_cold_start_ms"] = cold
    results["window_idle_frames"] = frames1 - frames0
    results["window_idle_cpu_percent"] = 100.0 * (cpu1 - cpu0) / (t1 - t0)
    results["window_idle_rss_mib"] = rss
    bench.log(f"  window: cold start {cold:.0f} ms; idle {IDLE_S:.0f} s: {frames1 - frames0} frames, "
              f"{results['window_idle_cpu_percent']:.2f}% of a core, RSS {rss:.1f} MiB")
