#!/usr/bin/python3
"""zanbo-server under load (run by bench/server-run). See bench/README.md, "Server"."""
import datetime
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "server", "tests"))
from zsclient import KEY, TOKEN, Server, report_body  # noqa: E402
from test_server import send_reports  # noqa: E402

QUICK = "--quick" in sys.argv
KEEP = "--keep" in sys.argv
# Another build may be measured in the same way (an earlier commit's, for a before and after).
BINARY = os.environ.get("ZANBO_BENCH_BINARY", os.path.join(TOP, "build", "server", "zanbo-server"))
# --only connections / processes: the rows of new connections per second alone, against nginx or
# with several processes on one port.
ONLY = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
LOAD_S = int(os.environ.get("ZANBO_BENCH_LOAD_S", 60 if QUICK else 600))  # the embedded default under load (memory must stay flat)
PHP_S = int(os.environ.get("ZANBO_BENCH_PHP_S", 20 if QUICK else 60))
PG_S = int(os.environ.get("ZANBO_BENCH_PG_S", 15 if QUICK else 60))
NGINX_S = int(os.environ.get("ZANBO_BENCH_NGINX_S", 20 if QUICK else 60))
CONNECT_S = int(os.environ.get("ZANBO_BENCH_CONNECT_S", 10 if QUICK else 20))
CONNECT_CORES = [int(n) for n in os.environ.get("ZANBO_BENCH_CONNECT_CORES", "2,4").split(",")]
CONNS = 64
EXACT_N = 20000
BODY = report_body(12345).decode()   # content=12345&other=123: the program's exact form
TMP = tempfile.mkdtemp(prefix="zanbo-server-bench.")
os.chmod(TMP, 0o755)



def cores_used():
    """The cores this run may use: all of them, or those taskset kept it to."""
    usable = len(os.sched_getaffinity(0))
    return f"{os.cpu_count()} cores" if usable == os.cpu_count() else f"{usable} of {os.cpu_count()} cores"

def log(*a):
    print(*a, file=sys.stderr, flush=True)


def loadavg():
    return open("/proc/loadavg").read().split()[0]


def write_lua():
    path = os.path.join(TMP, "report.lua")
    with open(path, "w") as f:
        f.write('wrk.method = "POST"\n'
                f'wrk.body = "{BODY}"\n'
                'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"\n')
    return path


UNIT_S = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}


def wrk(port, seconds, threads=2, conns=CONNS, close=False, cores=None):
    """Runs wrk against the report path (close: a new connection for every request, as the
    program makes them; cores: on those cores only); returns its figures."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    pinned = ["taskset", "-c", ",".join(map(str, cores))] if cores else []
    out = subprocess.run(pinned + ["wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", "--latency", "--timeout", "10s",
                                   "-s", LUA] + (["-H", "Connection: close"] if close else [])
                         + [f"http://127.0.0.1:{port}/app/muyu/repo.php"],
                         capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = {"raw": out, "cpu_s": after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime}
    m = re.search(r"(\d+) requests in ([\d.]+)(us|ms|s|m|h)\b", out)
    if not m:
        raise RuntimeError("unexpected wrk output:\n" + out)
    r["requests"] = int(m.group(1))
    r["seconds"] = float(m.group(2)) * UNIT_S[m.group(3)]
    r["rps"] = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    r["non2xx"] = int(m.group(1)) if m else 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    r["errors"] = sum(int(g) for g in m.groups()) if m else 0
    for p in ("50", "99"):
        m = re.search(rf"\s{p}%\s+([\d.]+)(us|ms|s|m|h)\b", out)
        r["p" + p] = float(m.group(1)) * UNIT_S[m.group(2)] * 1000
    r["ok"] = r["requests"] - r["non2xx"]
    return r


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def cpu_s(pid):
    """User and system time of a running process, in seconds."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def totals(port):
    return json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/dashboard.json?token={TOKEN}"))


