#!/usr/bin/env bash
# Every Process Lines word through "Quorvex --process-lines" on a generated input of SIZE_MIB
# mebibytes (2048 unless given; bench/make-process-lines-input makes it once into DATA, with an
# other list a quarter of its size), beside sort, awk, sed and comm in the same run, each under
# /usr/bin/time. Prints seconds and peak memory (max RSS) of each, and whether the outputs are the
# same: byte for byte where the peer computes the same result, as sets of lines for comm (which
# wants sorted input: its inputs are sorted and made unique first, untimed). Quorvex holds at most MEMORY (256M,
# its default); sort is given the same with -S. Outputs go to DATA and are removed as they are
# compared; DATA keeps the inputs for the next run (remove them when done). PEERS=sort runs only
# sort beside us: awk holds whole lists in memory, some 12 GB for the set operations at 8 GiB.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
SIZE_MIB=${SIZE_MIB:-2048}
DATA=${DATA:-${CORPUS:-$PWD/bench/corpus}}
MEMORY=${MEMORY:-256M}
PEERS=${PEERS:-all}
mkdir -p "$DATA"
bench/make-process-lines-input "$DATA" "$SIZE_MIB"
INPUT=$DATA/lines-${SIZE_MIB}m.txt
OTHER=$DATA/lines-${SIZE_MIB}m-other.txt
OUT=$(mktemp -d "$DATA/process-lines-XXXXXX")
trap 'rm -rf "$OUT"' EXIT

if [ ! -x /usr/bin/time ]; then echo "process-lines: /usr/bin/time is missing (apt-get install -y time), skipped"; exit 0; fi
echo "input: $(wc -c < "$INPUT") bytes, $(wc -l < "$INPUT") lines; other: $(wc -c < "$OTHER") bytes;" \
  "budget $MEMORY; machine: $(nproc) processors, $(free -g | awk '/Mem:/ {print $2}') GB"
echo "load before: $(uptime)"
cat "$INPUT" "$OTHER" > /dev/null # warm cache for every run alike

measure() { # output, command…: prints "seconds peak-KiB"
  local output=$1; shift
  /usr/bin/time -f '%e %M' -o "$OUT/time" "$@" > "$output" 2> "$OUT/stderr" || { echo "failed: $* $(cat "$OUT/stderr")" >&2; echo "0 0"; return 0; }
  cat "$OUT/time"
}

row() { # word, ours "s KiB", peer name, peer "s KiB", note
  read -r ours_s ours_k <<< "$2"; read -r peer_s peer_k <<< "$4"
  if [ -z "$3" ]; then
    awk -v n="$1" -v os="$ours_s" -v ok="$ours_k" 'BEGIN { printf "%-21s quorvex %7.2f s %6.0f MiB\n", n, os, ok / 1024 }'
    return
  fi
  awk -v n="$1" -v os="$ours_s" -v ok="$ours_k" -v p="$3" -v ps="$peer_s" -v pk="$peer_k" -v note="$5" 'BEGIN {
    printf "%-21s quorvex %7.2f s %6.0f MiB | %-28s %7.2f s %6.0f MiB | time ours/peer %.2f %s\n",
      n, os, ok / 1024, p, ps, pk / 1024, (ps > 0 ? os / ps : 0), note }'
}

same() { if cmp -s "$1" "$2"; then echo "(same bytes)"; else echo "(OUTPUT DIFFERS)"; fi; }
sameSet() {
  if cmp -s <(LC_ALL=C sort -u -S "$MEMORY" -T "$OUT" "$1") <(LC_ALL=C sort -u -S "$MEMORY" -T "$OUT" "$2"); then
    echo "(same set of lines)"; else echo "(LINE SETS DIFFER)"; fi
}

ours() { # word, arguments…: runs Quorvex into $OUT/ours, prints "seconds peak-KiB"
  local word=$1; shift
  measure /dev/null "$QUORVEX" --process-lines "$word" "$INPUT" "$OUT/ours" "$@" --memory "$MEMORY"
}

