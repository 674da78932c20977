"""The service's metrics, in the Prometheus text format (Debian's python3-prometheus-client):
requests answered by endpoint and status, the requests receiving their body, waiting for a
child and running one, and the time the companion's runs took; with the process's own
(resident memory, open descriptors, CPU time)."""

from __future__ import annotations

from prometheus_client import (CONTENT_TYPE_LATEST, CollectorRegistry, Counter, Gauge, Histogram,
                               PlatformCollector, ProcessCollector, generate_latest)

from ._serve_limits import Admission

CONTENT_TYPE = CONTENT_TYPE_LATEST
# A companion's run takes some milliseconds on a small file, up to the request's time limit.
_RUN_BUCKETS = (0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0, 30.0, 60.0)


class Metrics:
    def __init__(self, admission: Admission) -> None:
        self.registry = CollectorRegistry()
        ProcessCollector(registry=self.registry)
        PlatformCollector(registry=self.registry)
        self.requests = Counter("apng_sampler_http_requests", "Requests answered, by endpoint and status",
                                ("endpoint", "status"), registry=self.registry)
        for state, what in (("receiving", "Requests taken whose body is arriving"),
                            ("waiting", "Requests queued for a child"),
                            ("running", "Requests in flight: their child is running")):
            gauge = Gauge(f"apng_sampler_requests_{state}", what, registry=self.registry)
            gauge.set_function(lambda state=state: admission.counts[state])
        self.run_seconds = Histogram("apng_sampler_run_seconds", "Time of the companion's runs, by endpoint",
                                     ("endpoint",), buckets=_RUN_BUCKETS, registry=self.registry)

    def text(self) -> bytes:
        return generate_latest(self.registry)
