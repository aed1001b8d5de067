#!/usr/bin/env bash
# Whole-file passes of the real executable on the 2 GiB log, through the mapping and with pread
# (QUORVEX_WHOLE_FILE_READS), each beside its peer tool in the same run, alternating the three so
# that all see the same machine: warm page cache, wall-clock seconds of whole processes, best of
# $RUNS; then the peak private (anonymous) memory of one more run of each path. Ratios are our time
# over the peer's (below 1 is faster); the goal column is the ratio to reach. Every line carries
# the machine's load, since other work may share it.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-3}
TWO_CORES=${TWO_CORES:-0,1}
JOBS=${JOBS:-index,index2,search,regex,stats,replace,replace-regex,regex-around,regex-one-line,replace-around,replace-one-line}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
if [ ! -x "$QUORVEX" ]; then
  echo "reads: $QUORVEX is missing; build first" >&2
  exit 1
fi
# The peer of the search jobs; installed here, for the benchmark only.
if ! command -v rg > /dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y ripgrep > /dev/null || true; else sudo apt-get install -y ripgrep > /dev/null || true; fi
fi
export QUORVEX CORPUS RUNS TWO_CORES JOBS
exec python3 - <<'PY'
import os, re, shutil, subprocess, time

quorvex, corpus, runs = os.environ["QUORVEX"], os.environ["CORPUS"], int(os.environ["RUNS"])
two_cores, wanted = os.environ["TWO_CORES"], os.environ["JOBS"].split(",")
log = os.path.join(corpus, "log-2g.txt")
one_line = os.path.join(corpus, "one-line-512m.txt")
out = os.path.join(corpus, f"reads-bench-{os.getpid()}.out")
utf8 = dict(os.environ, LC_ALL="C.UTF-8")

def load():
    return open("/proc/loadavg").read().split()[0]

def remove():
    if os.path.exists(out):
        os.remove(out)

def run(argv, env=None, to_file=False):
    """Wall seconds of one run; standard output to the output file or thrown away."""
    remove()
    with open(out if to_file else os.devnull, "wb") as sink:
        start = time.perf_counter()
        subprocess.run(argv, stdout=sink, stderr=subprocess.DEVNULL, check=False, env=env)
        seconds = time.perf_counter() - start
    return seconds

def private_peak(argv, env, to_file=False):
    """Peak RssAnon in MiB of one run, sampled from /proc."""
    remove()
    with open(out if to_file else os.devnull, "wb") as sink:
        process = subprocess.Popen(argv, stdout=sink, stderr=subprocess.DEVNULL, env=env)
        peak = 0
        while process.poll() is None:
            try:
                text = open(f"/proc/{process.pid}/status").read()
                found = re.search(r"RssAnon:\s+(\d+) kB", text)
                if found:
                    peak = max(peak, int(found.group(1)))
            except (FileNotFoundError, ProcessLookupError):
                break
            time.sleep(0.002)
        process.wait()
    remove()
    return peak / 1024

def path_env(path):
    return dict(os.environ, QUORVEX_WHOLE_FILE_READS=path)

