"""The transfer screens benchmark of bench/run (--only screens): small files sent between two
windows with both progress screens shown, against the command line on the same pair; then the
frame times of both windows while they show one large file going across.

Both sides of each run are pinned to cores 0 and 1 (taskset) in the two namespaces of
bench/run; the windows draw offscreen with llvmpipe and are driven over their control sockets.

How each figure is taken (CLOCK_MONOTONIC of this script):
- The files are the network benchmarks' small files (2,000 of 16-256 KiB), each sent as a
  record of its own: documents handed to a window are files, not folders, and one hand-over
  (`brindlow open FILE...`) takes them all.
- command line: `receive --yes --count N` in namespace 0, `send --to ... FILE...` in
  namespace 1; from the receiver's "offer" event to its last "result" event, as the network
  benchmarks time small files.
- windows: the receiver's window is on its waiting screen (confirm-receive off); the files
  reach the sender's window as documents opened from outside (`brindlow open FILE...`), which
  shows them on its scan screen; the time is from the tap on the receiver's avatar there until
  the receive screen's title counts every record finished ("(2000/2000)"). It includes the
  connect and the offer, which the command line's time does not: the comparison leans against
  the windows. The title is read every 100 ms, so the time is late by up to that much too.
- Every file must have arrived whole in the receiver's Documents in both runs.
- frames during a large transfer: the network benchmarks' large file (2 GiB) handed to the
  sender's window the same way, once; each window's frames shown from the tap on the avatar
  until the receive screen counts the file finished, as the window measures them (from the
  start of a frame's drawing to the window's update, the control socket's "frametimes"); the
  median and 99th percentile of each side, against the UI layer's targets (16.7 and 33 ms).
  The file must have arrived whole.
"""

import json
import os
import shutil
import socket
import subprocess
import time

POLL_S = 0.1


def _ask(path, request):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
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


def _tree(control):
    try:
        return _ask(control, {"cmd": "dump"}).get("tree", "")
    except (OSError, ValueError):
        return ""


def _wait(what, predicate, timeout, proc=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"screens: a window ended ({proc.returncode}) while waiting for {what}")
        if predicate():
            return time.monotonic()
        time.sleep(POLL_S)
    raise RuntimeError(f"screens: no {what} within {timeout:.0f} s")


def _cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _frames(control):
    try:
        return int(_ask(control, {"cmd": "status"}).get("frames_shown", 0))
    except (OSError, ValueError):
        return 0


def _frame_times(control):
    """The times of the frames the window showed since it was last asked (ms)."""
    reply = _ask(control, {"cmd": "frametimes"})
    if not reply.get("ok"):
        raise RuntimeError(f"screens: the window gives no frame times: {reply.get('error')}")
    return [float(t) for t in reply.get("ms", [])]


def _percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


def _files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file())


def _arrived(documents, expected):
    """How many of the expected files arrived whole (by size and bytes) below documents."""
    by_name = {p.name: p for p in _files(documents)}
    whole = 0
    for source in expected:
        landed = by_name.get(source.name)
        if landed and landed.stat().st_size == source.stat().st_size and \
                subprocess.run(["cmp", "-s", str(source), str(landed)]).returncode == 0:
            whole += 1
    return whole


