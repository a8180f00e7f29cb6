"""Starts zanbo-server on 127.0.0.1 in a temporary data folder and talks to it byte for byte."""
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time

KEY = "3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20"
TOKEN = "t0ken-for-tests"
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def report_body(count, white=True, key=KEY):
    """The form exactly as the program sends it."""
    other = count if count < 100 else count // 100
    colour = "Color%280xffffffff%29" if white else "Color%280xff000000%29"
    return f"version=1.4&content={count}&appkey={key}&other={other}&color={colour}".encode()


def report_request(count, white=True, key=KEY, close=False):
    body = report_body(count, white, key)
    head = ("POST /app/muyu/repo.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\n" + ("Connection: close\r\n" if close else "") + "\r\n")
    return head.encode() + body


class Server:
    def __init__(self, binary, data=None, settings=None, docs=True, files=None, env=None):
        self.binary = binary
        self.data = data or tempfile.mkdtemp(prefix="zanbo-server-test.")
        os.makedirs(self.data, exist_ok=True)
        if docs:
            for name in ("release.json", "beta.json"):
                if not os.path.exists(os.path.join(self.data, name)):
                    shutil.copy(os.path.join(EXAMPLES, name), self.data)
        # A setting given as None is left to the server's default.
        self.settings = {"listen": "127.0.0.1", "port": "0", "data_dir": self.data, "dashboard_token": TOKEN,
                         "rate_limit": "0", "count_rate_limit": "0", "flush_interval_ms": "200"}
        self.settings.update(settings or {})
        self.proc = None
        self.port = None
        self.files = files  # the descriptor limit (soft and hard) to run under, if given
        self.env = env or {}  # further environment variables (not settings)

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZANBO_SERVER_")}
        env.update(self.env)
        for k, v in self.settings.items():
            if v is not None:
                env["ZANBO_SERVER_" + k.upper()] = v
        return env

    def limit_files(self):
        if self.files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.files, self.files))

    def start(self):
        self.proc = subprocess.Popen([self.binary], env=self.environment(), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, preexec_fn=self.limit_files)
        line = self.proc.stdout.readline()
        if "listening on" not in line:
            self.proc.wait(10)
            raise RuntimeError("server did not start: " + line + self.proc.stderr.read())
        self.port = int(line.split("listening on ")[1].split()[0].rsplit(":", 1)[1])
        return self

    def run_to_exit(self, args=(), env=None, timeout=20):
        """Runs the server expecting it to exit by itself (a refused start, --check); returns
        (code, stderr), with standard output appended to stderr."""
        p = subprocess.run([self.binary, *args], env={**self.environment(), **(env or {})}, capture_output=True,
                           text=True, timeout=timeout)
        return p.returncode, p.stderr + p.stdout

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        code = self.proc.wait(30)
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, err

    def connect(self, timeout=10, source=None):
        """A connection from 127.0.0.1, or from another loopback address (source)."""
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout,
                                        source_address=(source, 0) if source else None)

    def rss_mb(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        return 0.0

    def exchange(self, raw, timeout=10):
        """Sends raw bytes on a new connection and reads one answer: (status, headers, body)."""
        with self.connect(timeout) as s:
            try:
                s.sendall(raw)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return SocketReader(s).answer(is_head=raw.startswith(b"HEAD "))

    def get(self, path, headers=""):
        return self.exchange(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n{headers}\r\n".encode())

    def totals(self):
        status, _, body = self.get(f"/dashboard.json?token={TOKEN}")
        assert status == 200, (status, body)
        return json.loads(body)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.stop()
        self.cleanup()

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.data, ignore_errors=True)


class SocketReader:
    def __init__(self, s):
        self.s = s
        self.buf = b""

    def fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def answer(self, is_head=False):
        while b"\r\n\r\n" not in self.buf:
            self.fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
        n = 0 if is_head else int(headers.get("content-length", "0"))
        while len(self.buf) < n:
            self.fill()
        body, self.buf = self.buf[:n], self.buf[n:]
        return status, headers, body


def read_answer(s):
    return SocketReader(s).answer()


def wait_for(predicate, what, limit=30):
    """Polls until predicate() is true; the limit only keeps a broken run from hanging."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)