# name, our arguments, peer name, peer argv, goal (our time / peer time), cores, writes a file
jobs = [
    ("index", ["--index", log], "wc -l", ["wc", "-l", log], 0.34, None, False),
    ("index2", ["--index", log], "wc -l", ["wc", "-l", log], 1.0, two_cores, False),
    ("search", ["--search", "NOSUCH", log], "rg --no-mmap -F --count-matches",
     ["rg", "--no-config", "--no-mmap", "-F", "--count-matches", "NOSUCH", log], 0.8, None, False),
    ("regex", ["--search-regex", "req=[0-9a-f]{8}", log], "rg --no-mmap --count-matches",
     ["rg", "--no-config", "--no-mmap", "--count-matches", "req=[0-9a-f]{8}", log], 1.0, None, False),
    ("stats", ["--stats", log], "wc -l -w -c", ["wc", "-l", "-w", "-c", log], 0.1, None, False),
    ("replace", ["--replace", "ERROR", "FAILURE", log, out], "cp F O && sync O",
     ["sh", "-c", 'cp "$0" "$1" && sync "$1"', log, out], 1.0, None, False),
    ("replace-regex", ["--replace-regex", r"id=(\d+)", "id=<$1>", log, out], "rg --no-mmap --passthru -r",
     ["rg", "--no-config", "--no-mmap", "--passthru", "--no-line-number", "-r", "id=<$1>", r"id=(\d+)", log], 0.5,
     None, True),
    # Passes that are not cut at lines: lookaround runs as one search over the whole file, and a
    # file of one 512 MiB line cannot be cut at all. No goal: the pread path must not be slower
    # than the mapping's.
    ("regex-around", ["--search-regex", r"(?<=id=)9\d+", log], "rg --no-mmap -P --count-matches",
     ["rg", "--no-config", "--no-mmap", "-P", "--count-matches", r"(?<=id=)9\d+", log], None, None, False),
    ("regex-one-line", ["--search-regex", r"shard \w+", one_line], "rg --no-mmap --count-matches",
     ["rg", "--no-config", "--no-mmap", "--count-matches", r"shard \w+", one_line], None, None, False),
    ("replace-around", ["--replace-regex", r"(?<=id=)9(\d+)", "<$1>", log, out], "rg --no-mmap -P --passthru -r",
     ["rg", "--no-config", "--no-mmap", "-P", "--passthru", "--no-line-number", "-r", "<$1>", r"(?<=id=)9(\d+)",
      log], None, None, True),
    ("replace-one-line", ["--replace-regex", r"shard (\w+)", "shard <$1>", one_line, out],
     "rg --no-mmap --passthru -r",
     ["rg", "--no-config", "--no-mmap", "--passthru", "--no-line-number", "-r", "shard <$1>", r"shard (\w+)",
      one_line], None, None, True),
]

subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
if any(name.endswith("one-line") for name in wanted):
    subprocess.run(["cat", one_line], stdout=subprocess.DEVNULL, check=True)
print(f"log-2g.txt: {os.path.getsize(log)} bytes, {os.cpu_count()} processors, warm page cache, best of {runs}, "
      f"runs alternating mapping / pread / peer; ratio = our seconds / peer seconds")
print(f"{'job':<17}{'path':<9}{'seconds':>9}{'peer':>34}{'seconds':>9}{'ratio':>7}{'goal':>7}{'private MiB':>13}  {'load (1 min, per round)'}")
try:
    for name, ours, peer_name, peer, goal, cores, peer_to_file in jobs:
        if name not in wanted:
            continue
        if not shutil.which(peer[0]):
            print(f"{name:<17}(peer {peer[0]} missing: skipped)")
            continue
        prefix = ["taskset", "-c", cores] if cores else []
        times = {"mapping": [], "pread": [], "peer": []}
        loads = []
        for _ in range(runs):
            for path in ("mapping", "pread"):
                times[path].append(run(prefix + [quorvex] + ours, env=path_env(path)))
            times["peer"].append(run(prefix + peer, env=utf8, to_file=peer_to_file))
            loads.append(load())
        remove()
        peer_best = min(times["peer"])
        label = name + (f" ({cores})" if cores else "")
        for path in ("mapping", "pread"):
            best = min(times[path])
            memory = private_peak(prefix + [quorvex] + ours, path_env(path))
            goal_text = f"{goal:.2f}" if goal is not None else "-"
            print(f"{label:<17}{path:<9}{best:>9.3f}{peer_name:>34}{peer_best:>9.3f}{best / peer_best:>7.2f}"
                  f"{goal_text:>7}{memory:>13.1f}  {' / '.join(loads)}")
finally:
    remove()
PY
