"""The service under load over loopback: a few thousand requests from 100 clients at once,
good, refused, over-long and slow to upload, every one answered (200, 4xx or 503) with the
picture a serial run gives, the service's memory bounded; and SIGTERM in the middle of such
a load, when every request taken is still answered, the process exits 0 and no child is left."""

import asyncio
import json
import random
import re
import socket
import threading
import time as clock

import apng_fixtures
import apng_sampler
from test_serve import EXAMPLE, REFUSED, companion, serve, slow_sampler, wait_until  # noqa: F401 (fixtures)

CLIENTS = 100
REQUESTS = 3000
ANSWER_TIMEOUT = 60
RETRIES = 200
MIB = 1 << 20
FAST, SLOW = 16, 32   # requests in flight at SIGTERM: running or queued, and still sending their body


def _head(port, path, length=None, chunked=False):
    lines = [f"POST {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    lines.append("Transfer-Encoding: chunked" if chunked else f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


async def _answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    headers = dict(line.decode().lower().split(": ", 1) for line in head.split(b"\r\n")[1:] if line)
    body = await reader.readexactly(int(headers["content-length"]))
    return status, headers, body


async def exchange(port, path, parts, length=None, chunked=False, pause=0.0):
    """One request on a connection of its own: the head, then the body's parts (`pause`
    seconds apart), while its answer is read; the sending stops once the answer has come."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    answer = asyncio.ensure_future(_answer(reader))
    try:
        writer.write(_head(port, path, length, chunked))
        for part in parts:
            if answer.done():
                break
            writer.write(part)
            await writer.drain()
            if pause:
                await asyncio.sleep(pause)
    except ConnectionError:
        pass   # the service answered and closed the connection before the whole body was sent
    try:
        return await answer
    finally:
        writer.close()


def _chunked(data, size):
    return [b"%x\r\n" % len(data[i:i + size]) + data[i:i + size] + b"\r\n" for i in range(0, len(data), size)] + \
        [b"0\r\n\r\n"]


class Mix:
    """The requests of the load: kind -> (share, how to send one, the answers allowed)."""

    def __init__(self, server, example):
        palette = (EXAMPLE.parent / "palette.apng").read_bytes()
        large = apng_fixtures.large_apng(256, 192, 6)
        self.good = [(data, query) for data in (example, palette, large)
                     for query in ("time=0", "time=0.35", "time=2.5&loop=2", "frame=1", "time=0.2&fit=16x16")]
        # The serial runs whose answers the load must give.
        self.expected = {}
        for data, query in self.good:
            status, headers, body = server.post(f"/v1/sample?{query}", data)
            assert status == 200
            self.expected[(id(data), query)] = (headers["x-frame"], headers["x-next-change"], body)
        self.refused = [make(example) for make in REFUSED.values()]
        self.reasons = {id(data): _reason(server, data) for data in self.refused}
        self.info = server.post("/v1/info", example)[2]
        self.example = example

    def request(self, rng):
        """(kind, the coroutine's arguments, how its answer is checked)."""
        pick = rng.random()
        if pick < 0.55:
            data, query = rng.choice(self.good)
            return "good", (f"/v1/sample?{query}", [data], len(data)), self._picture(data, query)
        if pick < 0.65:
            data = self.example
            return "info", ("/v1/info", [data], len(data)), lambda s, h, b: s == 200 and b == self.info
        if pick < 0.80:
            data = rng.choice(self.refused)
            reason = self.reasons[id(data)]
            return "refused", (rng.choice(["/v1/sample?time=1", "/v1/info"]), [data], len(data)), \
                lambda s, h, b: s == 422 and json.loads(b)["reason"] == reason
        if pick < 0.85:
            return "bad", ("/v1/sample?time=soon", [self.example], len(self.example)), \
                lambda s, h, b: s == 400 and json.loads(b)["argument"] == "time"
        if pick < 0.89:
            return "too long", ("/v1/sample", [bytes(MIB)] * 2, apng_sampler.MAX_IMAGE_BYTES + 1), \
                lambda s, h, b: s == 413
        if pick < 0.90:
            return "too long, chunked", ("/v1/sample", _chunked(bytes(17 * MIB), MIB), None, True), \
                lambda s, h, b: s == 413
        data, query = rng.choice(self.good)
        parts = [data[i:i + len(data) // 4 + 1] for i in range(0, len(data), len(data) // 4 + 1)]
        return "slow", (f"/v1/sample?{query}", parts, len(data), False, 0.03), self._picture(data, query)

    def _picture(self, data, query):
        frame, change, picture = self.expected[(id(data), query)]
        return lambda s, h, b: s == 200 and (h["x-frame"], h["x-next-change"], b) == (frame, change, picture)


def _counted(server):
    """The service's count of the requests to its POST endpoints it answered, by status."""
    counted = {}
    text = server.request("GET", "/metrics")[2].decode()
    for status, n in re.findall(r'^apng_sampler_http_requests_total\{endpoint="/v1/\w+",status="(\d+)"\} (\d+)\.0$',
                                text, re.M):
        counted[int(status)] = counted.get(int(status), 0) + int(n)
    return counted


def _reason(server, data):
    status, _, body = server.post("/v1/info", data)
    assert status == 422
    return json.loads(body)["reason"]


class Memory:
    """The service's peak resident memory, sampled while the load runs."""

    def __init__(self, server):
        self.server, self.peak, self.done = server, server.rss(), threading.Event()
        self.thread = threading.Thread(target=self._watch)
        self.thread.start()

    def _watch(self):
        while not self.done.wait(0.01):
            self.peak = max(self.peak, self.server.rss())

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def test_a_few_thousand_requests_from_100_clients_are_all_answered(serve, example):
    server = serve("--jobs", "8", "--queue", "60")
    mix = Mix(server, example)
    rng = random.Random(40)
    plan = [mix.request(rng) for _ in range(REQUESTS)]
    baseline = server.rss()
    before = _counted(server)
    memory = Memory(server)
    tally, wrong = {}, []

    async def client(queue, rng):
        while queue:
            kind, arguments, right = queue.pop()
            # Turned away (503), a client asks again a little later, as Retry-After tells it to.
            for _ in range(RETRIES):
                status, headers, body = await asyncio.wait_for(exchange(server.port, *arguments), ANSWER_TIMEOUT)
                tally[kind, status] = tally.get((kind, status), 0) + 1
                if status != 503:
                    break
                assert headers["retry-after"] == "1"
                await asyncio.sleep(rng.uniform(0.05, 0.2))
            if not right(status, headers, body):
                wrong.append((kind, arguments[0], status, body[:200]))

    async def load():
        queue = list(reversed(plan))
        await asyncio.gather(*(client(queue, random.Random(i)) for i in range(CLIENTS)))

    started = clock.monotonic()
    asyncio.run(load())
    took = clock.monotonic() - started
    peak = memory.stop()
    print(f"\n{sum(tally.values())} requests ({REQUESTS} and those asked again after a 503) from {CLIENTS} clients in {took:.1f} s; "
          f"resident memory {baseline / MIB:.0f} MiB before, {peak / MIB:.0f} MiB at most; "
          + ", ".join(f"{kind} {status}: {n}" for (kind, status), n in sorted(tally.items())))
    assert wrong == []
    assert sum(n for (_, status), n in tally.items() if status != 503) == REQUESTS
    assert tally.get(("good", 503)), "the load never went past the jobs and the queue"
    # No body is held whole: 100 clients sending 17 MiB each would take far more.
    assert peak - baseline < 64 * MIB
    # The service counted every request as it was answered, and holds none now.
    assert server.health() == {"status": "ok", "receiving": 0, "waiting": 0, "running": 0}
    answered = {}
    for (_, status), n in tally.items():
        answered[status] = answered.get(status, 0) + n
    after = _counted(server)
    assert {status: n - before.get(status, 0) for status, n in after.items() if n != before.get(status, 0)} == answered
    assert server.children() == []


def test_sigterm_under_load_answers_every_request_taken(serve, slow_sampler, example):
    """Runs that take 0.3 s and bodies that take 2 s to arrive, in flight at SIGTERM:
    the port closes at once, each of them is answered with its picture, and the process exits
    0 leaving no child."""
    script, _ = slow_sampler(0.3)
    server = serve("--jobs", "8", "--queue", "60", sampler=script)
    _, headers, picture = server.post("/v1/sample?time=0.35", example)
    slow_parts = [example[i:i + 140] for i in range(0, len(example), 140)]
    pause = 2.0 / len(slow_parts)

    async def load():
        requests = [exchange(server.port, "/v1/sample?time=0.35", [example], len(example)) for _ in range(FAST)]
        requests += [exchange(server.port, "/v1/sample?time=0.35", slow_parts, len(example), False, pause)
                     for _ in range(SLOW)]
        answers = asyncio.ensure_future(asyncio.gather(*(asyncio.wait_for(r, ANSWER_TIMEOUT) for r in requests)))
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, lambda: wait_until(
            lambda: sum(v for k, v in server.health().items() if k != "status") == FAST + SLOW,
            what="every request taken"))
        server.proc.send_signal(15)
        await loop.run_in_executor(None, lambda: wait_until(lambda: _refused(server.port), timeout=5,
                                                            what="the port to close"))
        return await answers

    answers = asyncio.run(load())
    assert [(status, h["x-frame"], body == picture) for status, h, body in answers] == [(200, "3", True)] * (FAST + SLOW)
    assert server.proc.wait(30) == 0
    assert server.children() == []
    assert f"stopping, {FAST + SLOW} requests to finish" in server.log.read_text()


def _refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except ConnectionRefusedError:
        return True
