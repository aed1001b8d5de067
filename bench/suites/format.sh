#!/usr/bin/env bash
# Pretty-printing, compacting and validating a 256 MiB JSON file and a 256 MiB XML file with
# quorvex-format, beside jq, python3 -m json.tool and xmllint on the same files in the same run.
# Prints wall time and peak memory of each, and checks that our output keeps the content.
set -euo pipefail
cd "$(dirname "$0")/../.."
CORPUS=${CORPUS:-/work/corpus}
FORMAT=${QUORVEX_FORMAT:-$PWD/build/bench/quorvex-format/quorvex-format}
JSON="$CORPUS/format-256m.json"
XML="$CORPUS/format-256m.xml"

if [ ! -x "$FORMAT" ]; then
  echo "format: $FORMAT not built; skipped"
  exit 0
fi
if [ ! -x /usr/bin/time ]; then
  echo "format: /usr/bin/time missing (apt-get install -y time); skipped"
  exit 0
fi
mkdir -p "$CORPUS"

bench/make-format-corpus json 256 "$JSON"
bench/make-format-corpus xml 256 "$XML"

WORK="$CORPUS/format-bench.$$"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# measure LABEL OUTPUT COMMAND...: runs the command with standard output to OUTPUT.
declare -A SECONDS_OF MIB_OF
measure() {
  local label=$1 output=$2
  shift 2
  local status=0
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" > "$output" || status=$?
  local seconds kib
  read -r seconds kib < <(tail -n 1 "$WORK/time")
  SECONDS_OF[$label]=$seconds
  MIB_OF[$label]=$((kib / 1024))
  printf '  %-36s %8.2f s %7d MiB%s\n' "$label" "$seconds" "$((kib / 1024))" \
    "$([ "$status" = 0 ] || echo "  (exit $status)")"
}
has() { command -v "$1" > /dev/null 2>&1; }
ratio() {  # how many times faster the first label is than the second
  awk -v a="${SECONDS_OF[$1]}" -v b="${SECONDS_OF[$2]}" -v n="$1" -v m="$2" \
    'BEGIN { if (a > 0) printf "  %s is %.1fx faster than %s\n", n, b / a, m }'
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared with other builds)"
echo "JSON $(stat -c %s "$JSON") bytes"
measure "quorvex-format pretty json" "$WORK/ours-pretty.json" "$FORMAT" pretty json "$JSON"
measure "quorvex-format compact json" "$WORK/ours-compact.json" "$FORMAT" compact json "$JSON"
measure "quorvex-format validate json" /dev/null "$FORMAT" validate json "$JSON"
if has jq; then
  measure "jq ." "$WORK/jq-pretty.json" jq . "$JSON"
  measure "jq -c ." "$WORK/jq-compact.json" jq -c . "$JSON"
  ratio "quorvex-format pretty json" "jq ."
  ratio "quorvex-format compact json" "jq -c ."
  # Content check: jq's compact form of our output equals jq's compact form of the input.
  jq -c . "$WORK/ours-pretty.json" > "$WORK/check-pretty.json"
  jq -c . "$WORK/ours-compact.json" > "$WORK/check-compact.json"
  for ours in pretty compact; do
    if cmp -s "$WORK/check-$ours.json" "$WORK/jq-compact.json"; then
      echo "  content check ($ours): jq -c of our output equals jq -c of the input"
    else
      echo "  content check ($ours): MISMATCH"
    fi
  done
  rm -f "$WORK"/jq-*.json "$WORK"/check-*.json
else
  echo "  jq not installed; skipped"
fi
if python3 -c 'import json' 2> /dev/null; then
  measure "python3 -m json.tool" /dev/null python3 -m json.tool "$JSON"
  ratio "quorvex-format validate json" "python3 -m json.tool"
fi
rm -f "$WORK"/ours-*.json

echo "XML $(stat -c %s "$XML") bytes"
measure "quorvex-format pretty xml" "$WORK/ours-pretty.xml" "$FORMAT" pretty xml "$XML"
measure "quorvex-format compact xml" /dev/null "$FORMAT" compact xml "$XML"
measure "quorvex-format validate xml" /dev/null "$FORMAT" validate xml "$XML"
if has xmllint; then
  measure "xmllint --format" /dev/null xmllint --format "$XML"
  measure "xmllint --stream --noout" /dev/null xmllint --stream --noout "$XML"
  ratio "quorvex-format pretty xml" "xmllint --format"
  ratio "quorvex-format validate xml" "xmllint --stream --noout"
  # Content check: our output is well formed and differs from the input only in whitespace.
  if xmllint --stream --noout "$WORK/ours-pretty.xml" &&
     [ "$(tr -d ' \t\r\n' < "$WORK/ours-pretty.xml" | sha256sum)" = "$(tr -d ' \t\r\n' < "$XML" | sha256sum)" ]; then
    echo "  content check: our output is well formed and equal to the input up to whitespace"
  else
    echo "  content check: MISMATCH"
  fi
else
  echo "  xmllint not installed; skipped"
fi
