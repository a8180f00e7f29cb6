#!/usr/bin/python3
"""The counts table locked by another session (LOCK TABLE ... IN ACCESS EXCLUSIVE MODE): the
workers keep answering, dashboard reads end at the store time-out with 503, and SIGTERM ends
within the unit's stop time, keeping what the store did not take for the next start.
  pg_locked_store.py BINARY CONNINFO"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import TOKEN, Server, SocketReader  # noqa: E402
from test_server import answered_yet, check, pending_requests, send_reports, unit_stop_timeout  # noqa: E402

binary, conninfo = sys.argv[1], sys.argv[2]
settings = {"database": conninfo, "threads": "2"}  # the default time-outs
srv = Server(binary, settings=settings).start()
data = srv.data
locker = None
try:
    base = srv.totals()["reports"]
    locker = subprocess.Popen(["psql", conninfo, "-q", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    locker.stdin.write("BEGIN;\nLOCK TABLE counts IN ACCESS EXCLUSIVE MODE;\n\\echo locked\n")
    locker.stdin.flush()
    check(locker.stdout.readline().strip() == "locked", "another session holds the counts table locked")
    answered = send_reports(srv.port, 40, 2)
    waiting = pending_requests(srv.port, f"/dashboard.json?token={TOKEN}", 4)
    time.sleep(0.2)
    t0 = time.monotonic()
    status = srv.get("/health")[0]
    took = time.monotonic() - t0
    check(status == 200 and not answered_yet(waiting),
          f"/health answered in {took * 1000:.1f} ms while dashboard reads wait on the locked table")
    answers = [SocketReader(s).answer() for s in waiting]
    for s in waiting:
        s.close()
    check(all(a[0] == 503 and "retry-after" in a[1] for a in answers),
          "the dashboard reads end at the store's time-out with 503 and Retry-After")

    t0 = time.monotonic()
    code, err = srv.stop()
    took = time.monotonic() - t0
    check(took < unit_stop_timeout() and code == 0,
          f"SIGTERM with the table locked ends in {took:.1f} s (the unit allows {unit_stop_timeout():.0f} s)")
    check(f"the counts of {answered} reports, 0 starts and 0 online announcements" in err and "kept in" in err,
          f"it says how many counts it could not write: {err.strip().splitlines()[-1]}")
    locker.stdin.write("COMMIT;\n")
    locker.stdin.close()
    locker.wait(10)
    srv = Server(binary, data=data, settings=settings).start()
    got = srv.totals()["reports"] - base
    check(got == answered and not os.path.exists(os.path.join(data, "unwritten-counts")),
          f"the next start writes them: {got} of {answered}")
finally:
    if locker and locker.poll() is None:
        locker.kill()
    if srv.proc.poll() is None:
        srv.stop()
    srv.cleanup()
