#!/usr/bin/python3
"""Two servers on one PostgreSQL database: totals exact.  pg_two_servers.py BINARY CONNINFO"""
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import Server  # noqa: E402
from test_server import check, send_reports  # noqa: E402

binary, conninfo = sys.argv[1], sys.argv[2]
n = 2000
servers = [Server(binary, settings={"database": conninfo}).start() for _ in range(2)]
try:
    answered = [0, 0]

    def run(i):
        answered[i] = send_reports(servers[i].port, n, 4)
    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(answered == [n, n], f"both servers answered {n} reports")
    # Each reads the shared database after writing its own counts.
    for s in servers:
        s.get("/api.php?type=add&appkey=3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20")
    for s in servers:
        code, err = s.stop()
        check(code == 0, "SIGTERM ends with 0")
        check("NOTICE" not in err, "a start on tables that exist prints no notice")
    again = Server(binary, settings={"database": conninfo}).start()
    servers.append(again)
    t = again.totals()
    check(t["reports"] == 2 * n and t["starts"] == 2, f"two processes add up exactly: {t['reports']} of {2 * n}")
    check(t["white"] + t["black"] == 2 * n, "colours add up")
finally:
    for s in servers:
        if s.proc.poll() is None:
            s.stop()
        s.cleanup()
