#!/usr/bin/env bash
# Dedupe of a 128 MiB log (the first 128 MiB of the benchmark log, about half its lines repeats)
# with "Quorvex --process-lines dedupe" against awk '!seen[$0]++' (the system's awk, and mawk and
# gawk when present), run alternately in the same run, best of $RUNS, warm page cache. Prints wall
# seconds, the ratio ours / peer (goal: <= 0.3) and whether the outputs are identical. Our output
# goes through the write frame (written, synchronised, renamed); awk's is redirected to a file.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-/work/corpus}
RUNS=${RUNS:-5}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
INPUT="$CORPUS/log-128m.txt"
if [ ! -s "$INPUT" ]; then
  head -c $((128 * 1024 * 1024)) "$CORPUS/log-2g.txt" > "$INPUT.partial"
  mv "$INPUT.partial" "$INPUT"
fi
if [ ! -x "$QUORVEX" ]; then
  echo "dedupe-ratio: build Quorvex first" >&2
  exit 1
fi
export QUORVEX INPUT RUNS CORPUS
exec python3 - <<'PY'
import os, shutil, subprocess, time

quorvex, source, runs = os.environ["QUORVEX"], os.environ["INPUT"], int(os.environ["RUNS"])
tag = os.path.join(os.environ["CORPUS"], f"dedupe-ratio-{os.getpid()}")
ours_out, peer_out = tag + "-ours.txt", tag + "-peer.txt"

def timed(command, stdout_path=None):
    start = time.monotonic()
    with open(stdout_path or os.devnull, "wb") as sink:
        subprocess.run(command, stdout=sink, check=True)
    return time.monotonic() - start

def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()

try:
    print("load before:", uptime())
    subprocess.run(["cat", source], stdout=subprocess.DEVNULL, check=True)
    # One run per distinct program: awk is often a link to mawk or gawk.
    found = [(p, os.path.realpath(shutil.which(p))) for p in ["awk", "mawk", "gawk"] if shutil.which(p)]
    peers = list({real: name for name, real in reversed(found)}.items())[::-1]
    for real, peer in peers:
        ours, theirs = [], []
        for i in range(runs):
            order = [0, 1] if i % 2 == 0 else [1, 0]
            for which in order:
                if which == 0:
                    ours.append(timed([quorvex, "--process-lines", "dedupe", source, ours_out]))
                else:
                    theirs.append(timed([peer, "!seen[$0]++", source], peer_out))
        same = subprocess.run(["cmp", "-s", ours_out, peer_out]).returncode == 0
        a, b = min(ours), min(theirs)
        print(f"dedupe 128 MiB: quorvex {a:.3f} s | {peer} ({real}) '!seen[$0]++' {b:.3f} s | ratio {a / b:.3f} (goal <= 0.3); "
              f"output {'identical' if same else 'DIFFERENT'}\n"
              f"  runs: quorvex {', '.join(f'{t:.2f}' for t in ours)} | {peer} {', '.join(f'{t:.2f}' for t in theirs)}")
    print("load after:", uptime())
finally:
    for path in (ours_out, peer_out):
        if os.path.exists(path):
            os.remove(path)
PY