export LC_ALL=C
q=$(ours sort); p=$(measure "$OUT/peer" sort -s -S "$MEMORY" -T "$OUT" "$INPUT")
row sort "$q" "sort -s -S $MEMORY" "$p" "$(same "$OUT/ours" "$OUT/peer")"
rm -f "$OUT/peer"

peers() { [ "$PEERS" = all ]; }
if ! peers; then
  for word in natural-sort dedupe "keep worker-1]" "remove worker-1]"; do
    set -- $word
    row "$1" "$(ours "$@")" "" "" ""
  done
  row regex "$(ours regex 'id=([0-9]+)' '<$1>')" "" "" ""
  for word in subtract intersect union symmetric-difference; do row "$word" "$(ours "$word" "$OTHER")" "" "" ""; done
  rm -f "$OUT/ours"
  echo "load after: $(uptime)"
  exit 0
fi

q=$(ours natural-sort); p=$(measure "$OUT/peer" sort -s -V -S "$MEMORY" -T "$OUT" "$INPUT")
row natural-sort "$q" "sort -s -V -S $MEMORY" "$p" "$(sameSet "$OUT/ours" "$OUT/peer") (orders differ by design)"

q=$(ours dedupe); p=$(measure "$OUT/peer" awk '!seen[$0]++' "$INPUT")
row dedupe "$q" "awk '!seen[\$0]++'" "$p" "$(same "$OUT/ours" "$OUT/peer")"

q=$(ours keep worker-1]); p=$(measure "$OUT/peer" awk 'index($0, "worker-1]")' "$INPUT")
row keep "$q" "awk index" "$p" "$(same "$OUT/ours" "$OUT/peer")"

q=$(ours remove worker-1]); p=$(measure "$OUT/peer" awk '!index($0, "worker-1]")' "$INPUT")
row remove "$q" "awk !index" "$p" "$(same "$OUT/ours" "$OUT/peer")"

q=$(ours regex 'id=([0-9]+)' '<$1>'); p=$(measure "$OUT/peer" sed -E 's/id=([0-9]+)/<\1>/g' "$INPUT")
row regex "$q" "sed -E s///g" "$p" "$(same "$OUT/ours" "$OUT/peer")"

# comm compares sorted lists line by line, a repeated line as often as it repeats: given each
# line once, it gives the set operations.
LC_ALL=C sort -u -S "$MEMORY" -T "$OUT" "$INPUT" -o "$OUT/input.sorted"
LC_ALL=C sort -u -S "$MEMORY" -T "$OUT" "$OTHER" -o "$OUT/other.sorted"
set_word() { # word, awk program (reads OTHER then INPUT, or the arguments given), comm flags
  local word=$1 program=$2 flags=$3; shift 3
  q=$(ours "$word" "$OTHER")
  p=$(measure "$OUT/peer" awk "$program" "$@")
  row "$word" "$q" "awk" "$p" "$(same "$OUT/ours" "$OUT/peer")"
  if [ -n "$flags" ]; then
    p=$(measure "$OUT/peer" comm "$flags" "$OUT/input.sorted" "$OUT/other.sorted")
    row "" "$q" "comm $flags (sorted inputs)" "$p" "$(sameSet "$OUT/ours" "$OUT/peer")"
  fi
  rm -f "$OUT/peer" "$OUT/ours"
}
set_word subtract 'NR == FNR { other[$0]; next } !($0 in other)' -23 "$OTHER" "$INPUT"
set_word intersect 'NR == FNR { other[$0]; next } $0 in other' -12 "$OTHER" "$INPUT"
set_word union 'NR == FNR { seen[$0]; print; next } !($0 in seen) && !added[$0]++' "" "$INPUT" "$OTHER"
set_word symmetric-difference 'FNR == 1 { file++ } file == 1 { other[$0]; next }
  file == 2 { input[$0]; if (!($0 in other)) print; next } !($0 in input) && !added[$0]++' "" "$OTHER" "$INPUT" "$OTHER"
echo "load after: $(uptime)"
