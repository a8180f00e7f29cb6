#!/usr/bin/env python3
"""A loopback HTTP server that keeps every request as it arrived on the wire.

    recorder.py DIR   prints its port on the first line, then serves until killed

Request n is written to DIR/NNNN.req (the bytes up to the end of its body); every answer is
200 with an empty JSON object, which the program takes as a report answered.
"""
import os
import socket
import sys
import threading

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
lock = threading.Lock()
count = 0


def serve(conn):
    global count
    with conn:
        conn.settimeout(10)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(body) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                body += chunk
        except (OSError, ValueError):
            return
        with lock:
            count += 1
            path = os.path.join(out, f"{count:04d}.req")
        with open(path + ".part", "wb") as f:
            f.write(head + b"\r\n\r\n" + body)
        os.rename(path + ".part", path)
        answer = b"{}"
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     + str(len(answer)).encode() + b"\r\nConnection: close\r\n\r\n" + answer)


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1], flush=True)
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
