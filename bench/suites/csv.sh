#!/usr/bin/env bash
# Table model: --csv on a 1 GiB CSV, column removal and sorting of a 32 MiB CSV, beside
# Python's csv module and sort(1).
set -euo pipefail
: "${QUORVEX:?}" "${CORPUS:?}"
here=$(cd "$(dirname "$0")/.." && pwd)
big=$CORPUS/table-1g.csv
quoted=$CORPUS/table-32m-quoted.csv
plain=$CORPUS/table-32m-plain.csv

# Deterministic rows: id, a name that sometimes needs quotes, a number, a date.
generate() { # size quoted path
  python3 - "$1" "$2" "$3" <<'PY'
import sys, random
size, quoted, path = int(sys.argv[1]), sys.argv[2] == "1", sys.argv[3]
rng = random.Random(42)
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
with open(path, "w") as out:
    out.write("id,name,amount,date\n")
    written, i, chunk = 0, 0, []
    while written < size:
        name = " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))
        if quoted and i % 3 == 0:
            name = '"' + name + ', ' + rng.choice(words) + ' ""x""' + '"'
        row = f"{i},{name},{rng.randint(0, 10**6)},2024-{rng.randint(1,12):02d}-{rng.randint(1,28):02d}\n"
        chunk.append(row); written += len(row); i += 1
        if len(chunk) == 10000:
            out.write("".join(chunk)); chunk = []
    out.write("".join(chunk))
PY
}
[ -f "$big" ] || generate $((1024*1024*1024)) 1 "$big"
[ -f "$quoted" ] || generate $((32*1024*1024)) 1 "$quoted"
[ -f "$plain" ] || generate $((32*1024*1024)) 0 "$plain"

seconds() { local s=$(date +%s.%N); "$@" > /dev/null; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

csv=$(seconds "$QUORVEX" --csv "$big" 10)
echo "--csv on 1 GiB CSV (head only):            Quorvex ${csv} s"

python=$(seconds python3 -c '
import csv, sys
with open(sys.argv[1], newline="") as f, open("/dev/null", "w", newline="") as o:
    w = csv.writer(o)
    for row in csv.reader(f):
        del row[1:2]
        w.writerow(row)' "$quoted")
sorted=$(seconds env LC_ALL=C sort -t, -k2,2 -s "$plain")
"$here/../build/bench/bench_csv_table" --benchmark_format=csv 2>/dev/null | tail -n +2 > /tmp/quorvex-csv-bench.$$
ours_remove=$(awk -F, '/RemoveColumn/ {printf "%.3f", $3/1000}' /tmp/quorvex-csv-bench.$$)
ours_sort=$(awk -F, '/SortByColumn/ {printf "%.3f", $3/1000}' /tmp/quorvex-csv-bench.$$)
rm -f /tmp/quorvex-csv-bench.$$
echo "remove column 1 of 32 MiB quoted CSV:      Quorvex ${ours_remove} s   python3 csv ${python} s   ratio $(ratio "$python" "$ours_remove")x"
echo "sort 32 MiB CSV by column 2 (stable):      Quorvex ${ours_sort} s   sort -t, -k2,2 -s ${sorted} s   ratio $(ratio "$sorted" "$ours_sort")x"
