#!/usr/bin/python3
"""zanbo-server on 127.0.0.1, checked on the wire.

  test_server.py BINARY wire|framing|startup|bad_requests|restart|dashboard|slow_store|connections|metrics|
                        retention|reclaim|series|proxy|backup|shared_address|rfc
  test_server.py BINARY parsers PARSERS_AGREE
"""
import email.utils
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zsclient import (KEY, TOKEN, Server, SocketReader, read_answer, report_body,  # noqa: E402
                      report_request, wait_for)

BINARY = sys.argv[1] if len(sys.argv) > 1 else None
OTHER_KEY = "0123456789abcdef0123456789abcdef"


def check(cond, what):
    if not cond:
        raise AssertionError(what)
    print("ok:", what)


def json_object(body):
    v = json.loads(body)
    return isinstance(v, dict)


def test_wire():
    srv = Server(BINARY).start()
    try:
        for type_ in ("add", "addOnlineNumber"):
            status, headers, body = srv.get(f"/api.php?type={type_}&appkey={KEY}")
            check(status == 200 and json_object(body) and headers["content-type"].startswith("application/json"),
                  f"{type_}: 200 with a JSON object")
        # Reports exactly as the program writes them, on one kept-alive connection.
        counts = [(5, True), (100, False), (12345, True), (-3, False), (99, True)]
        with srv.connect() as s:
            reader = SocketReader(s)
            for count, white in counts:
                s.sendall(report_request(count, white))
                status, headers, body = reader.answer()
                check(status == 200 and json_object(body), f"report {count}: 200 with a JSON object")
        for path, name in (("/app/muyu/version.json", "release.json"), ("/app/version.json", "beta.json")):
            status, headers, body = srv.get(path)
            with open(os.path.join(srv.data, name), "rb") as f:
                check(status == 200 and body == f.read(), f"{path} serves {name} as written")
            status, headers, body = srv.exchange(f"HEAD {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            check(status == 200 and body == b"" and int(headers["content-length"]) > 0, f"HEAD {path}")
        # Unknown application keys: refused with a JSON object and counted apart.
        for raw, what in ((f"GET /api.php?type=add&appkey={OTHER_KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(), "start"),
                          (f"GET /api.php?type=addOnlineNumber&appkey={OTHER_KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode(), "online"),
                          (report_request(7, key=OTHER_KEY, close=True), "report")):
            status, _, body = srv.exchange(raw)
            check(status == 403 and "error" in json.loads(body), f"unknown key on {what}: 403 with an error text")
        t = srv.totals()
        check(t["starts"] == 1 and t["online"] == 1 and t["reports"] == 5, f"totals {t}")
        # Color(0xffffffff) is sent while the fish is drawn black: counted as the fish drawn.
        check(t["black"] == 3 and t["white"] == 2, "colours by the fish drawn, the inverse of the color field")
        check(t["taps"] == {"-": 1, "01": 1, "02": 1, "03": 1, "05": 1}, f"tap ranges {t['taps']}")
        check(t["clients"] == {"1.4": 5}, "client versions")
        check(t["refused"] == {"start": 1, "online": 1, "report": 1}, f"refused apart {t['refused']}")
        # HEAD answers like GET but counts nothing.
        status, _, body = srv.exchange(f"HEAD /api.php?type=add&appkey={KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        check(status == 200 and body == b"" and srv.totals()["starts"] == 1, "HEAD /api.php?type=add: 200, no start counted")

        # An edited document is served once it is good; a broken edit leaves the last good one.
        beta = os.path.join(srv.data, "beta.json")
        doc = json.load(open(beta))
        doc["version"] = "2.2-beta"
        doc["extra"] = [1, {"kept": True}]
        with open(beta, "w") as f:
            json.dump(doc, f, ensure_ascii=False)
        wait_for(lambda: json.loads(srv.get("/app/version.json")[2]).get("version") == "2.2-beta", "the edit")
        check(json.loads(srv.get("/app/version.json")[2])["extra"] == [1, {"kept": True}], "further members served")
        with open(beta, "w") as f:
            f.write('{"appName": "half written')
        time.sleep(1.5)  # the server looks at the files about once a second
        check(json.loads(srv.get("/app/version.json")[2])["version"] == "2.2-beta", "a broken edit is not served")
        # Two edits of the same size with the same modification time: the second is served too.
        for version in ("2.3-beta", "2.4-beta"):
            doc["version"] = version
            with open(beta, "w") as f:
                json.dump(doc, f, ensure_ascii=False)
            if version == "2.3-beta":
                first = os.stat(beta)
            else:
                os.utime(beta, ns=(first.st_atime_ns, first.st_mtime_ns))
                check(os.stat(beta).st_size == first.st_size, "the second edit has the first's size and time")
            wait_for(lambda: json.loads(srv.get("/app/version.json")[2])["version"] == version, f"the edit to {version}",
                     limit=10)
        check(True, "an edit of the same size and time as the one before is served")
    finally:
        code, err = srv.stop()
        srv.cleanup()
    check(code == 0, "SIGTERM ends with 0")

    # One role per process: a beta-only server has no report path and no release document.
    srv = Server(BINARY, settings={"roles": "beta"}).start()
    try:
        check(srv.get("/app/version.json")[0] == 200, "beta role serves the beta document")
        check(srv.get("/app/muyu/version.json")[0] == 404, "beta role has no release document")
        check(srv.get(f"/api.php?type=add&appkey={KEY}")[0] == 404, "beta role has no announcements")
    finally:
        srv.stop()
        srv.cleanup()


def framing_cases():
    """Reports in less common but valid forms: (bytes, whether the connection stays, what)."""
    body = report_body(7)

    def custom(head):
        raw = (head.replace("LEN", str(len(body))) + "\r\n").encode() + body
        return raw.decode().encode("latin-1") if "\xc3" in head else raw
    cases = [
        ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nCONTENT-TYPE: application/x-www-form-urlencoded\r\n"
         "content-length: LEN\r\n", True, "header names in any case"),
        ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type:\tapplication/x-www-form-urlencoded \t\r\n"
         "Content-Length:LEN\r\n", True, "tabs and no space around values"),
        ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "X-Note: caf\xc3\xa9\r\nContent-Length: LEN\r\n", True, "a header value with UTF-8 bytes"),
        ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Connection: Keep-Alive\r\nContent-Length: LEN\r\n", True, "Connection: Keep-Alive"),
        ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Connection: te, close\r\nTE: trailers\r\nContent-Length: LEN\r\n", False, "close in a list"),
        ("POST /app/muyu/repo.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: LEN\r\n", False, "HTTP/1.0"),
        ("POST /app/muyu/repo.php HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Connection: keep-alive\r\nContent-Length: LEN\r\n", True, "HTTP/1.0 with keep-alive"),
    ]
    return [(custom(head), kept, what) for head, kept, what in cases]


def test_framing():
    """Requests that arrive together, in pieces, or in less common but valid forms."""
    srv = Server(BINARY).start()
    sent = 0
    try:
        with srv.connect() as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            reader = SocketReader(s)
            # Several requests in one write: answered in order.
            s.sendall(report_request(1) + report_request(2) + f"GET /api.php?type=add&appkey={KEY} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
                      + report_request(3))
            statuses = [reader.answer()[0] for _ in range(4)]
            check(statuses == [200] * 4, f"four requests in one write, four answers {statuses}")
            sent += 3
            # One request in pieces: within the request line, the headers and the body.
            raw = report_request(4)
            cuts = [0, 10, raw.index(b"\r\n") + 1, raw.index(b"\r\n\r\n") + 2, len(raw) - 20, len(raw)]
            for a, b in zip(cuts, cuts[1:]):
                s.sendall(raw[a:b])
                time.sleep(0.05)  # so that each piece travels apart
            check(reader.answer()[0] == 200, "a request sent in five pieces")
            sent += 1
            # A whole request followed by the start of the next, whose rest comes later.
            second = report_request(5)
            s.sendall(report_request(6) + second[:30])
            check(reader.answer()[0] == 200, "the whole request before a partial one is answered")
            time.sleep(0.05)
            s.sendall(second[30:])
            check(reader.answer()[0] == 200, "the partial one once its rest came")
            sent += 2
        for raw, kept, what in framing_cases():
            with srv.connect() as s:
                reader = SocketReader(s)
                s.sendall(raw)
                status, headers, _ = reader.answer()
                check(status == 200, f"{what}: 200")
                sent += 1
                if kept:
                    s.sendall(raw)
                    check(reader.answer()[0] == 200, f"{what}: the connection stays for another")
                    sent += 1
                else:
                    check(headers.get("connection") == "close" and s.recv(10) == b"", f"{what}: answered, then closed")
        # A large answer to a client with a small receive buffer that reads slowly goes out in
        # parts; the request behind it is answered afterwards.
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            s.connect(("127.0.0.1", srv.port))
            s.settimeout(10)
            s.sendall(f"GET /dashboard?token={TOKEN} HTTP/1.1\r\nHost: x\r\n\r\n".encode() + report_request(8))
            reader = SocketReader(s)
            time.sleep(0.2)  # the server meanwhile fills the small buffer and waits
            status, _, body = reader.answer()
            check(status == 200 and len(body) > 20000 and body.endswith(b"</html>"),
                  f"a {len(body)}-byte answer that did not fit at once arrives whole")
            check(reader.answer()[0] == 200, "the report sent behind it is answered afterwards")
            sent += 1
        # A body in chunks, the coding named in capitals: served, and the connection stays.
        with srv.connect() as s:
            reader = SocketReader(s)
            body = report_body(9)
            chunked = (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       b"Transfer-Encoding: Chunked\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
            s.sendall(chunked)
            check(reader.answer()[0] == 200, "a chunked body: 200")
            s.sendall(chunked)
            check(reader.answer()[0] == 200, "a chunked body: the connection stays for another")
            sent += 2
        t = srv.totals()
        check(t["reports"] == sent and t["starts"] == 1, f"every answered report counted once ({t['reports']} of {sent})")
        smuggling(srv)
    finally:
        code, _ = srv.stop()
        srv.cleanup()
    check(code == 0, "SIGTERM ends with 0")


def smuggling_cases():
    """Requests whose body cannot be delimited safely, each with a counted request hidden in its
    body: (bytes, what)."""
    hidden = f"GET /api.php?type=add&appkey={KEY} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
    chunk = b"%x\r\n" % len(hidden) + hidden + b"\r\n0\r\n\r\n"
    post = b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    cases = [
        (post + b"Transfer-Encoding: gzip\r\n\r\n" + hidden, "a transfer coding other than chunked"),
        (post + b"Transfer-Encoding: identity\r\n\r\n" + hidden, "identity as a transfer coding"),
        (post + b"Transfer-Encoding: chunked, gzip\r\n\r\n" + hidden, "chunked not last"),
        (post + b"Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk, "gzip before chunked"),
        (post + b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, "gzip and chunked in two fields"),
        (post + b"Transfer-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(hidden) + hidden,
         "Content-Length after Transfer-Encoding"),
        (post + b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n\r\n" % len(chunk) + chunk,
         "Content-Length before Transfer-Encoding"),
        (post + b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, "chunked twice"),
        (post.replace(b"HTTP/1.1", b"HTTP/1.0") + b"Transfer-Encoding: chunked\r\n\r\n" + chunk,
         "Transfer-Encoding in HTTP/1.0"),
        (post + b"Content-Length: 0\r\nContent-Length: %d\r\n\r\n" % len(hidden) + hidden, "two differing Content-Lengths"),
        (post + b"Content-Length: 0, %d\r\n\r\n" % len(hidden) + hidden, "differing Content-Lengths in one field"),
    ]
    return cases


def smuggling(srv):
    """A request whose body cannot be delimited safely is refused and its connection closed, so
    that nothing sent as its body is ever read as a request."""
    before = srv.totals()["starts"]
    for raw, what in smuggling_cases():
        with srv.connect() as s:
            s.sendall(raw)
            reader = SocketReader(s)
            status, headers, _ = reader.answer()
            rest = b""
            s.settimeout(3)
            try:
                while chunk_ := s.recv(4096):
                    rest += chunk_
            except ConnectionResetError:
                pass
            except TimeoutError:
                rest += b"(still open)"
            check(status == 400 and headers.get("connection") == "close" and rest == b"",
                  f"{what}: 400, then the connection is closed ({status}, {rest[:40]!r})")
    check(srv.totals()["starts"] == before, "no request hidden in a body was counted")


def wire_requests():
    """The program's own requests and the others the wire checks send, as bytes."""
    get = [f"/api.php?type=add&appkey={KEY}", f"/api.php?type=addOnlineNumber&appkey={KEY}", "/app/muyu/version.json",
           "/app/version.json", "/health", f"/dashboard?token={TOKEN}", f"/dashboard.json?token={TOKEN}&from=2026-12-16"]
    out = [report_request(count, white) for count, white in ((5, True), (100, False), (12345, True), (-3, False))]
    out += [report_request(7, key=OTHER_KEY, close=True)]
    out += [f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode() for path in get]
    out += [f"HEAD {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode() for path in get[2:4]]
    out += [f"GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {TOKEN}\r\n\r\n".encode(),
            b"GET /health HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.2.0.1\r\n\r\n",
            b"GET /health HTTP/1.0\r\nX-Forwarded-For: 192.0.2.1, 10.0.0.7\r\nConnection: keep-alive\r\n\r\n"]
    body = report_body(9)
    out.append(b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Transfer-Encoding: Chunked\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
    return out


def test_parsers():
    """The fast reader and Beast's parser read the same bytes alike: every request the wire checks
    send (the program's own, the less common forms, the smuggling attempts, the bad requests, the
    RFC points), and many mutations of each (parsers_agree.cpp makes them)."""
    checker = sys.argv[3]
    streams = (wire_requests() + [raw for raw, _, _ in framing_cases()] + [raw for raw, _ in smuggling_cases()]
               + [raw for raw, _, _ in bad_request_cases()] + [raw for raw, _, _ in rfc_cases()])
    folder = tempfile.mkdtemp(prefix="zanbo-parsers.")
    try:
        path = os.path.join(folder, "streams")
        with open(path, "wb") as f:
            for raw in streams:
                f.write(len(raw).to_bytes(4, "little") + raw)
        out = subprocess.run([checker, path], capture_output=True, text=True, timeout=600)
        print(out.stdout, end="")
        m = re.search(r"streams (\d+), variants (\d+), taken by the fast reader (\d+) \(of the streams as given, under "
                      r"both limits: (\d+)\), "
                      r"disagreements (\d+)", out.stdout)
        check(out.returncode == 0 and m and int(m.group(5)) == 0,
              f"the readers agree wherever the fast reader takes a request, over {m.group(2) if m else '?'} streams")
        check(int(m.group(1)) == len(streams) and int(m.group(4)) >= 20 and int(m.group(3)) >= 10000,
              f"the fast reader took {m.group(4)} of the {len(streams)} streams as given (under two limits) and "
              f"{m.group(3)} of the mutated ones")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


IMF_FIXDATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         r"\d{4} \d\d:\d\d:\d\d GMT")


def dated(headers):
    """True when the answer's Date is an IMF-fixdate within a few seconds of now."""
    date = headers.get("date", "")
    if not IMF_FIXDATE.fullmatch(date):
        return False
    return abs(email.utils.parsedate_to_datetime(date).timestamp() - time.time()) < 5


def rfc_cases():
    """Requests on the points of RFC 9110 and 9112 a client or proxy may lean on: (bytes, the
    statuses of the answers, what)."""
    def get(host_lines, version="1.1", target="/health"):
        return f"GET {target} HTTP/{version}\r\n{host_lines}\r\n".encode("utf-8")

    def sized(n, where):
        """A GET /health whose request line and header fields, with the empty line, are n bytes."""
        if where == "field":
            head = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: "
            return head + b"a" * (n - len(head) - 4) + b"\r\n\r\n"
        head, tail = b"GET /health?", b" HTTP/1.1\r\nHost: x\r\n\r\n"
        return head + b"a" * (n - len(head) - len(tail)) + tail
    return [
        (get(""), [400], "HTTP/1.1 without Host"),
        (get("", "1.0"), [200], "HTTP/1.0 without Host"),
        (get("Host: x\r\nHost: y\r\n"), [400], "two Host fields"),
        (get("Host: x\r\nHost: x\r\n"), [400], "the same Host field twice"),
        (get("Host: x\r\nHost: y\r\n", "1.0"), [400], "two Host fields in HTTP/1.0"),
        *[(get(f"Host: {h}\r\n"), [400], f"an invalid Host: {h!r}")
          for h in ("a b", "x/y", "x@y", "x?y", "x:80a", "x:1:2", "[::1", "[]", "caf\u00e9", "x\ty")],
        *[(get(f"Host: {h}\r\n"), [200], f"a valid Host: {h!r}")
          for h in ("x", "stats.example.org:8080", "127.0.0.1:80", "[::1]:8080", "[fe80::1]", "", "a-b_c~d.%41", "x:")],
        (get("Host: x\r\n", target="http://x/health"), [200], "an absolute-form target"),
        (get("Host: other\r\n", target="HTTPS://stats.example.org:443/health"), [200],
         "an absolute-form target, https, another Host"),
        (get("Host: x\r\n", target=f"http://x/api.php?type=addOnlineNumber&appkey={KEY}"), [200],
         "an absolute-form target with a query"),
        (get("Host: x\r\n", target="http://x"), [404], "an absolute-form target without a path is /"),
        (b"\r\n" + get("Host: x\r\n"), [200], "an empty line before the request line"),
        (b"\r\n\r\n" + get("Host: x\r\n"), [400], "two empty lines before it"),
        (report_request(1) + b"\r\n" + report_request(2, close=True), [200, 200],
         "an empty line after a body, before the next request"),
        (get("Host: x\r\n", "1.2"), [200], "HTTP/1.2, served as 1.1"),
        (get("Host: x\r\n", "1.9"), [200], "HTTP/1.9, served as 1.1"),
        (get("Host: x\r\n", "2.0"), [505], "HTTP/2.0"),
        (get("Host: x\r\n", "3.0"), [505], "HTTP/3.0"),
        (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", [505], "the HTTP/2 connection preface"),
        (b"FOO /health HTTP/1.1\r\nHost: x\r\n\r\n", [501], "an unknown method"),
        (b"get /health HTTP/1.1\r\nHost: x\r\n\r\n", [501], "a method in lower case (methods are case-sensitive)"),
        (b"PROPFIND /dashboard HTTP/1.1\r\nHost: x\r\n\r\n", [501], "a WebDAV method"),
        (b"PUT /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", [405], "a known method the path does not take"),
        (sized(8192, "field"), [200], "a header of exactly header_limit bytes (8192)"),
        (sized(8193, "field"), [431], "one byte more"),
        (sized(8192, "target"), [200], "a request line that brings the header to exactly the limit"),
        (sized(8193, "target"), [431], "one byte more, in the request line"),
    ]


def test_rfc():
    """The points of RFC 9110 and 9112 on the wire: Host, the target's forms, an empty line before
    a request, versions, methods, the exact header limit, Date on every answer, 100 Continue."""
    srv = Server(BINARY, settings={"max_connections_per_address": "40"}).start()
    try:
        for raw, statuses, what in rfc_cases():
            with srv.connect() as s:
                s.sendall(raw)
                reader = SocketReader(s)
                answers = [(reader.answer(), reader.status_line) for _ in statuses]
            got = [a[0] for a, _ in answers]
            check(got == statuses and all(dated(a[1]) and line.startswith("HTTP/1.1 ") for a, line in answers),
                  f"{what}: {'/'.join(map(str, statuses))}, dated, as HTTP/1.1 (got {got})")
        check(srv.totals()["online"] == 1, "the announcement in absolute form was counted")

        # The same requests trickling in: a byte, or for the header at the limit 64 bytes, at a time.
        for raw, piece, statuses, what in ((report_request(3, close=True), 1, [200], "a report"),
                                           (rfc_cases()[0][0], 1, [400], "HTTP/1.1 without Host"),
                                           (b"GET /health HTTP/1.2\r\nHost: x\r\n\r\n", 1, [200], "HTTP/1.2"),
                                           (rfc_cases()[-4][0], 64, [200], "a header of exactly the limit"),
                                           (rfc_cases()[-3][0], 64, [431], "a header one byte over the limit")):
            with srv.connect() as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for i in range(0, len(raw), piece):
                    s.sendall(raw[i:i + piece])
                    time.sleep(0.001)
                got = [SocketReader(s).answer()[0]]
            check(got == statuses, f"{what} sent {piece} byte{'s' if piece > 1 else ''} at a time: {got}")

        # Expect: 100-continue: "100 Continue" at once, before the body is sent; the final status
        # at once instead where the header alone settles it; nothing for HTTP/1.0 or a body sent
        # along.
        body = report_body(3)
        head = (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: %d\r\n" % len(body))
        cases = [
            (head + b"Expect: 100-continue\r\n\r\n", [100, 200], "Expect: 100-continue"),
            (head + b"Expect: 100-Continue\r\n\r\n", [100, 200], "Expect: 100-Continue (any case)"),
            (head.replace(b"%d" % len(body), b"5000") + b"Expect: 100-continue\r\n\r\n", [413],
             "Expect with a body over the limit: 413 at once"),
            (head.replace(b"HTTP/1.1", b"HTTP/1.0") + b"Expect: 100-continue\r\n\r\n", [200],
             "Expect in HTTP/1.0: no 100"),
        ]
        before = srv.totals()["reports"]
        reports = 0
        for raw, statuses, what in cases:
            with srv.connect() as s:
                s.sendall(raw)
                reader = SocketReader(s)
                got = []
                if statuses[0] != 200:
                    t0 = time.monotonic()
                    status, headers, _ = reader.answer()
                    took = time.monotonic() - t0
                    got.append(status)
                    check(status == statuses[0] and (status == 100 or dated(headers)),
                          f"{what}: {status} before the body is sent ({took * 1000:.1f} ms)")
                if statuses[-1] == 200:
                    s.sendall(body)
                    status, headers, _ = reader.answer()
                    got.append(status)
                    reports += status == 200
                check(got == statuses, f"{what}: {got}")
        with srv.connect() as s:
            s.sendall(head + b"Expect: 100-continue\r\n\r\n" + body)
            reader = SocketReader(s)
            check(reader.answer()[0] == 200, "Expect with the body sent along: 200 with no 100 before it")
            reports += 1
        check(srv.totals()["reports"] == before + reports, f"each of the {reports} reports counted once")

        # The answer to a connection refused as it is accepted is dated too.
        held = [srv.connect() for _ in range(40)]
        with srv.connect() as s:
            status, headers, _ = SocketReader(s).answer()
        for h in held:
            h.close()
        check(status == 429 and dated(headers), "a connection refused at once is answered with a Date")
    finally:
        srv.stop()
        srv.cleanup()


def test_startup():
    good = json.load(open(os.path.join(os.path.dirname(__file__), "..", "examples", "release.json")))
    missing = dict(good)
    del missing["newlog"]
    number = dict(good, buildNumber=12)
    cases = [
        ("not JSON", b"appName: x"),
        ("an array", b"[1, 2]"),
        ("a member missing", json.dumps(missing).encode()),
        ("a member not a string", json.dumps(number).encode()),
        ("not UTF-8", json.dumps(good).encode().replace(b"Zanbo", b"Z\xffnbo")),
        ("text after the object", json.dumps(good).encode() + b" {}"),
        ("empty", b""),
    ]
    for what, text in cases:
        srv = Server(BINARY)
        with open(os.path.join(srv.data, "release.json"), "wb") as f:
            f.write(text)
        code, err = srv.run_to_exit()
        srv.cleanup()
        check(code != 0 and "release.json" in err and "appName" in err, f"refuses to start: release document {what}")
    srv = Server(BINARY, docs=False)
    code, err = srv.run_to_exit()
    srv.cleanup()
    check(code != 0 and "missing" in err and "server/examples/release.json" in err,
          "refuses to start without documents, naming the source tree's examples")
    # Installed (the Debian package's layout, bin/ beside share/zanbo-server/examples), the
    # message names the installed examples.
    prefix = tempfile.mkdtemp(prefix="zanbo-prefix.")
    try:
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(BINARY, os.path.join(prefix, "bin", "zanbo-server"))
        shutil.copytree(os.path.join(here_dir(), "..", "examples"), os.path.join(prefix, "share", "zanbo-server", "examples"))
        srv = Server(os.path.join(prefix, "bin", "zanbo-server"), docs=False)
        code, err = srv.run_to_exit()
        srv.cleanup()
        check(code != 0 and f"copy {prefix}/share/zanbo-server/examples/release.json there" in err,
              "installed, it names the installed examples folder")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    srv = Server(BINARY, settings={"port": "eighty"})
    code, err = srv.run_to_exit()
    srv.cleanup()
    check(code != 0 and "ZANBO_SERVER_PORT" in err, "refuses a bad setting and names it")

    # Settings refused alike at --check and at the start, naming the variable and the value.
    cases = [
        ({"ZANBO_SERVER_LISTEN": "localhost"}, "ZANBO_SERVER_LISTEN", "localhost", "a host name to listen on"),
        ({"ZANBO_SERVER_PORT": "80.7"}, "ZANBO_SERVER_PORT", "80.7", "a port that is not a whole number"),
        ({"ZANBO_SERVER_THREADS": "1.5"}, "ZANBO_SERVER_THREADS", "1.5", "threads not a whole number"),
        ({"ZANBO_SERVER_PROT": "9000"}, "ZANBO_SERVER_PROT", "unknown setting", "a misspelt variable"),
        ({"ZANBO_SERVER_port": "9000"}, "ZANBO_SERVER_port", "unknown setting", "a variable not in upper case"),
        # A call on the store under way at SIGTERM runs its time-out: longer than the stop, it outlasts the unit's.
        ({"ZANBO_SERVER_STORE_TIMEOUT_MS": "30000"}, "store_timeout_ms (30000)", "stop_timeout_ms (10000)",
         "a store time-out longer than the stop time-out"),
    ]
    for env, name, value, what in cases:
        for args in ((), ("--check",)):
            srv = Server(BINARY)
            code, err = srv.run_to_exit(args, env)
            srv.cleanup()
            check(code != 0 and name in err and value in err,
                  f"{what}: refused {'by --check' if args else 'at start'}, named ({err.strip().splitlines()[-1]})")
    # The example settings are usable as they are and name every setting the README's table lists.
    here = os.path.dirname(os.path.abspath(__file__))
    example = os.path.join(here, "..", "examples", "zanbo-server.conf")
    table = open(os.path.join(here, "..", "README.md")).read().split("## Configuration", 1)[1].split("\n## ", 1)[0]
    listed = set(re.findall(r"^\| `([a-z_]+)` \|", table, re.M))
    named = set(re.findall(r"^#? *([a-z_]+) =", open(example).read(), re.M))
    srv = Server(BINARY)
    code, err = srv.run_to_exit(("--config", example, "--check"),
                                {"ZANBO_SERVER_LISTEN": "127.0.0.1", "ZANBO_SERVER_DATA_DIR": srv.data})
    srv.cleanup()
    check(code == 0 and len(listed) >= 20 and named == listed,
          f"examples/zanbo-server.conf passes --check and names all {len(listed)} settings ({sorted(listed ^ named)} apart)")
    # The address in use is named.
    first = Server(BINARY).start()
    try:
        srv = Server(BINARY, settings={"port": str(first.port)})
        code, err = srv.run_to_exit()
        srv.cleanup()
        check(code != 0 and f"127.0.0.1:{first.port}" in err and "in use" in err,
              f"a port in use: {err.strip().splitlines()[-1]}")
    finally:
        first.stop()
        first.cleanup()

    # reuse_port: other processes join the port and the new connections are shared out among them;
    # a process without it cannot join, and once one stops the others take every connection.
    first = Server(BINARY, settings={"reuse_port": "on"}).start()
    second = None
    try:
        second = Server(BINARY, settings={"reuse_port": "on", "port": str(first.port)}).start()
        plain = Server(BINARY, settings={"port": str(first.port)})
        code, err = plain.run_to_exit()
        plain.cleanup()
        check(code != 0 and "in use" in err, "a process without reuse_port cannot listen on the shared port")
        answered = sum(first.exchange(report_request(i, close=True))[0] == 200 for i in range(200))
        first.stop()
        after = sum(second.exchange(report_request(i, close=True))[0] == 200 for i in range(50))
        second.stop()
        counts = [srv_total(first.data), srv_total(second.data)]
        check(answered == 200 and after == 50 and min(counts) > 0 and sum(counts) == 250,
              f"two processes on one port share the connections ({counts[0]} and {counts[1]} of 250 reports); "
              "with the first stopped the second takes them all")
    finally:
        for srv in (first, second):
            if srv and srv.proc.poll() is None:
                srv.stop()
            if srv:
                srv.cleanup()

    # A relative data_dir in the configuration file is the file's neighbour, wherever the server is
    # started; one from the environment is the current folder's.
    folder = tempfile.mkdtemp(prefix="zanbo-relative.")
    try:
        os.makedirs(os.path.join(folder, "etc", "counts"))
        for name in ("release.json", "beta.json"):
            shutil.copy(os.path.join(here_dir(), "..", "examples", name), os.path.join(folder, "etc", "counts"))
        with open(os.path.join(folder, "etc", "zanbo.conf"), "w") as f:
            f.write("data_dir = counts\n")
        srv = Server(BINARY, settings={"data_dir": None})
        out = subprocess.run([os.path.abspath(BINARY), "--config", "etc/zanbo.conf", "--check"], cwd=folder, env=srv.environment(),
                             capture_output=True, text=True)
        srv.cleanup()
        check(out.returncode == 0 and f"SQLite etc/counts/zanbo.sqlite" in out.stdout,
              f"data_dir = counts in etc/zanbo.conf is etc/counts ({out.stdout.strip() or out.stderr.strip()})")
        out = subprocess.run([os.path.abspath(BINARY), "--config", os.path.join(folder, "etc", "zanbo.conf"), "--check"], cwd="/",
                             env=srv.environment(), capture_output=True, text=True)
        check(out.returncode == 0 and f"SQLite {folder}/etc/counts/zanbo.sqlite" in out.stdout,
              "and so from any other folder")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    # --check changes nothing: no data folder, database, journal or table is made.
    def snapshot(d):
        return {n: os.stat(os.path.join(d, n)).st_mtime_ns for n in os.listdir(d)} if os.path.isdir(d) else None
    srv = Server(BINARY)
    missing = os.path.join(srv.data, "not-there")
    code, err = srv.run_to_exit(("--check",), {"ZANBO_SERVER_DATA_DIR": missing})
    check(code != 0 and not os.path.exists(missing), "--check with a missing data folder does not make it")
    before = snapshot(srv.data)
    code, err = srv.run_to_exit(("--check",))
    check(code == 0 and snapshot(srv.data) == before, f"--check on a new data folder leaves it as it was: {sorted(before)}")
    srv.start()
    srv.exchange(report_request(1, close=True))
    srv.stop()
    before = snapshot(srv.data)
    code, err = srv.run_to_exit(("--check",))
    after = snapshot(srv.data)
    srv.cleanup()
    check(code == 0 and after == before and "zanbo.sqlite" in before,
          f"--check on a used data folder touches nothing: {sorted(before)}")

    # The unit restarts a failed start after a pause, and never gives up (a start before the
    # network or the database is no longer one that fails, but others may be).
    check(unit_setting("Restart") == "on-failure" and float(unit_setting("RestartSec")) >= 1
          and unit_setting("StartLimitIntervalSec") == "0",
          f"the unit restarts after {unit_setting('RestartSec')} s and never stops trying")

    # The README's recipe for the dashboard token: URL-safe, never shown, readable by its owner only.
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")).read()
    recipe = next(line for line in readme.splitlines() if "ZANBO_SERVER_DASHBOARD_TOKEN=" in line and "urandom" in line)
    etc = tempfile.mkdtemp(prefix="zanbo-token.")
    try:
        command = recipe.replace("sudo ", "").replace("/etc/zanbo-server", etc)
        tokens = set()
        for _ in range(40):
            out = subprocess.run(["sh", "-c", command], capture_output=True, text=True, check=True)
            path = os.path.join(etc, "env")
            mode = os.stat(path).st_mode & 0o777
            lines = open(path).read().splitlines()
            os.unlink(path)
            check(out.stdout == "" and out.stderr == "" and mode == 0o600 and len(lines) == 1,
                  f"the recipe shows nothing and leaves a file only its owner reads ({oct(mode)})") if not tokens else None
            tokens.add(lines[0].split("=", 1)[1])
        check(len(tokens) == 40 and all(re.fullmatch(r"[A-Za-z0-9_-]{32}", t) for t in tokens),
              "40 tokens from it, each 32 URL-safe characters")
        # A file made earlier by other lines (tee -a makes it readable by all) is narrowed, and kept.
        with open(path, "w") as f:
            f.write("ZANBO_SERVER_LISTEN=127.0.0.1\n")
        os.chmod(path, 0o644)
        subprocess.run(["sh", "-c", command], capture_output=True, check=True)
        lines = open(path).read().splitlines()
        check(os.stat(path).st_mode & 0o777 == 0o600 and lines[0] == "ZANBO_SERVER_LISTEN=127.0.0.1"
              and lines[1].startswith("ZANBO_SERVER_DASHBOARD_TOKEN="),
              f"an existing env file readable by others is made the owner's only, its lines kept ({oct(os.stat(path).st_mode & 0o777)})")
        token = sorted(tokens)[0]
        srv = Server(BINARY, settings={"dashboard_token": token}).start()
        try:
            check(srv.get(f"/dashboard.json?token={token}")[0] == 200, "such a token works pasted into ?token=")
        finally:
            srv.stop()
            srv.cleanup()
    finally:
        shutil.rmtree(etc, ignore_errors=True)


def here_dir():
    return os.path.dirname(os.path.abspath(__file__))


def form_request(body, content_type="application/x-www-form-urlencoded; charset=utf-8", extra=""):
    if isinstance(body, str):
        body = body.encode()
    ct = f"Content-Type: {content_type}\r\n" if content_type is not None else ""
    return (f"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\n{ct}Content-Length: {len(body)}\r\n{extra}\r\n"
            .encode() + body)


def bad_request_cases():
    """Requests the server refuses: (bytes, the status expected, what)."""
    good = report_body(5).decode()
    k = KEY
    cases = [
        (b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", 404, "unknown path"),
        (b"GET /app/muyu/../muyu/version.json HTTP/1.1\r\nHost: x\r\n\r\n", 404, "dotted path"),
        (b"GET /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\n\r\n", 405, "GET on the report path"),
        (f"PUT /api.php?type=add&appkey={k} HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n".encode(), 405, "PUT on announcements"),
        (b"DELETE /app/version.json HTTP/1.1\r\nHost: x\r\n\r\n", 405, "DELETE on a document"),
        (b"OPTIONS /dashboard HTTP/1.1\r\nHost: x\r\n\r\n", 405, "OPTIONS on the dashboard"),
        (form_request(good + "&pad=" + "x" * 5000), 413, "body over the limit"),
        (form_request(good, None), 415, "no content type"),
        (form_request(good, "text/plain"), 415, "text/plain body"),
        (form_request(good, "application/x-www-form-urlencoded; charset=iso-8859-1"), 415, "latin-1 body"),
        (form_request(good.replace("content=5", "content=%zz")), 400, "bad percent escape"),
        (form_request(good + "&x=%2"), 400, "cut percent escape"),
        (form_request(good + "&loose"), 400, "pair without ="),
        (form_request(good.replace("version=1.4", "version=%ff%fe")), 400, "invalid UTF-8"),
        (form_request(good.replace("version=1.4", "version=%c0%af")), 400, "overlong UTF-8"),
        (form_request(good.replace("version=1.4", "version=%ed%a0%80")), 400, "UTF-8 surrogate"),
        (form_request(good.split("&color=")[0]), 400, "missing color"),
        (form_request(good + "&content=6"), 400, "content twice"),
        (form_request(good.replace("content=5", "content=abc")), 400, "content not a number"),
        (form_request(good.replace("content=5", "content=99999999999999999999")), 400, "content past 64 bits"),
        (form_request(good.replace("other=5", "other=1.5")), 400, "other not an integer"),
        (form_request(good.replace("0xffffffff", "0xff123456")), 400, "unknown colour"),
        (form_request(good.replace("version=1.4", "version=%3Cscript%3E")), 400, "version with markup"),
        (form_request(""), 400, "empty body"),
        (b"GET /api.php HTTP/1.1\r\nHost: x\r\n\r\n", 400, "announcement without query"),
        (f"GET /api.php?type=bogus&appkey={k} HTTP/1.1\r\nHost: x\r\n\r\n".encode(), 400, "unknown type"),
        (f"GET /api.php?type=add&type=add&appkey={k} HTTP/1.1\r\nHost: x\r\n\r\n".encode(), 400, "type twice"),
        (b"GET /api.php?type=add&appkey=%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "bad escape in the query"),
        (b"GET /api.php?type=add&appkey=%ff%fe HTTP/1.1\r\nHost: x\r\n\r\n", 400, "query not UTF-8"),
        (f"GET /api.php?type=add&appkey={k} HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello".encode(), 400, "announcement with a body"),
        (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 10000 + b"\r\n\r\n", 431, "header over the limit"),
        (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 431, "address over the limit"),
        (b"HELLO\r\n\r\n", 400, "garbage request line"),
        (b"GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505, "an HTTP major version other than 1"),
        (b"GET /api.php HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400, "header without colon"),
        (b"GET /api.php HTTP/1.1\r\nHost: x\r\nX: a\x00b\r\n\r\n", 400, "NUL in a header"),
        (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, "bad Content-Length"),
        (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400, "two Content-Lengths"),
        (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "bad chunk size"),
        (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
         "Content-Length with chunked"),
        (b"POST /app/muyu/repo.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         b"Transfer-Encoding: chunked\r\n\r\n" + (b"400\r\n" + b"a" * 1024 + b"\r\n") * 6 + b"0\r\n\r\n", 413, "chunked body over the limit"),
        (b"GET /api.php?type=add HTTP/1.1\r\nHost: x\r\n", 408, "headers that stop coming"),
        (form_request(good)[:-10], 408, "body that stops coming"),
        (b"GET /dashboard HTTP/1.1\r\nHost: x\r\n\r\n", 401, "dashboard without token"),
        (b"GET /dashboard?token=guess HTTP/1.1\r\nHost: x\r\n\r\n", 403, "dashboard with a wrong token"),
        (b"GET /dashboard.json HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer guess\r\n\r\n", 403, "dashboard.json with a wrong token"),
    ]
    return cases


def test_bad_requests():
    srv = Server(BINARY, settings={"request_timeout_ms": "400", "idle_timeout_ms": "600"}).start()
    good = report_body(5).decode()
    cases = bad_request_cases()
    try:
        for raw, expected, what in cases:
            status, headers, body = srv.exchange(raw)
            check(status == expected and "error" in json.loads(body), f"{what}: {expected} with an error text (got {status})")
            if expected == 405:
                check("allow" in headers, f"{what}: names the allowed methods")
        # Connections that say nothing, or go away mid-request, are closed without harm.
        s = srv.connect()
        s.settimeout(10)
        check(s.recv(10) == b"", "an idle connection is closed")
        s.close()
        s = srv.connect()
        s.sendall(form_request(good)[:40])
        s.close()
        # After all that, it still counts.
        status, _, body = srv.exchange(report_request(5, close=True))
        check(status == 200 and json_object(body), "still serves a report")
        t = srv.totals()
        check(t["reports"] == 1 and t["starts"] == 0, f"only the good request counted: {t['reports']} reports")
        check(sum(t["rejected"].values()) >= len(cases), f"refused requests counted by status {t['rejected']}")
    finally:
        code, _ = srv.stop()
        srv.cleanup()
    check(code == 0, "SIGTERM ends with 0")

    # Per-address rate limits (memory only): a burst is let through, then 429 until tokens return;
    # counted requests and the rest have a bucket each.
    srv = Server(BINARY, settings={"rate_limit": "1", "rate_burst": "3", "count_rate_limit": "1",
                                   "count_rate_burst": "3"}).start()
    try:
        for path, what in ((f"/api.php?type=add&appkey={KEY}", "announcements"), ("/app/version.json", "other requests")):
            statuses = [srv.get(path)[0] for _ in range(5)]
            check(statuses[:3] == [200] * 3 and statuses[3:] == [429] * 2, f"{what} rate limited after the burst {statuses}")
    finally:
        srv.stop()
        srv.cleanup()


def test_shared_address():
    """1,000 users striking automatically behind one address (an office, a campus, a carrier's NAT),
    under the default limits: a report and an online announcement a second each for 30 s, each on a
    new connection as the program sends them, every one counted; a flood from one address is still
    refused, and /metrics says by kind."""
    defaults = {"rate_limit": None, "rate_burst": None, "count_rate_limit": None, "count_rate_burst": None}
    srv = Server(BINARY, settings=defaults).start()
    users, seconds, threads = 1000, 30, 25
    statuses = [dict() for _ in range(threads)]
    announce = f"GET /api.php?type=addOnlineNumber&appkey={KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()

    def one(raw, tally):
        with socket.create_connection(("127.0.0.1", srv.port), timeout=20, source_address=("127.0.0.5", 0)) as s:
            s.sendall(raw)
            status = SocketReader(s).answer()[0]
        tally[status] = tally.get(status, 0) + 1

    def user_group(t):
        # Users t, t + threads, ...: user u strikes at u/1000 s past each second (behind on the
        # schedule, at once).
        for second in range(seconds):
            for u in range(t, users, threads):
                wait = t0 + second + u / users - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                one(report_request(u + 1, white=u % 2 == 0, close=True), statuses[t].setdefault("report", {}))
                one(announce, statuses[t].setdefault("online", {}))
    try:
        t0 = time.monotonic() + 0.5
        group = [threading.Thread(target=user_group, args=(t,)) for t in range(threads)]
        for th in group:
            th.start()
        for th in group:
            th.join()
        took = time.monotonic() - t0
        tally = {kind: {} for kind in ("report", "online")}
        for per in statuses:
            for kind, counts in per.items():
                for status, n in counts.items():
                    tally[kind][status] = tally[kind].get(status, 0) + n
        sent = users * seconds
        t = srv.totals()
        check(tally["report"] == {200: sent} and tally["online"] == {200: sent},
              f"{users:,} users behind one address, {2 * sent:,} requests in {took:.1f} s "
              f"({2 * sent / took:,.0f} a second, each on a new connection): all answered 200 {tally}")
        check(t["reports"] == sent and t["online"] == sent,
              f"and counted whole: {t['reports']:,} reports and {t['online']:,} announcements of {sent:,} each")

        # A flood from one address: pipelined announcements, far past the rate for counted
        # requests, and requests for nothing, past the rate for the rest.
        def flood(raw, n):
            answers = []
            with socket.create_connection(("127.0.0.1", srv.port), timeout=30, source_address=("127.0.0.6", 0)) as s:
                reader = SocketReader(s)
                th = threading.Thread(target=lambda: answers.extend(reader.answer()[0] for _ in range(n)))
                th.start()
                s.sendall(raw * n)
                th.join()
            return answers
        before = srv.totals()["online"]
        online = flood(announce.replace(b"Connection: close\r\n", b""), 30000)
        other = flood(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 600)
        counted = srv.totals()["online"] - before
        check(online.count(429) > 0 and online.count(200) == counted and other.count(429) > 0,
              f"a flood from one address is refused past the limits: {online.count(429):,} of 30,000 "
              f"announcements and {other.count(429)} of 600 other requests got 429; the {counted:,} answered 200 counted")
        m = scrape(srv)
        check(m['zanbo_rate_limited_total{kind="announcement"}'] == online.count(429)
              and m['zanbo_rate_limited_total{kind="other"}'] == other.count(429)
              and m['zanbo_rate_limited_total{kind="report"}'] == 0, "/metrics counts the refusals by kind")
    finally:
        srv.stop()
        srv.cleanup()


def send_reports(port, n, connections):
    """Sends n reports over several kept-alive connections; returns how many were answered 200."""
    answered = [0] * connections

    def worker(i):
        s = socket.create_connection(("127.0.0.1", port), timeout=20)
        reader = SocketReader(s)
        for j in range(i, n, connections):
            s.sendall(report_request(j + 1, white=j % 3 != 0))
            if reader.answer()[0] == 200:
                answered[i] += 1
        s.close()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(answered)


def test_restart():
    n = 3000
    srv = Server(BINARY).start()
    data = srv.data
    try:
        answered = send_reports(srv.port, n, 8)
        check(answered == n, f"{n} reports answered")
        code, err = srv.stop(signal.SIGTERM)
        check(code == 0, "SIGTERM ends with 0")
        # The same data folder: every answered report is there.
        srv = Server(BINARY, data=data).start()
        t = srv.totals()
        check(t["reports"] == n, f"after SIGTERM and a restart the total is {t['reports']} of {n}")
        check(t["white"] + t["black"] == n and t["white"] == len(range(0, n, 3)), "colours add up")

        # kill -9 loses at most the batch not yet written: once the database holds a batch,
        # a kill keeps it.
        more = send_reports(srv.port, 500, 4)
        db = os.path.join(data, "zanbo.sqlite")

        def written():
            with sqlite3.connect(db) as c:
                return c.execute("SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = 'report'").fetchone()[0]
        wait_for(lambda: written() == n + more, "the batch to be written")
        srv.stop(signal.SIGKILL)
        srv = Server(BINARY, data=data).start()
        check(srv.totals()["reports"] == n + more, "after kill -9 the written batches are all there")
    finally:
        srv.stop()
        srv.cleanup()


def test_dashboard():
    srv = Server(BINARY)
    beta = json.load(open(os.path.join(srv.data, "beta.json")))
    beta["newlog"] = "<script>alert(1)</script> & more"
    with open(os.path.join(srv.data, "beta.json"), "w") as f:
        json.dump(beta, f)
    srv.start()
    try:
        srv.get(f"/api.php?type=add&appkey={KEY}")
        srv.exchange(report_request(42, close=True))
        with sqlite3.connect(os.path.join(srv.data, "zanbo.sqlite"), timeout=10) as db:
            db.execute("INSERT INTO counts VALUES ('online', ?, '', 1217097)", (int(time.time()) // 86400 - 1,))
        status, headers, body = srv.get(f"/dashboard?token={TOKEN}")
        page = body.decode()
        check(status == 200 and headers["content-type"].startswith("text/html"), "dashboard answers HTML")
        check("default-src 'none'" in headers["content-security-policy"], "no outside script may run")
        check(headers.get("referrer-policy") == "no-referrer", "the token never leaves in a Referer")
        check(page.count("<svg") == 4 and "<script" not in page, "four server-drawn charts, no script")
        check("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more" in page, "documents are HTML-escaped")
        check("<b>1,217,097</b><span>online" in page and ">1.5M</text>" in page,
              "numbers in digit groups (1,217,097 online), the axis in short form (1.5M)")
        check("black 100.0% (1)" in page and "white 0.0% (0)" in page,
              "a report of Color(0xffffffff) is shown as a black fish, as the program draws it")
        for scheme in ("Bearer", "bearer", "BEARER", "Bearer  "):
            status, _, _ = srv.get("/dashboard", f"Authorization: {scheme} {TOKEN}\r\n")
            check(status == 200, f"token as a bearer header, scheme written {scheme!r}")
        check('<link rel="icon" href="data:,">' in page, "the page names its own icon, so a browser asks for none")
        # The charts' text from a 420-pixel window up, as the page's style sizes it: the charts
        # are 960 units wide and fill the page's column (the window less 24 pixels of padding and
        # 2 of border, at most 1000 pixels), so a font of n units is n * column / 960 pixels.
        style = page.split("<style>", 1)[1].split("</style>", 1)[0]
        base = int(re.search(r"svg text\{font:(\d+)px", style).group(1))
        narrow = [(int(w), int(n)) for w, n in re.findall(r"@media \(max-width:(\d+)px\)\{svg text\{font-size:(\d+)px\}", style)]

        def text_px(window):
            units = base
            for width, size in narrow:  # in the page's order: the last that applies wins
                if window <= width:
                    units = size
            return units * (min(window - 24, 1000) - 2) / 960
        smallest = min(range(420, 1401, 5), key=text_px)
        check(text_px(smallest) >= 9.5 and narrow,
              f"the charts' text is at least {text_px(smallest):.1f} pixels high from a 420-pixel window up "
              f"(smallest at {smallest} pixels; {text_px(420):.1f} at 420)")
        before = srv.totals()["rejected"]
        check(srv.get("/favicon.ico")[0] == 404 and srv.totals()["rejected"] == before,
              "a browser's /favicon.ico is answered 404 and not counted as a refused request")
    finally:
        code, err = srv.stop()
        srv.cleanup()
    check(TOKEN not in err, "the token is never written out")

    # Client versions: the configured ones and those the served documents name are counted apart;
    # a burst of made-up ones goes to "other" and takes no place from a real one, across a restart.
    def report_versions(srv, versions):
        with srv.connect() as s:
            reader = SocketReader(s)
            for v in versions:
                s.sendall(form_request(report_body(1).replace(b"version=1.4", f"version={v}".encode())))
                assert reader.answer()[0] == 200
    settings = {"client_versions": "1.4, 1.3"}
    srv = Server(BINARY, settings=settings).start()
    data = srv.data
    try:
        report_versions(srv, [f"9.{i}" for i in range(120)] + ["1.4", "1.3", "2.0", "2.1-beta"])
        check(srv.totals()["clients"] == {"other": 120, "1.4": 1, "1.3": 1, "2.0": 1, "2.1-beta": 1},
              "120 made-up versions count as other; configured and documented versions apart")
        release = os.path.join(data, "release.json")
        doc = json.load(open(release))
        doc["version"] = "2.2"
        with open(release, "w") as f:
            json.dump(doc, f)
        wait_for(lambda: json.loads(srv.get("/app/muyu/version.json")[2])["version"] == "2.2", "the edit")
        srv.stop()
        srv = Server(BINARY, data=data, settings=settings).start()
        report_versions(srv, [f"8.{i}" for i in range(120)] + ["2.2", "1.4"])
        clients = srv.totals()["clients"]
        check(clients["2.2"] == 1 and clients["1.4"] == 2 and clients["other"] == 240,
              f"after a restart a newly documented version is counted apart, made-up ones still as other")
    finally:
        srv.stop()
        srv.cleanup()
    srv = Server(BINARY, settings={"dashboard_token": ""}).start()
    try:
        check(srv.get(f"/dashboard?token=")[0] == 404, "no token set: no dashboard")
    finally:
        srv.stop()
        srv.cleanup()


def unit_setting(name):
    """A setting of the systemd unit, as written."""
    unit = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zanbo-server.service")).read()
    return re.search(rf"^{name}=(\S+)$", unit, re.M).group(1)


def unit_stop_timeout():
    """TimeoutStopSec of the systemd unit: the stop must end well before the manager kills it."""
    return float(unit_setting("TimeoutStopSec"))


def pending_requests(port, path, n):
    """n connections, each with one request sent and its answer not yet read."""
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        socks.append(s)
    return socks


def answered_yet(socks):
    """The sockets among socks with something to read now (poll: descriptors may pass 1,024)."""
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLIN)
    ready = {fd for fd, _ in poller.poll(0)}
    return [s for s in socks if s.fileno() in ready]


def test_slow_store():
    """The database locked by another process (SQLite: BEGIN IMMEDIATE held): the workers keep
    answering, the dashboard waits apart, counts wait in memory up to the hold limit and then get
    503, nothing answered is lost, and SIGTERM ends within the stop time, keeping what the store
    did not take for the next start."""
    settings = {"threads": "2", "store_timeout_ms": "1000", "hold_limit_s": "2", "stop_timeout_ms": "3000"}
    srv = Server(BINARY, settings=settings).start()
    data = srv.data
    db = os.path.join(data, "zanbo.sqlite")
    lock = sqlite3.connect(db, isolation_level=None)
    try:
        lock.execute("BEGIN IMMEDIATE")
        answered = send_reports(srv.port, 40, 2)
        # Dashboard requests on every worker wait for the store; /health is answered meanwhile.
        waiting = pending_requests(srv.port, f"/dashboard.json?token={TOKEN}", 4)
        time.sleep(0.2)
        t0 = time.monotonic()
        status = srv.get("/health")[0]
        took = time.monotonic() - t0
        check(status == 200 and not answered_yet(waiting),
              f"/health answered in {took * 1000:.1f} ms while dashboard answers wait on the locked store")
        totals = [json.loads(SocketReader(s).answer()[2]) for s in waiting]
        for s in waiting:
            s.close()
        check(all(t["reports"] == 0 and t["held"] >= answered for t in totals),
              f"the dashboard reads what is stored and says what is held ({totals[0]['held']}); it writes nothing")
        m = scrape(srv)
        check(m["zanbo_counts_held"] >= 4 * answered and m["zanbo_batch_write_failures_total"] >= 1
              and m['zanbo_store_errors_total{operation="write"}'] >= 1,
              f"/metrics shows the counts held ({m['zanbo_counts_held']:.0f}) and the failed writes")
        # Past the hold limit counting answers 503 with Retry-After, other paths still answer.
        def refused():
            nonlocal answered
            status = srv.exchange(report_request(1, close=True))[0]
            answered += status == 200
            return status == 503
        wait_for(refused, "503 past the hold limit")
        status, headers, body = srv.exchange(report_request(1, close=True))
        check(status == 503 and int(headers["retry-after"]) > 0 and "error" in json.loads(body),
              "past the hold limit a report gets 503 with Retry-After")
        check(srv.get("/health")[0] == 503 and srv.get("/app/version.json")[0] == 200,
              "/health says so; the version documents are still served")
        lock.execute("ROLLBACK")
        wait_for(lambda: not refused(), "reports taken again")
        t = srv.totals()
        check(t["reports"] == answered and t["held"] == 0,
              f"once the lock is gone every answered report is stored: {t['reports']} of {answered}")

        # SIGTERM with the store locked: the process ends within its stop time and says exactly
        # what it could not write; the next start writes it.
        lock.execute("BEGIN IMMEDIATE")
        more = send_reports(srv.port, 30, 2)
        t0 = time.monotonic()
        code, err = srv.stop()
        took = time.monotonic() - t0
        check(took < unit_stop_timeout() and code == 0,
              f"SIGTERM with the store locked ends in {took:.1f} s (the unit allows {unit_stop_timeout():.0f} s)")
        check(f"the counts of {more} reports, 0 starts and 0 online announcements" in err
              and "kept in" in err and os.path.exists(os.path.join(data, "unwritten-counts")),
              f"it says how many counts it could not write and keeps them: {err.strip().splitlines()[-1]}")
        lock.execute("ROLLBACK")
        srv = Server(BINARY, data=data, settings=settings).start()
        t = srv.totals()
        check(t["reports"] == answered + more and not os.path.exists(os.path.join(data, "unwritten-counts")),
              f"the next start writes them: {t['reports']} of {answered + more}")
    finally:
        lock.close()
        srv.stop()
        srv.cleanup()


def test_connections():
    """One address cannot take every descriptor, and requests that never finish cannot take
    memory without bound."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # this client opens thousands

    # 1,024 descriptors for the server, 1,100 idle connections from one address.
    srv = Server(BINARY, files=1024).start()
    try:
        flood = []
        for _ in range(1100):
            flood.append(srv.connect())
        t0 = time.monotonic()
        with srv.connect(source="127.0.0.2") as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            status = SocketReader(s).answer()[0]
        took = time.monotonic() - t0
        check(status == 200 and took < 5, f"1,100 connections from one address: another address is served in {took * 1000:.0f} ms")
        refused = answered_yet(flood)
        answers = {SocketReader(s).answer()[0] for s in refused[:20]}
        check(len(refused) >= 1100 - 256 and answers == {429},
              f"connections past the per-address cap are refused at once with 429 ({len(refused)} of 1,100)")
        for s in flood:
            s.close()
    finally:
        srv.stop()
        srv.cleanup()

    # Without a per-address cap the total cap, below the descriptor limit, refuses at once too.
    srv = Server(BINARY, files=1024, settings={"max_connections_per_address": "5000"}).start()
    try:
        flood = [srv.connect() for _ in range(1100)]
        with srv.connect(source="127.0.0.2") as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            status = SocketReader(s).answer()[0]
        check(status == 503, f"past the total cap a new connection is answered 503 at once, not left hanging ({status})")
        for s in flood[:200]:
            s.close()
        wait_for(lambda: srv.exchange(b"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")[0] == 200,
                 "room again")
        check(True, "once connections close, new ones are served again")
        for s in flood[200:]:
            s.close()
    finally:
        srv.stop()
        srv.cleanup()

    # 3,000 connections each holding 8 KB of headers that never end, from 12 addresses.
    srv = Server(BINARY, settings={"request_memory_mb": "8"}).start()
    try:
        base = srv.rss_mb()
        partial = b"GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 8000
        held = []
        for i in range(3000):
            s = srv.connect(source=f"127.0.0.{2 + i % 12}")
            s.sendall(partial)
            held.append(s)
        time.sleep(1.5)
        grown = srv.rss_mb() - base
        refused = answered_yet(held)
        statuses = {SocketReader(s).answer()[0] for s in refused[:20]}
        check(len(refused) >= 1500 and statuses == {503},
              f"past 8 MB of unfinished requests the rest get 503 ({len(refused)} of 3,000)")
        check(grown < 16, f"memory grew by {grown:.1f} MB for 24 MB of unfinished headers")
        for s in held:
            s.close()
        wait_for(lambda: srv.rss_mb() - base < 6, "memory to be given back", limit=10)
        check(True, f"once they are gone memory is back near the start ({srv.rss_mb() - base:+.1f} MB)")
        status, _, _ = srv.exchange(report_request(1, close=True))
        check(status == 200, "and the server still counts")
    finally:
        srv.stop()
        srv.cleanup()

    # 10,000 connections from 50 addresses, each with a request answered, then all closed: the
    # memory they took goes back to the system.
    with Server(BINARY, settings={"max_connections_per_address": "1000"}).start() as srv:
        base = srv.rss_mb()
        held = []
        for i in range(10000):
            s = srv.connect(source=f"127.0.0.{2 + i % 50}")
            s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(s)
        answers = {SocketReader(s).answer()[0] for s in held[::100]}
        grown = srv.rss_mb() - base
        for s in held:
            s.close()
        wait_for(lambda: srv.rss_mb() - base < grown / 3, "memory to be given back", limit=10)
        check(answers == {200} and grown > 2,
              f"10,000 connections took {grown:.1f} MB; once they closed {srv.rss_mb() - base:+.1f} MB of it is left")


def scrape(srv):
    """/metrics as {name{labels}: value}."""
    status, headers, body = srv.get("/metrics", f"Authorization: Bearer {TOKEN}\r\n")
    assert status == 200 and headers["content-type"].startswith("text/plain; version=0.0.4"), status
    values = {}
    for line in body.decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    return values


def test_metrics():
    """/metrics in the Prometheus text format, behind the dashboard token, with the numbers of a
    load run scraped while it runs and after."""
    srv = Server(BINARY, settings={"rate_limit": "1", "rate_burst": "5", "count_rate_limit": "1",
                                   "count_rate_burst": "5"}).start()
    try:
        check(srv.get("/metrics")[0] == 401 and srv.get("/metrics?token=guess")[0] == 403,
              "no token: 401; a wrong one: 403")
        statuses = []
        for _ in range(8):  # from an address of their own: the scrapes have theirs
            with srv.connect(source="127.0.0.2") as s:
                s.sendall(f"GET /api.php?type=add&appkey={KEY} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                statuses.append(SocketReader(s).answer()[0])
        m = scrape(srv)
        check(m['zanbo_rate_limited_total{kind="announcement"}'] == statuses.count(429) == 3
              and m['zanbo_requests_total{endpoint="announcement",status="200"}'] == 5,
              f"the rate limit's refusals are counted ({statuses.count(429)})")
    finally:
        srv.stop()
        srv.cleanup()

    srv = Server(BINARY).start()
    try:
        n, conns = 4000, 8
        during = []
        done = threading.Event()

        def scraper():
            while not done.is_set():
                during.append(scrape(srv))
        th = threading.Thread(target=scraper)
        th.start()
        answered = send_reports(srv.port, n, conns)
        done.set()
        th.join()
        srv.get("/nope")
        srv.exchange(b"HELLO\r\n\r\n")
        srv.totals()  # the dashboard has the writer write what it holds
        m = scrape(srv)
        reports = 'zanbo_requests_total{endpoint="report",status="200"}'
        seen = [d.get(reports, 0) for d in during]
        check(len(seen) >= 1 and seen == sorted(seen) and max(seen) <= n,
              f"scraped {len(seen)} times during the load, the report count rising to {max(seen):.0f}")
        check(max(d["zanbo_connections_open"] for d in during) >= conns, "the load's connections show as open")
        check(m[reports] == answered == n, f"after the load: {m[reports]:.0f} reports answered 200, as the client saw")
        check(m['zanbo_requests_total{endpoint="other",status="404"}'] == 1
              and m['zanbo_requests_total{endpoint="none",status="400"}'] == 1
              and m['zanbo_requests_total{endpoint="dashboard",status="200"}'] == 1,
              "requests by endpoint and status, a malformed one under none")
        check(m["zanbo_counts_held"] == 0 and m["zanbo_batches_written_total"] >= 1
              and m["zanbo_batch_write_seconds_count"] == m["zanbo_batches_written_total"]
              and m['zanbo_batch_write_seconds_bucket{le="+Inf"}'] == m["zanbo_batches_written_total"]
              and m["zanbo_batch_write_failures_total"] == 0 and m["zanbo_store_accepting"] == 1,
              f"{m['zanbo_batches_written_total']:.0f} batches written, their latency, nothing held or failed")
        # A query names a bucket by its label as written, so the labels are the plain numbers.
        buckets = [re.search(r'le="([^"]*)"', k).group(1) for k in m if k.startswith("zanbo_batch_write_seconds_bucket")]
        check(buckets == ["0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10",
                          "+Inf"], f"the latency buckets from 1 ms to 10 s, labelled as written: {buckets}")
    finally:
        srv.stop()
        srv.cleanup()


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


class MovedClock:
    """The server's wall clock moved forward by whole days (libfaketime, Debian's libfaketime);
    its monotonic clock, which times everything else, is left alone."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "faketime")
        self.days = 0
        self.env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": self.path, "FAKETIME_NO_CACHE": "1",
                    "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        self.set(0)

    def set(self, days):
        self.days = days
        with open(self.path + ".new", "w") as f:
            f.write(f"+{days}d\n")
        os.replace(self.path + ".new", self.path)

    def now(self):
        return int(time.time()) + self.days * 86400


def test_retention():
    """A month of per-minute rows with the server's clock moved on a day at a time: rows older than
    keep_minute_rows_days are rolled into hours, those older than keep_hour_rows_days into days;
    the store's size stays flat and every count is still there, once."""
    if not os.path.exists(FAKETIME):
        print("SKIP: libfaketime (package libfaketime) is not installed")
        sys.exit(77)
    folder = tempfile.mkdtemp(prefix="zanbo-clock.")
    clock = MovedClock(folder)
    keep_minutes, keep_hours = 3, 10
    srv = Server(BINARY, env=clock.env,
                 settings={"keep_minute_rows_days": str(keep_minutes), "keep_hour_rows_days": str(keep_hours)}).start()
    db = sqlite3.connect(os.path.join(srv.data, "zanbo.sqlite"), timeout=10, isolation_level=None)

    def rows(metric):
        return db.execute("SELECT COUNT(*), COALESCE(MIN(bucket), 0) FROM counts WHERE metric = ?", (metric,)).fetchone()

    expected, sizes = 0, []
    try:
        for day in range(1, 31):
            clock.set(day)
            now = clock.now()
            # The day that just ended, a row a minute, as the server writes them (in a transaction
            # of another process's, the server's writer running meanwhile).
            first = (now - 86400) // 60
            db.execute("BEGIN IMMEDIATE")
            db.executemany("INSERT INTO counts (metric, bucket, key, n) VALUES ('report', ?, '', ?) "
                           "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = n + excluded.n",
                           [(m, m % 5 + 1) for m in range(first, now // 60)])
            db.execute("COMMIT")
            expected += sum(m % 5 + 1 for m in range(first, now // 60))
            expected += send_reports(srv.port, 3, 1)  # and a few through the server, at its moved clock
            srv.proc.send_signal(signal.SIGHUP)
            minute_cut = (now - keep_minutes * 86400) // 3600 * 60
            hour_cut = (now - keep_hours * 86400) // 86400 * 24
            wait_for(lambda: rows("report")[1] >= minute_cut and (rows("report_hour")[0] == 0 or rows("report_hour")[1] >= hour_cut),
                     f"day {day}'s roll-up")
            pages = db.execute("PRAGMA page_count").fetchone()[0] * db.execute("PRAGMA page_size").fetchone()[0]
            sizes.append(pages)
            minutes, hours, days = rows("report")[0], rows("report_hour")[0], rows("report_day")[0]
            assert minutes <= (keep_minutes + 1) * 1440 and hours <= (keep_hours - keep_minutes + 2) * 24, (day, minutes, hours)
        t = srv.totals()
        check(t["reports"] == expected, f"every strike of the month is counted once: {t['reports']} of {expected}")
        check(minutes <= (keep_minutes + 1) * 1440 and 0 < hours <= (keep_hours - keep_minutes + 2) * 24 and days >= 19,
              f"after 30 days: {minutes} minute rows, {hours} hour rows, {days} day rows")
        steady = sizes[keep_hours + 1:]
        check(max(steady) - min(steady) <= 8192,
              f"the store's size is flat once the windows are full: {min(steady) // 1024}-{max(steady) // 1024} KB "
              f"from day {keep_hours + 2} to 30 (a month of minute rows alone: {30 * 1440} rows)")
        # The strikes per minute of the last day are still there for the chart.
        status, _, body = srv.get(f"/dashboard?token={TOKEN}")
        check(status == 200 and "<polyline" in body.decode(), "the dashboard draws the last day from minute rows")
    finally:
        db.close()
        srv.stop()
        srv.cleanup()
        shutil.rmtree(folder, ignore_errors=True)


def test_reclaim():
    """After a large roll-up the SQLite file gives its room back: a store made before (without
    incremental auto-vacuum) holding 288,000 minute rows of 200 days is rolled up into a few
    thousand and shrinks, with every strike kept."""
    srv = Server(BINARY)
    db = os.path.join(srv.data, "zanbo.sqlite")
    c = sqlite3.connect(db, isolation_level=None)
    c.execute("PRAGMA journal_mode=WAL")
    c.execute("CREATE TABLE counts (metric TEXT NOT NULL, bucket INTEGER NOT NULL, key TEXT NOT NULL, n INTEGER NOT NULL, "
              "PRIMARY KEY (metric, bucket, key)) WITHOUT ROWID")
    c.execute("CREATE TABLE batches (id TEXT PRIMARY KEY, at INTEGER NOT NULL)")
    first = int(time.time()) // 60 - 210 * 1440
    c.execute("BEGIN")
    c.executemany("INSERT INTO counts VALUES ('report', ?, '', 7)", ((first + i,) for i in range(288000)))
    c.execute("COMMIT")
    c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    c.close()

    def size():
        return sum(os.path.getsize(db + x) for x in ("", "-wal") if os.path.exists(db + x))
    before = size()
    try:
        srv.start()

        def rolled():
            with sqlite3.connect(db, timeout=10) as r:
                return r.execute("SELECT count(*) FROM counts WHERE metric = 'report'").fetchone()[0] == 0
        wait_for(rolled, "the roll-up of 200 days of minutes", limit=120)
        wait_for(lambda: os.path.getsize(db) < before // 4, "the file to shrink", limit=60)
        t = srv.totals()
        with sqlite3.connect(db, timeout=10) as r:
            rows = r.execute("SELECT count(*) FROM counts").fetchone()[0]
            vacuum = r.execute("PRAGMA auto_vacuum").fetchone()[0]
        check(t["reports"] == 288000 * 7 and vacuum == 2,
              f"288,000 minute rows rolled into {rows:,}: the file went from {before // 1024:,} KB to "
              f"{os.path.getsize(db) // 1024:,} KB (and {size() // 1024:,} KB with its log), every strike kept")
    finally:
        srv.stop()
        srv.cleanup()
    # A store made now keeps track of its free pages from the start.
    with Server(BINARY).start() as fresh:
        fresh.exchange(report_request(1, close=True))
        with sqlite3.connect(os.path.join(fresh.data, "zanbo.sqlite"), timeout=10) as r:
            check(r.execute("PRAGMA auto_vacuum").fetchone()[0] == 2, "a new store is made with incremental auto-vacuum")


def test_series():
    """/dashboard.json gives the series the page draws, and for a range the caller chooses, at the
    finest step the kept rows allow."""
    srv = Server(BINARY, settings={"keep_minute_rows_days": "1", "keep_hour_rows_days": "2"}).start()
    db = sqlite3.connect(os.path.join(srv.data, "zanbo.sqlite"), timeout=10, isolation_level=None)
    try:
        now = int(time.time())
        minute, hour, day = now // 60, now // 3600, now // 86400
        # As the store holds them after retention: minutes of the last 20 hours, hours from 30 to 40
        # hours ago, days from 5 to 10 days ago.
        rows = ([("report", m, 1) for m in range(minute - 20 * 60, minute)]
                + [("report_hour", h, 100) for h in range(hour - 40, hour - 30)]
                + [("report_day", d, 10000) for d in range(day - 10, day - 5)])
        db.executemany("INSERT INTO counts (metric, bucket, key, n) VALUES (?, ?, '', ?)", rows)
        for _ in range(3):
            srv.get(f"/api.php?type=add&appkey={KEY}")
        srv.exchange(report_request(5, close=True))  # Color(0xffffffff): a black fish

        def series(query=""):
            status, _, body = srv.get(f"/dashboard.json?token={TOKEN}{query}")
            return status, json.loads(body)

        def total(points):
            return sum(n for _, n in points)
        status, d = series()
        strikes = d["series"]["strikes"]
        check(status == 200 and d["range"]["step"] == "minute" and len(strikes) == 1440
              and all(b[0] - a[0] == 60 for a, b in zip(strikes, strikes[1:])),
              "without a range: the page's last 24 hours, 1,440 minutes")
        check(total(strikes) == 20 * 60 + 1 and strikes[-1][1] == 1, "the minutes hold the stored rows and the new report")
        check(len(d["series"]["starts"]) == 30 and d["series"]["starts"][-1] == [day * 86400, 3]
              and d["series"]["black"][-1] == [day * 86400, 1], "and the page's 30 days: starts, fish by colour")
        size = {"report": 60, "report_hour": 3600, "report_day": 86400}
        stored = rows + [("report", minute, 1)]

        def expected(r):
            return sum(n for metric, bucket, n in stored if r["from"] <= bucket * size[metric] < r["to"])
        cases = [
            (f"&from={now - 36 * 3600}&to={now}", "hour", "36 hours back: per hour"),
            (f"&from={now - 36 * 3600}&to={now}&step=day", "day", "the same per day"),
            (f"&from={now - 15 * 86400}", "day", "15 days back: per day, from every resolution"),
            (f"&from={now - 3600}&step=hour", "hour", "the last hour as one hour"),
            (f"&from={time.strftime('%Y-%m-%d', time.gmtime(now - 12 * 86400))}"
             f"&to={time.strftime('%Y-%m-%dT%H:%M', time.gmtime(now - 7 * 86400))}", "day", "UTC dates"),
        ]
        for query, step, what in cases:
            status, d = series(query)
            got, want = total(d["series"]["strikes"]), expected(d["range"])
            check(status == 200 and d["range"]["step"] == step and got == want and want > 0,
                  f"{what}: step {d['range']['step']}, {got} strikes of {want} stored in the range")
        for query, what in ((f"&from={now - 36 * 3600}&step=minute", "a step finer than the rows kept"),
                            (f"&from={now}&to={now - 60}", "from after to"), ("&from=yesterday", "a date it cannot read"),
                            ("&step=week", "an unknown step"),
                            (f"&from={now - 3600}&to={now + 10 * 86400}&step=minute", "too many points"),
                            ("&from=1", "too many days"),
                            ("&from=99999999999999999999", "a number past 64 bits")):
            status, _, body = srv.get(f"/dashboard.json?token={TOKEN}{query}")
            check(status == 400 and json.loads(body)["error"], f"{what}: 400 ({json.loads(body)['error']})")
    finally:
        db.close()
        srv.stop()
        srv.cleanup()


NGINX = "/usr/sbin/nginx"


class TlsProxy:
    """Debian's nginx in front of the server on loopback ports, with TLS by a self-signed certificate
    made here, configured as server/README.md shows, run by whoever runs the test (its pid, logs and
    temporary files in a folder of its own)."""

    def __init__(self, upstream_port):
        self.dir = tempfile.mkdtemp(prefix="zanbo-nginx.")
        os.chmod(self.dir, 0o755)
        d = self.dir
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", f"{d}/key.pem", "-out", f"{d}/cert.pem"],
                       check=True, capture_output=True)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")).read()
        # The README's server block, pointed at this test's ports and files.
        block = readme.split("```nginx\n", 1)[1].split("```", 1)[0]
        block = (block.replace("127.0.0.1:8080", f"127.0.0.1:{upstream_port}").replace("listen 443 ssl;", f"listen 127.0.0.1:{self.port} ssl;")
                 .replace("/etc/ssl/zanbo/fullchain.pem", f"{d}/cert.pem").replace("/etc/ssl/zanbo/privkey.pem", f"{d}/key.pem")
                 .replace("/var/log/nginx/", f"{d}/log/"))
        # The logs as Debian's nginx.conf has them, in a folder of their own: every request logged
        # unless the README's block says otherwise.
        self.logs = f"{d}/log"
        os.makedirs(self.logs)
        with open(f"{d}/nginx.conf", "w") as f:
            f.write(("user root;\n" if os.getuid() == 0 else "")
                    + f"worker_processes 1;\ndaemon off;\npid {d}/nginx.pid;\nerror_log {d}/log/error.log;\n"
                    f"events {{ worker_connections 256; }}\nhttp {{\n  access_log {d}/log/access.log;\n"
                    f"  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fastcgi;\n"
                    f"  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;\n" + block + "}\n")
        self.proc = subprocess.Popen([NGINX, "-e", f"{d}/log/error.log", "-p", d, "-c", f"{d}/nginx.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.context = ssl.create_default_context(cafile=f"{d}/cert.pem")

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return self.proc.poll() is not None
        wait_for(up, "nginx to listen")
        if self.proc.poll() is not None:
            raise RuntimeError("nginx did not start: " + open(f"{d}/error.log").read())

    def exchange(self, raw, source="127.0.0.2"):
        """One request over TLS from a loopback source address; (status, headers, body)."""
        plain = socket.create_connection(("127.0.0.1", self.port), timeout=10, source_address=(source, 0))
        with self.context.wrap_socket(plain, server_hostname="localhost") as s:
            s.sendall(raw)
            return SocketReader(s).answer(is_head=raw.startswith(b"HEAD "))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def test_proxy():
    """Behind Debian's nginx with TLS: the program's own requests pass through it, and the rate
    limit and the connection cap apply per real client, named by the trusted proxy's
    X-Forwarded-For and never by a client's own."""
    if not os.path.exists(NGINX):
        print("SKIP: nginx (package nginx) is not installed")
        sys.exit(77)
    srv = Server(BINARY, settings={"trusted_proxies": "127.0.0.1", "rate_limit": "1", "rate_burst": "3",
                                   "count_rate_limit": "1", "count_rate_burst": "3",
                                   "max_connections_per_address": "2"}).start()
    proxy = TlsProxy(srv.port)
    try:
        # The program's requests, byte for byte, over TLS, from three client addresses.
        program = [f"GET /api.php?type=add&appkey={KEY} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode(),
                   report_request(12345, close=True),
                   b"GET /app/muyu/version.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"]
        for i, raw in enumerate(program):
            status, headers, body = proxy.exchange(raw, source=f"127.0.0.{10 + i}")
            check(status == 200 and json_object(body), f"through nginx over TLS: {raw.split(b' ')[1][:24].decode()} 200")
        status, _, body = proxy.exchange(f"GET /dashboard.json?token={TOKEN} HTTP/1.1\r\nHost: localhost\r\n"
                                         "Connection: close\r\n\r\n".encode(), source="127.0.0.13")
        t = json.loads(body)
        check(status == 200 and t["starts"] == 1 and t["reports"] == 1 and t["black"] == 1,
              "the dashboard over TLS counts them")

        # One client past its burst gets 429, another behind the same proxy is still served; a
        # forged X-Forwarded-For through the proxy changes nothing.
        announce = f"GET /api.php?type=addOnlineNumber&appkey={KEY} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
        first = [proxy.exchange((announce + f"X-Forwarded-For: 10.0.0.{i}\r\n\r\n").encode(), source="127.0.0.20")[0]
                 for i in range(5)]
        other = proxy.exchange((announce + "\r\n").encode(), source="127.0.0.21")[0]
        check(first == [200, 200, 200, 429, 429] and other == 200,
              f"rate limited per real client behind the proxy: {first}, another client {other}")
        # Straight to the server from an address that is no trusted proxy: its own X-Forwarded-For
        # is not believed.
        direct = []
        for i in range(5):
            with srv.connect(source="127.0.0.30") as s:
                s.sendall((announce + f"X-Forwarded-For: 10.1.0.{i}\r\n\r\n").encode())
                direct.append(SocketReader(s).answer()[0])
        check(direct == [200, 200, 200, 429, 429], f"a client's own X-Forwarded-For is ignored: {direct}")
        metrics = srv.get("/metrics", f"Authorization: Bearer {TOKEN}\r\n")
        check(b'zanbo_rate_limited_total{kind="announcement"} 4' in metrics[2], "the four refusals show in /metrics")

        # The connection cap per real client: a trusted proxy's connections count for the client
        # each request names (here the server is reached as the proxy would, from 127.0.0.1).
        held = []
        statuses = []
        for client in ("10.2.0.1", "10.2.0.1", "10.2.0.1", "10.2.0.2"):
            s = srv.connect()
            s.sendall(f"GET /health HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: {client}\r\n\r\n".encode())
            statuses.append(SocketReader(s).answer()[0])
            held.append(s)
        check(statuses == [200, 200, 429, 200],
              f"two connections for one client behind the proxy, the third refused, another client served: {statuses}")
        for s in held:
            s.close()

        # A request while the server is away (502 from nginx) is one nginx would log as an error,
        # with its client and request line.
        srv.stop()
        status = proxy.exchange(f"GET /dashboard?token={TOKEN} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                                .encode(), source="127.0.0.14")[0]
        check(status == 502, f"with the server away nginx answers {status}")
        proxy.proc.terminate()
        proxy.proc.wait(10)
        clients = [f"127.0.0.{i}".encode() for i in (10, 11, 12, 13, 14, 20, 21)] + [b"10.0.0.1"]
        found = []
        for name in os.listdir(proxy.logs):
            text = open(os.path.join(proxy.logs, name), "rb").read()
            found += [(name, x.decode()) for x in [TOKEN.encode()] + clients if x in text]
        check(found == [], f"nothing under nginx's log folder names the token or a client ({sorted(os.listdir(proxy.logs))}"
                           f"{': ' + str(found) if found else ''})")
    finally:
        proxy.stop()
        if srv.proc.poll() is None:
            srv.stop()
        srv.cleanup()


def test_backup():
    """SQLite's online backup while the server counts, then a restore, with the commands
    server/README.md gives: the backup is whole and consistent, and the restored store serves
    exactly what it holds."""
    if not shutil.which("sqlite3"):
        print("SKIP: the sqlite3 command (package sqlite3) is not installed")
        sys.exit(77)
    readme = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")).read()
    steps = readme.split("```sh\n# back up (the server runs on)\n", 1)[1].split("```", 1)[0].splitlines()
    backup_command = next(line for line in steps if ".backup" in line)
    restore_command = next(line for line in steps if ".restore" in line)
    srv = Server(BINARY).start()
    data = srv.data
    backups = tempfile.mkdtemp(prefix="zanbo-backups.")

    def run(command):
        command = (command.replace("sudo ", "").replace("/var/lib/zanbo-server", data).replace("/var/backups", backups)
                   .replace("$(date +%F)", "today"))
        subprocess.run(["sh", "-c", command], check=True, capture_output=True)
    try:
        answered = [0]
        stop = threading.Event()

        def load():
            while not stop.is_set():
                answered[0] += send_reports(srv.port, 200, 2)
        th = threading.Thread(target=load)
        th.start()
        wait_for(lambda: answered[0] >= 400 and srv_total(data) > 0, "reports under way and in the store")
        run(backup_command)
        wait_for(lambda: answered[0] >= 1200, "more reports after the backup")
        stop.set()
        th.join()
        copy = sqlite3.connect(os.path.join(backups, "zanbo-today.sqlite"))
        whole = copy.execute("PRAGMA integrity_check").fetchone()[0]
        saved = copy.execute("SELECT SUM(n) FROM counts WHERE metric = 'report'").fetchone()[0]
        colours = copy.execute("SELECT SUM(n) FROM counts WHERE metric = 'colour'").fetchone()[0]
        copy.close()
        check(whole == "ok" and 0 < saved < answered[0] and colours == saved,
              f"a backup taken under load is whole and consistent: {saved} reports of {answered[0]} by the end")
        code, _ = srv.stop()
        check(code == 0 and srv_total(data) == answered[0], "the store had them all before the restore")
        run(restore_command)
        srv = Server(BINARY, data=data).start()
        check(srv.totals()["reports"] == saved, f"restored: the server serves the backup's {saved} reports")
        status, _, _ = srv.exchange(report_request(1, close=True))
        check(status == 200 and srv.totals()["reports"] == saved + 1, "and counts on from there")
    finally:
        srv.stop()
        srv.cleanup()
        shutil.rmtree(backups, ignore_errors=True)


def srv_total(data):
    with sqlite3.connect(os.path.join(data, "zanbo.sqlite")) as c:
        return c.execute("SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = 'report'").fetchone()[0]


if __name__ == "__main__":
    {"wire": test_wire, "framing": test_framing, "startup": test_startup, "bad_requests": test_bad_requests,
     "restart": test_restart, "dashboard": test_dashboard, "slow_store": test_slow_store,
     "connections": test_connections, "metrics": test_metrics, "retention": test_retention,
     "series": test_series, "proxy": test_proxy,
     "backup": test_backup, "parsers": test_parsers, "shared_address": test_shared_address,
     "rfc": test_rfc, "reclaim": test_reclaim}[sys.argv[2]]()
