"""python3 -m apng_sampler.serve [--host 127.0.0.1] [--port 8080] [--jobs N] [--queue M]
[--timeout S]: apng-sampler as an HTTP service, with a page to scrub an animation.

POST /v1/sample, /v1/info and /v1/sheet take the file as their body and answer with what the
companion (apng-sample) gives for it: the picture at a time as a PNG with its frame record in
headers, the timeline as JSON, a contact sheet. Each request is one run of the companion,
which runs the confined sampler and engine, so the file is decoded only in them. GET / is the
page, /healthz and /metrics are for the operator. docs/service.md describes it all.

SIGTERM or SIGINT: the port is closed, the requests taken are answered, then the process
exits with status 0."""

from __future__ import annotations

import argparse
import asyncio
import inspect
import os
import signal
import socket
import sys
from typing import List, Optional

from aiohttp import web

from ._convert import find_companion
from ._core import SamplerError, find_engine, find_sampler
from ._serve_app import Service
from ._serve_runs import Programs

_PROGRAM = "apng_sampler.serve"
_CLOSE_TIMEOUT = 2.0   # for the idle connections left once every request is answered
_UNAVAILABLE = 69


class _CannotListen(Exception):
    pass


def _positive(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not 0 < value <= 86_400:
        raise argparse.ArgumentTypeError(f"{text!r} is not from above 0 to 86400 seconds")
    return value


def _count(low: int, high: int):
    def parse(text: str) -> int:
        if not text.isdigit() or not low <= int(text) <= high:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number from {low} to {high}")
        return int(text)
    return parse


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog=f"python3 -m {_PROGRAM}",
                                description="apng-sampler over HTTP: pictures at a time, timelines and contact "
                                            "sheets of the APNG files posted, and a page to scrub one.")
    p.add_argument("--host", default="127.0.0.1", help="the address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=_count(0, 65535), default=8080,
                   help="the port (default 8080; 0 for a free one, which the first line names)")
    p.add_argument("--jobs", type=_count(1, 1024), default=os.cpu_count() or 1, metavar="N",
                   help="companion runs at once (default: the number of cores)")
    p.add_argument("--queue", type=_count(0, 100_000), default=None, metavar="M",
                   help="requests waiting for their body or a run beyond those (default 4 x jobs); "
                        "more are answered 503")
    p.add_argument("--timeout", type=_positive, default=10.0, metavar="S",
                   help="seconds a request's run may take before it is killed, 504 (default 10)")
    p.add_argument("--body-timeout", type=_positive, default=30.0, metavar="S",
                   help="seconds a request's body may take to arrive, else 408 (default 30)")
    p.add_argument("--companion", metavar="PATH", help="apng-sample (default: $APNG_SAMPLE, else beside the engine, "
                                                       "else on PATH)")
    p.add_argument("--sampler", metavar="PATH", help="the sampler (default: $APNG_SAMPLER, else on PATH)")
    p.add_argument("--engine", metavar="PATH", help="the engine (default: $APNG_SAMPLER_ENGINE, else beside the "
                                                    "sampler, else on PATH)")
    a = p.parse_args(argv)
    if a.queue is None:
        a.queue = 4 * a.jobs
    return a


def _programs(a: argparse.Namespace) -> Programs:
    """The programs, found as the client finds them, each named to the companion so that it
    runs those."""
    sampler = find_sampler(a.sampler)
    engine = find_engine(a.engine, sampler)
    return Programs(find_companion(a.companion, engine), sampler, engine)


async def _serve(a: argparse.Namespace, programs: Programs) -> None:
    service = Service(programs, a.jobs, a.queue, a.timeout, a.body_timeout)
    options = {}
    if "handler_cancellation" in inspect.signature(web.Server.__init__).parameters:
        options["handler_cancellation"] = False   # the requests watch their connections themselves
    runner = web.AppRunner(service.application(), handle_signals=False, access_log=None, **options)
    await runner.setup()
    loop = asyncio.get_running_loop()
    try:
        server = await loop.create_server(runner.server, a.host, a.port, reuse_address=True)
    except OSError as e:
        raise _CannotListen(f"cannot listen on {a.host}:{a.port}: {e.strerror or e}") from None
    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    bound = server.sockets[0].getsockname()
    host = f"[{bound[0]}]" if server.sockets[0].family == socket.AF_INET6 else bound[0]
    print(f"{_PROGRAM}: listening on http://{host}:{bound[1]}/ ({a.jobs} jobs, {a.queue} waiting, "
          f"{a.timeout:g} s a run)", file=sys.stderr, flush=True)
    await stop.wait()

    # Stop taking connections; a request on one already open is answered 503, and those
    # taken run to their end.
    server.close()
    service.draining = True
    taken = sum(service.admission.counts.values())
    print(f"{_PROGRAM}: stopping, {taken} request{'' if taken == 1 else 's'} to finish", file=sys.stderr, flush=True)
    while service.active or sum(service.admission.counts.values()):
        await asyncio.sleep(0.02)
    await runner.server.shutdown(_CLOSE_TIMEOUT)
    await server.wait_closed()
    await runner.cleanup()
    print(f"{_PROGRAM}: stopped", file=sys.stderr, flush=True)


def main(argv: Optional[List[str]] = None) -> int:
    a = _arguments(argv)
    try:
        programs = _programs(a)
    except SamplerError as e:
        print(f"{_PROGRAM}: {e}", file=sys.stderr)
        return _UNAVAILABLE
    try:
        asyncio.run(_serve(a, programs))
    except _CannotListen as e:
        print(f"{_PROGRAM}: {e}", file=sys.stderr)
        return _UNAVAILABLE
    return 0


if __name__ == "__main__":
    sys.exit(main())
