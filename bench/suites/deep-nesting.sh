#!/usr/bin/env bash
# Validating and compacting JSON and XML nested 1,000,000 and 10,000,000 levels deep ("[" and
# "<a>", then as many closings) with quorvex-format. Prints wall time and peak memory (max RSS)
# of each run and, per mode, how the larger depth compares with the smaller: ten times the levels
# should take about ten times the time (linear) and a few bytes more a level (goal: under 64 MB at
# 10^7). The inputs (20 and 70 MB at 10^7) are made once in DATA.
set -euo pipefail
cd "$(dirname "$0")/../.."
FORMAT=${QUORVEX_FORMAT:-$PWD/build/bench/quorvex-format/quorvex-format}
DATA=${DATA:-${CORPUS:-$PWD/bench/corpus}}
if [ ! -x "$FORMAT" ]; then echo "deep-nesting: $FORMAT not built; skipped"; exit 0; fi
if [ ! -x /usr/bin/time ]; then echo "deep-nesting: /usr/bin/time missing (apt-get install -y time); skipped"; exit 0; fi
mkdir -p "$DATA"
OUT=$(mktemp -d "$DATA/deep-nesting-XXXXXX")
trap 'rm -rf "$OUT"' EXIT

for depth in 1000000 10000000; do
  for language in json xml; do
    input="$DATA/deep-$depth.$language"
    [ -s "$input" ] && continue
    python3 - "$input" "$depth" "$language" <<'PY'
import os, sys
path, depth, language = sys.argv[1], int(sys.argv[2]), sys.argv[3]
opening, closing = ("[", "]") if language == "json" else ("<a>", "</a>")
with open(path + ".partial", "w") as out:
    out.write(opening * depth + closing * depth + "\n")
os.rename(path + ".partial", path)
PY
  done
done

echo "machine: $(nproc) processors; load before: $(uptime)"
declare -A SECONDS_OF KB_OF
for mode in validate compact; do
  for language in json xml; do
    for depth in 1000000 10000000; do
      output=()
      [ "$mode" = compact ] && output=("$OUT/out")
      /usr/bin/time -f '%e %M' -o "$OUT/time" "$FORMAT" "$mode" "$language" "$DATA/deep-$depth.$language" "${output[@]}"
      read -r seconds kilobytes < "$OUT/time"
      SECONDS_OF[$mode$language$depth]=$seconds
      KB_OF[$mode$language$depth]=$kilobytes
      printf '%-8s %-4s %9d levels: %6.2f s %6.1f MB\n' "$mode" "$language" "$depth" "$seconds" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')"
      rm -f "$OUT/out"
    done
    awk -v a="${SECONDS_OF[${mode}${language}1000000]}" -v b="${SECONDS_OF[${mode}${language}10000000]}" \
        -v ka="${KB_OF[${mode}${language}1000000]}" -v kb="${KB_OF[${mode}${language}10000000]}" 'BEGIN {
      printf "%-8s %-4s 10x the levels: %.1fx the time, %.1f bytes more a level\n", "", "", (a > 0 ? b / a : 0), (kb - ka) * 1024 / 9000000 }'
  done
done
echo "load after: $(uptime)"
