"""The station part of bench/network.py (`bench/run --only station`).

The station is the stand-in of the namespace tests (tests/net/station_standin.py) in
namespace 1, beside the station's sharing core (`brindlow receive --yes`); `brindlow station`
runs in namespace 0 with the setting station.address pointing at namespace 1.

- station file: a 2 GiB file downloaded by `brindlow station --get`; the time is from its
  "download" event to its "completed" event (the file is synced and has its final name).
  The peer is curl downloading the same file from the same stand-in into a file on the same
  disk, its time_total plus the time of syncing that file. Peak RSS: GNU time's maximum
  resident set of `brindlow station` during the download.
- station catalogue: a catalogue of 10,000 videos turned into rows (a history lookup each)
  by `brindlow station --list videos`; the time is from its "station" event to its last "row"
  event, and GNU time's peak RSS of the run.
"""

import json
import os
import shutil
import statistics
import subprocess
from pathlib import Path

MIB = 1 << 20
GIB = 1 << 30
PORT = 2999


def _stand_in(bench, site, net):
    root = Path(__file__).resolve().parent.parent
    script = root / "tests" / "net" / "station_standin.py"
    child = net.Child(bench.ns[1], ["python3", str(script), str(site), bench.ip[1], str(PORT)])
    child.wait_line("ready", 20)
    return child


def _client_home(bench):
    home = bench.home("phone", 0)
    prefs = home / "Library" / "Preferences" / "defaults.json"
    settings = json.loads(prefs.read_text())
    settings["station.address"] = f"{bench.ip[1]}:{PORT}"
    prefs.write_text(json.dumps(settings))
    return home


def _item(ident, size):
    return {"id": ident, "name": f"Video {ident}", "filesize": size, "type": "eccmovievideo",
            "rawfilename": f"{ident}.mp4", "duration": 60.0}


def run(bench, results, net):
    """net: the measuring script's module (its child class and helpers)."""
    size = 8 * MIB if bench.smoke else 2 * GIB
    source = bench.data / "station-large.bin"
    make_file, settle, synced, mbps = net.make_file, net.settle, net.synced, net.mbps
    make_file(source, size)
    site = bench.work / "station-site"
    for sub in ("lists", "files", "thumbs", "status"):
        (site / sub).mkdir(parents=True, exist_ok=True)
    os.link(source, site / "files" / "big")
    count = 1000 if bench.smoke else 10000
    (site / "lists" / "eccmovievideo.json").write_text(json.dumps(
        {"items": [_item("big", size)] + [_item(f"v{i}", 1000 + i) for i in range(count - 1)]}))
    (site / "lists" / "eccmoviefile.json").write_text('{"items":[]}')

    station = _stand_in(bench, site, net)
    core_home = bench.home("station", 1)
    core = bench.brindlow(1, core_home, "Station", ["receive", "--yes"])
    core.wait_event("ready", 30)
    figures = {"station_file_mbps": [], "station_curl_mbps": [], "station_peak_rss_mib": [],
               "station_catalogue_ms": [], "station_catalogue_rss_mib": []}
    try:
        for run_number in range(bench.runs):
            # brindlow
            home = _client_home(bench)
            rss = bench.work / f"rss-station-{run_number}"
            settle()
            child = bench.brindlow(0, home, "Phone",
                                   ["station", "--list", "files", "--get", "big",
                                    "--timeout", "900"],
                                   wrap=["/usr/bin/time", "-f", "%M", "-o", str(rss)])
            started = child.wait_event("download", 120)[0]
            done = child.wait_event("completed", 900)[0]
            if child.wait(60) != 0:
                raise RuntimeError(f"station download failed: {child.describe()}")
            landed = home / "Documents" / "Received" / "file" / "station" / "big.mp4"
            if subprocess.run(["cmp", "-s", str(landed), str(source)]).returncode != 0:
                raise RuntimeError(f"{landed} differs from the station's file")
            figures["station_file_mbps"].append(mbps(size, done - started))
            figures["station_peak_rss_mib"].append(int(rss.read_text().split()[-1]) / 1024)
            shutil.rmtree(home)

            # curl from the same stand-in into a file on the same disk, then synced
            target = bench.work / "station-curl.bin"
            settle()
            out = subprocess.run(
                ["ip", "netns", "exec", bench.ns[0], "curl", "-sS", "-o", str(target), "-w",
                 "%{time_total}",
                 f"http://{bench.ip[1]}:{PORT}/download?metadatatype=eccmovievideo&"
                 f"metadataid=big&filetype=raw"],
                capture_output=True, text=True, check=True)
            seconds = float(out.stdout.strip()) + synced(target)
            figures["station_curl_mbps"].append(mbps(size, seconds))
            target.unlink()

            # the catalogue turned into rows
            home = _client_home(bench)
            rss = bench.work / f"rss-catalogue-{run_number}"
            child = bench.brindlow(0, home, "Phone", ["station", "--list", "videos",
                                                      "--timeout", "300"],
                                   wrap=["/usr/bin/time", "-f", "%M", "-o", str(rss)])
            begun = child.wait_event("station", 120)[0]
            if child.wait(300) != 0:
                raise RuntimeError(f"station list failed: {child.describe()}")
            rows = child.events("row")
            if len(rows) != count:
                raise RuntimeError(f"{len(rows)} rows of {count}")
            figures["station_catalogue_ms"].append((rows[-1][0] - begun) * 1000)
            figures["station_catalogue_rss_mib"].append(int(rss.read_text().split()[-1]) / 1024)
            shutil.rmtree(home)
            bench.log(f"  station run {run_number + 1}: " + ", ".join(
                f"{k} {v[-1]:.1f}" for k, v in figures.items()))
    finally:
        core.stop()
        station.stop()
        shutil.rmtree(site, ignore_errors=True)
        shutil.rmtree(core_home, ignore_errors=True)
    for key, values in figures.items():
        results[key] = statistics.median(values)
