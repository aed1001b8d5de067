#!/usr/bin/env bash
# Every Process Lines word through "Quorvex --process-lines" beside the tool it stands in for and
# beside a previous build, on inputs that bench/make-process-lines-input generates into DATA: for
# each size in SIZES (MiB; "16 128 1024" unless given) and each kind in KINDS ("few" lines repeated
# and "distinct" lines unless given; also "json", "short" and "csv", the shapes the generator
# describes). Each row runs the peer, Quorvex and the previous build RUNS
# times (3 unless given), alternating their order, and prints the medians of wall seconds, the
# ratio ours / peer with its goal, ours / previous, the medians of processor seconds (user and
# system) of ours and the previous build, which a loaded machine disturbs less than wall seconds,
# peak memory (max RSS) of each, and whether our bytes equal the peer's and the previous build's. The peers run with LC_ALL=C and write through a
# shell redirection; our output goes through the write frame (written, synchronised, renamed).
# Each run starts without an output of its own: the peer's file is emptied as it is opened, and
# a build's file from the run before is removed, both before the clock starts.
#
#   QUORVEX   the build measured (build/Quorvex)
#   OLD       the previous build's Quorvex (rows show "-" for it when it is missing), for instance
#             built from 3554b7b in a worktree of its own with cmake --build … --target Quorvex
#   BASE      another earlier build, run in the same alternation: its wall seconds and ours / it
#             (no column unless given)
#   MEMORY    a --memory for Quorvex (its default budget unless given)
#   WORDS     the words to run (all unless given)
#   PEERS     "none" runs no peer (at 8 GiB awk holds whole lists: 12 GB and more)
#   LIMITS    "1" adds rows run under ulimit -n 1024 with --memory at the floor (256K unless
#             FLOOR says otherwise), each against the default budget's bytes
#   SYNCED    "1" adds a column: the peer with its output synchronised (fsync) before the clock
#             stops, as ours is, and the ratio against that
#   ANON      "1" adds columns: the peak anonymous memory in MiB (RssAnon of /proc/PID/status,
#             which leaves out the input's mapped pages that max RSS counts) of ours, the peer, the
#             previous build and the base, sampled every millisecond while each runs (a peak shorter than that
#             may be missed)
#   PAUSE     seconds to wait before each run (none unless given): on a virtual machine that
#             hands the memory it frees back to its host after a few seconds, each run then meets
#             fresh memory as a user's single run does, rather than what the run before just freed
#
# DATA keeps the inputs for the next run (remove them when done). At 8 GiB, one run of each word
# without peers gives the peak memory: SIZES=8192 RUNS=1 PEERS=none OLD= bench/suites/process-lines.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
export OLD=${OLD-}
export BASE=${BASE-}
export DATA=${DATA:-${CORPUS:-$PWD/bench/corpus}}
export SIZES=${SIZES:-16 128 1024}
export KINDS=${KINDS:-few distinct}
export RUNS=${RUNS:-3}
export MEMORY=${MEMORY-}
export WORDS=${WORDS-}
export PEERS=${PEERS:-all}
export LIMITS=${LIMITS-}
export FLOOR=${FLOOR:-256K}
export SYNCED=${SYNCED-}
export PAUSE=${PAUSE:-0}
export ANON=${ANON-}
if [ ! -x "$QUORVEX" ]; then echo "process-lines: build Quorvex first" >&2; exit 1; fi
mkdir -p "$DATA"
for size in $SIZES; do for kind in $KINDS; do bench/make-process-lines-input "$DATA" "$size" "$kind"; done; done
exec python3 - <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

quorvex, old, data = os.environ["QUORVEX"], os.environ["OLD"], os.environ["DATA"]
base_build = os.environ["BASE"]
if base_build and not os.access(base_build, os.X_OK):
    raise SystemExit(f"process-lines: no build at BASE={base_build}")
runs, memory, peers = int(os.environ["RUNS"]), os.environ["MEMORY"], os.environ["PEERS"] != "none"
synced = os.environ["SYNCED"] == "1"
anonymous = os.environ["ANON"] == "1"
pause = float(os.environ["PAUSE"])
if old and not os.access(old, os.X_OK):
    print(f"process-lines: no previous build at {old}; its column is left empty", file=sys.stderr)
    old = ""
suffix = {"few": "-few", "distinct": "-distinct", "mixed": "", "json": "-json", "short": "-short", "csv": "-csv"}
C = dict(os.environ, LC_ALL="C")

