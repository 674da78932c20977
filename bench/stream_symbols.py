#!/usr/bin/python3
"""What the frame streams of an APNG file are made of, symbol by symbol:

  stream_symbols.py FILE.apng [--streams N] [--top K]

Walks every frame's zlib stream (IDAT, then each frame's fdAT chunks) through its DEFLATE blocks
and counts literals, matches and stored bytes, the matches by distance class (how many, and how
many bytes they give) and the K distances that give the most match bytes. It reads the blocks
with a plain bit-by-bit Huffman decoder of its own, about half a minute for one 512 x 512
photo-like frame: --streams N takes only the first N streams. A benchmark aid for reading where a file's decoding
time goes (a copy class, a distance); it trusts its input and stops at the first fault.
"""
import argparse
import collections
import struct
import sys
import zlib

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
               131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [n for n in range(1, 14) for _ in (0, 1)]
CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
# Upper bounds of the distance classes the report counts by; each class runs from the bound
# before it.
DIST_CLASSES = [8, 16, 32, 64, 256, 4096, 32769]


def frame_streams(png):
    """The zlib stream of each frame, in file order."""
    streams, current, pos = [], None, 8
    while pos + 8 <= len(png):
        size, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + size]
        if kind == b"fcTL" and current is not None:
            streams.append(current)
            current = None
        elif kind in (b"IDAT", b"fdAT"):
            current = (current or b"") + (data if kind == b"IDAT" else data[4:])
        pos += 12 + size
    if current is not None:
        streams.append(current)
    return streams


class Bits:
    def __init__(self, data):
        self.value, self.pos = int.from_bytes(data, "little"), 0

    def take(self, n):
        v = (self.value >> self.pos) & ((1 << n) - 1)
        self.pos += n
        return v


def canonical_code(lengths):
    """{(length, code): symbol} for a canonical Huffman code."""
    count = collections.Counter(n for n in lengths if n)
    next_code, code = {}, 0
    for n in range(1, 16):
        code = (code + count.get(n - 1, 0)) << 1
        next_code[n] = code
    table = {}
    for symbol, n in enumerate(lengths):
        if n:
            table[(n, next_code[n])] = symbol
            next_code[n] += 1
    return table


def decode(bits, table):
    code = 0
    for n in range(1, 16):
        code = code << 1 | bits.take(1)
        symbol = table.get((n, code))
        if symbol is not None:
            return symbol
    raise ValueError("no such code")


FIXED_LITLEN = canonical_code([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
FIXED_DIST = canonical_code([5] * 30)


def dynamic_codes(bits):
    nlit, ndist, nclen = bits.take(5) + 257, bits.take(5) + 1, bits.take(4) + 4
    clen = [0] * 19
    for i in range(nclen):
        clen[CODE_LENGTH_ORDER[i]] = bits.take(3)
    clen_code, lengths = canonical_code(clen), []
    while len(lengths) < nlit + ndist:
        symbol = decode(bits, clen_code)
        if symbol < 16:
            lengths.append(symbol)
        elif symbol == 16:
            lengths += [lengths[-1]] * (3 + bits.take(2))
        elif symbol == 17:
            lengths += [0] * (3 + bits.take(3))
        else:
            lengths += [0] * (11 + bits.take(7))
    return canonical_code(lengths[:nlit]), canonical_code(lengths[nlit:])


def walk(stream, tally):
    bits = Bits(stream[2:])
    final = False
    while not final:
        final, kind = bits.take(1), bits.take(2)
        if kind == 0:
            bits.pos = (bits.pos + 7) & ~7
            n = bits.take(16)
            bits.take(16)
            bits.pos += 8 * n
            tally["stored bytes"] += n
            continue
        litlen, dist = (FIXED_LITLEN, FIXED_DIST) if kind == 1 else dynamic_codes(bits)
        tally["blocks"] += 1
        while True:
            symbol = decode(bits, litlen)
            if symbol < 256:
                tally["literals"] += 1
            elif symbol == 256:
                break
            else:
                i = symbol - 257
                length = LENGTH_BASE[i] + bits.take(LENGTH_EXTRA[i])
                d = decode(bits, dist)
                distance = DIST_BASE[d] + bits.take(DIST_EXTRA[d])
                tally["matches"] += 1
                tally["match bytes"] += length
                bound = next(b for b in DIST_CLASSES if distance < b)
                tally[("class", bound, "matches")] += 1
                tally[("class", bound, "bytes")] += length
                tally[("distance", distance)] += length


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--streams", type=int, default=0, help="only the first N streams")
    parser.add_argument("--top", type=int, default=10, help="distances to list")
    args = parser.parse_args()
    streams = frame_streams(open(args.file, "rb").read())
    if args.streams:
        streams = streams[:args.streams]
    tally = collections.Counter()
    output = 0
    for s in streams:
        walk(s, tally)
        output += len(zlib.decompress(s))
    matches, match_bytes = tally["matches"], tally["match bytes"]
    if tally["literals"] + match_bytes + tally["stored bytes"] != output:
        print("the symbols counted do not make up zlib's output", file=sys.stderr)
        return 1
    print(f"{args.file}: {len(streams)} streams, {output} output bytes, {tally['blocks']} Huffman blocks")
    print(f"literals {tally['literals']}, matches {matches} ({match_bytes} bytes, "
          f"{match_bytes / max(matches, 1):.1f} a match), stored bytes {tally['stored bytes']}")
    print()
    print("| distance | matches | share | match bytes | share |")
    print("|---|---|---|---|---|")
    low = 1
    for bound in DIST_CLASSES:
        m, b = tally[("class", bound, "matches")], tally[("class", bound, "bytes")]
        print(f"| {low} to {bound - 1} | {m} | {100 * m / max(matches, 1):.1f} % | {b} | "
              f"{100 * b / max(match_bytes, 1):.1f} % |")
        low = bound
    print()
    print("| distance | match bytes | share |")
    print("|---|---|---|")
    top = sorted(((v, k[1]) for k, v in tally.items() if isinstance(k, tuple) and k[0] == "distance"),
                 reverse=True)[:args.top]
    for v, distance in top:
        print(f"| {distance} | {v} | {100 * v / max(match_bytes, 1):.1f} % |")


if __name__ == "__main__":
    sys.exit(main())
