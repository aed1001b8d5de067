#!/usr/bin/env bash
# Compare Documents against diff on two 1,000,000-line, 200 MB texts that differ in 50 lines
# (generated once, deterministic): the whole comparison as the window runs it (both lists
# loaded, the set sections, the line diff and the results window on screen, through
# bench_viewport_compare) beside GNU diff, each under /usr/bin/time in the same run. Prints
# seconds and peak memory (max RSS) and our ratio to diff (time: diff / ours, above 1 is faster),
# then the results window opening over 100,000 hunks.
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH=${BENCH_COMPARE:-$PWD/build/bench/bench_viewport_compare}
CORPUS=${CORPUS:-$PWD/bench/corpus}
mkdir -p "$CORPUS"
FIRST=$CORPUS/compare-1m.txt
SECOND=$CORPUS/compare-1m-changed.txt
OUT=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-compare-XXXXXX")
trap 'rm -rf "$OUT"' EXIT

if [ ! -s "$FIRST" ] || [ ! -s "$SECOND" ]; then
  python3 - "$FIRST" "$SECOND" <<'PY'
import os, random, sys
first, second = sys.argv[1:3]
rng = random.Random(29)
words = "request served user session cache miss hit timeout retry connection opened closed payload parsed queue worker".split()
lines = []
for n in range(1_000_000):
    head = "%s host%03d file%04d.log id=%010d " % (["INFO", "WARN", "ERROR", "DEBUG"][n % 4], n % 997, n % 5003, rng.randrange(10 ** 10))
    body = " ".join(rng.choice(words) for _ in range(30))
    lines.append((head + body)[:199])
def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)
write(first, "\n".join(lines) + "\n")
changed = list(lines)
for i in sorted(rng.sample(range(len(lines)), 50)):
    changed[i] = "changed line %d" % i
write(second, "\n".join(changed) + "\n")
PY
fi

if [ ! -x /usr/bin/time ]; then echo "compare: /usr/bin/time is missing (apt-get install -y time), skipped"; exit 0; fi
if [ ! -x "$BENCH" ]; then echo "compare: $BENCH not built (make bench builds it), skipped"; exit 0; fi
echo "input: $(wc -c < "$FIRST") bytes, $(wc -l < "$FIRST") lines each; machine: $(nproc) processors, load average $(cut -d" " -f1 /proc/loadavg)"

measure() { # label, output, command…: prints "seconds peak-KiB"
  local label=$1 output=$2; shift 2
  /usr/bin/time -f '%e %M' -o "$OUT/time" "$@" > "$output" 2> "$OUT/stderr" || { echo "$label failed: $(cat "$OUT/stderr")" >&2; return 1; }
  cat "$OUT/time"
}

ours=$(measure compare "$OUT/ours" "$BENCH" compare "$FIRST" "$SECOND")
cp "$OUT/stderr" "$OUT/ours-stderr"
peer=$(measure diff "$OUT/peer" sh -c 'diff -U3 "$0" "$1"; [ $? -le 1 ]' "$FIRST" "$SECOND")
read -r ours_s ours_k <<< "$ours"; read -r peer_s peer_k <<< "$peer"
# The same changes: our "Changes" rows and diff's body, both without their file-name headers.
same=$(cmp -s <(grep -v '^[-+][-+][-+] ' "$OUT/ours") <(grep -v '^[-+][-+][-+] ' "$OUT/peer") && echo "same hunks" || echo "HUNKS DIFFER")
awk -v os="$ours_s" -v ok="$ours_k" -v ps="$peer_s" -v pk="$peer_k" -v same="$same" 'BEGIN {
  printf "compare   quorvex window %6.2f s %7.0f MiB | diff -U3 %6.2f s %7.0f MiB | time x%.2f of diff, memory x%.2f of diff (%s)\n",
    os, ok / 1024, ps, pk / 1024, (ps > 0 ? os / ps : 0), (pk > 0 ? ok / pk : 0), same }'
sed -n 's/^compared/  window: compared/p' "$OUT/ours-stderr"

"$BENCH" --benchmark_filter=resultsWindowOpens --benchmark_counters_tabular=true 2>/dev/null | grep -E "resultsWindowOpens|Benchmark"
