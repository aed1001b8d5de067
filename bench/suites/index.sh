#!/usr/bin/env bash
# Line index: `Quorvex --index` on the 2 GiB log against `wc -l` and `grep -c ''` (whose line count
# must agree with ours), on all processors and on two; the private memory of the indexing process;
# the index on the single-line and CR-only files. Wall-clock times of whole processes, warm page
# cache, best of $RUNS runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-5}
# The two processors of the two-core figures; pick idle ones on a shared machine.
TWO_CORES=${TWO_CORES:-0,1}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
if [ ! -x "$QUORVEX" ]; then
  echo "index: $QUORVEX is missing; build first" >&2
  exit 1
fi
export QUORVEX CORPUS RUNS TWO_CORES
exec python3 - <<'EOF'
import os, re, shutil, subprocess, sys, time

quorvex, corpus, runs = os.environ["QUORVEX"], os.environ["CORPUS"], int(os.environ["RUNS"])
two_cores = os.environ["TWO_CORES"]

def best_of(command, cores):
    """Best wall time of the command and its standard output."""
    prefix = ["taskset", "-c", cores] if cores else []
    best, output = None, ""
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(prefix + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, text=True)
        elapsed = time.perf_counter() - start
        if best is None or elapsed < best:
            best, output = elapsed, result.stdout
    return best, output

def ours(path, cores):
    seconds, out = best_of([quorvex, "--index", path], cores)
    lines = int(re.search(r"^lines:\s+(\d+)", out, re.M).group(1))
    indexed = float(re.search(r"^indexed: ([0-9.]+) s", out, re.M).group(1))
    return seconds, lines, indexed

def private_memory_peak(path, cores):
    """Peak private (anonymous) resident memory of one indexing run, sampled from /proc; the
    mapped file's pages are file-backed and not counted. Also the peak of all resident pages."""
    prefix = ["taskset", "-c", cores] if cores else []
    process = subprocess.Popen(prefix + [quorvex, "--index", path], stdout=subprocess.DEVNULL)
    anon_peak = rss_peak = 0
    status = f"/proc/{process.pid}/status"
    while process.poll() is None:
        try:
            with open(status) as f:
                text = f.read()
            anon = re.search(r"RssAnon:\s+(\d+) kB", text)
            rss = re.search(r"VmHWM:\s+(\d+) kB", text)
            if anon: anon_peak = max(anon_peak, int(anon.group(1)))
            if rss: rss_peak = max(rss_peak, int(rss.group(1)))
        except (FileNotFoundError, ProcessLookupError):
            break
        time.sleep(0.0005)
    process.wait()
    return anon_peak, rss_peak

log = os.path.join(corpus, "log-2g.txt")
size = os.path.getsize(log)
subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
print(f"log-2g.txt: {size} bytes, warm page cache, best of {runs}; ratio = peer time / our time; "
      f"2 cores = taskset -c {two_cores}")
print(f"{'cores':<8}{'tool':<20}{'lines':>12}{'seconds':>10}{'ratio':>8}")
for label, cores in (("all " + str(os.cpu_count()), None), ("2", two_cores)):
    seconds, lines, indexed = ours(log, cores)
    print(f"{label:<8}{'Quorvex --index':<20}{lines:>12}{seconds:>10.3f}{1:>8.2f}"
          f"   (index build alone {indexed:.3f} s, {size / indexed / 1e9:.1f} GB/s)")
    for name, command in (("wc -l", ["wc", "-l", log]), ("grep -c ''", ["grep", "-c", "", log])):
        if not shutil.which(command[0]):
            print(f"{label:<8}{name:<20}{'(missing)':>12}")
            continue
        peer_seconds, out = best_of(command, cores)
        peer_lines = int(out.split()[0])
        note = ""
        if name.startswith("grep") and peer_lines != lines:
            note = "   MISMATCH: line counts differ"
        print(f"{label:<8}{name:<20}{peer_lines:>12}{peer_seconds:>10.3f}{peer_seconds / seconds:>8.2f}{note}")

_, _, single = ours(log, two_cores.split(",")[0])
print(f"index build on 1 core: {single:.3f} s, {size / single / 1e9:.1f} GB/s per core")
for label, cores in (("all cores", None), ("2 cores", two_cores)):
    anon, rss = private_memory_peak(log, cores)
    print(f"private memory while indexing ({label}): peak RssAnon {anon / 1024:.1f} MiB "
          f"(all resident pages, file-backed included: {rss / 1024:.0f} MiB)")

for name in ("one-line-512m.txt", "cr-only-256m.txt"):
    path = os.path.join(corpus, name)
    seconds, lines, indexed = ours(path, None)
    print(f"{name}: {lines} line(s), Quorvex --index {seconds:.3f} s (index build {indexed:.3f} s)")
EOF
