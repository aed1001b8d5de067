#!/usr/bin/env bash
# Line tools against their peers on a 2-million-line, 200 MiB text (generated once, deterministic):
# sort, natural sort, dedupe and subtract through "Quorvex --process-lines", and the line diff of two
# such files differing in 50 lines through bench_lines. Prints seconds and peak memory (max RSS)
# of each run and our ratio to the peer (time: peer / ours, so above 1 means faster).
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
BENCH_LINES=${BENCH_LINES:-$PWD/build/bench/bench_lines}
CORPUS=${CORPUS:-$PWD/bench/corpus}
mkdir -p "$CORPUS"
INPUT=$CORPUS/lines-2m.txt
OTHER=$CORPUS/lines-2m-other.txt
CHANGED=$CORPUS/lines-2m-changed.txt
OUT=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-lines-XXXXXX")
trap 'rm -rf "$OUT"' EXIT

if [ ! -s "$INPUT" ] || [ ! -s "$OTHER" ] || [ ! -s "$CHANGED" ]; then
  python3 - "$INPUT" "$OTHER" "$CHANGED" <<'PY'
import os, random, sys
inp, other, changed = sys.argv[1:4]
rng = random.Random(20261214)
words = ("request served user session cache miss hit timeout retry connection opened closed payload "
         "parsed queue worker shard replica commit rollback index scan token naïve café Grüße 日本語").split()
lines = []
TARGET = 200 * 1024 * 1024
LINES = 2_000_000
size = 0
for n in range(LINES):
    if n > 1000 and rng.random() < 0.1:
        line = lines[rng.randrange(len(lines))]          # repeats, for dedupe and set operations
    else:
        count = rng.randint(6, 13)
        line = "%s host%d file%d.log id=%d %s" % (
            ["INFO", "WARN", "ERROR", "DEBUG"][rng.randrange(4)], rng.randrange(200), rng.randrange(5000),
            rng.randrange(10 ** 9), " ".join(rng.choice(words) for _ in range(count)))
    lines.append(line)
# Pad or trim words so the file lands near 200 MiB.
data = "\n".join(lines) + "\n"
def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)
write(inp, data)
others = [l for i, l in enumerate(lines) if i % 4 == 0] + ["only in other %d" % i for i in range(100000)]
rng.shuffle(others)
write(other, "\n".join(others) + "\n")
changed_lines = list(lines)
for i in sorted(rng.sample(range(len(lines)), 50)):
    changed_lines[i] = "changed line %d" % i
write(changed, "\n".join(changed_lines) + "\n")
PY
fi

if [ ! -x /usr/bin/time ]; then echo "lines: /usr/bin/time is missing, skipped"; exit 0; fi
echo "input: $(wc -c < "$INPUT") bytes, $(wc -l < "$INPUT") lines; machine: $(nproc) processors, load average $(cut -d" " -f1 /proc/loadavg)"

# Runs a command with its output to $2 and prints "seconds peak-KiB".
measure() {
  local label=$1 output=$2; shift 2
  /usr/bin/time -f '%e %M' -o "$OUT/time" "$@" > "$output" 2> "$OUT/stderr" || { echo "$label failed: $(cat "$OUT/stderr")" >&2; return 1; }
  cat "$OUT/time"
}

row() { # name, ours "s KiB", peer name, peer "s KiB", same-output note
  read -r ours_s ours_k <<< "$2"; read -r peer_s peer_k <<< "$4"
  awk -v n="$1" -v os="$ours_s" -v ok="$ours_k" -v p="$3" -v ps="$peer_s" -v pk="$peer_k" -v same="$5" 'BEGIN {
    printf "%-9s quorvex %6.2f s %7.0f MiB | %-34s %6.2f s %7.0f MiB | speed x%.2f, memory x%.2f %s\n",
      n, os, ok / 1024, p, ps, pk / 1024, (os > 0 ? ps / os : 0), (ok > 0 ? pk / ok : 0), same }'
}

same() { if cmp -s "$1" "$2"; then echo "(same output)"; else echo "(OUTPUT DIFFERS)"; fi; }

ours=$(measure sort /dev/null "$QUORVEX" --process-lines sort "$INPUT" "$OUT/ours")
peer=$(LC_ALL=C measure "sort -s" "$OUT/peer" sort -s "$INPUT")
row sort "$ours" "LC_ALL=C sort -s" "$peer" "$(same "$OUT/ours" "$OUT/peer")"

ours=$(measure natural /dev/null "$QUORVEX" --process-lines natural-sort "$INPUT" "$OUT/ours")
peer=$(measure "sort -V" "$OUT/peer" sort -V "$INPUT")
row natural "$ours" "sort -V" "$peer" ""

for awk in mawk gawk; do
  command -v "$awk" > /dev/null || continue
  ours=$(measure dedupe /dev/null "$QUORVEX" --process-lines dedupe "$INPUT" "$OUT/ours")
  peer=$(measure "$awk dedupe" "$OUT/peer" "$awk" '!s[$0]++' "$INPUT")
  row dedupe "$ours" "$awk '!s[\$0]++'" "$peer" "$(same "$OUT/ours" "$OUT/peer")"

  ours=$(measure subtract /dev/null "$QUORVEX" --process-lines subtract "$INPUT" "$OUT/ours" "$OTHER")
  peer=$(measure "$awk subtract" "$OUT/peer" "$awk" 'NR==FNR{a[$0];next} !($0 in a)' "$OTHER" "$INPUT")
  row subtract "$ours" "$awk subtract" "$peer" "$(same "$OUT/ours" "$OUT/peer")"
done

if [ -x "$BENCH_LINES" ]; then
  ours=$(measure diff "$OUT/ours" "$BENCH_LINES" diff "$INPUT" "$CHANGED")
  peer=$(measure diff "$OUT/peer" sh -c 'diff "$0" "$1"; [ $? -le 1 ]' "$INPUT" "$CHANGED")
  row diff "$ours" "diff" "$peer" "($(grep -c '^+' "$OUT/ours") added lines, diff: $(grep -c '^>' "$OUT/peer"))"
else
  echo "diff: $BENCH_LINES not built (configure with -DQUORVEX_BENCH=ON), skipped"
fi
