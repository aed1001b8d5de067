#!/usr/bin/env bash
# The formatters against their peers, each pair run alternately in the same run (best of $RUNS,
# warm page cache), with the ratio ours / peer and our throughput:
#   JSON validate, 64 MiB             quorvex-format validate json      (goal: >= 500 MB/s, one core)
#   JSON pretty print, 64 MiB         vs jq .                           (goal: >= 400 MB/s, <= 0.02 x jq)
#   XML validate, 256 MiB             vs xmllint --stream --noout       (goal: <= 0.3 x)
#   XML pretty print, 256 MiB         vs xmllint --format               (goal: <= 0.05 x)
# CPU seconds (user + system, all threads) are printed beside the wall times: on a loaded machine
# they say more about the work done than the wall clock does. The median wall time of the runs and
# the ratio of the medians follow each row's best, with our median system time and page faults.
#   QUORVEX_FORMAT=path/to/quorvex-format bench/suites/format-ratios.sh
# FORMATS=json (or xml) runs the rows of that language alone.
# QUORVEX_FORMAT_PLAIN_HEAP=1 makes the driver keep the C library's heap defaults, as the window's
# process does (no huge-page heap, no single shared arena).
# With QUORVEX_FORMAT_BEFORE=path/to/another/quorvex-format (say a build of an older commit) every
# row also runs that build, in turn with ours and the peer, and prints its figures beside.
set -euo pipefail
cd "$(dirname "$0")/../.."
CORPUS=${CORPUS:-/work/corpus}
RUNS=${RUNS:-3}
FORMAT=${QUORVEX_FORMAT:-$PWD/build/bench/quorvex-format/quorvex-format}
if [ ! -x "$FORMAT" ]; then
  echo "format-ratios: $FORMAT not built (configure with -DQUORVEX_BENCH=ON)" >&2
  exit 1
fi
missing=()
command -v jq > /dev/null || missing+=(jq)
command -v xmllint > /dev/null || missing+=(libxml2-utils)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y "${missing[@]}" >&2; else sudo apt-get install -y "${missing[@]}" >&2; fi
fi
mkdir -p "$CORPUS"
JSON="$CORPUS/format-64m.json"
XML="$CORPUS/format-256m.xml"
bench/make-format-corpus json 64 "$JSON"
bench/make-format-corpus xml 256 "$XML"
BEFORE=${QUORVEX_FORMAT_BEFORE:-}
FORMATS=${FORMATS:-json xml}
export FORMAT JSON XML RUNS CORPUS BEFORE FORMATS
exec python3 - <<'PY'
import os, resource, statistics, subprocess, time

fmt, json_path, xml_path, runs = os.environ["FORMAT"], os.environ["JSON"], os.environ["XML"], int(os.environ["RUNS"])
before = os.environ["BEFORE"]
out = os.path.join(os.environ["CORPUS"], f"format-ratios-{os.getpid()}.out")

def load():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()

def once(command, to_file):
    """Wall and CPU seconds of one run, its output to a new file or discarded. The previous run's
    output is removed first: truncating it on opening would be timed with the run."""
    if to_file and os.path.exists(out):
        os.remove(out)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    with open(out if to_file else os.devnull, "wb") as sink:
        subprocess.run(command, stdout=sink, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    system = after.ru_stime - before.ru_stime
    return wall, (after.ru_utime - before.ru_utime) + system, system, after.ru_minflt - before.ru_minflt

def rotation(commands, to_file):
    """The best run of each command (wall, cpu), then its median wall time, system time and page
    faults, run in turn (in reverse order every other round)."""
    results = [[] for _ in commands]
    for i in range(runs):
        for k in (range(len(commands)) if i % 2 == 0 else reversed(range(len(commands)))):
            results[k].append(once(commands[k], to_file))
    return [min(r)[:2] + tuple(statistics.median(run[i] for run in r) for i in (0, 2, 3)) for r in results]

def row(what, size, ours, peer, peer_name, goal, name="quorvex"):
    mb = size / 1e6
    print(f"{what:<22} {name:<7} {ours[0]:7.3f} s ({mb / ours[0]:6.0f} MB/s; cpu {ours[1]:6.3f} s, {mb / ours[1]:6.0f} MB/s)"
          f" | {peer_name} {peer[0]:8.3f} s (cpu {peer[1]:7.3f} s) | ratio {ours[0] / peer[0]:.3f} (cpu {ours[1] / peer[1]:.3f})"
          f"  goal {goal}\n{'':<22} {name:<7} median {ours[2]:6.3f} s ({mb / ours[2]:6.0f} MB/s)"
          f" | {peer_name} median {peer[2]:8.3f} s | ratio of medians {ours[2] / peer[2]:.3f}"
          f" | ours: system {ours[3]:.3f} s, {ours[4]:.0f} page faults")

def json_rows(builds):
    size = os.path.getsize(json_path)
    mb = size / 1e6
    validated = rotation([[path, "validate", "json", json_path] for _, path in builds], False)
    for (name, _), validate in zip(builds, validated):
        print(f"{'JSON validate 64 MiB':<22} {name:<7} {validate[0]:7.3f} s ({mb / validate[0]:6.0f} MB/s;"
              f" cpu {validate[1]:6.3f} s, {mb / validate[1]:6.0f} MB/s; median {validate[2]:6.3f} s,"
              f" {mb / validate[2]:6.0f} MB/s)  goal >= 500 MB/s")
    pretty = rotation([["jq", ".", json_path]] + [[path, "pretty", "json", json_path] for _, path in builds], True)
    for (name, _), ours in zip(builds, pretty[1:]):
        row("JSON pretty 64 MiB", size, ours, pretty[0], "jq .", "<= 0.02, >= 400 MB/s", name)

def xml_rows(builds):
    size = os.path.getsize(xml_path)
    for mode, peer_command, peer_name, goal, to_file in (
            ("validate", ["xmllint", "--stream", "--noout", xml_path], "xmllint --stream", "<= 0.3", False),
            ("pretty", ["xmllint", "--format", xml_path], "xmllint --format", "<= 0.05", True)):
        results = rotation([peer_command] + [[path, mode, "xml", xml_path] for _, path in builds], to_file)
        for (name, _), ours in zip(builds, results[1:]):
            row(f"XML {mode} 256 MiB", size, ours, results[0], peer_name, goal, name)

try:
    print("load before:", load())
    formats = os.environ["FORMATS"].split()
    subprocess.run(["cat"] + [path for path, kind in ((json_path, "json"), (xml_path, "xml")) if kind in formats],
                   stdout=subprocess.DEVNULL, check=True)
    builds = [("quorvex", fmt)] + ([("before", before)] if before else [])
    if "json" in formats:
        json_rows(builds)
    if "xml" in formats:
        xml_rows(builds)
    print("load after:", load())
finally:
    if os.path.exists(out):
        os.remove(out)
PY
