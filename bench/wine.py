"""The Windows program under Wine, measured in the same run as the Linux figures: the installer
made by `scripts/windows installer` is installed into a private Wine prefix, and the installed
zanbo.exe is started, clicked and watched from the Linux side (/proc of the Wine process that
runs it, xdotool, the null sound output's monitor). Used by bench.py."""

import array
import glob
import os
import re
import shutil
import subprocess
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")
RATE = 48000  # the monitor is recorded at this rate, mono


def find_floor():
    """The bare reference window built for Windows (scripts/windows installer builds it beside the
    program, bench/toolkit-floor.cpp)."""
    floor = os.environ.get("ZANBO_WINDOWS_FLOOR") or os.path.join(TOP, "build/windows/zanbo-toolkit-floor.exe")
    return floor if os.path.isfile(floor) else None


def prefix_pids(pgrep_args, prefix):
    """Linux processes that pgrep finds with `pgrep_args` and that run in Wine prefix `prefix`
    (another session's Wine may run the same program)."""
    out = []
    for pid in subprocess.run(["pgrep", *pgrep_args], capture_output=True, text=True).stdout.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    out.append(int(pid))
        except OSError:
            continue
    return out


def find_installer():
    setup = os.environ.get("ZANBO_WINDOWS_SETUP")
    if setup:
        return setup if os.path.isfile(setup) else None
    found = sorted(glob.glob(os.path.join(TOP, "build/windows/zanbo-*-setup.exe")))
    return found[-1] if found else None


