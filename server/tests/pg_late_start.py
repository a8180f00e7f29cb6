#!/usr/bin/python3
"""A server started before its PostgreSQL database (an application host that boots first): it
serves at once, holds the counts, and once the database is started 20 s later every report and
announcement sent meanwhile is in it.  pg_late_start.py BINARY CONNINFO START_SCRIPT"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import KEY, Server, SocketReader, report_request, wait_for  # noqa: E402
from test_server import check  # noqa: E402

binary, conninfo, start_script = sys.argv[1], sys.argv[2], sys.argv[3]
# A connection string that cannot be read is refused at once: that is no database to wait for.
bad = Server(binary, settings={"database": conninfo.replace("dbname=", "dbnmae=")})
code, err = bad.run_to_exit()
bad.cleanup()
check(code != 0 and "cannot read the connection string" in err and "dbnmae" in err,
      f"a misspelt connection string stops the start: {err.strip().splitlines()[-1]}")
srv = Server(binary, settings={"database": conninfo, "threads": "2"})
try:
    started = time.monotonic()
    srv.start()
    check(True, f"the server listens {time.monotonic() - started:.1f} s after its start, the database down")
    # Reports and announcements for 20 s, the way the program sends them (a connection each).
    reports = online = 0
    statuses = set()
    health = set()
    while time.monotonic() - started < 20:
        for raw in (report_request(reports + 1, close=True),
                    f"GET /api.php?type=addOnlineNumber&appkey={KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()):
            status = srv.exchange(raw)[0]
            statuses.add(status)
        reports += 1
        online += 1
        if reports % 50 == 0:
            health.add(srv.get("/health")[0])
        time.sleep(0.01)
    check(statuses == {200} and health == {200},
          f"meanwhile {reports} reports and {online} announcements answered 200, /health 200: the counts are held")
    status = srv.get("/dashboard.json?token=t0ken-for-tests")[0]
    check(status == 503, f"the dashboard, which reads the database, answers {status} while it is away")
    subprocess.run(["bash", start_script], check=True, stdout=subprocess.DEVNULL)

    def stored(metric):
        out = subprocess.run(["psql", conninfo, "-tA", "-c", f"SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = '{metric}'"],
                             capture_output=True, text=True)
        return int(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else -1
    wait_for(lambda: stored("report") == reports and stored("online") == online, "the held counts in the database", limit=60)
    check(True, f"the database, started 20 s after the server, holds all {reports} reports and {online} announcements")
    t = srv.totals()
    check(t["reports"] == reports and t["online"] == online and t["held"] == 0, "and the dashboard reads them")
    code, err = srv.stop()
    check(code == 0 and "every count is written" in err and "connecting again" in err,
          "it said at the start that it would connect again, and stops with every count written")
finally:
    if srv.proc and srv.proc.poll() is None:
        srv.stop()
    srv.cleanup()
