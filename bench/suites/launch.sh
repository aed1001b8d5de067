#!/usr/bin/env bash
# The application's launch: the real executable on a virtual X server, its session restoring the
# 2 GiB log, timed from the start of the process to the first painted frame of the document's
# text (median of $RUNS launches, warm page cache), with the processor time spent by then; then
# the private memory (dirty pages, file mappings read-only and not counted) of the process with
# ten 2 GiB documents open and indexed, beside an empty window. The launch milestones come from the executable's launch probe.
#
# Then the same launch seen from outside for Quorvex and the peer viewers a user would pick for
# the 2 GiB log (glogg, gedit and Kate from the distribution, installed here when missing; never by
# scripts/install-deps): the time from starting the program with the file to the first frame on
# screen that shows its text (read from the virtual server's frame buffer: the program's window is
# mapped, mostly light, and the middle of it holds dark text), and the program's peak resident
# memory (VmHWM) and private memory 20 s after the start, and how long the window stood black on the
# screen before its first frame (the bare server's black showing through a window not yet painted).
# The programs take turns run by run, so that a change of the machine's load weighs on all alike;
# PEER_PROGRAMS (a comma-separated list of glogg, gedit, kate) picks the peers; PREVIOUS (the path of
# another build's executable) takes its turn beside them.
# Every program runs under a session bus of its own, as on a desktop, and with a fresh home. PEERS=0
# skips the peers, PEERS=self measures Quorvex alone from outside; PARTS (launch,memory,peers) picks
# parts.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUORVEX=${QUORVEX:-$PWD/build/Quorvex}
CORPUS=${CORPUS:-$PWD/bench/corpus}
RUNS=${RUNS:-7}
[ -x bench/make-corpora ] && bench/make-corpora "$CORPUS"
if [ ! -x "$QUORVEX" ]; then
  echo "launch: $QUORVEX is missing; build first" >&2
  exit 1
fi
if [ "${PEERS:-1}" != 0 ] && [ "${PEERS:-1}" != self ] && [ -z "${QUORVEX_BENCH_UNDER_XVFB:-}" ]; then
  missing=()
  for peer in $(echo "${PEER_PROGRAMS:-glogg,gedit,kate}" | tr , ' '); do command -v "$peer" > /dev/null || missing+=("$peer"); done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" dbus > /dev/null ||
      echo "launch: could not install ${missing[*]}" >&2
  fi
fi
if [ -z "${QUORVEX_BENCH_UNDER_XVFB:-}" ]; then
  export QUORVEX_BENCH_UNDER_XVFB=1
  QUORVEX_FRAME_BUFFER=$(mktemp -d)
  export QUORVEX_FRAME_BUFFER
  trap 'rm -rf "$QUORVEX_FRAME_BUFFER"' EXIT
  xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir $QUORVEX_FRAME_BUFFER" "$0" "$@"
  exit
fi
export QUORVEX CORPUS RUNS
exec python3 - <<'PY'
import json, os, shutil, signal, statistics, subprocess, tempfile, time

quorvex, corpus, runs = os.environ["QUORVEX"], os.environ["CORPUS"], int(os.environ["RUNS"])
log = os.path.join(corpus, "log-2g.txt")

def launch(paths, until, extra={}):
    """Starts the application with a session of paths; returns (process, milestones, home)."""
    home = tempfile.mkdtemp(prefix="quorvex-launch-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", **extra)
    for name in ("CONFIG", "DATA", "STATE", "CACHE", "RUNTIME"):
        folder = os.path.join(home, name.lower())
        os.makedirs(folder, mode=0o700)
        env["XDG_%s_%s" % (name, "DIR" if name == "RUNTIME" else "HOME")] = folder
    os.makedirs(os.path.join(home, "config", "Quorvex"))
    with open(os.path.join(home, "config", "Quorvex", "defaults.json"), "w") as out:
        json.dump({"QuorvexOpenDocuments": paths, "QuorvexScrollRows": [0.0] * len(paths),
                   "QuorvexActiveIndex": 0}, out)
    probe = os.path.join(home, "probe")
    env["QUORVEX_LAUNCH_PROBE"] = probe
    start = time.time_ns()
    process = subprocess.Popen([quorvex], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(home, "stderr"), "w"))
    deadline = time.monotonic() + 300
    milestones = {}
    while until not in milestones:
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            raise SystemExit("launch: no %s milestone: %s" % (until, open(os.path.join(home, "stderr")).read()))
        time.sleep(0.005)
        if os.path.exists(probe):
            for line in open(probe):
                name, stamp = line.split()
                milestones[name] = (int(stamp) - start) / 1e6
    milestones["processor"] = processor_ms(process.pid)
    return process, milestones, home

def processor_ms(pid):
    """The processor time of the process's threads so far (its main thread's, all of them), in ms."""
    main = total = 0
    for thread in os.listdir("/proc/%d/task" % pid):
        try:
            spent = int(open("/proc/%d/task/%s/schedstat" % (pid, thread)).read().split()[0]) / 1e6
        except (OSError, ValueError, IndexError):
            continue
        total += spent
        main += spent if int(thread) == pid else 0
    return main, total

