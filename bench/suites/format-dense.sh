#!/usr/bin/env bash
# Pretty print, compact and validate of dense JSON and dense XML (64 MiB each, many short values
# and no whitespace: bench/make-format-corpus dense-json and dense-xml) with quorvex-format, the
# output written to a file. For each row: the best and median wall time of $RUNS runs,
# the throughput of the best (input bytes over wall time, and over the CPU time of all threads),
# and the peak memory (max RSS).
#   goal: pretty print >= 400 MB/s on one core, memory as before
# With QUORVEX_FORMAT_BEFORE=path/to/another/quorvex-format (say a build of an older commit) every
# row also runs that build, in turn with ours, and says whether both wrote the same bytes.
# ONE_CORE=1 runs every process on one CPU (taskset), its reading and writing threads included.
# SINK=null sends the output to /dev/null instead of a file: the difference to a run without it
# is what storing the output in the file system costs (the kernel's copy into the page cache).
#   QUORVEX_FORMAT_BEFORE=old/quorvex-format bench/suites/format-dense.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
CORPUS=${CORPUS:-/work/corpus}
RUNS=${RUNS:-5}
FORMAT=${QUORVEX_FORMAT:-$PWD/build/bench/quorvex-format/quorvex-format}
BEFORE=${QUORVEX_FORMAT_BEFORE:-}
if [ ! -x "$FORMAT" ]; then
  echo "format-dense: $FORMAT not built; skipped"
  exit 0
fi
if [ ! -x /usr/bin/time ]; then
  echo "format-dense: /usr/bin/time missing (apt-get install -y time); skipped"
  exit 0
fi
mkdir -p "$CORPUS"
JSON="$CORPUS/format-dense-64m.json"
XML="$CORPUS/format-dense-64m.xml"
bench/make-format-corpus dense-json 64 "$JSON"
bench/make-format-corpus dense-xml 64 "$XML"
export FORMAT BEFORE JSON XML RUNS CORPUS
export ONE_CORE=${ONE_CORE:-}
export SINK=${SINK:-file}
exec python3 - <<'PY'
import hashlib, os, statistics, subprocess, time

builds = [("quorvex", os.environ["FORMAT"])] + ([("before", os.environ["BEFORE"])] if os.environ["BEFORE"] else [])
runs = int(os.environ["RUNS"])
pin = ["taskset", "-c", str(sorted(os.sched_getaffinity(0))[0])] if os.environ["ONE_CORE"] else []
out = os.path.join(os.environ["CORPUS"], f"format-dense-{os.getpid()}.out")
to_null = os.environ["SINK"] == "null"
peak = out + ".peak"

def once(command, writes):
    """Wall seconds, CPU seconds (user + system, all threads) and peak memory (KiB) of one run,
    and the digest of what it wrote. The previous output is removed before the clock starts."""
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    # The peak memory is the program's own as /usr/bin/time sees it: a child's maximum here would
    # count the copy of this process it began as.
    writes = writes and not to_null
    with open(out if writes else os.devnull, "wb") as sink:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + pin + command, stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"{' '.join(command)} failed")
    with open(peak) as f:
        kib = int(f.read().split()[-1])
    digest = None
    if writes:
        with open(out, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
    return wall, usage.ru_utime + usage.ru_stime, kib, digest

print("load before:", " ".join(f"{x:.2f}" for x in os.getloadavg()), "| one core" if pin else "",
      "| output to /dev/null" if to_null else "")
try:
    for language, path in (("json", os.environ["JSON"]), ("xml", os.environ["XML"])):
        size = os.path.getsize(path)
        mb = size / 1e6
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        for mode in ("pretty", "compact", "validate"):
            results = {name: [] for name, _ in builds}
            for i in range(runs):
                for name, program in (builds if i % 2 == 0 else list(reversed(builds))):
                    results[name].append(once([program, mode, language, path], mode != "validate"))
            digests = set()
            for name, _ in builds:
                r = results[name]
                best = min(r)
                median = statistics.median(x[0] for x in r)
                digests.update(x[3] for x in r)
                print(f"{language} {mode:<8} 64 MiB {name:<7} best {best[0]:6.3f} s {mb / best[0]:5.0f} MB/s"
                      f" (cpu {best[1]:6.3f} s, {mb / best[1]:5.0f} MB/s) | median {median:6.3f} s {mb / median:5.0f} MB/s"
                      f" | peak {max(x[2] for x in r) / 1024:5.1f} MiB")
            if mode != "validate" and len(builds) > 1 and not to_null:
                print(f"{language} {mode:<8} output: {'the same bytes' if len(digests) == 1 else 'DIFFERENT BYTES'}")
    print("load after:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
finally:
    for path in (out, peak):
        if os.path.exists(path):
            os.remove(path)
PY
