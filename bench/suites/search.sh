#!/usr/bin/env bash
# Whole-file search beside ripgrep, warm cache, one run each. Two corpora: the 2 GiB log of
# bench/make-corpora, and a 512 MiB mix generated here in which every pattern has matches.
# Counts come from bench_search_scan (the scan with its match limit lifted, as ripgrep counts);
# the "--search" modes are timed too, though they stop at 1,000,000 matches on large files.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
SCAN=${SEARCH_SCAN:-}
for candidate in "$SCAN" build/bench/bench_search_scan build-bench/bench/bench_search_scan; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then SCAN=$candidate; break; fi
done
CORPUS=${CORPUS:-$PWD/bench/corpus}
mkdir -p "$CORPUS"
mix=$CORPUS/search-mix-512m.txt

if [ ! -e "$mix" ]; then
  python3 - "$mix" <<'PY'
import os, random, sys
path = sys.argv[1]
rng = random.Random(5)
words = ("request served user session cache miss hit timeout retry naïve café Grüße 日本語 "
         "emoji 🙂 ✓ — “quoted” ½ €").split()
def line(n):
    parts = [rng.choice(words) for _ in range(rng.randint(3, 12))]
    roll = rng.random()
    if roll < 0.2:
        parts.insert(rng.randrange(len(parts)), "req=%08x" % rng.getrandbits(32))
    elif roll < 0.3:
        parts.insert(rng.randrange(len(parts)), "%s@%s.com" % (rng.choice(["ann", "bo_7", "x"]), rng.choice(["mail", "ex"])))
    elif roll < 0.4:
        parts.insert(rng.randrange(len(parts)), "%s%02d" % ("".join(rng.choice("ABCXYZ") for _ in range(3)), rng.randint(0, 99)))
    level = rng.choice(["INFO", "DEBUG", "WARN", "ERROR", "error", "Error"])
    return ("%d %s %s\n" % (n, level, " ".join(parts))).encode()
blocks, n = [], 0
for _ in range(64):
    out, size = [], 0
    while size < (1 << 20) - 400:
        text = line(n); n += 1
        out.append(text); size += len(text)
    out.append(b"-" * ((1 << 20) - size - 1) + b"\n")
    blocks.append(b"".join(out))
tmp = path + ".tmp"
with open(tmp, "wb") as f:
    for i in range(512):
        f.write(blocks[(i * 37) % 64])
os.rename(tmp, path)
PY
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
have_rg=1
command -v rg >/dev/null || { have_rg=0; echo "ripgrep not installed: peer figures skipped"; }

printf '%-14s %-22s %12s %8s %12s %8s %7s %6s %14s\n' corpus case rg-count rg-s quorvex-count q-s ratio equal "mode-s(count)"
run_case() { # corpus-file label scan-mode rg-flags pattern headless-option
  local file=$1 label=$2 mode=$3 flags=$4 pattern=$5 option=$6
  local rg_count=- rg_s=- q_count=- q_s=- ratio=- equal=- mode_s=-
  if [ $have_rg = 1 ]; then
    local t0=$(now)
    rg_count=$(rg --no-config -a $flags --count-matches -- "$pattern" "$file" || true)
    rg_s=$(calc "$(now) - $t0")
    rg_count=${rg_count:-0}
  fi
  if [ -n "$SCAN" ] && [ -x "$SCAN" ]; then
    local t0=$(now)
    q_count=$("$SCAN" "$file" "$mode" "$pattern" | cut -d' ' -f1)
    q_s=$(calc "$(now) - $t0")
    [ "$rg_s" != - ] && ratio=$(calc "$q_s / $rg_s")
    [ "$rg_count" != - ] && { [ "$rg_count" = "$q_count" ] && equal=yes || equal=NO; }
  fi
  if [ -n "$option" ] && [ -x "$QUORVEX" ]; then
    local t0=$(now) report
    report=$("$QUORVEX" "$option" "$pattern" "$file")
    mode_s="$(printf '%.3f' "$(calc "$(now) - $t0")")($(echo "$report" | sed -n 's/^matches: //p' | tr ' ' '_'))"
  fi
  printf '%-14s %-22s %12s %8.3f %12s %8.3f %7.2f %6s %14s\n' "$(basename "$file" | cut -c1-14)" "$label" \
    "$rg_count" "${rg_s/-/0}" "$q_count" "${q_s/-/0}" "${ratio/-/0}" "$equal" "$mode_s"
}

[ -n "$SCAN" ] || echo "bench_search_scan not built (configure with -DQUORVEX_BENCH=ON): only the modes are timed"
for file in "$CORPUS/log-2g.txt" "$mix"; do
  [ -e "$file" ] || { echo "missing corpus $file: skipped"; continue; }
  cat "$file" >/dev/null # warm the cache
  run_case "$file" "literal ERROR" literal -F ERROR --search
  run_case "$file" "literal -i error" literal-i "-i -F" error ""
  run_case "$file" "req=[0-9a-f]{8}" regex "" 'req=[0-9a-f]{8}' --search-regex
  run_case "$file" "email .com" regex "" '\b\w+@\w+\.com\b' --search-regex
  run_case "$file" "[A-Z]{3}[0-9]{2}" regex "" '[A-Z]{3}[0-9]{2}' --search-regex
done
