"""The daemon that scripts/run starts, driven from Python: for the scripts
that attack or time it (scripts/kill-test, scripts/bench-daemon,
scripts/attack-daemon).

    d = Daemon(folder)             # a folder of its own; built in build/
    d.start()                      # scripts/run FOLDER, until the notary answers
    c = d.client()                 # a TLS connection with the notary's certificate
    status, body = c.post("/api/eventstore/store", {"events": [...]})
    d.kill()                       # SIGKILL, or d.stop() for SIGTERM

Loopback only: the API listens on [::1] and the notary on a unix socket in
the folder. Nothing here waits without a bound.
"""
import atexit
import http.client
import json
import os
import resource
import signal
import socket
import ssl
import subprocess
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every daemon started here, so that none outlives the script (a failed
# check, an interrupt).
_started = []


@atexit.register
def _stop_all():
    for d in _started:
        d.kill()


def event(uid, name=None, date="2031-06-01T09:00:00Z"):
    """An event with one dated trigger and a sleep action."""
    return {
        "uniqueID": uid,
        "name": name or uid,
        "triggers": [{"type": "once", "date": date}],
        "criteria": {"conditions": []},
        "actions": [{"type": "sleep", "seconds": 60}],
    }


class Client:
    """One kept-alive HTTPS connection to the API, keeping the session
    cookie as a browser would (the session holds the authentication)."""

    def __init__(self, host, port, context, timeout=30):
        self.host, self.port, self.context, self.timeout = host, port, context, timeout
        self.conn = None
        self.cookies = {}

    def _connect(self):
        self.conn = http.client.HTTPSConnection(self.host, self.port, context=self.context, timeout=self.timeout)

    def post(self, path, body=None):
        """(status, body bytes); raises OSError when the connection fails."""
        data = json.dumps(body if body is not None else {}).encode()
        return self.request("POST", path, data, {"Content-Type": "application/json"})

    def view(self, path, form=None):
        """A browser-interface request as the desktop programs make it:
        a GET of a view, or with form a POST of its fields (URL-encoded);
        (status, body bytes). Redirections are not followed."""
        headers = {"Accept": "application/json"}
        if form is None:
            return self.request("GET", path, None, headers)
        headers["Content-Type"] = "application/x-www-form-urlencoded"
        return self.request("POST", path, urllib.parse.urlencode(form).encode(), headers)

    def request(self, method, path, data, headers):
        for attempt in (0, 1):
            if self.conn is None:
                self._connect()
            try:
                headers = dict(headers)
                if self.cookies:
                    headers["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items())
                self.conn.request(method, path, body=data, headers=headers)
                r = self.conn.getresponse()
                for value in r.headers.get_all("Set-Cookie") or []:
                    name, _, rest = value.partition("=")
                    self.cookies[name.strip()] = rest.split(";", 1)[0]
                return r.status, r.read()
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                # A kept-alive connection the server closed: once more on a new one.
                self.close()
                if attempt:
                    raise
        raise OSError("unreachable")

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class Daemon:
    def __init__(self, folder, build=None, log=None, descriptors=None):
        self.folder = os.path.abspath(folder)
        # The limit of descriptors (soft and hard) it runs under; None: ours.
        self.descriptors = descriptors
        self.build = build or os.environ.get("QK_BUILD_DIR", os.path.join(ROOT, "build"))
        self.proc = None
        self.url = None
        self.log = log
        self.started_at = None
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        self.key = os.path.join(self.folder, "client-key.pem")
        self.csr = os.path.join(self.folder, "client-csr.pem")
        if not os.path.exists(self.csr):
            subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=bench",
                            "-keyout", self.key, "-out", self.csr], check=True, capture_output=True)

    @property
    def state_path(self):
        return os.path.join(self.folder, "kivo.tarnwick.qkd.plist")

    def exec_args(self):
        """The daemon itself, past scripts/run's set-up (for timing its start)."""
        return [os.path.join(self.build, "src/cmd/qkd/qkd"), "scheduler", "-x", self.folder]

    def prepare(self):
        """scripts/run's set-up of the folder (and build) without starting."""
        env = dict(os.environ, QK_BUILD_DIR=self.build)
        # scripts/run ends by exec'ing the daemon: stop it at once here.
        p = subprocess.Popen(["bash", os.path.join(ROOT, "scripts/run"), self.folder], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 600
        for line in p.stdout:
            if b"qkd: running on" in line or time.monotonic() > deadline:
                break
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()

    def start(self, direct=False, timeout=60):
        """Starts the daemon (through scripts/run, or its executable when
        direct) and waits for the notary's answer."""
        out = open(self.log, "ab") if self.log else subprocess.DEVNULL
        self.started_at = time.monotonic()
        if direct:
            args = self.exec_args()
        else:
            args = ["bash", os.path.join(ROOT, "scripts/run"), self.folder]
        env = dict(os.environ, QK_BUILD_DIR=self.build)
        limit = None
        if self.descriptors:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (self.descriptors, self.descriptors))
        self.proc = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=limit)
        if self not in _started:
            _started.append(self)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("qkd ended with %d" % self.proc.returncode)
            try:
                self._notarise()
                return
            except (OSError, ValueError, KeyError):
                time.sleep(0.005)
        raise RuntimeError("qkd's notary did not answer within %d s" % timeout)

    def _notarise(self):
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(10)
        try:
            s.connect(os.path.join(self.folder, "notary"))
            s.sendall(json.dumps({"csr": open(self.csr).read()}).encode())
            answer = json.loads(s.makefile().readline())
        finally:
            s.close()
        with open(os.path.join(self.folder, "client-anchor.pem"), "w") as f:
            f.write(answer["anchor"])
        with open(os.path.join(self.folder, "client-cert.pem"), "w") as f:
            f.write(answer["certificate"])
        self.url = answer["url"][0]

    def client(self):
        ctx = ssl.create_default_context(cafile=os.path.join(self.folder, "client-anchor.pem"))
        ctx.load_cert_chain(os.path.join(self.folder, "client-cert.pem"), self.key)
        ctx.check_hostname = False
        hostport = self.url.split("://", 1)[1].rstrip("/")
        host, port = hostport.rsplit(":", 1)
        return Client(host.strip("[]"), int(port), ctx)

    def pid(self):
        return self.proc.pid

    def kill(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def stop(self, timeout=30):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def temporaries(self):
        base = "." + os.path.basename(self.state_path) + "."
        return sorted(n for n in os.listdir(self.folder) if n.startswith(base))