def _window(bench, side, home, name, control, env, log):
    if control.exists():
        control.unlink()
    argv = ["taskset", "-c", "0,1", "ip", "netns", "exec", bench.ns[side], bench.binary,
            "--home", str(home), "--name", name]
    return subprocess.Popen(argv, env=dict(env, BRINDLOW_UI_CONTROL=str(control)), stdout=log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _with_settings(home, **settings):
    prefs = home / "Library" / "Preferences" / "defaults.json"
    values = json.loads(prefs.read_text())
    values.update(settings)
    prefs.write_text(json.dumps(values))


def _command_line(bench, net, sources, count):
    """Files per second of the command line pair, both pinned to cores 0 and 1."""
    rx_home = bench.home("rx", 0)
    tx_home = bench.home("tx", 1)
    sent = []
    for source in sources:
        target = tx_home / "Documents" / source.name
        os.link(source, target)
        sent.append(str(target))
    pin = ["taskset", "-c", "0,1"]
    net.settle()
    rx = bench.brindlow(0, rx_home, "Alice", ["receive", "--yes", "--count", str(len(sources)),
                                              "--timeout", "1800"], wrap=pin)
    rx.wait_event("ready", 30)
    tx = bench.brindlow(1, tx_home, "Bob", ["send", "--to", "Alice", "--timeout", "1800"] + sent,
                        wrap=pin)
    rx.wait_event("result", 1800, nth=len(sources) - 1)
    offer = rx.wait_event("offer", 1)[0]
    done = rx.events("result")[-1][0]
    if rx.wait(1800) != 0 or tx.wait(60) != 0:
        raise RuntimeError(f"screens: the command line failed: {rx.describe()} / {tx.describe()}")
    whole = _arrived(rx_home / "Documents", sources)
    shutil.rmtree(rx_home)
    shutil.rmtree(tx_home)
    if whole != count:
        raise RuntimeError(f"screens: the command line delivered {whole} of {count} files whole")
    return count / (done - offer)


def _windows(bench, env, sources, count):
    """Files per second between the two windows, both progress screens shown, and the times of
    the frames each window showed meanwhile ([receiver's, sender's])."""
    rx_home = bench.home("window-rx", 0)
    tx_home = bench.home("window-tx", 1)
    for home in (rx_home, tx_home):
        _with_settings(home, accept_disclaimer=1, **{"config.confirm.receive": False})
    rx_control = bench.work / "rx-window.sock"
    tx_control = bench.work / "tx-window.sock"
    # Kept beside the data (the work folder goes at the end), for a failed run to be read.
    log = open(bench.data / "screens-windows.log", "wb")
    rx = _window(bench, 0, rx_home, "Bravo", rx_control, env, log)
    tx = _window(bench, 1, tx_home, "Alpha", tx_control, env, log)
    try:
        _wait("receiver's main screen", lambda: "outlet=btnReceive" in _tree(rx_control), 60, rx)
        _wait("sender's main screen", lambda: "outlet=btnMenu" in _tree(tx_control), 60, tx)
        if not _ask(rx_control, {"cmd": "tap", "outlet": "btnReceive"}).get("ok"):
            raise RuntimeError("screens: the receiver's Receive button could not be tapped")
        _wait("waiting screen", lambda: "outlet=radarView" in _tree(rx_control), 60, rx)
        opened = subprocess.run(["ip", "netns", "exec", bench.ns[1], bench.binary, "--home",
                                 str(tx_home), "open"] + [str(s) for s in sources],
                                stdout=log, stderr=subprocess.STDOUT, timeout=300)
        if opened.returncode != 0:
            raise RuntimeError(f"screens: open ended with {opened.returncode}")
        try:
            _wait("receiver on the sender's radar",
                  lambda: 'text="Bravo"' in _tree(tx_control), 120, tx)
        except RuntimeError:
            log.write(("the sender's screen:\n" + _tree(tx_control)).encode())
            raise
        os.sync()
        # taskset and `ip netns exec` exec the program: the process is the window's.
        cpu0 = [_cpu_seconds(p.pid) for p in (rx, tx)]
        frames0 = [_frames(c) for c in (rx_control, tx_control)]
        for control in (rx_control, tx_control):
            _frame_times(control)  # those shown before the transfer are not counted
        start = time.monotonic()
        if not _ask(tx_control, {"cmd": "tap", "outlet": "btnAvatar"}).get("ok"):
            raise RuntimeError("screens: the receiver's avatar could not be tapped")
        title = f"({len(sources)}/{len(sources)})"
        done = _wait("receive screen's title counting every record",
                     lambda: title in _tree(rx_control), 1800, rx)
        times = [_frame_times(c) for c in (rx_control, tx_control)]
        cpu = [_cpu_seconds(p.pid) - c for p, c in zip((rx, tx), cpu0)]
        frames = [_frames(c) - f for c, f in zip((rx_control, tx_control), frames0)]
        bench.log(f"  windows: {done - start:.1f} s; receiver {cpu[0]:.1f} s of CPU, "
                  f"{frames[0]} frames; sender {cpu[1]:.1f} s of CPU, {frames[1]} frames")
        _wait("send screen's title counting every record", lambda: title in _tree(tx_control),
              120, tx)
    finally:
        _stop(tx)
        _stop(rx)
        log.close()
    whole = _arrived(rx_home / "Documents", sources)
    shutil.rmtree(rx_home)
    shutil.rmtree(tx_home)
    if whole != count:
        raise RuntimeError(f"screens: the windows delivered {whole} of {count} files whole")
    return count / (done - start), times


def run(bench, results, net):
    """net: the measuring script's module."""
    if not shutil.which("taskset"):
        raise RuntimeError("screens: taskset is not installed")
    sources = _files(bench.small_folder())
    count = len(sources)
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1",
               GALLIUM_DRIVER="llvmpipe", LC_ALL="C.UTF-8", LANGUAGE="en", BRINDLOW_SCALE="1")
    env.pop("BRINDLOW_UI_CONTROL", None)
    cli, windows = [], []
    # The two take turns at going first; the medians are compared.
    for turn in range(bench.runs):
        order = [("cli", lambda: cli.append(_command_line(bench, net, sources, count))),
                 ("windows", lambda: windows.append(_windows(bench, env, sources, count)[0]))]
        if turn % 2:
            order.reverse()
        for name, step in order:
            step()
            bench.log(f"  screens run {turn + 1}, {name}: "
                      f"{(cli if name == 'cli' else windows)[-1]:.0f} files/s")
    results["screens_small_files_per_s"] = sorted(windows)[len(windows) // 2]
    results["screens_cli_small_files_per_s"] = sorted(cli)[len(cli) // 2]
    # One large file, once: the frames both windows show while it goes across.
    large = net.make_file(bench.data / f"large-{bench.large_size // net.MIB}m.bin",
                          bench.large_size)
    _, (rx_times, tx_times) = _windows(bench, env, [large], 1)
    for side, times in (("receiver", rx_times), ("sender", tx_times)):
        if not times:
            raise RuntimeError(f"screens: the {side}'s window showed no frame during the transfer")
        key = f"screens_large_{side}_frame"
        results[key + "_median_ms"] = _percentile(times, 0.5)
        results[key + "_p99_ms"] = _percentile(times, 0.99)
        bench.log(f"  large file, {side}: {len(times)} frames, median "
                  f"{results[key + '_median_ms']:.2f} ms, 99th percentile "
                  f"{results[key + '_p99_ms']:.2f} ms, worst {max(times):.2f} ms")
