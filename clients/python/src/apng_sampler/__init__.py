"""Client for apng-sampler, the hardened APNG frame sampler.

Each call runs the confined programs as child processes; the untrusted file is decoded only
inside them, never in this process. :func:`sample` runs the sampler (apng-sampler) and, when
the sampler refuses a file, its engine (apng-sampler-engine, confined alike), which takes
every PNG pixel format, expanded exactly to 8-bit RGBA, or names the reason of the
:class:`RejectedError` (with ``strict=True``, only what the sampler takes). By default the
file's own loop count is the loop limit. :func:`info` is the engine's timeline of a file,
:func:`frames` every frame as shown, streamed, and :func:`convert` the file as the 8-bit
RGBA APNG the sampler takes (a run of the companion, apng-sample).
"""

from ._core import (MAX_IMAGE_BYTES, AbortedError, BytesLike, DamagedSamplerError, FrameInfo, FrameRecord,
                    ImageTooLargeError, Info, ProtocolError, RejectedError, Sample, SamplerError, SamplerNotFound,
                    SamplerTimeout, find_engine, find_sampler, info, info_file, sample, sample_file)
from ._frames import Frame, frames
from ._convert import convert, find_companion

__all__ = [
    "sample", "sample_file", "find_sampler", "Sample", "FrameRecord",
    "info", "info_file", "find_engine", "Info", "FrameInfo",
    "frames", "Frame", "convert", "find_companion",
    "SamplerError", "RejectedError", "ImageTooLargeError", "AbortedError",
    "DamagedSamplerError", "SamplerTimeout", "SamplerNotFound", "ProtocolError",
    "MAX_IMAGE_BYTES", "BytesLike",
]
__version__ = "0.1.0"
