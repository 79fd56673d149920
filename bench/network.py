#!/usr/bin/env python3
"""The network benchmarks of bench/run: brindlow against its peers on two network namespaces.

bench/run makes the namespaces (a veth pair) and removes them; this script only runs programs
inside them and measures. Namespace 0 (the receiver side, the client side for WebDAV) and
namespace 1 (the sender side, the server side) are given with their addresses.

How each figure is taken (all clocks are CLOCK_MONOTONIC of this script):
- brindlow, large file: the receiver runs with --json and every line it prints is stamped when
  it arrives (it flushes each event). The time is from its "offer" event (the offer has
  arrived; --yes has accepted the sender already) to its "result" event (the download has
  ended and the file has its final name in the receiver's store).
- brindlow, library video: the same, with the same file placed as a video (clip.mp4) in a
  photo library folder of the sender and sent with `--photos DIR send --video clip.mp4`; its
  ratio is to the large file sent from Documents in the same runs.
- raw TCP: nc listens in namespace 0 with its output going to a file; the time is from
  starting the sending nc until the listening one has exited (it has written the last byte).
- nginx + curl: curl's own time_total (connect to the last byte written to its file).
- brindlow syncs every file it receives (and every file a WebDAV PUT stores) before it reports
  it, so its times end with the bytes on the disk. The peers do not: their times end with
  `sync FILE` run right after they have finished (its time added), so that each figure is
  the time until the file is on the disk. The figures without that sync are logged too.
- Before each timed transfer every dirty page of the machine is written out (sync), so that
  one run's write-back does not slow the next.
- small files: the receiver's "item" events, one per member of the folder as it completes;
  the whole run is from the "offer" event to the "result" event, a tenth is the time the
  receiver took for n/10 members (the first tenth from the first member on, the last tenth
  up to the last member).
- many files: the same with 20,000 files in five folders of 4,000 sent as one offer (the
  receiver ends after the five results); rsync --fsync takes the five folders in one run.
- rsync, small files: an rsync daemon in namespace 0 and `rsync -a` from namespace 1 with the
  same folder, into an empty folder each time; the time is the client's run, from its start to
  its exit. With --fsync every file is synced before it is renamed into place, as brindlow
  does; without it (for reference) nothing is synced.
- discovery: a sender waiting for a receiver by name runs first; the time is from starting
  the receiver until the sender prints that it has seen the receiver online.
- receiver peak RSS: GNU time's maximum resident set of the receiver during the large file.
- multipeer: the large file timed as above (offer to result), sent once with `send --via
  multipeer` (the stream pair over IPv6 link-local addresses of the same veth) and once with
  plain `send` (the network transport), the two taking turns at going first; both sides' peak
  RSS under GNU time during the multipeer runs; the small files over multipeer as above.
- WebDAV: curl's time_total for a GET and a PUT, against `brindlow serve --webdav` and
  against nginx (its dav module takes the PUT) in namespace 1, five runs each with the two
  servers taking turns at going first. A GET goes to /dev/null: the client is the same for
  both servers, and its page cache would only add noise to a comparison of the servers.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

MIB = 1 << 20
GIB = 1 << 30


class Child:
    """A program in a namespace whose output lines are stamped as they arrive."""

    def __init__(self, ns, argv, out_file=None, wrap=None):
        self.lines = []  # (monotonic time, text)
        # The JSON events among the lines, by name, each (monotonic time, fields): parsed once
        # as the line arrives. (Parsing every line again for each wait, with the reader's lock
        # held, made the reader fall behind a receiver that writes thousands of events: the
        # receiver then blocked on its full output pipe and the stamps came late.)
        self.by_name = {}
        self.all_events = []
        self.cond = threading.Condition()
        command = ["ip", "netns", "exec", ns] + argv
        if wrap:
            command = wrap + command
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            command,
            stdout=out_file if out_file else subprocess.PIPE,
            stderr=subprocess.DEVNULL if out_file else subprocess.PIPE,
            stdin=subprocess.DEVNULL,
        )
        RUNNING.add(self)
        self.reader = None
        if not out_file:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
            self.err_reader = threading.Thread(target=self._read_err, daemon=True)
            self.err_reader.start()
        self.errors = []

    def _read(self):
        for raw in self.proc.stdout:
            now = time.monotonic()
            text = raw.decode("utf-8", "replace").rstrip("\n")
            value = None
            if text.startswith("{"):
                try:
                    value = json.loads(text)
                except ValueError:
                    value = None
            with self.cond:
                self.lines.append((now, text))
                if isinstance(value, dict):
                    self.all_events.append((now, value))
                    self.by_name.setdefault(value.get("event"), []).append((now, value))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def _read_err(self):
        for raw in self.proc.stderr:
            self.errors.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def events(self, name=None):
        with self.cond:
            return list(self.all_events if name is None else self.by_name.get(name, []))

    def _count(self, name):
        return len(self.by_name.get(name, ()))

    def wait_event(self, name, timeout, nth=0):
        """The nth (from 0) event of that name, as (stamp, fields)."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                if self._count(name) > nth:
                    return self.by_name[name][nth]
                if self.proc.poll() is not None and (self.reader is None or not self.reader.is_alive()):
                    if self._count(name) > nth:
                        return self.by_name[name][nth]
                    raise RuntimeError(f"{self.describe()} ended without '{name}'")
                left = end - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"{self.describe()}: no '{name}' in {timeout:.0f} s")
                self.cond.wait(min(left, 0.5))

    def wait_line(self, prefix, timeout):
        """The first plain output line that starts with prefix, as (stamp, text)."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for stamp, text in self.lines:
                    if text.startswith(prefix):
                        return stamp, text
                if self.proc.poll() is not None and (self.reader is None or not self.reader.is_alive()):
                    raise RuntimeError(f"{self.describe()} ended without '{prefix}'")
                left = end - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"{self.describe()}: no '{prefix}' in {timeout:.0f} s")
                self.cond.wait(min(left, 0.5))

    def wait(self, timeout):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise RuntimeError(f"{self.describe()} did not end in {timeout:.0f} s")
        if self.reader:
            self.reader.join(5)
        RUNNING.discard(self)
        return code

    def pids(self):
        """The process and, below a wrapper (GNU time, perf), the program it runs."""
        pids = [self.proc.pid]
        try:
            for task in os.listdir(f"/proc/{self.proc.pid}/task"):
                with open(f"/proc/{self.proc.pid}/task/{task}/children") as children:
                    pids += [int(p) for p in children.read().split()]
        except OSError:
            pass
        return pids

    def signal(self, number):
        for pid in reversed(self.pids()):
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass

    def stop(self):
        stop_all([self])

    def describe(self):
        tail = " | ".join(self.errors[-3:] + [t for _, t in self.lines[-3:]])
        return f"{' '.join(self.proc.args[4:6])} (exit {self.proc.poll()}; {tail})"


RUNNING = set()


def stop_all(children=None):
    """Asks the children to end (SIGINT, as Ctrl-C would), kills those still there after 5 s."""
    children = list(RUNNING) if children is None else children
    for child in children:
        if child.proc.poll() is None:
            child.signal(signal.SIGINT)
    end = time.monotonic() + 5
    for child in children:
        try:
            child.proc.wait(max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            child.signal(signal.SIGKILL)
            child.proc.wait()
        RUNNING.discard(child)


def run_in(ns, argv, timeout=600, check=True):
    result = subprocess.run(["ip", "netns", "exec", ns] + argv, capture_output=True, text=True,
                            timeout=timeout, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {result.stderr.strip() or result.stdout.strip()}")
    return result


def wait_listening(ns, port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = run_in(ns, ["ss", "-Hltn", f"sport = :{port}"], check=False).stdout
        if out.strip():
            return
        time.sleep(0.02)
    raise RuntimeError(f"nothing listens on port {port} in {ns}")


def wait_link_local(ns, timeout=10):
    """A new link's link-local address is tentative for a second or two: with none usable,
    no nearby instance would start."""
    end = time.monotonic() + timeout
    while True:
        out = run_in(ns, ["ip", "-6", "-o", "addr", "show", "dev", "veth0", "scope", "link"],
                     check=False).stdout
        if "fe80" in out and "tentative" not in out:
            return
        if time.monotonic() > end:
            raise RuntimeError(f"no usable link-local address in {ns}: {out.strip()}")
        time.sleep(0.05)


def mbps(size, seconds):
    return size * 8 / seconds / 1e6


def make_file(path, size):
    """A file of random bytes (made once, reused while its size fits)."""
    if path.exists() and path.stat().st_size == size:
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    with open("/dev/urandom", "rb") as source, open(path, "wb") as out:
        left = size
        while left:
            chunk = source.read(min(left, 8 * MIB))
            out.write(chunk)
            left -= len(chunk)
    return path


def settle():
    """Writes every dirty page out, so that the next timed transfer starts from a quiet disk."""
    os.sync()


def warm(sources):
    """Reads every file of the folders (or of the list of folders) once, so that both programs
    compared read their sources from the page cache: the first program to read a folder made
    or evicted earlier would otherwise wait for the disk, and the second would not."""
    for source in sources if isinstance(sources, list) else [sources]:
        for path in sorted(p for p in source.rglob("*") if p.is_file()):
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass


def synced(path):
    """Syncs one file to the disk; the seconds it took."""
    start = time.monotonic()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    return time.monotonic() - start


def reported_batches(home):
    """The sizes of the batches of received members a receiver reported, from its log."""
    sizes = []
    try:
        with open(home / "Library" / "Caches" / "brindlow.log", errors="replace") as log:
            for line in log:
                found = re.search(r"(\d+) received members reported together", line)
                if found:
                    sizes.append(int(found.group(1)))
    except (OSError, ValueError):
        return []
    return sizes


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def cpu_seconds(pid):
    """User and system time of every thread of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def window_support():
    """The window tests' module (an X server, the control socket), for the window benchmarks."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import x11app
    return x11app


class Bench:
    def __init__(self, args):
        self.args = args
        self.binary = args.binary
        self.data = Path(args.data)
        self.ns = args.ns
        self.ip = args.ip
        self.smoke = args.smoke
        self.runs = 1 if args.smoke else 3
        self.large_size = 8 * MIB if args.smoke else 2 * GIB
        self.dav_size = 8 * MIB if args.smoke else 1 * GIB
        self.small_count = 20 if args.smoke else 2000
        self.many_count = 50 if args.smoke else 20000
        self.work = self.data / "work"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.sequence = 0

    def log(self, text):
        print(text, file=sys.stderr, flush=True)

    # ---- brindlow instances ----

    def home(self, name, side):
        self.sequence += 1
        home = self.work / f"{name}-{self.sequence}"
        prefs = home / "Library" / "Preferences"
        prefs.mkdir(parents=True)
        # The veth is a named local network for the program, as a Wi-Fi network would be.
        # Received videos stay where they arrived (they would otherwise move into the photo
        # library): the figures are of the transfer, and the bytes are checked there.
        (prefs / "defaults.json").write_text(json.dumps({
            "network.interfaces": {"veth0": {"ssid": "brindlow-bench",
                                             "bssid": f"02:00:00:00:00:0{side + 1}"}},
            "config.auto.import": False}))
        (home / "Documents").mkdir()
        return home

    def brindlow(self, side, home, name, command, wrap=None, log=None):
        argv = [self.binary, "--home", str(home), "--name", name, "--json"] + command
        if log:
            argv = ["env", f"BRINDLOW_LOG={log}"] + argv
        return Child(self.ns[side], argv, wrap=wrap)

    def transfer(self, source, count_wait, as_video=False, via=None, sender_rss=None,
                 rx_log=None):
        """Sends one file or folder, or a list of folders as one offer (from Documents, or with
        as_video the file as a video of a photo library folder); the receiver's child (ended)
        and the sender's. `via` chooses the transport (`send --via`); with `sender_rss` (a
        list) the sender's peak RSS in KiB is appended to it."""
        sources = source if isinstance(source, list) else [source]
        rx_home = self.home("rx", 0)
        tx_home = self.home("tx", 1)
        if as_video:
            # The library knows videos by their extension; the bytes are only served.
            library = tx_home / "Photos"
            library.mkdir()
            sent = library / "clip.mp4"
            os.link(source, sent)
            what = ["--photos", str(library), "send", "--to", "Alice", "--timeout",
                    str(count_wait), "--video", sent.name]
        else:
            sent_paths = []
            for one in sources:
                sent = tx_home / "Documents" / one.name
                if one.is_dir():
                    shutil.copytree(one, sent, copy_function=os.link)
                else:
                    os.link(one, sent)
                sent_paths.append(str(sent))
            what = ["send", "--to", "Alice", "--timeout", str(count_wait)] + sent_paths
        if via:
            what[1:1] = ["--via", via]
        rss = self.work / f"rss-{self.sequence}"
        tx_rss = self.work / f"tx-rss-{self.sequence}"
        settle()
        rx = self.brindlow(0, rx_home, "Alice",
                           ["receive", "--yes", "--count", str(len(sources)), "--timeout",
                            str(count_wait)],
                           wrap=["/usr/bin/time", "-f", "%U %S %M", "-o", str(rss)], log=rx_log)
        rx.wait_event("ready", 30)
        tx = self.brindlow(1, tx_home, "Bob", what,
                           wrap=["/usr/bin/time", "-f", "%M", "-o", str(tx_rss)]
                           if sender_rss is not None else None)
        # One result per record sent; the run is over with the last.
        rx.wait_event("result", count_wait, nth=len(sources) - 1)
        # After its result the receiver still files what arrived (the import looks into every
        # received file) before it ends: outside the measured window, but it may take longer
        # than a minute for thousands of files on a busy machine.
        if rx.wait(count_wait) != 0 or tx.wait(60) != 0:
            raise RuntimeError(f"transfer failed: {rx.describe()} / {tx.describe()}")
        for _, fields in rx.events("result"):
            if not fields.get("success"):
                raise RuntimeError(f"transfer failed: {fields}")
        user, system, peak = rss.read_text().split()[-3:]
        peak_kib = int(peak)
        self.receiver_cpu_s = float(user) + float(system)
        if sender_rss is not None:
            sender_rss.append(int(tx_rss.read_text().split()[-1]))
        return rx, tx, rx_home, tx_home, peak_kib

    # ---- the large file ----

    def large_brindlow(self, source, as_video=False):
        rx, tx, rx_home, tx_home, peak = self.transfer(source, 900, as_video)
        offer = rx.wait_event("offer", 1)[0]
        done, result = rx.wait_event("result", 1)
        landed = Path(result["path"])
        if landed.stat().st_size != source.stat().st_size or not same_bytes(landed, source):
            raise RuntimeError(f"brindlow: {landed} differs from what was sent")
        shutil.rmtree(rx_home)
        shutil.rmtree(tx_home)
        return mbps(self.large_size, done - offer), peak / 1024

    def large_nc(self, source):
        """The rates (Mbit/s) until nc has written the last byte and until it is on the disk."""
        target = self.work / "nc.bin"
        port = 5201 + 100
        with open(target, "wb") as out:
            listener = Child(self.ns[0], ["nc", "-l", "-d", self.ip[0], str(port)], out_file=out)
            wait_listening(self.ns[0], port)
            settle()
            start = time.monotonic()
            with open(source, "rb") as data:
                sender = subprocess.Popen(["ip", "netns", "exec", self.ns[1], "nc", "-N",
                                           self.ip[0], str(port)], stdin=data,
                                          stdout=subprocess.DEVNULL)
                listener.wait(900)
                end = time.monotonic()
                sender.wait(60)
        flush = synced(target)
        if target.stat().st_size != source.stat().st_size:
            raise RuntimeError("nc: the file arrived short")
        target.unlink()
        return mbps(self.large_size, end - start), mbps(self.large_size, end - start + flush)

    def curl(self, args):
        result = run_in(self.ns[0], ["curl", "-sS", "--fail", "-w", "%{time_total}"] + args)
        return float(result.stdout.strip().splitlines()[-1])

    def large_curl(self, source, base):
        """The rates (Mbit/s) until curl has written the last byte and until it is on the disk."""
        target = self.work / "curl.bin"
        settle()
        seconds = self.curl(["-o", str(target), f"{base}/{source.name}"])
        flush = synced(target)
        if target.stat().st_size != source.stat().st_size:
            raise RuntimeError("curl: the file arrived short")
        target.unlink()
        return mbps(self.large_size, seconds), mbps(self.large_size, seconds + flush)

    def iperf(self):
        server = Child(self.ns[0], ["iperf3", "-s", "-1", "-B", self.ip[0], "-p", "5201"])
        wait_listening(self.ns[0], 5201)
        seconds = "1" if self.smoke else "5"
        result = run_in(self.ns[1], ["iperf3", "-c", self.ip[0], "-p", "5201", "-t", seconds, "-J"])
        server.wait(30)
        return json.loads(result.stdout)["end"]["sum_received"]["bits_per_second"] / 1e6

    # ---- nginx ----

    def start_nginx(self, root, port):
        prefix = self.work / f"nginx-{port}"
        (prefix / "body").mkdir(parents=True, exist_ok=True)
        conf = prefix / "nginx.conf"
        conf.write_text(f"""
daemon off;
user root;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {prefix}/body;
  client_max_body_size 0;
  server {{
    listen {self.ip[1]}:{port};
    root {root};
    location / {{
      dav_methods PUT DELETE;
      create_full_put_path on;
    }}
  }}
}}
""")
        child = Child(self.ns[1], ["nginx", "-p", str(prefix), "-c", str(conf), "-e",
                                   str(prefix / "error.log")])
        wait_listening(self.ns[1], port)
        return child

    # ---- the parts ----

    def part_large(self, results):
        source = make_file(self.data / f"large-{self.large_size // MIB}m.bin", self.large_size)
        self.log(f"large file: {self.large_size // MIB} MiB, {self.runs} runs each")
        results["iperf3_mbps"] = self.iperf()
        served = self.work / "served"
        served.mkdir(exist_ok=True)
        os.link(source, served / source.name)
        nginx = self.start_nginx(served, 8088)
        ours, raw, ngx, peaks, raw_cached, ngx_cached = [], [], [], [], [], []
        videos, video_peaks = [], []
        try:
            for run in range(self.runs):
                value, peak = self.large_brindlow(source)
                ours.append(value)
                peaks.append(peak)
                video, video_peak = self.large_brindlow(source, as_video=True)
                videos.append(video)
                video_peaks.append(video_peak)
                cached, on_disk = self.large_nc(source)
                raw_cached.append(cached)
                raw.append(on_disk)
                cached, on_disk = self.large_curl(source, f"http://{self.ip[1]}:8088")
                ngx_cached.append(cached)
                ngx.append(on_disk)
                self.log(f"  run {run + 1}: brindlow {value:.0f} (library video {video:.0f}, "
                         f"receiver peak {video_peak:.1f} MiB), nc {raw[-1]:.0f} "
                         f"({raw_cached[-1]:.0f} without its sync), nginx+curl {ngx[-1]:.0f} "
                         f"({ngx_cached[-1]:.0f}) Mbit/s; receiver peak {peak:.1f} MiB")
        finally:
            nginx.stop()
            shutil.rmtree(served, ignore_errors=True)
        results["large_file_mbps"] = statistics.median(ours)
        results["raw_tcp_mbps"] = statistics.median(raw)
        results["nginx_curl_mbps"] = statistics.median(ngx)
        results["raw_tcp_unsynced_mbps"] = statistics.median(raw_cached)
        results["nginx_curl_unsynced_mbps"] = statistics.median(ngx_cached)
        results["receiver_peak_rss_mib"] = max(peaks)
        results["library_video_mbps"] = statistics.median(videos)
        results["library_video_ratio"] = results["library_video_mbps"] / results["large_file_mbps"]

    def small_folder(self):
        """The folder of small files (made once, kept for the next runs)."""
        folder = self.data / f"small-{self.small_count}"
        if not folder.exists():
            self.make_small_files(folder, self.small_count, 10)
        return folder

    def make_small_files(self, folder, count, seed):
        """count files of 16-256 KiB in sub-folders of 200, made under a staging name and
        renamed into place once whole."""
        staging = folder.parent / (folder.name + "-staging")
        shutil.rmtree(staging, ignore_errors=True)
        generator = random.Random(seed)
        for i in range(count):
            size = generator.randint(16 * 1024, 256 * 1024)
            target = staging / f"part-{i // 200:02d}" / f"file-{i:04d}.bin"
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(generator.randbytes(size))
        staging.rename(folder)

    def many_folders(self):
        """The 20,000 files of the many-files run: five folders of 4,000 (an offered folder
        holds fewer than 5,000 files), made once and kept."""
        root = self.data / f"many-{self.many_count}"
        folders = [root / f"batch-{k}" for k in range(5)]
        for k, folder in enumerate(folders):
            if not folder.exists():
                root.mkdir(parents=True, exist_ok=True)
                self.make_small_files(folder, self.many_count // 5, 100 + k)
        return root, folders

    def small_transfer(self, folder, results, prefix, via=None, expected=None):
        """Sends the folder of small files (or the list of folders, as one offer); the rate
        overall and of its first and last tenth under `prefix` keys. Returns how many files
        arrived."""
        expected = expected or self.small_count
        label = prefix.replace("_", " ") + "small"
        self.log(f"{label} files: {expected}" +
                 (f" in {len(folder)} folders" if isinstance(folder, list) else " in one folder"))
        warm(folder)
        # At the info level the receiver logs each batch of members it reports together
        # (a line per batch, not per file).
        rx, tx, rx_home, tx_home, _ = self.transfer(folder, 1800, via=via, rx_log="info")
        offer = rx.wait_event("offer", 1)[0]
        done = rx.events("result")[-1][0]
        items = sorted(stamp for stamp, _ in rx.events("item"))
        n = len(items)
        if n != expected:
            raise RuntimeError(f"{label} files: {n} of {expected} reported")
        tenth = max(1, n // 10)
        results[f"{prefix}small_files_per_s"] = n / (done - offer)
        results[f"{prefix}small_first_tenth_per_s"] = tenth / (items[tenth] - items[0])
        results[f"{prefix}small_last_tenth_per_s"] = tenth / (items[-1] - items[-1 - tenth])
        deciles = [tenth / (items[min(n - 1, (k + 1) * tenth)] - items[k * tenth])
                   for k in range(10) if k * tenth < n - 1]
        self.log("  files/s by tenth: " + " ".join(f"{d:.0f}" for d in deciles))
        # The receiver's whole run: the downloads and the filing of every file after them.
        results[f"{prefix}small_receiver_cpu_ms_per_file"] = self.receiver_cpu_s * 1000 / n
        self.log(f"  receiver CPU per file: {results[f'{prefix}small_receiver_cpu_ms_per_file']:.2f} ms")
        batches = reported_batches(rx_home)
        if batches:
            results[f"{prefix}small_files_per_batch"] = sum(batches) / len(batches)
            self.log(f"  reported in {len(batches)} batches: {sum(batches) / len(batches):.1f} "
                     f"files per batch (median {statistics.median(batches):.0f}, largest "
                     f"{max(batches)})")
        shutil.rmtree(rx_home)
        shutil.rmtree(tx_home)
        return n

    def part_small(self, results):
        folder = self.small_folder()
        n = self.small_transfer(folder, results, "")
        self.small_rsync(folder, n, results)
        self.log(f"  small files: {results['small_files_per_s']:.0f} files/s, rsync --fsync "
                 f"{results['rsync_fsync_files_per_s']:.0f}: "
                 f"{results['small_files_per_s'] / results['rsync_fsync_files_per_s']:.2f}x")

    def part_many(self, results):
        """20,000 small files as five folders in one offer, and rsync --fsync of the same."""
        root, folders = self.many_folders()
        n = self.small_transfer(folders, results, "many_", expected=self.many_count)
        self.small_rsync(root, n, results, prefix="many_", plain=False)
        self.log(f"  {self.many_count:,} files: {results['many_small_files_per_s']:.0f} files/s, rsync --fsync "
                 f"{results['many_rsync_fsync_files_per_s']:.0f}: "
                 f"{results['many_small_files_per_s'] / results['many_rsync_fsync_files_per_s']:.2f}x")

    def small_rsync(self, folder, n, results, prefix="", plain=True):
        """rsync from namespace 1 to its daemon in namespace 0: the same files, disk and link;
        with --fsync, and without it unless plain is false."""
        work = self.work / "rsyncd"
        work.mkdir(parents=True, exist_ok=True)
        port = 8730
        conf = work / "rsyncd.conf"
        conf.write_text(f"""
pid file = {work}/rsyncd.pid
log file = {work}/rsyncd.log
port = {port}
address = {self.ip[0]}
use chroot = no
# The namespaces have no name service: a reverse lookup of the client would only time out.
reverse lookup = no
uid = root
gid = root
[bench]
  path = {work}/store
  read only = no
""")
        daemon = Child(self.ns[0], ["rsync", "--daemon", "--no-detach", f"--config={conf}"])
        try:
            wait_listening(self.ns[0], port)
            figures = {}
            runs = [("rsync_fsync_files_per_s", ["--fsync"])]
            if plain:
                runs.append(("rsync_files_per_s", []))
            for key, extra in runs:
                store = work / "store"
                shutil.rmtree(store, ignore_errors=True)
                store.mkdir()
                warm(folder)
                settle()
                start = time.monotonic()
                run_in(self.ns[1], ["rsync", "-a"] + extra +
                       [f"{folder}/", f"rsync://{self.ip[0]}:{port}/bench/{folder.name}/"],
                       timeout=900)
                seconds = time.monotonic() - start
                arrived = sum(1 for p in (store / folder.name).rglob("*") if p.is_file())
                if arrived != n:
                    raise RuntimeError(f"rsync: {arrived} of {n} files arrived")
                figures[prefix + key] = n / seconds
            shutil.rmtree(work / "store", ignore_errors=True)
        finally:
            daemon.stop()
        results.update(figures)
        text = f"  rsync --fsync {figures[prefix + 'rsync_fsync_files_per_s']:.0f} files/s"
        if plain:
            text += f", without --fsync {figures[prefix + 'rsync_files_per_s']:.0f} files/s"
        self.log(text)

    def part_discovery(self, results):
        source = make_file(self.data / "tiny.bin", 4096)
        times, ready, running = [], [], []
        for run in range(self.runs):
            rx_home = self.home("rx", 0)
            tx_home = self.home("tx", 1)
            sent = tx_home / "Documents" / source.name
            shutil.copy(source, sent)
            tx = self.brindlow(1, tx_home, "Bob",
                               ["send", "--to", "Alice", "--timeout", "60", str(sent)])
            tx.wait_event("waiting", 30)
            time.sleep(1.0)  # the sender has settled and announced itself
            start = time.monotonic()
            rx = self.brindlow(0, rx_home, "Alice",
                               ["receive", "--yes", "--count", "1", "--timeout", "60"])
            seen = tx.wait_event("receiver", 30)[0]
            times.append((seen - start) * 1000)
            ready.append((rx.wait_event("ready", 30)[0] - start) * 1000)
            running.append((rx.wait_event("service", 30)[0] - start) * 1000)
            rx.wait(60)
            tx.wait(60)
            shutil.rmtree(rx_home)
            shutil.rmtree(tx_home)
        self.log("discovery: " + ", ".join(f"{t:.0f}" for t in times) + " ms (the receiver "
                 "was ready after " + ", ".join(f"{t:.0f}" for t in ready) + " ms, its sharing "
                 "ran after " + ", ".join(f"{t:.0f}" for t in running) + " ms)")
        results["discovery_ms"] = statistics.median(times)
        # The service waits a settling time before its sharing starts; from then on, the
        # first presence datagram is what finds the peer.
        results["discovery_from_sharing_ms"] = statistics.median(
            t - r for t, r in zip(times, running))

    def nc_memory(self, size):
        """nc from /dev/zero to /dev/null on the same pair (Mbit/s), start to the listener's end."""
        port = 5201 + 101
        listener = Child(self.ns[0], ["nc", "-l", "-d", self.ip[0], str(port)],
                         out_file=subprocess.DEVNULL)
        wait_listening(self.ns[0], port)
        start = time.monotonic()
        sender = subprocess.Popen(["ip", "netns", "exec", self.ns[1], "sh", "-c",
                                   f"head -c {size} /dev/zero | nc -N {self.ip[0]} {port}"],
                                  stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        listener.wait(900)
        end = time.monotonic()
        sender.wait(60)
        return mbps(size, end - start)

    def part_nearby(self, results):
        """The nearby transport (IPv6 link-local, no IPv4 used): one object of the large size,
        made by the sender and dropped by the receiver, over a stream pair, against nc memory to
        memory on the same pair; the test program's peak RSS on either side; discovery from the
        advertiser's start (the browser already runs) to the browser's "found"."""
        tool = self.args.nearby_tool
        size = self.large_size
        for ns in self.ns:
            wait_link_local(ns)
        ours, raw, peaks, found = [], [], [], []
        for run in range(self.runs):
            tx = Child(self.ns[1], [tool, "send", "--name", "tx", "--to", "rx", "--size",
                                    str(size), "--timeout", "900"])
            time.sleep(1.0)  # the browser runs and its link is up
            start = time.monotonic()
            rx = Child(self.ns[0], [tool, "receive", "--name", "rx", "--timeout", "900"])
            found.append((tx.wait_line("found ", 30)[0] - start) * 1000)
            text = rx.wait_line("received ", 900)[1].split()
            if int(text[1]) != size:
                raise RuntimeError(f"nearby: {text[1]} of {size} bytes arrived")
            ours.append(mbps(size, float(text[2])))
            for child in (rx, tx):
                child.wait(60)
                peaks.append(int(child.wait_line("rss ", 10)[1].split()[1]) / 1024)
            raw.append(self.nc_memory(size))
            self.log(f"  nearby run {run + 1}: {ours[-1]:.0f} Mbit/s, nc {raw[-1]:.0f} Mbit/s, "
                     f"found after {found[-1]:.0f} ms, peak RSS {max(peaks[-2:]):.1f} MiB")
        results["nearby_mbps"] = statistics.median(ours)
        results["nearby_raw_tcp_mbps"] = statistics.median(raw)
        results["nearby_ratio"] = results["nearby_mbps"] / results["nearby_raw_tcp_mbps"]
        results["nearby_peak_rss_mib"] = max(peaks)
        results["nearby_discovery_ms"] = statistics.median(found)

    def part_multipeer(self, results):
        """The multipeer transport against the network transport: the same large file between
        the same two instances' homes on the same veth pair and disk, taking turns, sent with
        `send --via multipeer` and with plain `send`; the peak RSS of both sides over
        multipeer; then the small files over multipeer, tenth by tenth."""
        source = make_file(self.data / f"large-{self.large_size // MIB}m.bin", self.large_size)
        self.log(f"multipeer: {self.large_size // MIB} MiB, {self.runs} runs each way")
        for ns in self.ns:
            wait_link_local(ns)
        ours, network, rx_peaks, tx_peaks = [], [], [], []
        for run in range(self.runs):
            order = ["multipeer", "network"] if run % 2 == 0 else ["network", "multipeer"]
            for via in order:
                senders = []
                rx, tx, rx_home, tx_home, peak = self.transfer(source, 900, via=via,
                                                               sender_rss=senders)
                offer = rx.wait_event("offer", 1)[0]
                done, result = rx.wait_event("result", 1)
                landed = Path(result["path"])
                if landed.stat().st_size != source.stat().st_size or not same_bytes(landed, source):
                    raise RuntimeError(f"{via}: {landed} differs from what was sent")
                shutil.rmtree(rx_home)
                shutil.rmtree(tx_home)
                rate = mbps(self.large_size, done - offer)
                if via == "multipeer":
                    ours.append(rate)
                    rx_peaks.append(peak / 1024)
                    tx_peaks.append(senders[0] / 1024)
                else:
                    network.append(rate)
            self.log(f"  run {run + 1}: multipeer {ours[-1]:.0f}, network {network[-1]:.0f} "
                     f"Mbit/s; multipeer peak RSS receiver {rx_peaks[-1]:.1f}, sender "
                     f"{tx_peaks[-1]:.1f} MiB")
        results["multipeer_mbps"] = statistics.median(ours)
        results["multipeer_network_mbps"] = statistics.median(network)
        results["multipeer_ratio"] = results["multipeer_mbps"] / results["multipeer_network_mbps"]
        results["multipeer_receiver_peak_rss_mib"] = max(rx_peaks)
        results["multipeer_sender_peak_rss_mib"] = max(tx_peaks)

        self.small_transfer(self.small_folder(), results, "multipeer_", via="multipeer")

    def part_webdav(self, results):
        source = make_file(self.data / f"dav-{self.dav_size // MIB}m.bin", self.dav_size)
        self.log(f"WebDAV: {self.dav_size // MIB} MiB, {1 if self.smoke else 5} runs each")
        home = self.home("dav", 1)
        os.link(source, home / "Documents" / source.name)
        served = self.work / "dav-nginx"
        served.mkdir()
        os.link(source, served / source.name)
        ours = self.brindlow(1, home, "Carol", ["--http-port", "8090", "serve", "--webdav"])
        ours.wait_event("serving", 30)
        nginx = self.start_nginx(served, 8089)
        figures = {"webdav_get_mbps": [], "webdav_put_mbps": [],
                   "nginx_dav_get_mbps": [], "nginx_dav_put_mbps": []}
        try:
            servers = [("webdav", f"http://{self.ip[1]}:8090", home / "Documents"),
                       ("nginx_dav", f"http://{self.ip[1]}:8089", served)]
            for run in range(1 if self.smoke else 5):
                for key, base, root in servers if run % 2 == 0 else servers[::-1]:
                    settle()
                    result = run_in(self.ns[0], ["curl", "-sS", "--fail", "-o", "/dev/null", "-w",
                                                 "%{time_total} %{size_download}",
                                                 f"{base}/{source.name}"])
                    seconds, size = result.stdout.split()
                    if int(size) != self.dav_size:
                        raise RuntimeError(f"{key} GET: the file arrived short")
                    figures[f"{key}_get_mbps"].append(mbps(self.dav_size, float(seconds)))
                    settle()
                    seconds = self.curl(["-T", str(source), f"{base}/put-{run}.bin"])
                    put = root / f"put-{run}.bin"
                    if key == "nginx_dav":
                        seconds += synced(put)  # brindlow has synced it before answering
                    if put.stat().st_size != self.dav_size:
                        raise RuntimeError(f"{key} PUT: the file arrived short")
                    put.unlink()
                    figures[f"{key}_put_mbps"].append(mbps(self.dav_size, seconds))
                self.log("  run %d: " % (run + 1) + ", ".join(
                    f"{k} {v[-1]:.0f}" for k, v in figures.items()) + " Mbit/s")
        finally:
            nginx.stop()
            ours.stop()
            shutil.rmtree(served, ignore_errors=True)
            shutil.rmtree(home, ignore_errors=True)
        for key, values in figures.items():
            results[key] = statistics.median(values)


    # ---- the station (bench/station_bench.py) ----

    def part_station(self, results):
        import station_bench
        station_bench.run(self, results, sys.modules[__name__])

    # ---- the application's window (bench/shell_bench.py) ----

    def part_shell(self, results):
        import shell_bench
        shell_bench.run(self, results, sys.modules[__name__])

    # ---- the transfer screens (bench/transfer_screens_bench.py) ----

    def part_screens(self, results):
        import transfer_screens_bench
        transfer_screens_bench.run(self, results, sys.modules[__name__])


def table(results):
    """The figures measured, each beside its peer and target; parts not run are left out."""
    r = results
    # (label, figure, peer figure, unit, target text, met(value, peer))
    specs = [
        ("large file vs raw TCP (nc)", "large_file_mbps", "raw_tcp_mbps", "Mbit/s",
         "≥ 0.95×", lambda v, p: v / p >= 0.95),
        ("large file vs nginx + curl", "large_file_mbps", "nginx_curl_mbps", "Mbit/s",
         "≥ 1.0×", lambda v, p: v / p >= 1.0),
        ("library video vs Documents file", "library_video_mbps", "large_file_mbps", "Mbit/s",
         "≥ 0.95×", lambda v, p: v / p >= 0.95),
        ("small files vs rsync --fsync", "small_files_per_s", "rsync_fsync_files_per_s",
         "files/s", "≥ 2.0×", lambda v, p: v / p >= 2.0),
        ("small files reported per batch", "small_files_per_batch", None, "files", "printed",
         lambda v, p: None),
        ("small files, last vs first tenth", "small_last_tenth_per_s",
         "small_first_tenth_per_s", "files/s", "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("20,000 files vs rsync --fsync", "many_small_files_per_s",
         "many_rsync_fsync_files_per_s", "files/s", "≥ 2.0×", lambda v, p: v / p >= 2.0),
        ("20,000 files reported per batch", "many_small_files_per_batch", None, "files",
         "printed", lambda v, p: None),
        ("20,000 files, last vs first tenth", "many_small_last_tenth_per_s",
         "many_small_first_tenth_per_s", "files/s", "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("discovery", "discovery_ms", None, "ms", "≤ 100 ms", lambda v, p: v <= 100),
        ("receiver peak RSS", "receiver_peak_rss_mib", None, "MiB", "≤ 64 MiB",
         lambda v, p: v <= 64),
        ("multipeer vs network, large file", "multipeer_mbps", "multipeer_network_mbps",
         "Mbit/s", "≥ 0.8×", lambda v, p: v / p >= 0.8),
        ("multipeer receiver peak RSS", "multipeer_receiver_peak_rss_mib", None, "MiB",
         "≤ 64 MiB", lambda v, p: v <= 64),
        ("multipeer sender peak RSS", "multipeer_sender_peak_rss_mib", None, "MiB",
         "≤ 64 MiB", lambda v, p: v <= 64),
        ("multipeer small, last vs first tenth", "multipeer_small_last_tenth_per_s",
         "multipeer_small_first_tenth_per_s", "files/s", "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("WebDAV GET vs nginx", "webdav_get_mbps", "nginx_dav_get_mbps", "Mbit/s",
         "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("WebDAV PUT vs nginx", "webdav_put_mbps", "nginx_dav_put_mbps", "Mbit/s",
         "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("station file vs curl + sync", "station_file_mbps", "station_curl_mbps", "Mbit/s",
         "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("station download peak RSS", "station_peak_rss_mib", None, "MiB", "≤ 64 MiB",
         lambda v, p: v <= 64),
        ("station catalogue, 10,000 rows", "station_catalogue_ms", None, "ms", "printed",
         lambda v, p: None),
        ("station catalogue peak RSS", "station_catalogue_rss_mib", None, "MiB", "≤ 64 MiB",
         lambda v, p: v <= 64),
        ("window start to main screen", "window_start_ms", None, "ms", "≤ 500 ms",
         lambda v, p: v <= 500),
        ("window start, slowest of five", "window_start_max_ms", None, "ms", "≤ 500 ms",
         lambda v, p: v <= 500),
        ("window frames in 10 s idle", "window_idle_frames", None, "frames", "0",
         lambda v, p: v == 0),
        ("window CPU at idle", "window_idle_cpu_percent", None, "% core", "< 1%",
         lambda v, p: v < 1),
        ("window RSS at idle", "window_idle_rss_mib", None, "MiB", "≤ 96 MiB",
         lambda v, p: v <= 96),
        ("small files, windows vs command line", "screens_small_files_per_s",
         "screens_cli_small_files_per_s", "files/s", "≥ 0.9×", lambda v, p: v / p >= 0.9),
        ("large file, receiver frame median", "screens_large_receiver_frame_median_ms", None,
         "ms", "≤ 16.7 ms", lambda v, p: v <= 16.7),
        ("large file, receiver frame p99", "screens_large_receiver_frame_p99_ms", None, "ms",
         "≤ 33 ms", lambda v, p: v <= 33),
        ("large file, sender frame median", "screens_large_sender_frame_median_ms", None, "ms",
         "≤ 16.7 ms", lambda v, p: v <= 16.7),
        ("large file, sender frame p99", "screens_large_sender_frame_p99_ms", None, "ms",
         "≤ 33 ms", lambda v, p: v <= 33),
    ]
    rows = []
    for label, key, peer_key, unit, target, met in specs:
        if key not in r or (peer_key and peer_key not in r):
            continue
        peer = r[peer_key] if peer_key else None
        rows.append((label, r[key], peer, unit, target, met(r[key], peer)))
    lines = [f"{'':34} {'value':>10} {'peer':>10} {'ratio':>7}  {'unit':8} {'target':10} met"]
    for label, value, peer, unit, target, met in rows:
        peer_text = f"{peer:10.1f}" if peer is not None else f"{'':10}"
        ratio_text = f"{value / peer:7.2f}" if peer else f"{'':7}"
        met_text = "" if met is None else ("yes" if met else "NO")
        lines.append(f"{label:34} {value:10.1f} {peer_text} {ratio_text}  {unit:8} {target:10} {met_text}")
    for label, key in (("reference: iperf3 memory to memory", "iperf3_mbps"),
                       ("reference: nc without its sync", "raw_tcp_unsynced_mbps"),
                       ("reference: nginx + curl, no sync", "nginx_curl_unsynced_mbps")):
        if key in r:
            lines.append(f"{label:34} {r[key]:10.1f} {'':10} {'':7}  Mbit/s")
    if "rsync_files_per_s" in r:
        lines.append(f"{'reference: rsync without --fsync':34} {r['rsync_files_per_s']:10.1f} "
                     f"{'':10} {'':7}  files/s")
    if "window_cold_start_ms" in r:
        lines.append(f"{'reference: window start, new home':34} {r['window_cold_start_ms']:10.1f} "
                     f"{'':10} {'':7}  ms")
    if "discovery_from_sharing_ms" in r:
        lines.append(f"{'reference: discovery, from sharing':34} "
                     f"{r['discovery_from_sharing_ms']:10.1f} {'':10} {'':7}  ms")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--ns", nargs=2, required=True)
    parser.add_argument("--ip", nargs=2, required=True)
    parser.add_argument("--nearby-tool")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--only", default="large,small,many,discovery,webdav")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    bench = Bench(args)
    runs = []
    try:
        for run in range(max(1, args.repeat)):
            results = {}
            for part in args.only.split(","):
                getattr(bench, f"part_{part}")(results)
            runs.append(results)
            if args.repeat > 1:
                bench.log(f"run {run + 1} of {args.repeat}: " + run_summary(results))
    finally:
        stop_all()
        shutil.rmtree(bench.work, ignore_errors=True)
    # Over several runs each figure is the median of its runs; the small-file ratios of every
    # run and their spread follow the table.
    results = runs[0] if len(runs) == 1 else {
        key: statistics.median(r[key] for r in runs if key in r)
        for key in set().union(*runs)}
    keys = ["large_file_mbps", "raw_tcp_mbps", "nginx_curl_mbps", "library_video_mbps",
            "small_files_per_s",
            "small_first_tenth_per_s", "small_last_tenth_per_s", "small_receiver_cpu_ms_per_file",
            "rsync_fsync_files_per_s",
            "rsync_files_per_s", "discovery_ms",
            "receiver_peak_rss_mib", "webdav_get_mbps", "webdav_put_mbps", "nginx_dav_get_mbps",
            "nginx_dav_put_mbps", "station_file_mbps", "station_curl_mbps",
            "station_peak_rss_mib", "station_catalogue_ms", "station_catalogue_rss_mib",
            "window_start_ms", "window_start_max_ms", "window_cold_start_ms", "window_idle_frames",
            "window_idle_cpu_percent", "window_idle_rss_mib", "screens_small_files_per_s",
            "screens_cli_small_files_per_s", "screens_large_receiver_frame_median_ms",
            "screens_large_receiver_frame_p99_ms", "screens_large_sender_frame_median_ms",
            "screens_large_sender_frame_p99_ms",
            "multipeer_mbps", "multipeer_network_mbps", "multipeer_receiver_peak_rss_mib",
            "multipeer_sender_peak_rss_mib", "multipeer_small_files_per_s",
            "multipeer_small_first_tenth_per_s", "multipeer_small_last_tenth_per_s",
            "multipeer_small_receiver_cpu_ms_per_file", "many_small_files_per_s",
            "many_small_first_tenth_per_s", "many_small_last_tenth_per_s",
            "many_small_receiver_cpu_ms_per_file", "many_rsync_fsync_files_per_s",
            "small_files_per_batch", "many_small_files_per_batch"]
    if args.json:
        out = {k: round(results[k], 1) for k in keys if k in results}
        for extra in ("iperf3_mbps", "raw_tcp_unsynced_mbps", "nginx_curl_unsynced_mbps",
                      "discovery_from_sharing_ms"):
            if extra in results:
                out[extra] = round(results[extra], 1)
        if "multipeer_ratio" in results:
            out["multipeer_ratio"] = round(results["multipeer_ratio"], 3)
        if "library_video_ratio" in results:
            out["library_video_ratio"] = round(results["library_video_ratio"], 3)
        if len(runs) > 1:
            out["runs"] = [{k: round(v, 3) for k, v in run_ratios(r).items()} for r in runs]
        print(json.dumps(out))
    else:
        print(table(results))
        if len(runs) > 1:
            print(spread(runs))


# The per-run figures of the small files: (label, figure, peer figure).
RUN_RATIOS = [
    ("small vs rsync --fsync", "small_files_per_s", "rsync_fsync_files_per_s"),
    ("20,000 vs rsync --fsync", "many_small_files_per_s", "many_rsync_fsync_files_per_s"),
    ("20,000 last vs first tenth", "many_small_last_tenth_per_s", "many_small_first_tenth_per_s"),
]


def run_ratios(results):
    return {label: results[key] / results[peer] for label, key, peer in RUN_RATIOS
            if key in results and peer in results}


def run_summary(results):
    parts = []
    for label, key, peer in RUN_RATIOS:
        if key in results and peer in results:
            parts.append(f"{label} {results[key]:.0f}/{results[peer]:.0f} = "
                         f"{results[key] / results[peer]:.2f}x")
    return "; ".join(parts) if parts else "done"


def spread(runs):
    """Each run's small-file ratios, and their median, lowest and highest."""
    lines = []
    for label, key, peer in RUN_RATIOS:
        ratios = [r[key] / r[peer] for r in runs if key in r and peer in r]
        if not ratios:
            continue
        values = " ".join(f"{x:.2f}" for x in ratios)
        lines.append(f"{label:34} runs {values}; median {statistics.median(ratios):.2f}, "
                     f"lowest {min(ratios):.2f}, highest {max(ratios):.2f}")
    return "\n".join(lines)


def interrupted(number, frame):
    raise KeyboardInterrupt


if __name__ == "__main__":
    # Ctrl-C and a termination end the run the same way, even when started with SIGINT ignored.
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    try:
        main()
    except KeyboardInterrupt:
        stop_all()
        sys.exit(130)
    except RuntimeError as error:
        stop_all()
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(1)
