#!/usr/bin/env bash
# "Quorvex --replace ERROR FAILURE" on the 2 GiB log against `sh -c 'cp F O && sync O'`, under each
# writeback pacing strategy of the write frame (QUORVEX_WRITE_PACING):
#   flush      writeback started every few MiB, and an fdatasync on a duplicate descriptor every
#              128 MiB (the default)
#   writeback  writeback started every few MiB, no flushes until the one fsync at the end
#   end        nothing until the one fsync at the end, as cp && sync does
# All run alternately in the same run (best of $RUNS, warm page cache for the input, everything
# written before each run synchronised first); prints wall seconds and ratio ours / cp && sync
# (goal: <= 1.0).
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-/work/corpus}
RUNS=${RUNS:-3}
STRATEGIES=${STRATEGIES:-flush writeback end}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
LOG="$CORPUS/log-2g.txt"
if [ ! -x "$QUORVEX" ]; then
  echo "replace-pacing: build Quorvex first" >&2
  exit 1
fi
export QUORVEX LOG RUNS CORPUS STRATEGIES
exec python3 - <<'PY'
import os, subprocess, time

quorvex, log, runs = os.environ["QUORVEX"], os.environ["LOG"], int(os.environ["RUNS"])
strategies = os.environ["STRATEGIES"].split()
out = os.path.join(os.environ["CORPUS"], f"replace-pacing-{os.getpid()}.txt")

def remove():
    if os.path.exists(out):
        os.remove(out)

def timed(command, env=None):
    remove()
    subprocess.run(["sync"], check=True)
    start = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=env)
    return time.monotonic() - start

def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()

cases = [("cp F O && sync O", ["sh", "-c", 'cp "$0" "$1" && sync "$1"', log, out], None)]
for strategy in strategies:
    cases.append((f"quorvex ({strategy})", [quorvex, "--replace", "ERROR", "FAILURE", log, out],
                  dict(os.environ, QUORVEX_WRITE_PACING=strategy)))
try:
    print("load before:", uptime())
    subprocess.run(["cat", log], stdout=subprocess.DEVNULL, check=True)
    times = {name: [] for name, _, _ in cases}
    for i in range(runs):
        order = cases if i % 2 == 0 else list(reversed(cases))
        for name, command, env in order:
            times[name].append(timed(command, env))
    peer = min(times[cases[0][0]])
    print(f"{'cp F O && sync O':<24} {peer:7.3f} s   (runs: {', '.join(f'{t:.2f}' for t in times[cases[0][0]])})")
    for name, _, _ in cases[1:]:
        best = min(times[name])
        print(f"{name:<24} {best:7.3f} s   ratio {best / peer:.3f} (goal <= 1.0)   "
              f"(runs: {', '.join(f'{t:.2f}' for t in times[name])})")
    print("load after:", uptime())
finally:
    remove()
PY