SET = {
    "subtract": ("NR == FNR { o[$0]; next } !($0 in o)", ["OTHER", "INPUT"]),
    "intersect": ("NR == FNR { o[$0]; next } $0 in o", ["OTHER", "INPUT"]),
    "union": ("NR == FNR { s[$0]; print; next } !($0 in s) && !a[$0]++", ["INPUT", "OTHER"]),
    "symmetric-difference": ("FNR == 1 { f++ } f == 1 { o[$0]; next } f == 2 { i[$0]; if (!($0 in o)) print; next } "
                             "!($0 in i) && !a[$0]++", ["OTHER", "INPUT", "OTHER"]),
}
# word: (our arguments after the paths, peer name, peer command, goal ours / peer)
WORDS = {
    "sort": ([], "sort -s", ["sort", "-s", "-T", "TMP", "INPUT"], 0.5),
    "natural-sort": ([], "", None, None),
    "dedupe": ([], "awk '!s[$0]++'", ["awk", "!s[$0]++", "INPUT"], 0.3),
    "keep": (["worker-1]"], "grep -F", ["grep", "-F", "worker-1]", "INPUT"], 1.0),
    "remove": (["worker-1]"], "grep -vF", ["grep", "-vF", "worker-1]", "INPUT"], 1.0),
    "regex": (["id=([0-9]+)", "<$1>"], "sed -E", ["sed", "-E", r"s/id=([0-9]+)/<\1>/g", "INPUT"], 1.0),
}
for word, (program, files) in SET.items():
    WORDS[word] = (["OTHER"], "awk (set)", ["awk", program] + files, 0.5)
chosen = os.environ["WORDS"].split() or list(WORDS)

def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()

def anonymous_kib(pid, executable):
    """RssAnon of the process in KiB once it runs executable (before, the forked child holds a
    copy of this script's memory), else 0."""
    try:
        if os.readlink(f"/proc/{pid}/exe") != executable:
            return 0
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def timed(command, output, limit_files=None, sync=False):
    """Wall seconds, peak KiB, processor seconds and peak anonymous KiB (when ANON) of one run;
    output receives standard output when it is a path, synchronised before the clock stops when
    sync."""
    def limited():
        if limit_files:
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))
    sink = open(output, "wb") if output else subprocess.DEVNULL
    # What the run before left to write back (a peer that does not sync leaves its whole output)
    # would otherwise slow whichever run comes next, always the same one in the rotation.
    os.sync()
    time.sleep(pause)
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=sink, stderr=subprocess.PIPE, env=C, preexec_fn=limited)
    anon = 0
    if anonymous:
        executable = os.path.realpath(shutil.which(command[0]) or command[0])
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            anon = max(anon, anonymous_kib(process.pid, executable))
            time.sleep(0.001)
    else:
        _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    error = process.stderr.read().decode(errors="replace").strip()
    process.returncode = os.waitstatus_to_exitcode(status)
    if output:
        if sync:
            os.fsync(sink.fileno())
            seconds = time.monotonic() - start
        sink.close()
    # grep answers 1 when it selects no line, which is a result like any other.
    if process.returncode != 0 and not (command[0] == "grep" and process.returncode == 1):
        raise SystemExit(f"failed ({process.returncode}): {' '.join(command)}: {error}")
    return seconds, usage.ru_maxrss, usage.ru_utime + usage.ru_stime, anon

def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0

def fill(command, values):
    return [values.get(part, part) for part in command]

print(f"machine: {os.cpu_count()} processors, {os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') >> 30} GiB; "
      f"budget: {memory or 'default'}; runs: {runs} (medians); previous build: {old or '-'}" +
      (f"; base: {base_build}" if base_build else ""))
print("load before:", uptime())
header = (f"{'word':<21} {'size':>6} {'kind':<8} | {'quorvex':>8} {'peer':>8} {'previous':>8} | {'q/peer':>6} "
          f"{'goal':>5} {'q/prev':>6} |" + (f" {'base':>8} {'q/base':>6} |" if base_build else "") + (f" {'p+fsync':>8} {'q/p+fs':>6} |" if synced else "") +
          f" {'cpu q':>5} {'prev':>5} | {'MiB q':>6} {'peer':>6} {'prev':>6} |" +
          (f" {'anon q':>6} {'peer':>6} {'prev':>6}" + (f" {'base':>6}" if base_build else "") + " |" if anonymous else "") + " bytes")