def stop(process, home):
    process.send_signal(signal.SIGTERM)
    process.wait()
    shutil.rmtree(home, ignore_errors=True)

def private_mib(pid):
    fields = {}
    for line in open("/proc/%d/smaps_rollup" % pid):
        parts = line.split()
        if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
            fields[parts[0][:-1]] = int(parts[1])
    return (fields.get("Private_Dirty", 0) + fields.get("SwapPss", 0)) / 1024, fields.get("Anonymous", 0) / 1024

with open("/proc/loadavg") as load:
    print("load average:", " ".join(load.read().split()[:3]))

parts = os.environ.get("PARTS", "launch,memory,peers").split(",")
times, windows, empties, bare, processor = [], [], [], [], []
for _ in range(runs if "launch" in parts else 0):
    process, milestones, home = launch([log], "frame")
    times.append(milestones["frame"])
    processor.append(milestones["processor"])
    windows.append(milestones["window"])
    stop(process, home)
    process, milestones, home = launch([], "window")
    empties.append(milestones["window"])
    stop(process, home)
    # The same without the OpenGL integration (diagnostic): nothing at launch starts OpenGL any
    # more (the preview's engine makes its context when first loaded), so the two should agree.
    process, milestones, home = launch([], "window", {"QT_XCB_GL_INTEGRATION": "none"})
    bare.append(milestones["window"])
    stop(process, home)
if times:
  print("launch to first document frame, 2 GiB log from the session: median %.0f ms (runs: %s)" %
      (statistics.median(times), ", ".join("%.0f" % t for t in sorted(times))))
  print("  processor time until then (read just after the frame): main thread median %.0f ms, all threads median %.0f ms" %
        (statistics.median(p[0] for p in processor), statistics.median(p[1] for p in processor)))
  print("  of which to the window's first paint: median %.0f ms; an empty session's window: median %.0f ms" %
      (statistics.median(windows), statistics.median(empties)))
  print("  an empty session's window without the OpenGL integration (diagnostic only): median %.0f ms" %
        statistics.median(bare))

def ten_documents():
    # Ten distinct files (an open file is recognised by its inode, so copies, not links).
    copies = os.path.join(corpus, "launch-copies")
    os.makedirs(copies, exist_ok=True)
    paths = [log]
    for number in range(1, 10):
        path = os.path.join(copies, "log-2g-%d.txt" % number)
        if not os.path.exists(path) or os.path.getsize(path) != os.path.getsize(log):
            shutil.copyfile(log, path + ".part")
            os.rename(path + ".part", path)
        paths.append(path)

    process, _, home = launch([], "window")
    time.sleep(1)
    empty, empty_anon = private_mib(process.pid)
    stop(process, home)
    process, milestones, home = launch(paths, "indexed")
    time.sleep(1)
    ten, ten_anon = private_mib(process.pid)
    stop(process, home)
    print("private memory: empty window %.1f MiB; ten 2 GiB documents open and indexed %.1f MiB "
          "(%.1f MiB more; indexed after %.1f s); anonymous %.1f / %.1f MiB" %
          (empty, ten, ten - empty, milestones["indexed"] / 1000, empty_anon, ten_anon))
    if not os.environ.get("KEEP_COPIES"):
        shutil.rmtree(copies, ignore_errors=True)

if "memory" in parts:
    ten_documents()

# --- The same launch seen from outside, beside the peer viewers ---------------------------------
import mmap, struct

def frame_buffer():
    path = os.path.join(os.environ["QUORVEX_FRAME_BUFFER"], "Xvfb_screen0")
    handle = open(path, "rb")
    view = mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ)
    fields = struct.unpack(">25I", view[:100])
    return view, fields[0] + fields[19] * 12, fields[12], fields[4], fields[5]

screen, pixels, line_bytes, screen_width, screen_height = frame_buffer()

