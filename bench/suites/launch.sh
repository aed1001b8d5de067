#!/usr/bin/env bash
# The application's launch: the real executable on a virtual X server, its session restoring the
# 2 GiB log, timed from the start of the process to the first painted frame of the document's
# text (median of $RUNS launches, warm page cache); then the private memory (dirty pages, file
# mappings read-only and not counted) of the process with ten 2 GiB documents open and indexed,
# beside an empty window. The launch milestones come from the executable's launch probe.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-7}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
if [ ! -x "$QUORVEX" ]; then
  echo "launch: $QUORVEX is missing; build first" >&2
  exit 1
fi
if [ -z "${QUORVEX_BENCH_UNDER_XVFB:-}" ]; then
  export QUORVEX_BENCH_UNDER_XVFB=1
  exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
fi
export QUORVEX CORPUS RUNS
exec python3 - <<'PY'
import json, os, shutil, signal, statistics, subprocess, tempfile, time

quorvex, corpus, runs = os.environ["QUORVEX"], os.environ["CORPUS"], int(os.environ["RUNS"])
log = os.path.join(corpus, "log-2g.txt")

def launch(paths, until):
    """Starts the application with a session of paths; returns (process, milestones, home)."""
    home = tempfile.mkdtemp(prefix="quorvex-launch-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    for name in ("CONFIG", "DATA", "STATE", "CACHE", "RUNTIME"):
        folder = os.path.join(home, name.lower())
        os.makedirs(folder, mode=0o700)
        env["XDG_%s_%s" % (name, "DIR" if name == "RUNTIME" else "HOME")] = folder
    os.makedirs(os.path.join(home, "config", "Quorvex"))
    with open(os.path.join(home, "config", "Quorvex", "defaults.json"), "w") as out:
        json.dump({"QuorvexOpenDocuments": paths, "QuorvexScrollRows": [0.0] * len(paths),
                   "QuorvexActiveIndex": 0}, out)
    probe = os.path.join(home, "probe")
    env["QUORVEX_LAUNCH_PROBE"] = probe
    start = time.time_ns()
    process = subprocess.Popen([quorvex], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "stderr"), "w"))
    deadline = time.monotonic() + 300
    milestones = {}
    while until not in milestones:
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            raise SystemExit("launch: no %s milestone: %s" % (until, open(os.path.join(home, "stderr")).read()))
        time.sleep(0.005)
        if os.path.exists(probe):
            for line in open(probe):
                name, stamp = line.split()
                milestones[name] = (int(stamp) - start) / 1e6
    return process, milestones, home

def stop(process, home):
    process.send_signal(signal.SIGTERM)
    process.wait()
    shutil.rmtree(home, ignore_errors=True)

def private_mib(pid):
    fields = {}
    for line in open("/proc/%d/smaps_rollup" % pid):
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            fields[parts[0][:-1]] = int(parts[1])
    return (fields.get("Private_Dirty", 0) + fields.get("SwapPss", 0)) / 1024, fields.get("Anonymous", 0) / 1024

with open("/proc/loadavg") as load:
    print("load average:", " ".join(load.read().split()[:3]))

times, windows, empties = [], [], []
for _ in range(runs):
    process, milestones, home = launch([log], "frame")
    times.append(milestones["frame"])
    windows.append(milestones["window"])
    stop(process, home)
    process, milestones, home = launch([], "window")
    empties.append(milestones["window"])
    stop(process, home)
print("launch to first document frame, 2 GiB log from the session: median %.0f ms (runs: %s)" %
      (statistics.median(times), ", ".join("%.0f" % t for t in sorted(times))))
print("  of which to the window's first paint: median %.0f ms; an empty session's window: median %.0f ms" %
      (statistics.median(windows), statistics.median(empties)))

# Ten distinct files (an open file is recognised by its inode, so copies, not links).
copies = os.path.join(corpus, "launch-copies")
os.makedirs(copies, exist_ok=True)
paths = [log]
for number in range(1, 10):
    path = os.path.join(copies, "log-2g-%d.txt" % number)
    if not os.path.exists(path) or os.path.getsize(path) != os.path.getsize(log):
        shutil.copyfile(log, path + ".part")
        os.rename(path + ".part", path)
    paths.append(path)

process, _, home = launch([], "window")
time.sleep(1)
empty, empty_anon = private_mib(process.pid)
stop(process, home)
process, milestones, home = launch(paths, "indexed")
time.sleep(1)
ten, ten_anon = private_mib(process.pid)
stop(process, home)
print("private memory: empty window %.1f MiB; ten 2 GiB documents open and indexed %.1f MiB "
      "(%.1f MiB more; indexed after %.1f s); anonymous %.1f / %.1f MiB" %
      (empty, ten, ten - empty, milestones["indexed"] / 1000, empty_anon, ten_anon))
if not os.environ.get("KEEP_COPIES"):
    shutil.rmtree(copies, ignore_errors=True)
PY
