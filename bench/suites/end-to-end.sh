#!/usr/bin/env bash
# The end-to-end runs of the real executable under a virtual X server on a gibibyte log instead of
# the small files of the unit run: typing, saving and quitting; and going to the end, finding a
# word, Replace All through the streamed rule (3,000 matches at the end of the file), saving and
# quitting, then the kill-and-recover run. Prints each run's time; the screenshots stay under
# build/end-to-end/run-<pid>/. Needs the test binaries (make test builds them).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
CORPUS=${CORPUS:-$PWD/bench/corpus}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
tests=$BUILD/tests/tests_Application
if [ ! -x "$tests" ]; then
  echo "end-to-end: $tests is missing; build first" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-end-to-end-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The first gibibyte of the 2 GiB log cut after its last whole line, then lines with the word.
make_log() {
  python3 - "$CORPUS/log-2g.txt" "$1" <<'PY'
import sys
source, target = sys.argv[1], sys.argv[2]
with open(source, "rb") as src, open(target, "wb") as out:
    remaining = 1 << 30
    while remaining > 0:
        block = src.read(min(remaining, 1 << 24))
        if remaining <= len(block):
            block = block[:block.rfind(b"\n") + 1]
        out.write(block)
        remaining -= 1 << 24
    for number in range(3000):
        out.write(b"2026-12-14T10:00:00.000Z INFO  [worker-1] id=%d zebrafish served\n" % number)
PY
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in TypingSavingAndQuitting FindReplaceAllSaveAndRecoveryAfterAKill; do
  make_log "$work/big.log"
  start=$(date +%s%N)
  if QUORVEX_END_TO_END_LOG=$work/big.log "$tests" --gtest_filter="EndToEnd.$run" > "$work/$run.out" 2>&1; then
    result=passed
  else
    result=FAILED
    grep -E "Failure|Expected|Actual|end-to-end" "$work/$run.out" | head -20 >&2 || true
  fi
  echo "$run on a 1 GiB log: $result in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  rm -f "$work/big.log"
done
