#!/usr/bin/env bash
# What a headless run costs before it does anything: the median wall time of $RUNS starts of
# `Quorvex --version`, beside an empty program's start (/bin/true) on the same machine, each run
# in turn. On files of tens of megabytes the line tools finish in tens of milliseconds, so this
# is a share of every row of bench/suites/process-lines.sh.
# With BEFORE=path/to/another/Quorvex (say a build of an older commit) that build runs in turn too.
#   BEFORE=old/build/Quorvex bench/suites/startup.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
RUNS=${RUNS:-300}
if [ ! -x "$QUORVEX" ]; then
  echo "startup: $QUORVEX is missing; build first" >&2
  exit 1
fi
export QUORVEX RUNS BEFORE=${BEFORE:-}
exec python3 - <<'PY'
import os, statistics, subprocess, time

programs = [("quorvex", [os.environ["QUORVEX"], "--version"])]
if os.environ["BEFORE"]:
    programs.append(("before", [os.environ["BEFORE"], "--version"]))
programs.append(("/bin/true", ["/bin/true"]))
times = {name: [] for name, _ in programs}
for _ in range(int(os.environ["RUNS"])):
    for name, command in programs:
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
with open("/proc/loadavg") as load:
    print("load average:", " ".join(load.read().split()[:3]))
for name, _ in programs:
    print(f"{name:<10} median {statistics.median(times[name]) * 1000:.2f} ms over {len(times[name])} starts")
PY
