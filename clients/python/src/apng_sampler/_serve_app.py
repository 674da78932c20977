"""The service's endpoints (aiohttp): the picture at a time, the timeline, the contact sheet,
health, metrics and the page.

Every POST carries the file as its body. Its arguments are checked first, then the request is
taken (or answered 503 when jobs + queue requests are being handled), its body received
(413 past 16 MiB, while it streams in), and one run of the companion answers it when one of
the jobs' children is free. A client that goes away ends its request: the body stops being
read, or the run is killed."""

from __future__ import annotations

import json
import os
import pathlib
import time as _time
from typing import Awaitable, Callable, Dict, Optional, Tuple

from aiohttp import web
from aiohttp.http import HttpVersion11

from ._serve_args import info_command, sample_command, sheet_command
from ._serve_limits import Admission, announced_length, receive_body, too_large
from ._serve_metrics import CONTENT_TYPE as METRICS_CONTENT_TYPE
from ._serve_metrics import Metrics
from ._serve_runs import Disconnected, Failure, Programs, record_of, run
from ._core import MAX_IMAGE_BYTES

STATIC = pathlib.Path(__file__).resolve().parent / "static"
_PAGE_TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"}
# The page loads its own script and style, and shows the pictures it fetched as blob: URLs.
_PAGE_POLICY = "default-src 'self'; img-src 'self' blob:; connect-src 'self' blob:; style-src 'self'; script-src 'self'"
_RETRY_AFTER = "1"
_DISCONNECTED = 499   # counted in the metrics; the client never sees it


def _json(status: int, body: Dict[str, object], close: bool = False,
          headers: Optional[Dict[str, str]] = None) -> web.Response:
    response = web.json_response(body, status=status, headers={"Cache-Control": "no-store", **(headers or {})})
    if close:
        response.force_close()
    return response


def _number(value: object) -> str:
    return json.dumps(value)


