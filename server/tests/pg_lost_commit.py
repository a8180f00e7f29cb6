#!/usr/bin/python3
"""A batch whose COMMIT went through while its answer was lost is not counted twice when the
server retries it.  pg_lost_commit.py BINARY SOCKET_PATH USER

The server reaches PostgreSQL through a small TCP proxy that, once armed, forwards one COMMIT,
waits for the database's answer and then cuts the connection instead of passing it on."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import Server, wait_for  # noqa: E402
from test_server import check, send_reports  # noqa: E402

binary, pg_socket, user = sys.argv[1], sys.argv[2], sys.argv[3]


class CuttingProxy:
    def __init__(self):
        self.armed = False
        self.cuts = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            db = socket.socket(socket.AF_UNIX)
            db.connect(pg_socket)
            state = {"cut": False}
            threading.Thread(target=self.up, args=(client, db, state), daemon=True).start()
            threading.Thread(target=self.down, args=(client, db, state), daemon=True).start()

    def up(self, client, db, state):
        try:
            while data := client.recv(65536):
                with self.lock:
                    if self.armed and b"Q" in data and b"COMMIT\x00" in data:
                        self.armed = False
                        state["cut"] = True
                db.sendall(data)
        except OSError:
            pass

    def down(self, client, db, state):
        try:
            while data := db.recv(65536):
                if state["cut"]:
                    # The database has answered the COMMIT: the server never hears it.
                    with self.lock:
                        self.cuts += 1
                    break
                client.sendall(data)
        except OSError:
            pass
        for s in (client, db):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


proxy = CuttingProxy()
via_proxy = f"host=127.0.0.1 port={proxy.port} user={user} dbname=postgres"
direct = f"host={os.path.dirname(pg_socket)} port={pg_socket.rsplit('.', 1)[1]} user={user} dbname=postgres"
n = 600
servers = []
try:
    before = Server(binary, settings={"database": direct}).start()
    servers.append(before)
    base = before.totals()["reports"]
    before.stop()

    server = Server(binary, settings={"database": via_proxy}).start()
    servers.append(server)
    with proxy.lock:
        proxy.armed = True
    check(send_reports(server.port, n, 4) == n, f"{n} reports answered")
    wait_for(lambda: proxy.cuts == 1, "a COMMIT's answer cut")
    code, _ = server.stop()
    check(code == 0, "SIGTERM ends with 0 after the database came back")

    after = Server(binary, settings={"database": direct}).start()
    servers.append(after)
    got = after.totals()["reports"] - base
    check(got == n, f"a batch retried after a lost COMMIT answer is counted once: {got} of {n}")
finally:
    for s in servers:
        if s.proc.poll() is None:
            s.stop()
        s.cleanup()
