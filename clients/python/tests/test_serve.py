"""The HTTP service (python3 -m apng_sampler.serve), started for real on 127.0.0.1 at a free
port and stopped by its process id: each endpoint answers what the companion gives for the
same file and arguments; every refusal and failure has its status and JSON; the limits
(the body's 16 MiB, the jobs and the queue, the time limits) hold; a client that goes away
leaves no child behind. `Server` and the helpers here serve the load and page tests too."""

import http.client
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time as clock
import uuid

import pytest

import apng_fixtures
import apng_sampler

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parent / "src"
EXAMPLE = HERE.parents[2] / "examples" / "bouncing.apng"
START_TIMEOUT = 20
STOP_TIMEOUT = 30


@pytest.fixture(scope="session")
def companion():
    path = os.environ.get("APNG_SAMPLE")
    if not path:
        pytest.exit("set APNG_SAMPLE to the built apng-sample (ctest does)", returncode=2)
    return path


class Server:
    """The service as a process of its own, on a free port. Its environment carries a tag
    that every child inherits, so that `children()` finds what any of them left running."""

    def __init__(self, tmp_path, companion, sampler, engine, *options):
        self.tag = uuid.uuid4().hex
        self.log = tmp_path / f"serve-{self.tag[:8]}.log"
        env = dict(os.environ, PYTHONPATH=str(SRC), APNG_SERVE_TEST_TAG=self.tag)
        command = [sys.executable if sys.executable.startswith("/usr/bin/") else "/usr/bin/python3", "-B", "-m",
                   "apng_sampler.serve", "--host", "127.0.0.1", "--port", "0", "--companion", companion,
                   "--sampler", str(sampler), "--engine", engine, *options]
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
        deadline = clock.monotonic() + START_TIMEOUT
        while True:
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", self.log.read_text())
            if found:
                self.port = int(found[1])
                break
            if self.proc.poll() is not None or clock.monotonic() > deadline:
                self.kill()
                raise AssertionError(f"the service did not start: {self.log.read_text()}")
            clock.sleep(0.02)

    def connection(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """(status, headers, body) of one request on a connection of its own."""
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            conn.close()

    def post(self, path, body, **kw):
        return self.request("POST", path, body, **kw)

    def health(self):
        return json.loads(self.request("GET", "/healthz")[2])

    def rss(self):
        """The service's resident memory in bytes."""
        status = pathlib.Path(f"/proc/{self.proc.pid}/status").read_text()
        return int(re.search(r"VmRSS:\s+(\d+) kB", status)[1]) * 1024

    def children(self):
        """The processes other than the service itself that carry its tag."""
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == self.proc.pid:
                continue
            try:
                if f"APNG_SERVE_TEST_TAG={self.tag}".encode() in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                continue
        return found

    def stop(self):
        """SIGTERM, then the exit status (the process is killed if it does not end)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"the service did not stop on SIGTERM: {self.log.read_text()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def serve(tmp_path, companion, sampler, engine):
    """serve(*options, sampler=...) starts a service; each is stopped at the end of the test,
    which checks that it exits 0 and leaves no child."""
    started = []

    def start(*options, sampler=sampler):
        server = Server(tmp_path, companion, sampler, engine, *options)
        started.append(server)
        return server

    yield start
    for server in started:
        assert server.stop() == 0, server.log.read_text()
        assert server.children() == []


def stand_in(folder, name, body):
    script = folder / name
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return script


def alive(pid):
    """Whether the process runs (a zombie waiting for its parent to read its status does not)."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition, timeout=10, what="the condition"):
    deadline = clock.monotonic() + timeout
    while not condition():
        if clock.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        clock.sleep(0.02)


def companion_sample(companion, sampler, engine, data, *options):
    """The companion's picture and --json record for a file and its options."""
    done = subprocess.run([companion, "--sampler", sampler, "--engine", engine, "sample", "-", "-o", "-", "--json",
                           *options], input=data, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout, json.loads(done.stderr.decode().splitlines()[-1])


def _bad_crc(data):
    damaged = bytearray(data)
    damaged[-5] ^= 0xFF   # the IEND chunk's CRC
    return bytes(damaged)


REFUSED = {
    "gif": lambda ex: b"GIF89a" + bytes(20),
    "empty": lambda ex: b"",
    "still": lambda ex: apng_fixtures.still_png(),
    "truncated": lambda ex: ex[:len(ex) // 2],
    "bad CRC": _bad_crc,
}


# --- the endpoints answer what the companion gives ------------------------------------------

# query -> the companion's options for it
SAMPLES = {
    "": [],
    "time=0.35": ["--time=0.35"],
    "time=350ms": ["--time=0.35"],
    "time=0.95": ["--time=0.95"],
    "time=2.5&loop=1": ["--time=2.5", "--loop=1"],
    "time=2.5&loop=3": ["--time=2.5", "--loop=3"],
    "time=100": ["--time=100"],
    "frame=5": ["--frame=5"],
    "frame=2&fit=20x16": ["--frame=2", "--fit=20x16"],
    "time=0.5&fit=24x24": ["--time=0.5", "--fit=24x24"],
}


def test_samples_are_the_companions(serve, companion, sampler, engine, example):
    """The picture byte for byte and the frame record in the headers, for times, loop
    limits, frames and fitted sizes; the bundled palette file (which the engine expands) too."""
    server = serve()
    palette = (EXAMPLE.parent / "palette.apng").read_bytes()
    for data, queries in ((example, SAMPLES), (palette, {"time=0.15": ["--time=0.15"]})):
        for query, options in queries.items():
            status, headers, body = server.post(f"/v1/sample?{query}", data)
            assert status == 200, (query, body)
            picture, record = companion_sample(companion, sampler, engine, data, *options)
            assert headers["content-type"] == "image/png" and body == picture, query
            assert (int(headers["x-frame"]), int(headers["x-frame-count"])) == \
                (record["selected_frame"], record["frame_count"]), query
            if "frame" in record:
                # A frame as shown in the first play, where it runs until its end.
                assert (headers["x-animating"], float(headers["x-next-change"]), float(headers["x-frame-start"])) \
                    == ("true", record["end"], record["start"]), query
            else:
                assert (headers["x-animating"], float(headers["x-next-change"]), int(headers["x-loop-limit"])) == \
                    (json.dumps(record["animating"]), record["next_change_time"], record["loop_limit"]), query


def test_the_timeline_and_the_sheet_are_the_companions(serve, companion, sampler, engine, example):
    server = serve()
    for query, options in (("", []), ("loop=2", ["--loop=2"])):
        status, headers, body = server.post(f"/v1/info?{query}", example)
        expected = subprocess.run([companion, "--engine", engine, "info", "-", "--json", *options], input=example,
                                  capture_output=True, check=True).stdout
        assert (status, headers["content-type"].split(";")[0], body) == (200, "application/json", expected)
    for query, options in (("", ["--count=12", "--columns=4", "--cell=160x160"]),
                           ("count=5&columns=3&cell=64x48&labels=1",
                            ["--count=5", "--columns=3", "--cell=64x48", "--labels"])):
        status, headers, body = server.post(f"/v1/sheet?{query}", example)
        expected = subprocess.run([companion, "--engine", engine, "sheet", "-", "-o", "-", *options], input=example,
                                  capture_output=True, check=True).stdout
        assert (status, headers["content-type"], body) == (200, "image/png", expected), query


@pytest.mark.parametrize("bad", sorted(REFUSED))
def test_a_refused_file_is_422_with_the_engines_reason(serve, engine, example, bad):
    """The reason and sentence the client's info() names for the file, from every endpoint."""
    server = serve()
    data = REFUSED[bad](example)
    with pytest.raises(apng_sampler.RejectedError) as raised:
        apng_sampler.info(data, engine=engine)
    for path in ("/v1/sample?time=0.2", "/v1/info", "/v1/sheet"):
        status, headers, body = server.post(path, data)
        assert (status, headers["content-type"].split(";")[0]) == (422, "application/json"), path
        assert json.loads(body) == {"reason": raised.value.reason, "message": raised.value.sentence}, path


# path -> the argument the 400 names
BAD_ARGUMENTS = {
    "/v1/sample?time=abc": "time",
    "/v1/sample?time=-1": "time",
    "/v1/sample?time=nan": "time",
    "/v1/sample?time=1e400": "time",
    "/v1/sample?time=%20--help": "time",
    "/v1/sample?time=1&time=2": "time",
    "/v1/sample?frame=-1": "frame",
    "/v1/sample?frame=x": "frame",
    "/v1/sample?frame=8": "frame",   # the example has frames 0 to 7
    "/v1/sample?frame=1&time=1": "frame",
    "/v1/sample?frame=1&loop=2": "frame",
    "/v1/sample?loop=4294967296": "loop",
    "/v1/sample?loop=1.0": "loop",
    "/v1/sample?fit=0x5": "fit",
    "/v1/sample?fit=65536x1": "fit",
    "/v1/sample?fit=abc": "fit",
    "/v1/sample?quality=9": "quality",
    "/v1/info?time=1": "time",
    "/v1/sheet?count=0": "count",
    "/v1/sheet?count=65": "count",
    "/v1/sheet?count=3&columns=4": "columns",
    "/v1/sheet?cell=8x8": "cell",
    "/v1/sheet?labels=yes": "labels",
}


def test_bad_arguments_are_400_naming_the_argument(serve, example):
    server = serve()
    for path, argument in BAD_ARGUMENTS.items():
        status, headers, body = server.post(path, example)
        answer = json.loads(body)
        assert (status, answer["error"], answer["argument"]) == (400, "bad_argument", argument), (path, answer)
        assert answer["message"].startswith(argument) or argument in answer["message"], answer


def test_health_metrics_page_and_unknown_paths(serve, example):
    server = serve("--jobs", "3", "--queue", "5")
    status, _, body = server.request("GET", "/healthz")
    assert (status, json.loads(body)) == (200, {"status": "ok", "receiving": 0, "waiting": 0, "running": 0})
    server.post("/v1/sample?time=0.1", example)
    server.post("/v1/sample?time=0.1", b"GIF89a")
    server.post("/v1/sample?time=x", example)
    status, headers, body = server.request("GET", "/metrics")
    text = body.decode()
    assert status == 200 and headers["content-type"].startswith("text/plain")
    for line in ('apng_sampler_http_requests_total{endpoint="/v1/sample",status="200"} 1.0',
                 'apng_sampler_http_requests_total{endpoint="/v1/sample",status="422"} 1.0',
                 'apng_sampler_http_requests_total{endpoint="/v1/sample",status="400"} 1.0',
                 'apng_sampler_http_requests_total{endpoint="/healthz",status="200"} 1.0',
                 "apng_sampler_requests_running 0.0", "apng_sampler_requests_waiting 0.0",
                 "apng_sampler_requests_receiving 0.0"):
        assert line in text.splitlines(), line
    # Two runs were timed (the bad time is the companion's refusal, also a run).
    assert re.search(r'^apng_sampler_run_seconds_count\{endpoint="/v1/sample"\} 3\.0$', text, re.M)
    assert re.search(r"^process_resident_memory_bytes \d", text, re.M)

    status, headers, body = server.request("GET", "/")
    assert status == 200 and headers["content-type"].startswith("text/html") and b"/static/page.js" in body
    assert "default-src 'self'" in headers["content-security-policy"]
    for name, kind in (("page.js", "text/javascript"), ("page.css", "text/css")):
        status, headers, _ = server.request("GET", f"/static/{name}")
        assert (status, headers["content-type"].split(";")[0]) == (200, kind)
    for method, path, status in (("GET", "/static/..%2Fserve.py", 404), ("GET", "/static/serve.py", 404),
                                 ("GET", "/v2/sample", 404), ("GET", "/v1/sample", 405), ("POST", "/healthz", 405)):
        assert server.request(method, path, b"")[0] == status, path


# --- the limits --------------------------------------------------------------------------------

def raw_request(port, head, body_parts=(), pause=0.0, read_timeout=30):
    """Sends `head` and the body's parts (with `pause` seconds between them) on a socket of its
    own, reading the answer as it comes, even while the body is still being sent; returns the
    status, the answer's bytes and how much of the body was sent."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(head)
        answer = bytearray()
        sent = 0
        s.setblocking(False)
        for part in body_parts:
            try:
                answer += s.recv(1 << 16)
            except BlockingIOError:
                pass
            if answer:
                break
            view = memoryview(part)
            while view:
                try:
                    view = view[s.send(view):]
                except BlockingIOError:
                    clock.sleep(0.001)
                    try:
                        answer += s.recv(1 << 16)
                    except BlockingIOError:
                        pass
            sent += len(part)
            clock.sleep(pause)
        s.settimeout(read_timeout)
        while b"\r\n\r\n" not in answer or not _whole(answer):
            try:
                chunk = s.recv(1 << 16)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
    status = int(answer.split(b" ", 2)[1]) if answer else None
    return status, bytes(answer), sent


def _whole(answer):
    head, _, body = bytes(answer).partition(b"\r\n\r\n")
    length = re.search(rb"\r\ncontent-length: (\d+)", head, re.I)
    return length is not None and len(body) >= int(length[1])


def _head(path, *lines):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "".join(f"{line}\r\n" for line in lines)
            + "\r\n").encode()


def test_a_body_over_16_mib_is_413_while_it_streams_in(serve):
    """Announced, refused before any of it is read (with Expect: 100-continue, before it is
    sent); sent in chunks without a length, refused once 16 MiB have passed, long before
    the client is done."""
    server = serve()
    too_long = apng_sampler.MAX_IMAGE_BYTES + 1
    status, answer, _ = raw_request(server.port, _head("/v1/sample", f"Content-Length: {too_long}",
                                                       "Expect: 100-continue"))
    assert status == 413 and b"100 Continue" not in answer
    assert json.loads(answer.partition(b"\r\n\r\n")[2])["reason"] == "image_length_too_large"
    status, answer, sent = raw_request(server.port, _head("/v1/info", f"Content-Length: {too_long}"),
                                       [bytes(1 << 20)] * 4)
    assert status == 413

    mib = bytes(1 << 20)
    chunk = b"%x\r\n" % len(mib) + mib + b"\r\n"
    status, answer, sent = raw_request(server.port, _head("/v1/sample", "Transfer-Encoding: chunked"),
                                       [chunk] * 64, pause=0.005)
    assert status == 413 and b"connection: close" in answer.lower()
    assert sent < 40 * len(chunk)
    # A body of exactly 16 MiB is taken (and refused by the engine as no PNG).
    status, _, body = server.post("/v1/info", bytes(apng_sampler.MAX_IMAGE_BYTES))
    assert status == 422 and json.loads(body)["reason"] != "image_length_too_large"


def test_a_slow_body_is_408_and_a_good_one_after_expect_is_200(serve, example):
    server = serve("--body-timeout", "1")
    status, answer, _ = raw_request(server.port, _head("/v1/sample", f"Content-Length: {len(example)}"),
                                    [example[:10]])
    assert status == 408 and json.loads(answer.partition(b"\r\n\r\n")[2])["error"] == "body_timeout"
    status, headers, body = server.post("/v1/sample?time=0.35", example, headers={"Expect": "100-continue"})
    assert (status, headers["x-frame"]) == (200, "3")


@pytest.fixture
def slow_sampler(tmp_path, sampler):
    """A sampler that notes its process id in `pids`, sleeps `seconds`, then is the real one."""
    def make(seconds):
        pids = tmp_path / "pids"
        return stand_in(tmp_path, f"slow-{seconds}", f'echo $$ >> "{pids}"\nsleep {seconds}\nexec "{sampler}"'), pids
    return make


def test_beyond_jobs_and_queue_is_503_with_retry_after(serve, slow_sampler, example):
    script, _ = slow_sampler(1.5)
    server = serve("--jobs", "1", "--queue", "1", sampler=script)
    answers = []
    workers = [threading.Thread(target=lambda: answers.append(server.post("/v1/sample?time=0.35", example)))
               for _ in range(2)]
    for w in workers:
        w.start()
        clock.sleep(0.1)
    wait_until(lambda: server.health() == {"status": "ok", "receiving": 0, "waiting": 1, "running": 1},
               what="one run and one waiting")
    status, headers, body = server.post("/v1/sample?time=0.35", example)
    assert (status, headers["retry-after"], json.loads(body)["error"]) == (503, "1", "busy")
    for w in workers:
        w.join()
    assert sorted((a[0], a[1]["x-frame"]) for a in answers) == [(200, "3"), (200, "3")]


def test_a_sampler_that_aborts_is_502_and_one_too_slow_504(serve, slow_sampler, tmp_path, example):
    aborting = stand_in(tmp_path, "aborting", "exit 2")
    status, _, body = serve(sampler=aborting).post("/v1/sample?time=0.35", example)
    assert (status, json.loads(body)["error"]) == (502, "sampler_failed")
    assert "aborted" in json.loads(body)["message"]

    script, pids = slow_sampler(60)
    server = serve("--timeout", "1", sampler=script)
    started = clock.monotonic()
    status, _, body = server.post("/v1/sample?time=0.35", example)
    assert (status, json.loads(body)["error"]) == (504, "timeout")
    assert clock.monotonic() - started < 10
    wait_until(lambda: server.children() == [], what="the slow sampler to be gone")


def test_a_client_that_goes_away_has_its_child_killed(serve, slow_sampler, example):
    script, pids = slow_sampler(60)
    server = serve(sampler=script)
    with socket.create_connection(("127.0.0.1", server.port)) as s:
        s.sendall(_head("/v1/sample?time=0.35", f"Content-Length: {len(example)}") + example)
        wait_until(lambda: pids.exists() and server.health()["running"] == 1, what="the run to start")
    wait_until(lambda: server.children() == [] and server.health()["running"] == 0, timeout=5,
               what="the run to be killed")
    assert not alive(int(pids.read_text().split()[0]))
    # One that goes away while its body arrives frees its place too.
    with socket.create_connection(("127.0.0.1", server.port)) as s:
        s.sendall(_head("/v1/sample", f"Content-Length: {len(example)}") + example[:20])
        wait_until(lambda: server.health()["receiving"] == 1, what="the body to be arriving")
    wait_until(lambda: server.health()["receiving"] == 0, timeout=5, what="the place to be freed")
    text = server.request("GET", "/metrics")[2].decode()
    assert 'apng_sampler_http_requests_total{endpoint="/v1/sample",status="499"} 2.0' in text.splitlines()


def test_the_service_says_why_it_cannot_start(tmp_path, companion, sampler, engine):
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    env = dict(os.environ, PYTHONPATH=str(SRC))
    base = ["/usr/bin/python3", "-B", "-m", "apng_sampler.serve", "--companion", companion, "--sampler", sampler,
            "--engine", engine]
    with taken:
        for options, said in ((["--port", str(taken.getsockname()[1])], "cannot listen on 127.0.0.1"),
                              (["--companion", str(tmp_path / "none")], "is not an executable file"),
                              (["--jobs", "0"], None)):
            done = subprocess.run(base + options, env=env, capture_output=True, text=True, timeout=30)
            if said is None:
                assert done.returncode == 2 and "--jobs" in done.stderr
            else:
                assert done.returncode == 69 and said in done.stderr, done.stderr