class Wine:
    """A private prefix with the program installed."""

    def __init__(self, env, log):
        self.log = log
        self.prefix = os.path.join(env.tmp, "wine-prefix")
        self.base = dict(env.base, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # The program finds the sound server by its address (the profile's runtime folder differs).
        if "PULSE_RUNTIME_PATH" in env.base:
            self.base["PULSE_SERVER"] = "unix:" + os.path.join(env.base["PULSE_RUNTIME_PATH"], "native")
        self.base.pop("QT_QPA_PLATFORM", None)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        self.home = os.path.join(self.prefix, "drive_c/users", user)
        self.instdir = os.path.join(self.home, "AppData/Local/Programs/Zanbo")
        self.exe = "C:\\users\\" + user + "\\AppData\\Local\\Programs\\Zanbo\\zanbo.exe"
        self.settings = os.path.join(self.home, "AppData/Roaming/Zanbo/zanbo/settings.json")

    def run(self, *cmd, timeout=300):
        return subprocess.run(["wine", *cmd], env=self.base, capture_output=True, timeout=timeout)

    def kill(self):
        subprocess.run(["wineserver", "-k"], env=self.base, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.base, capture_output=True)

    def install(self, setup):
        self.run("wineboot", "-u")
        for font in ("Microsoft YaHei", "Microsoft YaHei UI", "SimSun", "NSimSun"):
            self.run("reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", font, "/d",
                     "Noto Sans CJK SC", "/f")
        setup_w = subprocess.run(["winepath", "-w", setup], env=self.base, capture_output=True,
                                 text=True).stdout.strip()
        out = self.run(setup_w, "/S")
        subprocess.run(["wineserver", "-w"], env=self.base, capture_output=True)
        if out.returncode != 0 or not os.path.isfile(os.path.join(self.instdir, "zanbo.exe")):
            raise RuntimeError("the Windows installer did not install the program")

    def profile(self, server, settings):
        os.makedirs(os.path.dirname(self.settings), exist_ok=True)
        with open(self.settings, "w") as f:
            f.write(settings)
        return dict(self.base, ZANBO_STATS_URL=server.url, ZANBO_REPORT_URL=server.url,
                    ZANBO_BETA_URL=server.url)


class WineApp:
    """zanbo.exe started by wine; `pid` is the Linux process that runs it."""

    def __init__(self, wine, env, log_path):
        self.wine = wine
        self.lines = []
        self.cond = threading.Condition()
        self.log = open(log_path, "w")
        env = dict(env, ZANBO_TRACE="1")
        self.t0_ns = time.time_ns()  # the program's trace clock under Wine is the system time
        self.proc = subprocess.Popen(["wine", wine.exe], env=env, stdout=self.log,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()
        self.pid = None

    def _read(self):
        for line in self.proc.stderr:
            self.log.write(line)
            if line.startswith("zanbo-trace "):
                with self.cond:
                    self.lines.append(line[len("zanbo-trace "):].strip())
                    self.cond.notify_all()

    def first_frame_ms(self, timeout=60.0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if line.startswith("first-frame"):
                        return (int(line.split()[1]) - self.t0_ns) / 1e6
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError("no first frame from the Windows program")
                self.cond.wait(left)

    def find_pid(self):
        for _ in range(100):
            out = prefix_pids(["-f", r"Zanbo\\zanbo\.exe|Zanbo/zanbo\.exe"], self.wine.prefix)
            if out:
                self.pid = out[0]
                return self.pid
            time.sleep(0.1)
        raise RuntimeError("the Windows program's process was not found")

    def stop(self):
        self.wine.kill()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


def proc_cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def proc_run_s(pid):
    """Time on the CPU of a process's threads now alive, to the nanosecond (schedstat)."""
    total = 0
    for task in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(task) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def proc_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def proc_private_mb(pid):
    """The process's own memory: its anonymous pages, what Windows' Task Manager shows as a
    process's memory (its private working set). Mapped images (Wine's and Qt's DLLs, fonts)
    are left out, as Windows counts them as shared."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Anonymous:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def wineserver_pid(wine):
    pids = prefix_pids(["-x", "wineserver(64)?"], wine.prefix)
    return pids[0] if pids else None


class Monitor:
    """Records the null output's monitor with a timestamp for each block, so that a sample's
    moment on the monotonic clock is known to a few milliseconds."""

    def __init__(self, env):
        self.samples = array.array("h")
        self.marks = []  # (monotonic s after the block arrived, samples so far)
        self.proc = subprocess.Popen(
            ["parec", "--device=nullmon", "--format=s16le", f"--rate={RATE}", "--channels=1", "--raw",
             "--latency-msec=5"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        block = RATE // 200 * 2  # 5 ms
        while True:
            data = self.proc.stdout.read1(block) if hasattr(self.proc.stdout, "read1") else self.proc.stdout.read(block)
            if not data:
                return
            t = time.monotonic()
            if len(data) % 2:
                data = data[:-1]
            self.samples.frombytes(data)
            self.marks.append((t, len(self.samples)))

    def time_of(self, index):
        for t, n in self.marks:
            if n > index:
                return t - (n - index) / RATE
        return None

    def index_at(self, t):
        for tm, n in self.marks:
            if tm >= t:
                return max(0, n - int((tm - t) * RATE))
        return len(self.samples)

    def onset_after(self, t, window_s=0.5, level=6000):
        """Moment of the knock's attack after `t`, or None: the first sample at `level` (a quarter
        of the knock's peak) that stands half again above all it follows by 2 to 7 ms. The rule
        finds a knock that rises out of silence over a few milliseconds, and one that cuts into
        the tail of the knock before, but not that tail itself."""
        start = self.index_at(t)
        end = min(len(self.samples), start + int(window_s * RATE))
        near, far = int(0.002 * RATE), int(0.007 * RATE)
        for i in range(start, end):
            v = abs(self.samples[i])
            if v < level:
                continue
            before = self.samples[max(0, i - far):max(0, i - near)]
            if not before or v >= 1.5 * max(abs(x) for x in before):
                return self.time_of(i)
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def measure(env, args, server, results, log, click_fish, window_geometry, cpu_over):
    """Installer and installed sizes, start-up to first frame, memory, idle CPU, click-to-sound
    and silent strikes, CPU per automatic strike: the Windows program under Wine."""
    setup = find_installer()
    if not setup:
        log("no Windows installer (scripts/windows installer makes it): the Windows rows are left out")
        return
    if not shutil.which("wine"):
        log("Wine is not installed (scripts/install-deps windows): the Windows rows are left out")
        return
    out = results["windows"] = {"installer_mb": os.path.getsize(setup) / 1048576}
    wine = Wine(env, log)
    t = time.monotonic()
    wine.install(setup)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(wine.instdir) for f in fs)
    out["installed_mb"] = size / 1048576
    log(f"Windows: installed in {time.monotonic() - t:.0f} s: installer {out['installer_mb']:.1f} MB, "
        f"installed folder {out['installed_mb']:.1f} MB")

    # Start-up, memory once started, CPU while idle (the program's process, and Wine's server),
    # with the pointer where the Linux program's idle figures have it: off the window (the
    # automatic strikes before leave it on the fish).
    subprocess.run(["xdotool", "mousemove", "960", "540"], env=env.base, check=True)
    startup, rss, private, idle, idle_server, idle_hover = [], [], [], [], [], []
    for i in range(1 + args.win_startup_runs):
        prof = wine.profile(server, '{"zanbo.isHelpme":false}')
        app = WineApp(wine, prof, os.path.join(env.tmp, f"win-startup-{i}.log"))
        try:
            ms = app.first_frame_ms()
            pid = app.find_pid()
            time.sleep(args.settle)
            mb = proc_rss_mb(pid)
            own = proc_private_mb(pid)
            note = ""
            if i >= 1:
                startup.append(ms)
                rss.append(mb)
                private.append(own)
                if i <= args.idle_runs:
                    # Every thread's time on the CPU to the nanosecond, as for the Linux program:
                    # the clock ticks of /proc/PID/stat charge a whole tick to a thread that a
                    # timer wakes for a few microseconds just at a tick.
                    srv = wineserver_pid(wine)
                    sa = proc_run_s(srv) if srv else 0.0
                    cpu, _ = cpu_over(pid, args.idle_s)
                    scale = 60.0 / args.idle_s
                    idle.append(cpu * scale)
                    if srv:
                        idle_server.append((proc_run_s(srv) - sa) * scale)
                    note = f", idle CPU {idle[-1]:.4f} s per 60 s"
                    if i == 1:
                        # Once with the pointer resting on the fish: Wine's user32 then checks
                        # every 400 ms whether it has left the window (Windows posts the leave
                        # from its own input handling), each check round trips to Wine's server.
                        g = window_geometry(prof)
                        subprocess.run(["xdotool", "mousemove", str(g["x"] + g["w"] // 2), str(g["y"] + g["h"] // 2)],
                                       env=env.base, check=True)
                        time.sleep(1.0)
                        cpu, _ = cpu_over(pid, args.idle_s)
                        idle_hover.append(cpu * scale)
                        subprocess.run(["xdotool", "mousemove", "960", "540"], env=env.base, check=True)
                        note += f", {idle_hover[-1]:.4f} s with the pointer on the fish"
            log(f"Windows start {i}{' (warm-up)' if i == 0 else ''}: first frame {ms:.0f} ms, RSS {mb:.1f} MB, "
                f"private {own:.1f} MB{note}")
        finally:
            app.stop()
    out.update(startup_ms=startup, rss_mb=rss, private_mb=private, idle_cpu_s=idle, idle_wineserver_s=idle_server,
               idle_pointer_on_fish_s=idle_hover)

    # Click-to-sound: clicks spaced 0.1-5 s, each knock found at the null output's monitor.
    prof = wine.profile(server, '{"zanbo.isHelpme":false}')
    app = WineApp(wine, prof, os.path.join(env.tmp, "win-strikes.log"))
    monitor = None
    try:
        app.first_frame_ms()
        app.find_pid()
        time.sleep(args.settle)
        monitor = Monitor(env.base)
        time.sleep(1.0)
        spacing = [0.1, 0.25, 0.5, 1.0, 2.0, 5.0]
        clicks = []
        for i in range(args.silent):
            time.sleep(spacing[i % len(spacing)] if i else 1.0)
            t = time.monotonic()
            click_fish(prof)
            clicks.append(t)
        time.sleep(1.0)
        latencies = []
        for t in clicks:
            onset = monitor.onset_after(t)
            latencies.append(None if onset is None else (onset - t) * 1000)
        out["click_to_sound_ms"] = latencies
        heard = [v for v in latencies if v is not None]
        log(f"Windows: {len(heard)} of {len(latencies)} clicks heard, median "
            f"{sorted(heard)[len(heard) // 2] if heard else float('nan'):.1f} ms")
    finally:
        if monitor:
            monitor.stop()
        app.stop()

    # Automatic strikes: CPU of the program's process per strike, strikes counted at the server.
    prof = wine.profile(server, "{}")
    app = WineApp(wine, prof, os.path.join(env.tmp, "win-soak.log"))
    try:
        app.first_frame_ms()
        pid = app.find_pid()
        time.sleep(args.settle)
        reports = lambda: sum(v for k, v in server.snapshot().items() if "repo.php" in k)
        click_fish(prof)
        time.sleep(3.0)
        per = []
        for _ in range(args.win_soak_spans):
            c0, r0 = proc_cpu_s(pid), reports()
            time.sleep(args.sample_s)
            c1, r1 = proc_cpu_s(pid), reports()
            if r1 > r0:
                per.append((c1 - c0) / (r1 - r0) * 1000)
        out["cpu_per_strike_ms"] = per
        out["rss_after_soak_mb"] = proc_rss_mb(pid)
        log(f"Windows: CPU per automatic strike {sorted(per)[len(per) // 2] if per else float('nan'):.1f} ms")
    finally:
        app.stop()

    measure_floor(wine, args, out, log)


def measure_floor(wine, args, out, log):
    """The strike's animations alone in a bare Qt Quick window (bench/toolkit-floor.cpp) built for
    Windows and run from the program's folder, with its DLLs, plugins and QML modules: what Wine
    and the toolkit cost for these frames, the floor beside the program's CPU per strike. Its CPU
    is read from the Linux side like the program's, over a span of its steady once-a-second cycle."""
    floor = find_floor()
    if not floor:
        log("no Windows build of the bare reference window (scripts/windows installer makes it): its row is left out")
        return
    name = "zanbo-toolkit-floor.exe"
    shutil.copy(floor, os.path.join(wine.instdir, name))
    exe = wine.exe[: -len("zanbo.exe")] + name
    runs = []
    for i in range(args.floor_runs):
        # It measures itself from 3 s after its start and prints its frames; it outlives the span
        # read here.
        proc = subprocess.Popen(["wine", exe, str(int(args.floor_s) + 10)], env=wine.base, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, errors="replace")
        try:
            pid = None
            for _ in range(200):
                pids = prefix_pids(["-f", r"zanbo-toolkit-floor\.exe"], wine.prefix)
                if pids:
                    pid = pids[0]
                    break
                time.sleep(0.1)
            if pid is None:
                raise RuntimeError("the Windows reference window's process was not found")
            time.sleep(args.settle + 1.0)
            c0, t0 = proc_cpu_s(pid), time.monotonic()
            time.sleep(args.floor_s)
            c1, t1 = proc_cpu_s(pid), time.monotonic()
            text, _ = proc.communicate(timeout=args.floor_s + 60)
            m = re.search(r"frames_per_cycle ([0-9.]+)", text)
            runs.append({"cpu_ms": (c1 - c0) * 1000 / (t1 - t0), "frames": float(m.group(1)) if m else float("nan")})
            log(f"Windows reference window run {i}: {runs[-1]['cpu_ms']:.1f} ms per cycle, {runs[-1]['frames']:.1f} frames")
        finally:
            if proc.poll() is None:
                proc.kill()
            wine.kill()
    out["floor"] = runs