class Service:
    def __init__(self, programs: Programs, jobs: int, queue: int, timeout: float, body_timeout: float) -> None:
        self.programs = programs
        self.timeout = timeout
        self.body_timeout = body_timeout
        self.admission = Admission(jobs, queue)
        self.metrics = Metrics(self.admission)
        self.draining = False
        self.active = 0   # requests being handled, of every endpoint
        self._pages = {p.name: (p.read_bytes(), _PAGE_TYPES[p.suffix])
                       for p in STATIC.iterdir() if p.suffix in _PAGE_TYPES}

    # --- every request: counted, its failures as JSON ------------------------------------

    @web.middleware
    async def _count(self, request: web.Request, handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
        """Counts the request in the metrics and while it is handled, until its answer is
        written (so that a stop waits for it), and answers a Failure as its JSON."""
        resource = request.match_info.route.resource
        endpoint = resource.canonical if resource is not None else "other"
        self.active += 1
        try:
            try:
                if self.draining:
                    raise Failure(503, {"error": "stopping", "message": "the service is stopping"})
                response = await handler(request)
            except web.HTTPException as e:
                self.metrics.requests.labels(endpoint, str(e.status)).inc()
                raise
            except Failure as f:
                response = _json(f.status, f.body, close=f.status in (408, 413, 503),
                                 headers={"Retry-After": _RETRY_AFTER} if f.status == 503 else None)
            except Disconnected:
                self.metrics.requests.labels(endpoint, str(_DISCONNECTED)).inc()
                return web.Response(status=_DISCONNECTED)
            self.metrics.requests.labels(endpoint, str(response.status)).inc()
            try:
                await response.prepare(request)
                await response.write_eof()
            except ConnectionError:
                pass
            return response
        finally:
            self.active -= 1

    def _refusal(self, request: web.Request, command: Callable) -> Optional[Failure]:
        """Why a request is answered before its body is read: a bad argument, a body announced
        as too long, or no room."""
        try:
            command(request.query)
        except Failure as f:
            return f
        length = announced_length(request.headers)
        if length is not None and length > MAX_IMAGE_BYTES:
            return too_large()
        if self.admission.full():
            held = self.admission.jobs + self.admission.queue
            return Failure(503, {"error": "busy", "message": f"the service holds as many requests as it takes "
                                                            f"({held}); try again later"})
        return None

    def _expect(self, command: Callable) -> Callable[[web.Request], Awaitable[None]]:
        """Expect: 100-continue is answered only for a request that would be taken, so that a
        body that would be refused is never sent; the handler gives the refusal."""
        async def expect(request: web.Request) -> None:
            if request.version != HttpVersion11 or request.headers.get("Expect", "").lower() != "100-continue":
                raise web.HTTPExpectationFailed(text=f"unknown Expect: {request.headers.get('Expect')}")
            if not self.draining and self._refusal(request, command) is None:
                await request.writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        return expect

    async def _run(self, request: web.Request, endpoint: str, command: Callable) -> Tuple[bytes, bytes]:
        """The companion's standard output and error for the request's file and arguments."""
        refusal = self._refusal(request, command)
        if refusal is not None:
            raise refusal
        argv = command(request.query)
        async with self.admission.request() as ticket:
            body = await receive_body(request, self.body_timeout)
            try:
                async with ticket.child():
                    started = _time.monotonic()
                    try:
                        return await run(self.programs, argv, body, self.timeout,
                                         lambda: request.transport is None or request.transport.is_closing())
                    finally:
                        self.metrics.run_seconds.labels(endpoint).observe(_time.monotonic() - started)
            finally:
                os.close(body)

    # --- the endpoints --------------------------------------------------------------------

    async def sample(self, request: web.Request) -> web.Response:
        picture, messages = await self._run(request, "/v1/sample", sample_command)
        r = record_of(messages)
        headers = {"X-Frame": str(r["selected_frame"]), "X-Frame-Count": str(r["frame_count"]),
                   "Cache-Control": "no-store"}
        if "frame" in r:
            # A frame as shown in the first play: from its start until its end.
            headers.update({"X-Animating": "true", "X-Next-Change": _number(r["end"]),
                            "X-Frame-Start": _number(r["start"]), "X-Frame-End": _number(r["end"])})
        else:
            headers.update({"X-Animating": "true" if r["animating"] else "false",
                            "X-Next-Change": _number(r["next_change_time"]), "X-Loop-Limit": str(r["loop_limit"])})
        return web.Response(body=picture, content_type="image/png", headers=headers)

    async def info(self, request: web.Request) -> web.Response:
        timeline, _ = await self._run(request, "/v1/info", info_command)
        return web.Response(body=timeline, content_type="application/json", headers={"Cache-Control": "no-store"})

    async def sheet(self, request: web.Request) -> web.Response:
        picture, _ = await self._run(request, "/v1/sheet", sheet_command)
        return web.Response(body=picture, content_type="image/png", headers={"Cache-Control": "no-store"})

    async def health(self, request: web.Request) -> web.Response:
        return _json(200, {"status": "ok", **self.admission.counts})

    async def metrics_text(self, request: web.Request) -> web.Response:
        return web.Response(body=self.metrics.text(), headers={"Content-Type": METRICS_CONTENT_TYPE})

    async def page(self, request: web.Request) -> web.Response:
        name = request.match_info.get("name", "index.html")
        if name not in self._pages:
            raise web.HTTPNotFound()
        body, kind = self._pages[name]
        return web.Response(body=body, content_type=kind, charset="utf-8",
                            headers={"Content-Security-Policy": _PAGE_POLICY, "X-Content-Type-Options": "nosniff"})

    def application(self) -> web.Application:
        app = web.Application(middlewares=[self._count])
        for path, handler, command in (("/v1/sample", self.sample, sample_command),
                                       ("/v1/info", self.info, info_command),
                                       ("/v1/sheet", self.sheet, sheet_command)):
            app.router.add_post(path, handler, expect_handler=self._expect(command))
        app.router.add_get("/healthz", self.health)
        app.router.add_get("/metrics", self.metrics_text)
        app.router.add_get("/", self.page)
        app.router.add_get("/static/{name}", self.page)
        return app