def embedded():
    log(f"embedded default (SQLite): {LOAD_S} s of load")
    srv = Server(BINARY, data=os.path.join(TMP, "embedded"),
                 settings={"threads": "2", "rate_limit": "1000000000", "rate_burst": "1000000000",
                           "count_rate_limit": "1000000000", "count_rate_burst": "1000000000",
                           "flush_interval_ms": "500"})
    srv.start()
    try:
        warm = wrk(srv.port, 5)
        samples = []
        stop = threading.Event()

        def sample():
            t0 = time.monotonic()
            while not stop.wait(2):
                samples.append((time.monotonic() - t0, rss_mb(srv.proc.pid)))
        th = threading.Thread(target=sample)
        th.start()
        cpu_before = cpu_s(srv.proc.pid)
        run = wrk(srv.port, LOAD_S)
        server_cpu = cpu_s(srv.proc.pid) - cpu_before
        stop.set()
        th.join()
        answered = warm["ok"] + run["ok"]
        total = totals(srv.port)["reports"]
        # The server's own count of what it answered, as an operator's scrape would see it.
        metrics = urllib.request.urlopen(urllib.request.Request(
            f"http://127.0.0.1:{srv.port}/metrics", headers={"Authorization": f"Bearer {TOKEN}"})).read().decode()
        m = re.search(r'^zanbo_requests_total\{endpoint="report",status="200"\} (\d+)$', metrics, re.M)
        metric_reports = int(m.group(1)) if m else 0
        # After ten per cent of the run, against the end.
        early = [m for t, m in samples if t >= LOAD_S * 0.1][:3]
        late = [m for _, m in samples][-3:]
        before = totals(srv.port)["reports"]
        exact = send_reports(srv.port, EXACT_N, 8)
        code, _ = srv.stop()
        srv2 = Server(BINARY, data=srv.data, settings=srv.settings).start()
        after = totals(srv2.port)["reports"]
        srv2.stop()
        return {"run": run, "answered": answered, "total": total, "metric_reports": metric_reports,
                "server_us": 1e6 * server_cpu / run["requests"], "wrk_us": 1e6 * run["cpu_s"] / run["requests"], "rss_early": sum(early) / len(early),
                "rss_late": sum(late) / len(late), "rss_max": max(m for _, m in samples),
                "exact_sent": exact, "exact_added": after - before, "sigterm": code}
    finally:
        if srv.proc.poll() is None:
            srv.stop()


