#!/usr/bin/env bash
# Counting and rewriting whole files, each beside its peer on the same file and disk, alternating
# the two so both see the same machine; wall-clock seconds, warm page cache, best of $RUNS:
#   --stats on the 2 GiB log          vs  wc -l -w -c (C.UTF-8 locale: the same word definition)
#   --replace ERROR FAILURE           vs  sed 's/ERROR/FAILURE/g' F > O, and cp F O
#   --replace-regex                   vs  rg --passthru -r (line-bound patterns: equal output)
#   transcoding 1 GiB Windows-1252    vs  iconv -f WINDOWS-1252 -t UTF-8
# Outputs are compared with the peer's. Our writers synchronise their output (fsync) before they
# rename it into place; the peers do not. A missing peer is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-3}
TRANSCODE_BENCH=${TRANSCODE_BENCH:-$PWD/build/bench/bench_rewrite_transcode}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
if [ ! -f "$CORPUS/log-2g.txt" ]; then
  echo "rewrite: $CORPUS/log-2g.txt is missing; run bench/make-corpora" >&2
  exit 1
fi
if [ ! -x "$QUORVEX" ]; then
  echo "rewrite: build Quorvex first" >&2
  exit 1
fi
export QUORVEX CORPUS RUNS TRANSCODE_BENCH
exec python3 - <<'PY'
import json, os, random, shutil, subprocess, time

quorvex, corpus, runs = os.environ["QUORVEX"], os.environ["CORPUS"], int(os.environ["RUNS"])
bench = os.environ["TRANSCODE_BENCH"]
log = os.path.join(corpus, "log-2g.txt")
tag = f"rewrite-bench-{os.getpid()}"
ours_out, peer_out = os.path.join(corpus, tag + "-ours.txt"), os.path.join(corpus, tag + "-peer.txt")

def remove(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)

def timed(command, env=None):
    """Wall seconds of one run."""
    start = time.monotonic()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=env)
    return time.monotonic() - start

def best_pair(ours, peer, keep=False):
    """Best of runs for both, alternating; with keep, the last outputs of both are left in place."""
    a, b = [], []
    for i in range(runs):
        remove(ours_out, peer_out)
        a.append(ours())
        if not keep or i < runs - 1:
            remove(ours_out)
        remove(peer_out)
        b.append(peer())
    return min(a), min(b)

def to_file(command, path):
    def run():
        with open(path, "wb") as out:
            start = time.monotonic()
            subprocess.run(command, stdout=out, check=True)
            return time.monotonic() - start
    return run

def quorvex_run(*arguments):
    def run():
        start = time.monotonic()
        subprocess.run([quorvex, *arguments], stdout=subprocess.DEVNULL, check=True)
        return time.monotonic() - start
    return run

def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0

def line(what, ours, peer_name, peer, note):
    print(f"{what}: quorvex {ours:.3f} s   {peer_name}: {peer:.3f} s   {note}")

utf8 = dict(os.environ, LC_ALL="C.UTF-8")
try:
    # --stats against wc. wc -w splits words at iswspace characters; in the log every such
    # character is one of the six ASCII whitespace bytes, so the counts agree.
    if shutil.which("wc"):
        stats = subprocess.run([quorvex, "--stats", log], stdout=subprocess.PIPE, check=True, text=True).stdout
        fields = {l.split(":")[0]: l.split(":", 1)[1].split()[0] for l in stats.splitlines()}
        counted = subprocess.run(["wc", "-l", "-w", "-c", log], stdout=subprocess.PIPE, check=True, text=True,
                                 env=utf8).stdout.split()
        agree = (fields["lines"], fields["words"], fields["size"]) == tuple(counted[:3])
        ours, peer = best_pair(quorvex_run("--stats", log),
                               lambda: timed(["wc", "-l", "-w", "-c", log], env=utf8))
        line("--stats 2 GiB log", ours, "wc -l -w -c", peer,
             f"{peer / ours:.1f}x faster (target >= 3x); lines/words/bytes {'equal' if agree else 'DIFFER'} "
             f"({fields['lines']} {fields['words']} {fields['size']})")

    # --replace against sed and cp.
    if shutil.which("sed"):
        ours, sed = best_pair(quorvex_run("--replace", "ERROR", "FAILURE", log, ours_out),
                              to_file(["sed", "s/ERROR/FAILURE/g", log], peer_out), keep=True)
        equal = same(ours_out, peer_out)
        cp = []
        for _ in range(runs):
            remove(peer_out)
            cp.append(timed(["cp", log, peer_out]))
        cp = min(cp)
        line("--replace ERROR FAILURE", ours, "sed", sed,
             f"{sed / ours:.2f}x faster than sed (target >= 5x); output {'identical' if equal else 'DIFFERENT'}")
        line("--replace ERROR FAILURE", ours, "cp", cp, f"{ours / cp:.2f}x cp's time (target <= 1.5x)")

    # --replace-regex against ripgrep.
    if shutil.which("rg"):
        for pattern, template in (("ERROR", "FAILURE"), (r"id=(\d+)", "id=<$1>")):
            ours, peer = best_pair(quorvex_run("--replace-regex", pattern, template, log, ours_out),
                                   to_file(["rg", "--passthru", "--no-line-number", "-r", template, pattern, log],
                                           peer_out), keep=True)
            equal = same(ours_out, peer_out)
            line(f"--replace-regex '{pattern}' '{template}'", ours, "rg --passthru -r", peer,
                 f"{ours / peer:.2f}x rg's time (target <= 1.5x); output {'identical' if equal else 'DIFFERENT'}")

    # Transcoding 1 GiB of Windows-1252 (assigned bytes only: iconv refuses the five unassigned).
    source = os.path.join(corpus, "windows1252-1g.txt")
    if not os.path.exists(source):
        words = ["café", "naïve", "€", "“quoted”", "Grüße", "½", "—", "Ærø", "™", "façade", "plain", "text",
                 "ERROR", "id=42", "über", "señor", "Œuvre", "…", "‰", "ß"]
        rng = random.Random(7)
        block = "".join(" ".join(rng.choice(words) for _ in range(rng.randint(3, 20))) + "\n"
                        for _ in range(40000)).encode("cp1252")
        with open(source + ".part", "wb") as out:
            written = 0
            while written < 1 << 30:
                piece = block[: (1 << 30) - written]
                out.write(piece)
                written += len(piece)
        os.rename(source + ".part", source)
    if shutil.which("iconv") and os.path.exists(bench):
        def transcode():
            env = dict(os.environ, TRANSCODE_INPUT=source, TRANSCODE_OUTPUT=ours_out)
            out = subprocess.run([bench, "--benchmark_format=json"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 check=True, text=True, env=env).stdout
            entry = json.loads(out)["benchmarks"][0]
            if entry.get("error_occurred"):
                raise SystemExit("rewrite: transcoding: " + entry.get("error_message", ""))
            return entry["real_time"]
        ours, peer = best_pair(transcode, to_file(["iconv", "-f", "WINDOWS-1252", "-t", "UTF-8", source], peer_out),
                               keep=True)
        equal = same(ours_out, peer_out)
        line("transcode 1 GiB Windows-1252", ours, "iconv", peer,
             f"{peer / ours:.1f}x faster (target >= 2x); output {'identical' if equal else 'DIFFERENT'}")
    elif not os.path.exists(bench):
        print("rewrite: transcoding skipped: build with -DQUORVEX_BENCH=ON")
finally:
    remove(ours_out, peer_out)
PY