with tempfile.TemporaryDirectory(dir=data, prefix="process-lines-") as scratch:
    tmp = os.path.join(scratch, "tmp")
    os.mkdir(tmp)
    for size in os.environ["SIZES"].split():
        for kind in os.environ["KINDS"].split():
            base = os.path.join(data, f"lines-{size}m{suffix[kind]}")
            values = {"INPUT": base + ".txt", "OTHER": base + "-other.txt", "TMP": tmp}
            subprocess.run(["cat", values["INPUT"], values["OTHER"]], stdout=subprocess.DEVNULL, check=True)
            print(header)
            for word in chosen:
                arguments, peer_name, peer_command, goal = WORDS[word]
                ours_out, old_out, base_out, peer_out = (os.path.join(scratch, name) for name in ("ours", "old", "base", "peer"))
                budget = ["--memory", memory] if memory else []
                ours_command = [quorvex, "--process-lines", word, values["INPUT"], ours_out] + fill(arguments, values) + budget
                old_command = [old, "--process-lines", word, values["INPUT"], old_out] + fill(arguments, values)
                jobs = {"ours": (ours_command, None)}
                if old:
                    jobs["old"] = (old_command, None)
                if base_build:
                    jobs["base"] = ([base_build, "--process-lines", word, values["INPUT"], base_out] +
                                    fill(arguments, values), None)
                if peers and peer_command:
                    jobs["peer"] = (fill(peer_command, values), peer_out)
                    if synced:
                        jobs["synced"] = (fill(peer_command, values), peer_out + "-synced", None, True)
                times = {name: [] for name in jobs}
                peaks = {name: [] for name in jobs}
                cpus = {name: [] for name in jobs}
                anons = {name: [] for name in jobs}
                # The peer's output file is emptied when it is opened, before its clock starts; each
                # build's own output is removed before its clock likewise, so that no run pays for
                # freeing the blocks of the run before.
                written = {"ours": ours_out, "old": old_out, "base": base_out}
                names = list(jobs)
                for i in range(runs):
                    for name in names[i % len(names):] + names[:i % len(names)]:
                        if name in written and os.path.exists(written[name]):
                            os.remove(written[name])
                        seconds, peak, cpu, anon = timed(*jobs[name])
                        times[name].append(seconds)
                        anons[name].append(anon)
                        peaks[name].append(peak)
                        cpus[name].append(cpu)
                median = {name: statistics.median(values_) for name, values_ in times.items()}
                cpu = {name: statistics.median(values_) for name, values_ in cpus.items()}
                peak = {name: max(values_) / 1024 for name, values_ in peaks.items()}
                anon = {name: max(values_) / 1024 for name, values_ in anons.items()}
                verdicts = []
                if "peer" in jobs:
                    verdicts.append("same as peer" if same(ours_out, peer_out) else "DIFFERS FROM PEER")
                if "old" in jobs:
                    verdicts.append("same as previous" if same(ours_out, old_out) else "DIFFERS FROM PREVIOUS")
                for path in (ours_out, old_out, peer_out, peer_out + "-synced", base_out):
                    if os.path.exists(path):
                        os.remove(path)
                def cell(name, width, digits=2):
                    return f"{median[name]:>{width}.{digits}f}" if name in median else f"{'-':>{width}}"
                ratio_peer = f"{median['ours'] / median['peer']:>6.2f}" if "peer" in median else f"{'-':>6}"
                ratio_old = f"{median['ours'] / median['old']:>6.2f}" if "old" in median else f"{'-':>6}"
                peak_cell = lambda name: f"{peak[name]:>6.0f}" if name in peak else f"{'-':>6}"
                anon_cell = lambda name: f"{anon[name]:>6.0f}" if name in anon else f"{'-':>6}"
                anon_cells = (f" {anon_cell('ours')} {anon_cell('peer')} {anon_cell('old')}" +
                              (f" {anon_cell('base')}" if base_build else "") + " |") if anonymous else ""
                goal_cell = f"{goal:>5.1f}" if goal and "peer" in median else f"{'-':>5}"
                synced_cells = ""
                base_cells = ""
                if base_build:
                    base_cells = f" {cell('base', 8)} {median['ours'] / median['base']:>6.2f} |"
                if synced:
                    synced_cells = (f" {cell('synced', 8)} " +
                                    (f"{median['ours'] / median['synced']:>6.2f}" if "synced" in median else f"{'-':>6}") + " |")
                cpu_cell = lambda name: f"{cpu[name]:>5.2f}" if name in cpu else f"{'-':>5}"
                print(f"{word:<21} {size + 'M':>6} {kind:<8} | {cell('ours', 8)} {cell('peer', 8)} {cell('old', 8)} | "
                      f"{ratio_peer} {goal_cell} {ratio_old} |{base_cells}{synced_cells} {cpu_cell('ours')} {cpu_cell('old')} | "
                      f"{peak_cell('ours')} {peak_cell('peer')} {peak_cell('old')} |{anon_cells} {', '.join(verdicts) or '-'}", flush=True)
            if os.environ["LIMITS"] == "1":
                floor = os.environ["FLOOR"]
                print(f"under ulimit -n 1024 with --memory {floor}, against the default budget's bytes:")
                for word in [w for w in chosen if w in ("sort", "natural-sort", "dedupe", "union", "subtract")]:
                    arguments = fill(WORDS[word][0], values)
                    whole, small = os.path.join(scratch, "whole"), os.path.join(scratch, "small")
                    timed([quorvex, "--process-lines", word, values["INPUT"], whole] + arguments, None)
                    seconds, peak, _, _ = timed([quorvex, "--process-lines", word, values["INPUT"], small] + arguments +
                                          ["--memory", floor], None, limit_files=1024)
                    verdict = "same bytes" if same(whole, small) else "DIFFERENT BYTES"
                    print(f"  {word:<21} {size + 'M':>6} {kind:<8} {seconds:8.2f} s {peak / 1024:6.0f} MiB  {verdict}", flush=True)
                    os.remove(whole)
                    os.remove(small)
print("load after:", uptime())
PY
