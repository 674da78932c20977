"""What bounds the service: the requests it takes at once, the children it runs at once, and
the body of a request, streamed into an anonymous in-memory file and refused as soon as it
passes the sampler's 16 MiB (it is never held whole in this process's memory).

A request is taken when fewer than jobs + queue are held (receiving a body, waiting or
running); it then receives its body and waits for one of the `jobs` children. So at most
`jobs` children run, and at most `queue` requests wait for one (a request waits only while
all `jobs` run); a request beyond that is answered 503 at once."""

from __future__ import annotations

import asyncio
import contextlib
import os
import time as _time
from typing import AsyncIterator, Optional

from ._core import MAX_IMAGE_BYTES, ImageTooLargeError
from ._serve_runs import Disconnected, Failure


class Admission:
    """The counts of requests taken: receiving their body, waiting for a child, running one."""

    def __init__(self, jobs: int, queue: int) -> None:
        self.jobs, self.queue = jobs, queue
        self.counts = {"receiving": 0, "waiting": 0, "running": 0}
        self._children = asyncio.Semaphore(jobs)

    def full(self) -> bool:
        return sum(self.counts.values()) >= self.jobs + self.queue

    @contextlib.asynccontextmanager
    async def request(self) -> AsyncIterator["_Ticket"]:
        """One request taken, receiving its body until its ticket waits for a child."""
        ticket = _Ticket(self)
        ticket.move("receiving")
        try:
            yield ticket
        finally:
            ticket.move(None)


class _Ticket:
    def __init__(self, admission: Admission) -> None:
        self._admission = admission
        self._state: Optional[str] = None

    def move(self, state: Optional[str]) -> None:
        counts = self._admission.counts
        if self._state is not None:
            counts[self._state] -= 1
        if state is not None:
            counts[state] += 1
        self._state = state

    @contextlib.asynccontextmanager
    async def child(self) -> AsyncIterator[None]:
        """One of the children's slots, waited for in the queue; the request is no longer
        counted once its run is over."""
        self.move("waiting")
        await self._admission._children.acquire()
        self.move("running")
        try:
            yield
        finally:
            self._admission._children.release()
            self.move(None)


def too_large() -> Failure:
    e = ImageTooLargeError("")
    return Failure(413, {"reason": e.reason, "message": e.sentence})


def announced_length(headers) -> Optional[int]:
    """The body's Content-Length when the request gives a valid one."""
    value = headers.get("Content-Length")
    if value is None or not value.isascii() or not value.isdigit():
        return None
    return int(value)


async def receive_body(request, timeout: float) -> int:
    """The request's body in an anonymous in-memory file (its descriptor, which the caller
    closes), at most MAX_IMAGE_BYTES: Failure 413 as soon as more has been announced or has
    arrived, 408 when it has not arrived within `timeout` seconds; Disconnected when the
    client has gone."""
    length = announced_length(request.headers)
    if length is not None and length > MAX_IMAGE_BYTES:
        raise too_large()
    fd = os.memfd_create("apng-sampler-serve-body", os.MFD_CLOEXEC)
    try:
        deadline = _time.monotonic() + timeout
        got = 0
        while True:
            left = deadline - _time.monotonic()
            if left <= 0:
                raise Failure(408, {"error": "body_timeout",
                                    "message": f"the body did not arrive within {timeout:g} s"})
            try:
                chunk = await asyncio.wait_for(request.content.readany(), left)
            except asyncio.TimeoutError:
                continue
            except ConnectionError:
                raise Disconnected() from None
            if not chunk:
                break
            got += len(chunk)
            if got > MAX_IMAGE_BYTES:
                raise too_large()
            view = memoryview(chunk)
            while view:
                view = view[os.write(fd, view):]
        if request.transport is None:   # the body ended because the connection did
            raise Disconnected()
        return fd
    except BaseException:
        os.close(fd)
        raise
