#!/usr/bin/env bash
# Saving: an edited 2 GiB log (1,000 scattered edits) written through the write frame, against
# `sh -c 'cp F O && sync O'`, alternating the two so that both see the same machine; then
# `Quorvex --edit-smoke` on the same log. Wall-clock seconds, warm page cache, best of $RUNS.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-3}
SAVE_BENCH=${SAVE_BENCH:-$PWD/build/bench/bench_DocumentSave}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
LOG="$CORPUS/log-2g.txt"
if [ ! -f "$LOG" ]; then
  echo "save: $LOG is missing; run bench/make-corpora" >&2
  exit 1
fi
if [ ! -x "$SAVE_BENCH" ] || [ ! -x "$QUORVEX" ]; then
  echo "save: build with -DQUORVEX_BENCH=ON first" >&2
  exit 1
fi
export CORPUS RUNS SAVE_BENCH QUORVEX LOG
exec python3 - <<'PY'
import json, os, re, subprocess

runs, bench, quorvex, log = int(os.environ["RUNS"]), os.environ["SAVE_BENCH"], os.environ["QUORVEX"], os.environ["LOG"]

def figure(name):
    """Best wall time of one save, in seconds, from one run of the benchmark program."""
    out = subprocess.run([bench, f"--benchmark_filter=^{name}/", "--benchmark_format=json"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
    entry = json.loads(out)["benchmarks"][0]
    if entry.get("error_occurred"):
        raise SystemExit(f"save: {name}: {entry.get('error_message')}")
    return entry["real_time"]

ours, peer = [], []
for _ in range(runs):
    ours.append(figure("BM_SaveEditedLog"))
    peer.append(figure("BM_PeerCopyAndSync"))
best_ours, best_peer = min(ours), min(peer)
print(f"save 2 GiB log, 1,000 edits: {best_ours:.3f} s   cp && sync: {best_peer:.3f} s   "
      f"ratio {best_ours / best_peer:.2f} (target at most 1.30)")

output = os.path.join(os.environ["CORPUS"], f"edit-smoke-{os.getpid()}.txt")
try:
    report = subprocess.run([quorvex, "--edit-smoke", log, output], stdout=subprocess.PIPE, check=True, text=True).stdout
finally:
    if os.path.exists(output):
        os.remove(output)
for line in report.splitlines():
    print("edit-smoke " + line)
PY
