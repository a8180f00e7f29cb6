#!/usr/bin/env python3
"""Zanbo benchmark: runs the release program on a private X display (Xvfb + xcompmgr) and a
silent PulseAudio output, and prints one table of what a user feels. Every figure is the
median of several runs, with min and max; every comparison is a ratio measured in the same run.
Only public tools: /proc, the system's monotonic clock, xdotool, and the in-process recorder
of bench/zanbo-bench. Called by bench/run, which builds first."""

import argparse
import datetime
import http.server
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import wine

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")
WINDOW_TITLE = "Zanbo widgets for Windows"


def log(msg):
    print(f"[bench {time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- loopback statistics/report server

class Loopback:
    """The statistics and report servers on 127.0.0.1: answers every request with an empty JSON
    object at once and counts what it got."""

    def __init__(self):
        counts = self.counts = {}
        lock = self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                path, _, query = self.path.partition("?")
                kind = path
                m = re.search(r"(?:^|&)type=([^&]*)", query)
                if m:
                    kind += "?type=" + m.group(1)
                with lock:
                    counts[self.command + " " + kind] = counts.get(self.command + " " + kind, 0) + 1
                body = b"{}"
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            do_GET = do_POST = do_HEAD = _answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def snapshot(self):
        with self.lock:
            return dict(self.counts)

    def close(self):
        self.server.shutdown()


# ---------------------------------------------------------------- environment

class Env:
    def __init__(self, keep):
        self.tmp = tempfile.mkdtemp(prefix="zanbo-bench.")
        self.keep = keep
        self.procs = []
        self.base = dict(os.environ)
        for k in ("QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "ZANBO_TRACE", "WAYLAND_DISPLAY"):
            self.base.pop(k, None)
        self.audio_state = os.path.join(self.tmp, "audio")

    def start_audio(self):
        env = dict(self.base, ZANBO_AUDIO_STATE=self.audio_state)
        out = subprocess.run([os.path.join(TOP, "tests/support/null-audio"), "start"], env=env,
                             check=True, capture_output=True, text=True)
        m = re.search(r"PULSE_RUNTIME_PATH='([^']*)'", out.stdout)
        if not m:
            sys.exit("bench: the silent audio output did not start:\n" + out.stderr)
        self.base["PULSE_RUNTIME_PATH"] = m.group(1)

    def audio_pid(self, name):
        try:
            with open(os.path.join(self.audio_state, name + ".pid")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def stop_keeper(self):
        """Ends the silent output's idle low-latency stream (it keeps the sink rendering in small
        blocks for the latency figures, and costs the server far more than anything measured here)."""
        pid = self.audio_pid("keeper")
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
            time.sleep(0.5)

    def stop_audio(self):
        subprocess.run([os.path.join(TOP, "tests/support/null-audio"), "stop"],
                       env=dict(self.base, ZANBO_AUDIO_STATE=self.audio_state), check=False)

    def start_display(self):
        # ZANBO_BENCH_DISPLAYS="80-89" keeps to a range of display numbers (a shared machine).
        first, _, last = os.environ.get("ZANBO_BENCH_DISPLAYS", "150-199").partition("-")
        for n in range(int(first), int(last or first) + 1):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env = dict(self.base, DISPLAY=f":{n}")
            for _ in range(100):
                if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                    break
                if xvfb.poll() is not None:
                    break
                time.sleep(0.05)
            else:
                xvfb.kill()
                continue
            # A number whose socket another root's X server holds ends ours at once, while
            # xdpyinfo reaches the other one: look again a moment later.
            time.sleep(0.2)
            if xvfb.poll() is not None:
                continue
            self.procs.append(xvfb)
            self.base["DISPLAY"] = f":{n}"
            # Transparency needs a compositing manager.
            self.procs.append(subprocess.Popen(["xcompmgr"], env=self.base,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.3)
            return
        sys.exit("bench: no free X display")

    def profile(self, name, server):
        """HOME and the XDG folders of a private user; every server points at the loopback one."""
        p = os.path.join(self.tmp, "profile-" + name)
        for sub in ("home", "run", "cache", "config", "data"):
            os.makedirs(os.path.join(p, sub), exist_ok=True)
        os.chmod(os.path.join(p, "run"), 0o700)
        return dict(self.base, HOME=p + "/home", XDG_RUNTIME_DIR=p + "/run", XDG_CACHE_HOME=p + "/cache",
                    XDG_CONFIG_HOME=p + "/config", XDG_DATA_HOME=p + "/data",
                    ZANBO_STATS_URL=server.url, ZANBO_REPORT_URL=server.url, ZANBO_BETA_URL=server.url)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        self.stop_audio()
        if not self.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            log(f"kept {self.tmp}")


# ---------------------------------------------------------------- the program under test

def proc_cpu_s(pid):
    """User + system CPU time of the whole process (all threads, living or ended), seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def proc_threads(pid):
    """Per thread: time on the CPU in ns and the number of times it ran (/proc/PID/task/*/schedstat)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                fields = f.read().split()
            out[tid] = (int(fields[0]), int(fields[2]))
        except OSError:
            pass
    return out


def proc_threads_named(pid):
    """Per thread: (name, time on the CPU in ns)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = (name, int(f.read().split()[0]))
        except OSError:
            pass
    return out


def cpu_over(pid, seconds):
    """CPU time (s) and wake-ups of all threads over `seconds`, read every second so that a thread
    that ends meanwhile still counts up to its last second."""
    first = proc_threads(pid)
    last = dict(first)
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(1.0, left))
        last.update(proc_threads(pid))
    ns = sum(v[0] - first.get(tid, (0, 0))[0] for tid, v in last.items())
    runs = sum(v[1] - first.get(tid, (0, 0))[1] for tid, v in last.items())
    return ns / 1e9, runs


def proc_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return {k: v.strip() for k, v in (line.split(":", 1) for line in f if ":" in line)}


def proc_rss_mb(pid):
    return int(proc_status(pid)["VmRSS"].split()[0]) / 1024.0


class App:
    def __init__(self, binary, env, log_path):
        self.lines = []
        self.cond = threading.Condition()
        self.log = open(log_path, "w")
        env = dict(env, ZANBO_TRACE="1")
        self.t0_ns = time.monotonic_ns()  # CLOCK_MONOTONIC, the clock of the program's trace
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.PIPE, text=True)
        self.pid = self.proc.pid
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            self.log.write(line)
            if line.startswith("zanbo-trace "):
                with self.cond:
                    self.lines.append(line[len("zanbo-trace "):].strip())
                    self.cond.notify_all()

    def wait_line(self, prefix, start=0, timeout=20.0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if line.startswith(prefix):
                        return line
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)

    def first_frame_ms(self):
        line = self.wait_line("first-frame")
        if line is None:
            raise RuntimeError("no first frame (see the log in the bench folder)")
        return (int(line.split()[1]) - self.t0_ns) / 1e6

    def counters(self):
        with self.cond:
            start = len(self.lines)
        os.kill(self.pid, signal.SIGUSR1)
        line = self.wait_line("counters", start, 10.0)
        if line is None:
            raise RuntimeError("the program did not report its counters")
        return {k: int(v) for k, v in (kv.split("=") for kv in line.split()[1:])}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def window_geometry(env):
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f'"{WINDOW_TITLE}"' in line:
            m = re.search(r" (\d+)x(\d+)\+(-?\d+)\+(-?\d+)", line)
            if m and int(m.group(1)) > 10:
                wid = line.split()[0]
                info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
                g = {}
                for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                                  ("w", "Width"), ("h", "Height")):
                    g[key] = int(re.search(name + r":\s+(-?\d+)", info).group(1))
                return g
    return None


def click_fish(env):
    g = None
    for _ in range(100):
        g = window_geometry(env)
        if g:
            break
        time.sleep(0.1)
    if not g:
        raise RuntimeError("the window is not on the display")
    # The picture's box: 0.6 of the side, centred, three quarters of the free height above it.
    x = g["x"] + g["w"] // 2
    y = int(g["y"] + (g["h"] - 0.6 * g["h"]) * 0.75 + 0.3 * g["h"])
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True)


# ---------------------------------------------------------------- measurements

def measure_startup(env, args, server, results):
    """Process start to the first frame; resident memory once started; CPU while idle."""
    zanbo = os.path.join(args.build, "src/zanbo")
    prof = env.profile("startup", server)
    startup, startup_cpu, rss, idle_cpu, idle_switches, idle_threads = [], [], [], [], [], []
    total = 1 + args.startup_runs  # the first start fills the caches a user's machine has
    for i in range(total):
        app = App(zanbo, prof, os.path.join(env.tmp, f"startup-{i}.log"))
        try:
            ms = app.first_frame_ms()
            cpu_ms = proc_cpu_s(app.pid) * 1000
            time.sleep(args.settle)
            mb = proc_rss_mb(app.pid)
            note = ""
            if i >= 1:
                startup.append(ms)
                startup_cpu.append(cpu_ms)
                rss.append(mb)
                if i <= args.idle_runs:
                    cpu, runs = cpu_over(app.pid, args.idle_s)
                    scale = 60.0 / args.idle_s
                    idle_cpu.append(cpu * scale)
                    idle_switches.append(runs / args.idle_s)
                    idle_threads.append(len(proc_threads(app.pid)))
                    note = f", idle CPU {cpu * scale:.4f} s per 60 s, {runs / args.idle_s:.1f} wake-ups/s"
            log(f"start {i}{' (warm-up)' if i == 0 else ''}: first frame {ms:.0f} ms, RSS {mb:.1f} MB{note}")
        finally:
            app.stop()
    results["startup_ms"] = startup
    results["startup_cpu_ms"] = startup_cpu
    results["rss_start_mb"] = rss
    results["idle_cpu_s"] = idle_cpu
    results["idle_wakeups_per_s"] = idle_switches
    results["threads"] = idle_threads


def measure_strikes(env, args, server, results):
    """In-process: click-to-sound against QMediaPlayer, silent strikes, cost of one strike."""
    tool = os.path.join(args.build, "bench/zanbo-bench")
    runs = []
    for i in range(args.strike_runs):
        last = i == args.strike_runs - 1
        cmd = [tool, "strike", "--plays", str(args.plays), "--gap", "1200"]
        if last:
            cmd += ["--silent", str(args.silent), "--media-silent", str(args.media_silent),
                    "--idle-after", str(args.idle_s)]
        prof = env.profile(f"strike-{i}", server)
        with open(os.path.join(env.tmp, f"strike-{i}.log"), "w") as err:
            out = subprocess.run(cmd, env=prof, stdout=subprocess.PIPE, stderr=err, text=True, timeout=900)
        if out.returncode != 0:
            raise RuntimeError(f"zanbo-bench failed: {open(os.path.join(env.tmp, f'strike-{i}.log')).read()[-2000:]}")
        run = json.loads(out.stdout.strip().splitlines()[-1])
        runs.append(run)
        e = [v / 1000 for v in run["engine"]["latencyUs"] if v is not None]
        m = [v / 1000 for v in run["media"]["latencyUs"] if v is not None]
        log(f"strike run {i}: engine {med(e):.1f} ms, QMediaPlayer {med(m):.1f} ms, "
            f"strike call {med([c / 1000 for c in run['engine']['callUs']]):.2f} ms")
        if "idleAfterBurst" in run:
            ib = run["idleAfterBurst"]
            log(f"idle after the strikes: output closed {ib['outputClosedAfterMs']:.0f} ms after the last, "
                f"then {ib['cpuS']:.4f} s CPU in {ib['seconds']:g} s")
    results["strike_runs"] = runs


def measure_soak(env, args, server, results):
    """Automatic strikes for a while: resident memory and live resources at regular samples, and
    where the CPU goes: the program by thread, the sound server, frames shown per strike."""
    zanbo = os.path.join(args.build, "src/zanbo")
    prof = env.profile("soak", server)
    # The server's figure is ours alone: no other stream on it.
    env.stop_keeper()
    pulse = env.audio_pid("pulse")
    app = App(zanbo, prof, os.path.join(env.tmp, "soak.log"))
    samples = []
    threads = {}  # tid -> (name, ns), kept for threads that end

    def server_ns():
        return sum(v[1] for v in proc_threads_named(pulse).values()) if pulse else 0

    try:
        app.first_frame_ms()
        time.sleep(args.settle)
        threads.update(proc_threads_named(app.pid))

        def sample(t):
            threads.update(proc_threads_named(app.pid))
            c = app.counters()
            s = {"t": t, "rss_mb": proc_rss_mb(app.pid), "cpu_s": proc_cpu_s(app.pid),
                 "proc_ns": sum(v[1] for v in threads.values()), "server_ns": server_ns(),
                 "threads": {tid: list(v) for tid, v in threads.items()}, **c}
            samples.append(s)
            return s

        # The server's own cost with the program open and silent, in spans like the strikes'.
        idle = []
        for _ in range(args.server_idle_spans):
            a, t0 = server_ns(), time.monotonic()
            time.sleep(args.server_idle_span_s)
            idle.append((server_ns() - a) / (time.monotonic() - t0))
        s0 = sample(0.0)
        before = server.snapshot()
        click_fish(prof)
        t_click = time.monotonic()
        log(f"soak: {args.soak_s} s of automatic strikes (RSS after start {s0['rss_mb']:.1f} MB)")
        next_t = args.sample_s
        while next_t <= args.soak_s + 0.01:
            while True:
                left = t_click + next_t - time.monotonic()
                if left <= 0:
                    break
                time.sleep(min(1.0, left))
                threads.update(proc_threads_named(app.pid))
            s = sample(next_t)
            if int(next_t) % 60 == 0:
                log(f"soak {next_t:.0f} s: {s['strikes']} strikes, RSS {s['rss_mb']:.1f} MB, "
                    f"sinks {s['sinks']} replies {s['replies']} items {s['items']}")
            next_t += args.sample_s
        after = server.snapshot()
    finally:
        app.stop()
    results["soak"] = {"samples": samples, "server_idle_ns_per_s": idle,
                       "server": {k: after.get(k, 0) - before.get(k, 0) for k in after}}


def measure_memory(env, args, server, results):
    """Many strikes in quick succession in one process: memory after the first 1,000 and at the end."""
    tool = os.path.join(args.build, "bench/zanbo-bench")
    cmd = [tool, "memory", "--strikes", str(args.memory_strikes), "--warm-up", "1000", "--interval", "10"]
    log_path = os.path.join(env.tmp, "memory.log")
    with open(log_path, "w") as err:
        out = subprocess.run(cmd, env=env.profile("memory", server), stdout=subprocess.PIPE, stderr=err, text=True,
                             timeout=1800)
    if out.returncode != 0:
        raise RuntimeError(f"zanbo-bench memory failed: {open(log_path).read()[-2000:]}")
    run = json.loads(out.stdout.strip().splitlines()[-1])
    a, b = run["points"]
    log(f"memory: {b['strikes'] - a['strikes']:.0f} strikes after the first {a['strikes']:.0f} in {run['seconds']:.0f} s, "
        f"anonymous {a['anonKb']} -> {b['anonKb']} kB")
    results["memory"] = run


def measure_floor(env, args, server, results, count):
    """The same strike animations in a bare Qt Quick window: what the toolkit alone costs here.
    Adds `count` runs to those already taken."""
    tool = os.path.join(args.build, "bench/zanbo-toolkit-floor")
    runs = results.setdefault("floor", [])
    for _ in range(count):
        out = subprocess.run([tool, str(int(args.floor_s))], env=env.profile("floor", server),
                             capture_output=True, text=True, timeout=args.floor_s + 30)
        m = re.search(r"cpu_ms_per_cycle ([0-9.]+) frames_per_cycle ([0-9.]+)", out.stdout)
        if not m:
            sys.exit("bench: the toolkit reference printed nothing:\n" + out.stderr)
        runs.append({"cpu_ms": float(m.group(1)), "frames": float(m.group(2))})
    log(f"toolkit reference: {runs}")


# ---------------------------------------------------------------- table

def med(values):
    return statistics.median(values) if values else float("nan")


def fmt(v, unit):
    if v is None or v != v:
        return "-"
    if unit == "ms":
        return f"{v:.2f} ms" if v < 10 else f"{v:.1f} ms" if v < 100 else f"{v:.0f} ms"
    if unit == "MB":
        return f"{v:.1f} MB"
    if unit == "s":
        return f"{v:.4f} s"
    if unit == "x":
        return f"{v:.2f}"
    if unit == "frames":
        return f"{v:.1f}"
    return f"{v:g}{unit}"


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def qt_version():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "qt6-base-dev"], capture_output=True, text=True)
    return out.stdout.split("+")[0].split("-")[0] if out.returncode == 0 else "?"


def machine():
    name = "?"
    try:
        with open("/etc/os-release") as f:
            name = re.search(r'PRETTY_NAME="([^"]*)"', f.read()).group(1)
    except (OSError, AttributeError):
        pass
    # A run kept to some of the cores (taskset) says so.
    usable = len(os.sched_getaffinity(0))
    cores = f"{os.cpu_count()} cores" if usable == os.cpu_count() else f"{usable} of {os.cpu_count()} cores"
    return f"{cores}, {name}, Qt {qt_version()}"


def build_table(args, r):
    rows = []  # (figure, values, unit, target text, passed or None)

    def row(name, values, unit, target, ok):
        rows.append((name, values, unit, target, ok))

    runs = r.get("strike_runs", [])
    if runs:
        eng = [med([v / 1000 for v in x["engine"]["latencyUs"] if v is not None]) for x in runs]
        media = [med([v / 1000 for v in x["media"]["latencyUs"] if v is not None]) for x in runs]
        ratio = [e / m for e, m in zip(eng, media) if m == m and m > 0]
        row("click-to-sound, packaged sound (median of each run)", eng, "ms", "<= 35 ms", med(eng) <= 35)
        row("  plain QMediaPlayer stop+play, same file, same run", media, "ms", "(baseline)", None)
        heard = sum(1 for x in runs for v in x["media"]["latencyUs"] if v is not None)
        total = sum(len(x["media"]["latencyUs"]) for x in runs)
        row("  QMediaPlayer plays heard at all (1.2 s apart)", [heard, total], "of", "(baseline)", None)
        row("  ratio strike / QMediaPlayer", ratio, "x", "<= 0.25", med(ratio) <= 0.25 if ratio else False)
        last = runs[-1]
        if "engineSpread" in last:
            sp = last["engineSpread"]
            silent = sum(1 for h in sp["heard"] if not h)
            row(f"silent strikes of {len(sp['heard'])}, spaced 0.1-5 s", [silent], "", "0", silent == 0)
        if "mediaSpread" in last:
            sp = last["mediaSpread"]
            silent = sum(1 for h in sp["heard"] if not h)
            row(f"  QMediaPlayer, same spacing, same run", [silent], "", "(baseline)", None)
        cost = []
        for x in runs:
            calls = list(x["engine"]["callUs"]) + list(x.get("engineSpread", {}).get("callUs", []))
            cost.append(med([c / 1000 for c in calls]))
        row("one strike on the window thread (median of each run)", cost, "ms", "<= 1 ms", med(cost) <= 1.0)
        cpu = [med([c / 1000 for c in x["strikeCpuUs"]]) for x in runs if x.get("strikeCpuUs")]
        row("  CPU time of the window thread in it", cpu, "ms", "(info)", None)
    if r.get("startup_ms"):
        row("start-up: process start to first frame (Xvfb)", r["startup_ms"], "ms", "<= 300 ms",
            med(r["startup_ms"]) <= 300)
        row("  CPU time of the process until then", r["startup_cpu_ms"], "ms", "(info)", None)
        row("resident memory after start", r["rss_start_mb"], "MB", "<= 60 MB", med(r["rss_start_mb"]) <= 60)
    if r.get("idle_cpu_s"):
        label = "idle: CPU time in 60 s, window shown"
        if args.idle_s != 60:
            label += f" (measured {args.idle_s:g} s, scaled)"
        row(label, r["idle_cpu_s"], "s", "<= 0.05 s", med(r["idle_cpu_s"]) <= 0.05)
        row("  thread wake-ups per second while idle", r["idle_wakeups_per_s"], "", "(info)", None)
    burst = [x["idleAfterBurst"] for x in r.get("strike_runs", []) if "idleAfterBurst" in x]
    if burst:
        label = "idle after a burst of strikes, output closed: CPU in 60 s"
        if args.idle_s != 60:
            label += f" (measured {args.idle_s:g} s, scaled)"
        vals = [b["cpuS"] * 60.0 / b["seconds"] for b in burst]
        row(label, vals, "s", "<= 0.05 s", med(vals) <= 0.05)
        row("  output closed after the last strike", [b["outputClosedAfterMs"] for b in burst], "ms", "(info)", None)
    soak = r.get("soak")
    if soak:
        s = soak["samples"]
        first, last = s[0], s[-1]
        minutes = last["t"] / 60
        strikes = last["strikes"] - first["strikes"]
        growth = last["rss_mb"] - first["rss_mb"]
        row(f"memory growth after {minutes:g} min of automatic strikes ({strikes} strikes)", [growth], "MB",
            "<= 3 MB", growth <= 3.0)
        after1 = [x for x in s if x["t"] >= 60]
        if after1 and minutes > 1:
            later = last["rss_mb"] - after1[0]["rss_mb"]
            # The first minute holds the one-time costs (the sound's output, caches); after it the
            # resident memory of a day-long run must stay where it is.
            row("  growth from minute 1 to the end", [later], "MB", "<= 0.1 MB", later <= 0.1)
        if first.get("heapInUse", -1) >= 0:
            # Counts the 4 MB buffer that Qt's PulseAudio output allocates (and barely touches) for
            # each open output, so it jumps with the first strike.
            row("  C allocator's memory in use, growth (an open Qt audio output holds 4 MB)",
                [(last["heapInUse"] - first["heapInUse"]) / 1048576], "MB", "(info)", None)
            if after1 and minutes > 1:
                row("  C allocator's memory in use, growth from minute 1 to the end",
                    [(last["heapInUse"] - after1[0]["heapInUse"]) / 1048576], "MB", "(info)", None)
        # Per span between samples (the first span has the click and the output's opening).
        spans = [(a, b) for a, b in zip(s, s[1:]) if b["strikes"] > a["strikes"]]
        per = lambda key, a, b: (b[key] - a[key]) / (b["strikes"] - a["strikes"])
        cpu = [per("proc_ns", a, b) / 1e6 for a, b in spans]
        row(f"CPU per automatic strike, whole process ({len(spans)} spans of {args.sample_s:g} s)", cpu, "ms",
            "(info)", None)
        # The target is what the program spends above the toolkit's own cost for the same frames,
        # both taken in this run: an absolute figure moves with the machine and its load.
        floor = r.get("floor")
        if floor:
            ref = med([x["cpu_ms"] for x in floor])
            row("  above the bare window's animations (reference row below), per span", [c - ref for c in cpu], "ms",
                "<= 1.5 ms", med(cpu) - ref <= 1.5)
        # By thread, over the whole run (threads of one name summed).
        names = {}
        for tid, (name, ns) in last["threads"].items():
            names[name] = names.get(name, 0) + ns - first["threads"].get(tid, [name, 0])[1]
        for name, ns in sorted(names.items(), key=lambda kv: -kv[1]):
            if ns / max(1, strikes) >= 5000:
                row(f"  thread {name}", [ns / max(1, strikes) / 1e6], "ms", "(info)", None)
        idle = soak.get("server_idle_ns_per_s", [])
        if idle and all("server_ns" in x for x in s):
            idle_rate = med(idle)
            srv = [((b["server_ns"] - a["server_ns"]) - idle_rate * (b["t"] - a["t"])) / (b["strikes"] - a["strikes"]) / 1e6
                   for a, b in spans]
            row("CPU per automatic strike, sound server above its idle", srv, "ms", "<= 1 ms", med(srv) <= 1.0)
            row("  sound server idle, program open (CPU ms per s)", [v / 1e6 for v in idle], "ms", "(info)", None)
        if all("frames" in x for x in s):
            frames = [per("frames", a, b) for a, b in spans]
            row("frames shown per automatic strike", frames, "frames", "(info)", None)
    mem = r.get("memory")
    if mem:
        a, b = mem["points"]
        n = b["strikes"] - a["strikes"]
        growth = (b["anonKb"] - a["anonKb"]) / 1024
        row(f"memory growth over {n:,.0f} strikes after the first {a['strikes']:,.0f} ({mem['intervalMs']} ms apart), "
            "anonymous", [round(growth, 3)], " MB", "<= 0.5 MB", growth <= 0.5)
        garbage = (b["scriptFreed"] - a["scriptFreed"]) / n
        row("  script garbage per strike (what the script engine's collector frees)", [round(garbage, 1)], " B",
            "< 32 B", garbage < 32)
        row("  C allocator's memory in use, growth", [round((b["heapInUse"] - a["heapInUse"]) / 1048576, 3)], " MB",
            "(info)", None)
    floor = r.get("floor")
    if floor:
        row("  the strike's animations alone in a bare Qt Quick window: CPU per strike",
            [x["cpu_ms"] for x in floor], "ms", "(reference)", None)
        row("  frames shown there per strike", [x["frames"] for x in floor], "frames", "(reference)", None)
    if soak:
        bounds = {"players": 1, "sinks": 2, "decoders": 0, "downloads": 0, "replies": 4, "texts": 2,
                  "textTimers": 2, "textItems": 3}
        base_items = first["items"]
        for key, bound in bounds.items():
            peak = max(x[key] for x in s[1:])
            row(f"  live {key} (max of {len(s) - 1} samples)", [peak], "", f"<= {bound}", peak <= bound)
        peak = max(x["items"] for x in s[1:]) - base_items
        row(f"  scene items above idle, floating texts included", [peak], "", "<= 4", peak <= 4)
        made = last["repliesTotal"] - first["repliesTotal"]
        srv = soak["server"]
        reports = sum(v for k, v in srv.items() if "repo.php" in k)
        online = sum(v for k, v in srv.items() if "addOnlineNumber" in k)
        row(f"  replies made / reports / online announcements received", [made, reports, online], "list",
            f"{strikes} strikes", None)
    w = r.get("windows")
    if w:
        rows.append(("Windows program under Wine 8 (same run)", [], "header", "", None))
        row("installer", [w["installer_mb"]], "MB", "<= 20 MB", w["installer_mb"] <= 20)
        row("installed folder", [w["installed_mb"]], "MB", "<= 60 MB", w["installed_mb"] <= 60)
        lat = w.get("click_to_sound_ms", [])
        heard = [v for v in lat if v is not None]
        if lat:
            row("click-to-sound at the null output's monitor (xdotool click to first loud sample)", heard, "ms",
                "<= 35 ms", bool(heard) and med(heard) <= 35)
            row(f"silent strikes of {len(lat)}, spaced 0.1-5 s", [len(lat) - len(heard)], "", "0",
                len(heard) == len(lat))
        if w.get("startup_ms"):
            row("start-up: wine zanbo.exe to first frame", w["startup_ms"], "ms", "(info)", None)
            row("memory of the program's process after start: private (Task Manager's figure)",
                w["private_mb"], "MB", "<= 80 MB", med(w["private_mb"]) <= 80)
            row("  resident, with the mapped images of Wine, Qt and the fonts", w["rss_mb"], "MB", "(info)", None)
        if w.get("idle_cpu_s"):
            label = "idle: CPU time in 60 s, window shown"
            if args.idle_s != 60:
                label += f" (measured {args.idle_s:g} s, scaled)"
            row(label, w["idle_cpu_s"], "s", "<= 0.05 s", med(w["idle_cpu_s"]) <= 0.05)
            if w.get("idle_wineserver_s"):
                row("  Wine's server process in the same time", w["idle_wineserver_s"], "s", "(info)", None)
            if w.get("idle_pointer_on_fish_s"):
                row("  the program, pointer resting on the fish (Wine polls for its leaving)",
                    w["idle_pointer_on_fish_s"], "s", "(info)", None)
        if w.get("cpu_per_strike_ms"):
            row(f"CPU per automatic strike, the program's process ({len(w['cpu_per_strike_ms'])} spans of "
                f"{args.sample_s:g} s)", w["cpu_per_strike_ms"], "ms", "(info)", None)
        wfloor = w.get("floor")
        if wfloor:
            ref = med([x["cpu_ms"] for x in wfloor])
            if w.get("cpu_per_strike_ms"):
                row("  above the bare window's animations (next row), per span",
                    [c - ref for c in w["cpu_per_strike_ms"]], "ms", "(info)", None)
            row("  the strike's animations alone in a bare Qt Quick window, as a Windows program: CPU per strike",
                [x["cpu_ms"] for x in wfloor], "ms", "(reference)", None)
            row("  frames shown there per strike", [x["frames"] for x in wfloor], "frames", "(reference)", None)
    return rows


def print_table(args, r, started, load_before, load_after):
    rows = build_table(args, r)
    title = (f"Zanbo benchmark{' (quick)' if args.quick else ''} - {started:%Y-%m-%d %H:%M} - "
             f"{machine()} - load average {load_before} before, {load_after} after")
    print()
    print(title)
    head = ("Figure", "median", "min", "max", "n", "target", "")
    table = []
    for name, values, unit, target, ok in rows:
        if unit == "header":
            cells = (f"**{name}**", "", "", "", "", "", "")
        elif unit == "list":
            cells = (name, " / ".join(str(v) for v in values), "", "", "", target, "")
        elif unit == "of":
            cells = (name, f"{values[0]} of {values[1]}", "", "", "", target, "")
        else:
            vals = [v for v in values if v == v]
            n = len(vals)
            cells = (name, fmt(med(vals), unit), fmt(min(vals), unit) if n > 1 else "",
                     fmt(max(vals), unit) if n > 1 else "", str(n) if n > 1 else "", target,
                     "" if ok is None else ("pass" if ok else "MISS"))
        table.append(cells)
    widths = [max(len(str(c[i])) for c in table + [head]) for i in range(len(head))]
    line = lambda c: "| " + " | ".join(str(x).ljust(w) for x, w in zip(c, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for c in table:
        print(line(c))
    misses = [c[0].strip() for c in table if c[6] == "MISS"]
    print()
    print("all targets met" if not misses else "missed: " + "; ".join(misses))
    return not misses


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--quick", action="store_true", help="1 minute of strikes and fewer runs")
    ap.add_argument("--build", default=os.path.join(TOP, "build/bench"))
    ap.add_argument("--keep", action="store_true", help="keep the logs and profiles")
    ap.add_argument("--only", default="strike,startup,soak,memory,floor,windows",
                    help="comma list of: strike, startup, soak, memory, floor, windows")
    args = ap.parse_args()
    full = not args.quick
    args.settle = 3.0
    args.startup_runs = 7 if full else 3
    args.idle_runs = 3 if full else 1
    args.idle_s = 60.0 if full else 20.0
    args.strike_runs = 3 if full else 1
    args.plays = 12 if full else 8
    args.silent = 50 if full else 20
    args.media_silent = 50 if full else 0
    args.soak_s = 600.0 if full else 60.0
    args.memory_strikes = 20000 if full else 5000
    args.sample_s = 30.0 if full else 10.0
    args.server_idle_spans = 3
    args.floor_runs = 4 if full else 1
    args.floor_s = 20.0 if full else 10.0
    args.server_idle_span_s = 10.0 if full else 5.0
    args.win_startup_runs = 5 if full else 2
    args.win_soak_spans = 10 if full else 3
    only = set(args.only.split(","))

    for tool in ("Xvfb", "xcompmgr", "xdotool", "xwininfo", "xdpyinfo", "pulseaudio", "pactl"):
        if not shutil.which(tool):
            sys.exit(f"bench: {tool} is missing (scripts/install-deps test installs it)")

    started = datetime.datetime.now()
    load_before = loadavg()
    env = Env(args.keep)
    server = Loopback()
    results = {}
    try:
        env.start_audio()
        env.start_display()
        log(f"display {env.base['DISPLAY']}, loopback server {server.url}, folder {env.tmp}")
        if "strike" in only:
            measure_strikes(env, args, server, results)
        if "startup" in only:
            measure_startup(env, args, server, results)
        # Half the reference runs before the automatic strikes and half after, so that a change in
        # the machine's load over those minutes weighs on the program and its reference alike.
        floor_before = args.floor_runs // 2 if {"soak", "floor"} <= only else 0
        if floor_before:
            measure_floor(env, args, server, results, floor_before)
        if "soak" in only:
            measure_soak(env, args, server, results)
        if "memory" in only:
            measure_memory(env, args, server, results)
        if "floor" in only:
            measure_floor(env, args, server, results, args.floor_runs - floor_before)
        if "windows" in only:
            wine.measure(env, args, server, results, log, click_fish, window_geometry, cpu_over)
    finally:
        server.close()
        env.close()
    load_after = loadavg()
    out = os.path.join(args.build, f"bench-{started:%Y%m%d-%H%M%S}.json")
    with open(out, "w") as f:
        json.dump({"quick": args.quick, "started": started.isoformat(), "load_before": load_before,
                   "load_after": load_after, "machine": machine(), "kernel": platform.release(),
                   "results": results}, f, indent=1)
    ok = print_table(args, results, started, load_before, load_after)
    print(f"raw figures: {os.path.relpath(out, TOP)}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
