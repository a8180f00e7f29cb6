#!/usr/bin/python3
"""Two servers rolling old per-minute rows up on one PostgreSQL database at once, while both count
reports and another session keeps adding to the old rows: every count ends up once in the
totals.  pg_retention.py BINARY CONNINFO"""
import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import Server, wait_for  # noqa: E402
from test_server import check, send_reports  # noqa: E402

binary, conninfo = sys.argv[1], sys.argv[2]
servers = [Server(binary, settings={"database": conninfo}).start() for _ in range(2)]
psql = subprocess.Popen(["psql", conninfo, "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True)


def sql(statement):
    psql.stdin.write(statement + "\n\\echo done\n")
    psql.stdin.flush()
    out = []
    while (line := psql.stdout.readline().strip()) != "done":
        out.append(line)
    return out


try:
    base = servers[0].totals()["reports"]
    now = int(time.time())
    first, last = (now - 40 * 86400) // 60, (now - 4 * 86400) // 60  # 36 days of minutes, all past the window
    sql(f"INSERT INTO counts (metric, bucket, key, n) SELECT 'report', m, '', m % 5 + 1 FROM generate_series({first}, {last - 1}) m "
        "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = counts.n + excluded.n;")
    expected = sum(m % 5 + 1 for m in range(first, last))
    answered = [0, 0]
    added = 0
    stop = threading.Event()

    def load(i):
        answered[i] = send_reports(servers[i].port, 1500, 2)

    def hangups():
        while not stop.is_set():
            for s in servers:
                s.proc.send_signal(signal.SIGHUP)
            time.sleep(0.02)
    threads = [threading.Thread(target=load, args=(i,)) for i in range(2)] + [threading.Thread(target=hangups)]
    for t in threads:
        t.start()
    # Meanwhile another session adds to old minutes, some of them being rolled up right then.
    for m in random.Random(7).sample(range(first, last), 2000):
        sql(f"INSERT INTO counts AS c (metric, bucket, key, n) VALUES ('report', {m}, '', 1) "
            "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = c.n + 1;")
        added += 1
    for t in threads[:2]:
        t.join()
    stop.set()
    threads[2].join()
    cut = (now - 3 * 86400) // 3600 * 60
    for s in servers:
        s.proc.send_signal(signal.SIGHUP)

    def rolled():
        return sql(f"SELECT count(*) FROM counts WHERE metric = 'report' AND bucket < {cut};") == ["0"]
    wait_for(rolled, "every old minute row rolled up")
    check(sum(answered) == 3000, "both servers answered their reports while rolling up")
    got = servers[0].totals()["reports"] - base
    want = expected + added + sum(answered)
    check(got == want, f"rolled up by two processes at once with a third adding: {got} of {want}, none lost or twice")
    hours = sql("SELECT count(*) FROM counts WHERE metric = 'report_hour';")[0]
    check(36 * 24 <= int(hours) <= 37 * 24, f"{hours} hour rows for 36 days of minutes")
finally:
    psql.stdin.close()
    psql.wait(10)
    for s in servers:
        if s.proc.poll() is None:
            s.stop()
        s.cleanup()