def php(pool):
    """pool: "default" is Debian's www pool (dynamic, at most 5 children); "one" a single child, so
    that the SQLite writes never wait on each other."""
    log(f"baseline nginx + php-fpm ({pool} pool) + SQLite: {PHP_S} s of load")
    d = os.path.join(TMP, "php-" + pool)
    os.makedirs(os.path.join(d, "www"))
    shutil.copy(os.path.join(TOP, "bench", "server", "repo.php"), os.path.join(d, "www"))
    db = os.path.join(d, "reports.sqlite")
    subprocess.run(["python3", "-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute('PRAGMA journal_mode=WAL');"
                    "c.execute('CREATE TABLE reports (id INTEGER PRIMARY KEY, at INTEGER, version TEXT, content INTEGER,"
                    " other INTEGER, white INTEGER)'); c.commit()", db], check=True)
    port = free_port()
    pm = ("pm = dynamic\npm.max_children = 5\npm.start_servers = 2\npm.min_spare_servers = 1\npm.max_spare_servers = 3\n"
          if pool == "default" else "pm = static\npm.max_children = 1\n")
    with open(os.path.join(d, "php-fpm.conf"), "w") as f:
        f.write(f"[global]\npid = {d}/php-fpm.pid\nerror_log = {d}/php-fpm.log\ndaemonize = no\n"
                f"[www]\nuser = {'root' if os.getuid() == 0 else os.environ.get('USER', 'nobody')}\n"
                f"listen = {d}/php.sock\nlisten.mode = 0666\n{pm}clear_env = no\n")
    with open(os.path.join(d, "nginx.conf"), "w") as f:
        f.write(f"""{'user root;' if os.getuid() == 0 else ''}
worker_processes 2;
daemon off;
pid {d}/nginx.pid;
error_log {d}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {d}/body; fastcgi_temp_path {d}/fastcgi; proxy_temp_path {d}/proxy;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{port};
    location = /app/muyu/repo.php {{
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME {d}/www/repo.php;
      fastcgi_pass unix:{d}/php.sock;
    }}
  }}
}}
""")
    fpm_bin = sorted(f for f in os.listdir("/usr/sbin") if f.startswith("php-fpm"))[-1]
    env = dict(os.environ, ZANBO_REPORTS_DB=db)
    fpm = subprocess.Popen([f"/usr/sbin/{fpm_bin}", "-F", "-y", f"{d}/php-fpm.conf"] + (["-R"] if os.getuid() == 0 else []),
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-c", f"{d}/nginx.conf", "-p", d],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(f"{d}/php.sock") and os.path.exists(f"{d}/nginx.pid"):
                break
            time.sleep(0.1)
        time.sleep(0.5)
        warm = wrk(port, 3)
        run = wrk(port, PHP_S)
        import sqlite3
        rows = sqlite3.connect(db).execute("SELECT COUNT(*) FROM reports").fetchone()[0]
        return {"run": run, "answered": warm["ok"] + run["ok"], "total": rows, "pool": pool}
    finally:
        for p in (nginx, fpm):
            p.send_signal(signal.SIGQUIT)
        for p in (nginx, fpm):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def pin(pid, cores):
    """Keeps every thread of a running process on the given cores."""
    for task in os.listdir(f"/proc/{pid}/task"):
        os.sched_setaffinity(int(task), cores)


def nginx_204(name, workers=2):
    """Debian's nginx answering `return 204;` from memory (no log); returns (port, process)."""
    d = os.path.join(TMP, name)
    os.makedirs(d)
    port = free_port()
    with open(os.path.join(d, "nginx.conf"), "w") as f:
        f.write(f"""{'user root;' if os.getuid() == 0 else ''}
worker_processes {workers};
daemon off;
pid {d}/nginx.pid;
error_log {d}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {d}/body; fastcgi_temp_path {d}/fastcgi; proxy_temp_path {d}/proxy;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  # As long-lived as wrk's connections to the server (nginx closes one after 1,000 requests by default).
  keepalive_requests 100000000;
  server {{
    listen 127.0.0.1:{port};
    location / {{ return 204; }}
  }}
}}
""")
    nginx = subprocess.Popen(["/usr/sbin/nginx", "-e", f"{d}/nginx-error.log", "-c", f"{d}/nginx.conf", "-p", d],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"{d}/nginx.pid"):
            break
        time.sleep(0.1)
    time.sleep(0.5)
    return port, nginx


def stop_nginx(nginx):
    nginx.send_signal(signal.SIGQUIT)
    try:
        nginx.wait(10)
    except subprocess.TimeoutExpired:
        nginx.kill()


def nginx_ceiling():
    """Debian's nginx answering `return 204;` from memory (2 workers, no log) under the same wrk
    load: what this machine's loopback path, wrk included, carries when the server does nothing."""
    log(f"ceiling: nginx answering 204 from memory: {NGINX_S} s of load")
    port, nginx = nginx_204("nginx-204")
    try:
        wrk(port, 3)
        return {"run": wrk(port, NGINX_S)}
    finally:
        stop_nginx(nginx)


def new_connections():
    """A new connection for every request, as the program makes them: zanbo-server (SQLite, as
    many threads as cores) against nginx `return 204;` (as many workers), each with wrk on the same
    2 and then 4 cores (ZANBO_BENCH_CONNECT_CORES: other counts)."""
    usable = sorted(os.sched_getaffinity(0))
    out = []
    for n in CONNECT_CORES:
        if len(usable) < n:
            out.append({"cores": n, "skipped": f"only {len(usable)} cores"})
            continue
        cores = usable[:n]
        log(f"new connections on {n} cores: zanbo-server and nginx, {CONNECT_S} s each")
        srv = Server(BINARY, data=os.path.join(TMP, f"connections-{n}"),
                     settings={"threads": str(n), "rate_limit": "0", "count_rate_limit": "0"}).start()
        try:
            pin(srv.proc.pid, cores)
            wrk(srv.port, 3, threads=n, close=True, cores=cores)
            server = wrk(srv.port, CONNECT_S, threads=n, close=True, cores=cores)
        finally:
            srv.stop()
        port, nginx = nginx_204(f"nginx-connections-{n}", workers=n)
        try:
            pin(nginx.pid, cores)
            for child in subprocess.run(["pgrep", "-P", str(nginx.pid)], capture_output=True, text=True).stdout.split():
                pin(int(child), cores)
            wrk(port, 3, threads=n, close=True, cores=cores)
            reference = wrk(port, CONNECT_S, threads=n, close=True, cores=cores)
        finally:
            stop_nginx(nginx)
        out.append({"cores": n, "server": server, "nginx": reference})
    return out


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def both(fn):
    ths = [threading.Thread(target=fn, args=(i,)) for i in range(2)]
    for t in ths:
        t.start()
    for t in ths:
        t.join()


def read_total(d, conninfo):
    reader = Server(BINARY, data=os.path.join(d, "reader"), settings={"database": conninfo}).start()
    try:
        return totals(reader.port)["reports"]
    finally:
        reader.stop()


def postgres():
    log(f"PostgreSQL, two server processes: {PG_S} s of load")
    d = os.path.join(TMP, "pg")
    os.makedirs(d)
    os.chmod(d, 0o755)
    script = os.path.join(TOP, "server", "tests", "pgcluster.sh")
    out = subprocess.run(["bash", "-c", f'source "{script}"; pg_start "{d}/cluster" >&2 || exit $?; echo "$PG_CONNINFO"'],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return {"skipped": out.stderr.strip()}
    conninfo = out.stdout.strip()
    servers = []
    try:
        for i in range(2):
            servers.append(Server(BINARY, data=os.path.join(d, f"s{i}"),
                                  settings={"threads": "1", "database": conninfo, "rate_limit": "0"}))
            servers[-1].start()
        results = [None, None]

        def load(i):
            results[i] = wrk(servers[i].port, PG_S, threads=1, conns=CONNS // 2)
        both(load)
        answered = sum(r["ok"] for r in results)
        for s in servers:
            s.stop()
        total = read_total(d, conninfo)
        # Exactly EXACT_N more, half to each process, then SIGTERM: the total grows by exactly that.
        for s in servers:
            s.start()
        sent = [0, 0]

        def exact(i):
            sent[i] = send_reports(servers[i].port, EXACT_N // 2, 4)
        both(exact)
        for s in servers:
            s.stop()
        after = read_total(d, conninfo)
        return {"rps": sum(r["rps"] for r in results), "p99": max(r["p99"] for r in results),
                "answered": answered, "total": total, "exact_sent": sum(sent), "exact_added": after - total,
                "non2xx": sum(r["non2xx"] for r in results)}
    finally:
        for s in servers:
            if s.proc and s.proc.poll() is None:
                s.stop()
        subprocess.run(["bash", "-c", f'source "{script}"; PG_DIR="{d}/cluster"; PG_BINDIR=$(pg_bin); '
                        f'PG_AS=(); [ "$(id -u)" -eq 0 ] && PG_AS=(runuser -u nobody --); pg_stop'])


def start_cluster(name):
    """A private PostgreSQL cluster (server/tests/pgcluster.sh); (folder, connection string, or
    None with the reason it could not start)."""
    d = os.path.join(TMP, name)
    os.makedirs(d)
    os.chmod(d, 0o755)
    script = os.path.join(TOP, "server", "tests", "pgcluster.sh")
    out = subprocess.run(["bash", "-c", f'source "{script}"; pg_start "{d}/cluster" >&2 || exit $?; echo "$PG_CONNINFO"'],
                         capture_output=True, text=True)
    return d, (out.stdout.strip() if out.returncode == 0 else None), out.stderr.strip()


def stop_cluster(d):
    script = os.path.join(TOP, "server", "tests", "pgcluster.sh")
    subprocess.run(["bash", "-c", f'source "{script}"; PG_DIR="{d}/cluster"; PG_BINDIR=$(pg_bin); '
                    f'PG_AS=(); [ "$(id -u)" -eq 0 ] && PG_AS=(runuser -u nobody --); pg_stop'])


def shared_port():
    """1, 2 and 4 processes listening on one port (reuse_port) with one PostgreSQL database, 4, 2
    and 1 threads each, on 4 cores with wrk, a new connection per report; and none lost."""
    usable = sorted(os.sched_getaffinity(0))
    if len(usable) < 4:
        return {"skipped": f"only {len(usable)} cores"}
    cores = usable[:4]
    d, conninfo, why = start_cluster("pg-shared")
    if not conninfo:
        return {"skipped": why}
    log(f"processes sharing a port on 4 cores: {CONNECT_S} s each")
    runs = []
    group = []
    try:
        total = read_total(d, conninfo)
        for procs in (1, 2, 4):
            port = free_port()
            group = [Server(BINARY, data=os.path.join(d, f"p{procs}-{i}"),
                            settings={"threads": str(4 // procs), "database": conninfo, "reuse_port": "on",
                                      "port": str(port)}).start() for i in range(procs)]
            for srv in group:
                pin(srv.proc.pid, cores)
            warm = wrk(port, 3, threads=4, close=True, cores=cores)
            run = wrk(port, CONNECT_S, threads=4, close=True, cores=cores)
            for srv in group:
                srv.stop()
            now = read_total(d, conninfo)
            runs.append({"processes": procs, "run": run, "answered": warm["ok"] + run["ok"], "added": now - total})
            total = now
        return {"runs": runs}
    finally:
        for srv in group:
            if srv.proc and srv.proc.poll() is None:
                srv.stop()
        stop_cluster(d)


def shared_rows(sp):
    name = ("new connections/s, 1 / 2 / 4 processes on one port (reuse_port) and one PostgreSQL, 4 / 2 / 1 threads each, "
            "on 4 cores with wrk -t4 -c64, a connection per report")
    if "skipped" in sp:
        return [(name, sp["skipped"], "reported", None)]
    runs = sp["runs"]
    # Added may pass answered by what was in flight when each of the two wrk runs stopped.
    lost = all(0 <= r["added"] - r["answered"] <= 2 * CONNS for r in runs)
    return [(name, " / ".join(f"{r['run']['rps']:,.0f}" for r in runs), "reported", None),
            ("  answered 2xx by wrk vs added to the database, each", "; ".join(f"{r['answered']:,} vs {r['added']:,}" for r in runs),
             "none lost", lost and all(r["run"]["non2xx"] == 0 for r in runs))]


def connection_rows(c):
    rows = []
    for r in c:
        name = (f"new connections/s on {r['cores']} cores, a connection per report (wrk -t{r['cores']} -c64, Connection: "
                f"close, on the same cores): zanbo-server ({r['cores']} threads) / nginx `return 204;` ({r['cores']} workers)")
        if "skipped" in r:
            rows.append((name, r["skipped"], "≥ 1.0", None))
            continue
        z, n = r["server"]["rps"], r["nginx"]["rps"]
        rows.append((name, f"{z:,.0f} / {n:,.0f} ({z / n:.2f})", "≥ 1.0", z / n >= 1.0))
        rows.append((f"  of which not 2xx / socket errors, zanbo-server on {r['cores']} cores",
                     f"{r['server']['non2xx']} / {r['server']['errors']}", "0", r["server"]["non2xx"] == 0))
    return rows


def main():
    global LUA
    LUA = write_lua()
    # Every process of the benchmark (servers, PHP, nginx, wrk) inherits this: the machine may
    # be shared, and what is measured is the server's capacity, not the neighbours' share.
    try:
        os.nice(-10)
        niced = "benchmark processes at nice -10, "
    except OSError:
        niced = ""
    load_before = loadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    if ONLY in ("connections", "processes"):
        c = new_connections() if ONLY == "connections" else []
        rows = connection_rows(c) + (shared_rows(shared_port()) if ONLY == "processes" else [])
        lines = [f"zanbo-server new connections {started:%Y-%m-%d %H:%M} UTC, {cores_used()}, {niced}load average "
                 f"{load_before} before, {loadavg()} after", "", "| Figure | Value | Target | Met |", "|---|---|---|---|"]
        lines += [f"| {name} | {value} | {target} | {'' if met is None else 'yes' if met else 'NO'} |"
                  for name, value, target, met in rows]
        print("\n".join(lines))
        shutil.rmtree(TMP, ignore_errors=True)
        return 0 if all(m is not False for *_, m in rows) else 1
    # The rows of kept-alive connections on two cores, as the earlier tables were taken, when more
    # are given; the rows of new connections on 2 and 4 of them.
    usable = os.sched_getaffinity(0)
    os.sched_setaffinity(0, sorted(usable)[:2])
    e = embedded()
    ceiling = nginx_ceiling()
    p_default = php("default")
    p_one = php("one")
    p = max(p_default, p_one, key=lambda r: r["run"]["rps"])
    g = postgres()
    os.sched_setaffinity(0, usable)
    c = new_connections()
    sp = shared_port()
    load_after = loadavg()
    ratio = e["run"]["rps"] / p["run"]["rps"]
    share = e["run"]["rps"] / ceiling["run"]["rps"]
    growth = e["rss_late"] - e["rss_early"]
    flat = growth <= max(2.0, 0.05 * e["rss_early"])
    rows = [
        ("reports/s, zanbo-server on SQLite (2 threads, wrk -t2 -c64)", f"{e['run']['rps']:,.0f}", "≥ 50,000",
         e["run"]["rps"] >= 50000),
        ("reports/s, nginx + php-fpm + SQLite, Debian's default pool (same run)", f"{p_default['run']['rps']:,.0f}", "", None),
        ("reports/s, nginx + php-fpm + SQLite, one PHP child (same run)", f"{p_one['run']['rps']:,.0f}", "", None),
        ("ratio to the faster PHP baseline", f"{ratio:.1f}x", "≥ 20x", ratio >= 20),
        ("requests/s, Debian's nginx answering `return 204;` from memory, 2 workers (same wrk load, same run)",
         f"{ceiling['run']['rps']:,.0f}", "reported", None),
        ("the server's reports/s as a share of that ceiling", f"{share:.2f}", "≥ 1.0", share >= 1.0),
        ("CPU per report: zanbo-server / wrk", f"{e['server_us']:.1f} / {e['wrk_us']:.1f} µs", "reported", None),
        (f"reports/s {min(2, len(usable))} idle cores would carry at that cost (derived)",
         f"{min(2, len(usable)) * 1e6 / (e['server_us'] + e['wrk_us']):,.0f}", "reported", None),
        ("p50 / p99 latency, zanbo-server", f"{e['run']['p50']:.2f} / {e['run']['p99']:.2f} ms", "reported", None),
        ("p50 / p99 latency, faster PHP baseline", f"{p['run']['p50']:.2f} / {p['run']['p99']:.2f} ms", "reported", None),
        (f"memory over {LOAD_S} s of load (VmRSS early → end, max)",
         f"{e['rss_early']:.1f} → {e['rss_late']:.1f} MB (max {e['rss_max']:.1f})", "flat", flat),
        ("non-2xx answers / socket errors, zanbo-server", f"{e['run']['non2xx']} / {e['run']['errors']}", "0", e["run"]["non2xx"] == 0),
        ("reports answered 200 per /metrics vs by wrk", f"{e['metric_reports']:,} vs {e['answered']:,}", "none missing",
         0 <= e["metric_reports"] - e["answered"] <= 2 * CONNS),
        ("answered by wrk vs server total", f"{e['answered']:,} vs {e['total']:,} (+{e['total'] - e['answered']} in flight at wrk's stop)",
         "none lost", 0 <= e["total"] - e["answered"] <= 2 * CONNS),
        (f"exactly {EXACT_N:,} more, SIGTERM, restart", f"{e['exact_added']:,} added", "exact",
         e["exact_added"] == e["exact_sent"] == EXACT_N and e["sigterm"] == 0),
        ("PHP: answered by wrk vs rows in SQLite", f"{p['answered']:,} vs {p['total']:,} (+{p['total'] - p['answered']} in flight)", "", None),
    ] + connection_rows(c) + shared_rows(sp)
    if "skipped" in g:
        rows.append(("PostgreSQL, two processes", g["skipped"], "exact", False))
    else:
        rows += [
            ("reports/s, two processes on one PostgreSQL (1 thread each)", f"{g['rps']:,.0f} (p99 {g['p99']:.2f} ms)", "reported", None),
            ("PostgreSQL: answered by wrk vs total", f"{g['answered']:,} vs {g['total']:,} (+{g['total'] - g['answered']} in flight)",
             "none lost", 0 <= g["total"] - g["answered"] <= CONNS and g["non2xx"] == 0),
            (f"PostgreSQL: exactly {EXACT_N:,} more over both, SIGTERM", f"{g['exact_added']:,} added", "exact",
             g["exact_added"] == g["exact_sent"] == EXACT_N),
        ]
    title = (f"zanbo-server benchmark {started:%Y-%m-%d %H:%M} UTC{' (quick)' if QUICK else ''}, "
             f"{cores_used()} (kept-alive rows on {min(2, len(usable))} of them), {niced}load average "
             f"{load_before} before, {load_after} after")
    lines = [title, "", "| Figure | Value | Target | Met |", "|---|---|---|---|"]
    for name, value, target, met in rows:
        lines.append(f"| {name} | {value} | {target} | {'' if met is None else 'yes' if met else 'NO'} |")
    text = "\n".join(lines)
    print(text)
    outdir = os.path.join(TOP, "build", "server")
    with open(os.path.join(outdir, f"server-bench-{started:%Y%m%d-%H%M}.json"), "w") as f:
        json.dump({"embedded": e, "nginx_204": ceiling, "php_default": p_default, "php_one": p_one, "postgres": g,
                   "connections": c, "shared_port": sp, "table": text}, f, indent=1, default=str)
    if not KEEP:
        shutil.rmtree(TMP, ignore_errors=True)
    else:
        log("kept", TMP)
    return 0 if all(m is not False for *_, m in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