def window_of(pid):
    """The geometry of the process's largest visible window, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True).stdout.split()
    best = None
    for window in found:
        text = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
        try:
            x, y = [int(v) for v in text.split("Position: ")[1].split()[0].split(",")]
            w, h = [int(v) for v in text.split("Geometry: ")[1].split()[0].split("x")]
        except (IndexError, ValueError):
            continue
        if w >= 300 and h >= 200 and (best is None or w * h > best[2] * best[3]):
            best = (x, y, w, h)
    return best

def shows_text(geometry):
    """Whether the window is painted (mostly light) and the middle of it holds dark text, and whether
    it is black (not painted at all)."""
    x, y, w, h = geometry
    light = dark = black = total = 0
    for row in range(max(0, y + h * 3 // 10), min(screen_height, y + h * 8 // 10), 3):
        base = pixels + row * line_bytes
        for column in range(max(0, x + w * 3 // 10), min(screen_width, x + w * 9 // 10), 3):
            b, g, r = screen[base + 4 * column], screen[base + 4 * column + 1], screen[base + 4 * column + 2]
            level = (max(r, g, b) + min(r, g, b)) // 2
            total += 1
            light += level > 180
            dark += level < 100
            black += level < 8
    return total > 0 and light > total / 2 and dark > total / 200, total > 0 and black > total / 2

def save_frame(name):
    """The screen as a PPM picture in $SHOTS, to check what the probe saw."""
    if not os.environ.get("SHOTS"):
        return
    os.makedirs(os.environ["SHOTS"], exist_ok=True)
    with open(os.path.join(os.environ["SHOTS"], name + ".ppm"), "wb") as out:
        out.write(b"P6 %d %d 255\n" % (screen_width, screen_height))
        for row in range(screen_height):
            line = screen[pixels + row * line_bytes: pixels + row * line_bytes + 4 * screen_width]
            pixel_rows = bytearray(3 * screen_width)
            pixel_rows[0::3], pixel_rows[1::3], pixel_rows[2::3] = line[2::4], line[1::4], line[0::4]
            out.write(pixel_rows)

def memory(pid):
    peak = 0
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            peak = int(line.split()[1]) / 1024
    return peak, private_mib(pid)[0]

def seen_from_outside(command, settle=20):
    """Milliseconds to the first frame that shows text (None when none came in time), peak and private MiB."""
    home = tempfile.mkdtemp(prefix="quorvex-peer-")
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb", QTWEBENGINE_DISABLE_SANDBOX="1")
    for name in ("CONFIG", "DATA", "STATE", "CACHE"):
        env["XDG_%s_HOME" % name] = os.path.join(home, name.lower())
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    start = time.monotonic()
    process = subprocess.Popen(["dbus-run-session", "--"] + command, env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(home, "stderr"), "w"), start_new_session=True)
    frame, geometry, program = None, None, None
    black, sampled = 0.0, None  # how long the window stood black once on the screen, in ms
    while time.monotonic() - start < settle and process.poll() is None:
        if program is None:
            children = subprocess.run(["pgrep", "-s", str(process.pid), "-x", os.path.basename(command[0])[:15]],
                                      capture_output=True, text=True).stdout.split()
            program = int(children[-1]) if children else None
        if program is not None and frame is None:
            geometry = geometry or window_of(program)
            text, dark = shows_text(geometry) if geometry else (False, False)
            now = time.monotonic()
            if sampled is not None and sampled[1]:
                black += (now - sampled[0]) * 1000
            sampled = (now, dark) if geometry else None
            if text:
                frame = (now - start) * 1000
                save_frame(os.path.basename(command[0]))
        time.sleep(0.002 if frame is None else 0.2)
    peak, private = memory(program) if program and os.path.exists("/proc/%d" % program) else (None, None)
    errors = open(os.path.join(home, "stderr")).read().strip().splitlines()[-1:] if process.poll() is not None else []
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    shutil.rmtree(home, ignore_errors=True)
    return frame, peak, private, errors, black

if "peers" in parts and os.environ.get("PEERS", "1") != "0":
    peers = os.environ.get("PEERS", "1") != "self"
    peer_runs = int(os.environ.get("PEER_RUNS", "3"))
    print("from `PROGRAM 2 GiB log` to the first frame showing its text, seen in the frame buffer (median of %d), "
          "peak / private memory 20 s after the start:" % peer_runs)
    programs = [("Quorvex", [quorvex, log])]
    # The previous build in the same turns, when PREVIOUS names its executable.
    if os.environ.get("PREVIOUS"):
        programs.append(("previous", [os.environ["PREVIOUS"], log]))
    chosen = os.environ.get("PEER_PROGRAMS", "glogg,gedit,kate").split(",")
    for name, command in (("glogg", ["glogg", log]), ("gedit", ["gedit", log]), ("Kate", ["kate", log])) if peers else ():
        if command[0] not in chosen:
            continue
        if shutil.which(command[0]):
            programs.append((name, command))
        else:
            print("  %s: not installed (not packaged here, or the install failed)" % name)
    turns = {name: [] for name, _ in programs}
    for _ in range(peer_runs):
        for name, command in programs:
            turns[name].append(seen_from_outside(command))
    for name, command in programs:
        results = turns[name]
        frames = [r[0] for r in results if r[0] is not None]
        peaks = [r[1] for r in results if r[1] is not None]
        privates = [r[2] for r in results if r[2] is not None]
        line = "  %-8s " % name
        line += ("first frame median %.0f ms (runs: %s)" % (statistics.median(frames), ", ".join("%.0f" % f for f in sorted(frames)))
                 if len(frames) == len(results) else "no frame showing the text within 20 s in %d of %d runs" % (len(results) - len(frames), len(results)))
        if peaks:
            line += "; peak %.0f MiB, private %.0f MiB" % (max(peaks), max(privates))
        line += "; black before the first frame: median %.0f ms" % statistics.median(r[4] for r in results)
        errors = [e for r in results for e in r[3]]
        if errors:
            line += "; ended early: %s" % errors[-1][:160]
        print(line)
PY