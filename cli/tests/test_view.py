"""Outputs meant for viewing: --fit, --width, --height and --enlarge, held to stb_image_resize's
own resize (Debian's libstb, called here through ctypes) of the sampler's canvas; --background
held to Pillow's alpha compositing; a sheet's --cell, empty cells and --labels."""

import csv
import ctypes
import io
import json
import os

import pytest
from PIL import Image, ImageDraw, ImageFont

import apng_fixtures
from conftest import DELAY_RULES

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
_stb = ctypes.CDLL("libstb.so.0")
_stb.stbir_resize_uint8_generic.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_void_p]
EDGE_CLAMP, FILTER_DEFAULT, COLORSPACE_SRGB = 1, 0, 1


def stb_resize(rgba, width, height, out_width, out_height, alpha_channel=3):
    """The library's resize of an RGBA8 picture: alpha in channel 3, colours weighted by it
    (flags 0), edges clamped, the default filters, sRGB decoded to linear light. With
    alpha_channel -1, the four channels each on their own (straight alpha)."""
    out = ctypes.create_string_buffer(4 * out_width * out_height)
    assert _stb.stbir_resize_uint8_generic(bytes(rgba), width, height, 4 * width, out, out_width, out_height,
                                           4 * out_width, 4, alpha_channel, 0, EDGE_CLAMP, FILTER_DEFAULT,
                                           COLORSPACE_SRGB, None)
    return out.raw


def picture(path):
    image = Image.open(path)
    assert image.mode == "RGBA"
    return image.size, image.tobytes()


def canvas(sampler, path, time):
    status, response = apng_fixtures.run_sampler(sampler, path.read_bytes(), time)
    assert status == 0
    return response


def write_apng(tmp_path, name, width, height, frames):
    """An APNG of full-canvas frames with the given RGBA pixels, 0.1 s each."""
    path = tmp_path / name
    out = apng_fixtures.PNG_SIGNATURE + apng_fixtures._ihdr(width, height)
    out += apng_fixtures.chunk(b"acTL", apng_fixtures.struct.pack(">II", len(frames), 0))
    seq = 0
    for i, rgba in enumerate(frames):
        out += apng_fixtures.chunk(b"fcTL", apng_fixtures.struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 10, 0, 0))
        seq += 1
        payload = apng_fixtures._idat_payload(width, height, rgba)
        if i == 0:
            out += apng_fixtures.chunk(b"IDAT", payload)
        else:
            out += apng_fixtures.chunk(b"fdAT", apng_fixtures.struct.pack(">I", seq) + payload)
            seq += 1
    path.write_bytes(out + apng_fixtures.chunk(b"IEND", b""))
    return path


def sprite(width, height):
    """Opaque red disc with a soft edge on pixels that are transparent but green: any green that
    reaches a visible pixel came from a transparent one."""
    out = bytearray()
    cx, cy, r = width / 2, height / 2, min(width, height) / 3
    for y in range(height):
        for x in range(width):
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
            alpha = max(0, min(255, round((r + 2 - d) * 64)))
            out += bytes((255, 0, 0, alpha)) if alpha else bytes((0, 255, 0, 0))
    return bytes(out)


# canvas size, options, expected size
SIZES = [
    ((40, 30), ["--fit", "20x20"], (20, 15)),
    ((40, 30), ["--fit", "100X10"], (13, 10)),
    ((40, 30), ["--fit", "40x30"], (40, 30)),
    ((40, 30), ["--fit", "100x100"], (40, 30)),
    ((40, 30), ["--fit", "100x100", "--enlarge"], (100, 75)),
    ((40, 30), ["--width", "10"], (10, 8)),
    ((40, 30), ["--height", "3"], (4, 3)),
    ((40, 30), ["--width", "20", "--height", "5"], (7, 5)),
    ((40, 30), ["--width", "80"], (40, 30)),
    ((40, 30), ["--width", "80", "--enlarge"], (80, 60)),
    ((1, 40), ["--fit", "10x10"], (1, 10)),
    ((40, 1), ["--height", "1"], (40, 1)),
    ((7, 5), ["--fit", "3x3"], (3, 2)),
]


@pytest.mark.parametrize("size,options,expected", SIZES)
def test_fit_sizes_and_the_librarys_resize_of_the_samplers_canvas(run, sampler, tmp_path, size, options, expected):
    """sample: the output is exactly stb_image_resize's resize of the sampler's canvas to the
    size the table gives; a box the picture fits in leaves it as the plain sample writes it."""
    w, h = size
    path = write_apng(tmp_path, "a.apng", w, h, [apng_fixtures.frame_pixels(w, h, i) for i in range(3)])
    out = tmp_path / "out.png"
    done = run(path, "-t", "0.15", "-o", out, "--json", *options)
    assert done.returncode == 0, done.stderr
    record = json.loads(done.stdout)
    assert (record["width"], record["height"], record["output_width"], record["output_height"]) == (w, h, *expected)
    c = canvas(sampler, path, 0.15)
    pixels = c.pixels if expected == size else stb_resize(c.pixels, w, h, *expected)
    assert picture(out) == (expected, pixels)


def test_fit_in_every_command_is_the_librarys_resize(run, sampler, files, tmp_path):
    """frames, batch and sheet resize each picture as sample does: the library's resize of the
    sampler's canvas at that time."""
    path, box = files["testsrc2"], (20, 15)  # 48 x 36 fitted in 20 x 20
    info = json.loads(run("info", path, "--json").stdout)
    starts = [f["start"] for f in info["frames"]]
    expected = {t: stb_resize(canvas(sampler, path, t).pixels, 48, 36, *box) for t in starts}

    done = run("frames", path, "-o", tmp_path / "frames", "--fit", "20x20")
    assert done.returncode == 0, done.stderr
    for t, name in zip(starts, sorted(os.listdir(tmp_path / "frames"))):
        assert picture(tmp_path / "frames" / name) == (box, expected[t])

    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{path}\t{t}\n" for t in starts[:3]))
    done = run("batch", listing, "-o", tmp_path / "batch", "--fit", "20x20")
    assert done.returncode == 0, done.stderr
    report = list(csv.DictReader(io.StringIO((tmp_path / "batch" / "batch-report.tsv").read_text()), delimiter="\t"))
    for t, row in zip(starts[:3], report):
        assert picture(tmp_path / "batch" / row["output"]) == (box, expected[t])

    sheet = tmp_path / "sheet.png"
    done = run("sheet", path, "-o", sheet, "-n", "4", "--columns", "2", "--gap", "1", "--fit", "20x20", "--times")
    assert done.returncode == 0, done.stderr
    image = Image.open(sheet)
    assert image.size == (2 * 20 + 1, 2 * 15 + 1)
    total = info["total_duration"]
    for k in range(4):
        x, y = (k % 2) * 21, (k // 2) * 16
        want = stb_resize(canvas(sampler, path, total * k / 4).pixels, 48, 36, *box)
        assert image.crop((x, y, x + 20, y + 15)).tobytes() == want
    assert "cells of 20 x 15" in done.stdout.decode()


def test_transparent_edges_do_not_darken(run, sampler, tmp_path):
    """Every visible pixel of a resized red sprite is red: neither the green nor the black of
    its transparent pixels leaks in. The same resize in straight (not premultiplied) alpha
    does leak, so the sprite would show the fault."""
    path = write_apng(tmp_path, "sprite.apng", 64, 48, [sprite(64, 48)] * 2)
    for options, size in [(["--fit", "23x23"], (23, 17)), (["--width", "9"], (9, 7)), (["--fit", "150x150", "--enlarge"], (150, 113))]:
        out = tmp_path / "out.png"
        done = run(path, "-o", out, *options)
        assert done.returncode == 0, done.stderr
        got_size, rgba = picture(out)
        assert got_size == size
        px = [rgba[i:i + 4] for i in range(0, len(rgba), 4)]
        assert any(0 < p[3] < 255 for p in px), "no soft edge to test"
        for p in px:
            if p[3]:
                assert p[0] >= 254 and p[1] <= 1 and p[2] <= 1, (options, tuple(p))
    straight = stb_resize(sprite(64, 48), 64, 48, 23, 17, alpha_channel=-1)
    assert any(straight[i + 3] and straight[i + 1] > 8 for i in range(0, len(straight), 4))


@pytest.mark.parametrize("command", ["sample", "sheet", "frames", "batch"])
@pytest.mark.parametrize("options,message", [
    (["--fit", "0x5"], "--fit: '0x5' is not a size WxH"),
    (["--fit", "abc"], "--fit: 'abc' is not a size WxH"),
    (["--fit", "5x"], "--fit: '5x' is not a size WxH"),
    (["--fit", "5x-3"], "--fit: '5x-3' is not a size WxH"),
    (["--fit", "65536x10"], "--fit: '65536x10' is not a size WxH"),
    (["--fit", ""], "--fit: '' is not a size WxH"),
    (["--width", "0"], "--width: '0' is not a whole number of pixels"),
    (["--height", "1.5"], "--height: '1.5' is not a whole number of pixels"),
    (["--fit", "5x5", "--width", "3"], "--fit excludes --width"),
    (["--background", "purple"], "--background: 'purple' is not a background"),
    (["--background", "#12345"], "--background: '#12345' is not a background"),
    (["--background", "#1234567g"], "--background: '#1234567g' is not a background"),
    (["--fit", "65535x65535", "--enlarge"], "a picture of 65535 x 65535 pixels is too large"),
])
def test_bad_sizes_and_backgrounds_are_refused(run, files, tmp_path, command, options, message):
    listing = tmp_path / "list.txt"
    listing.write_text(f"{files['example']}\n")
    target = {"sample": [files["example"], "-o", tmp_path / "o.png"], "sheet": [files["example"], "-o", tmp_path / "o.png"],
              "frames": [files["example"], "-o", tmp_path / "f"], "batch": [listing, "-o", tmp_path / "b"]}[command]
    done = run(command, *target, *options)
    if command == "batch" and "too large" in message:
        # Each sample's own failure, in the report; the status that of the first.
        assert done.returncode == 64 and message in done.stderr.decode()
        return
    assert done.returncode == 64, done.stderr
    assert message in done.stderr.decode()
    assert not (tmp_path / "o.png").exists() and not (tmp_path / "f").exists()


def test_sheet_cell_size_and_exclusions(run, sampler, files, tmp_path):
    """--cell: cells of exactly that size, the picture fitted in each and centred on the
    background; with --fit it is refused; a cell too small for its picture's label still gets
    the time."""
    path = files["testsrc2"]  # 48 x 36
    out = tmp_path / "sheet.png"
    done = run("sheet", path, "-o", out, "-n", "2", "--gap", "0", "--cell", "30x30")
    assert done.returncode == 0, done.stderr
    image = Image.open(out)
    assert image.size == (60, 30)
    # 48 x 36 in 30 x 30: 30 x 23, 3 rows above and 4 below, transparent.
    want = stb_resize(canvas(sampler, path, 0).pixels, 48, 36, 30, 23)
    assert image.crop((0, 3, 30, 26)).tobytes() == want
    assert set(image.crop((0, 0, 60, 3)).getdata()) == {(0, 0, 0, 0)}
    assert set(image.crop((0, 26, 60, 30)).getdata()) == {(0, 0, 0, 0)}
    # Never enlarged without --enlarge: the 48 x 36 picture in the middle of a 100 x 50 cell.
    done = run("sheet", path, "-o", out, "-n", "1", "--cell", "100x50")
    assert done.returncode == 0, done.stderr
    assert Image.open(out).crop((26, 7, 74, 43)).tobytes() == canvas(sampler, path, 0).pixels
    done = run("sheet", path, "-o", out, "-n", "1", "--cell", "96x72", "--enlarge")
    assert Image.open(out).tobytes() == stb_resize(canvas(sampler, path, 0).pixels, 48, 36, 96, 72)
    for bad, message in [(["--cell", "30x30", "--fit", "10x10"], "--cell sizes the cells"),
                         (["--cell", "0x30"], "--cell: '0x30' is not a size WxH")]:
        done = run("sheet", path, "-o", tmp_path / "no.png", *bad)
        assert done.returncode == 64 and message in done.stderr.decode()


def checker(width, height):
    image = Image.new("RGBA", (width, height))
    image.putdata([(0xCC,) * 3 + (255,) if (x // 8 + y // 8) % 2 == 0 else (0x99,) * 3 + (255,)
                   for y in range(height) for x in range(width)])
    return image


@pytest.mark.parametrize("background,under", [
    ("white", (255, 255, 255, 255)), ("black", (0, 0, 0, 255)), ("grey", (128, 128, 128, 255)),
    ("#336699", (0x33, 0x66, 0x99, 255)), ("#3366997f", (0x33, 0x66, 0x99, 0x7F)), ("checker", None),
])
def test_background_is_alpha_compositing_of_the_samplers_canvas(run, sampler, files, tmp_path, background, under):
    """The picture over the background as Pillow composites it, to within one level of
    rounding; an opaque background leaves every pixel opaque."""
    path = files["soft_ball"]  # 40 x 28, with transparent and soft pixels
    out = tmp_path / "out.png"
    done = run(path, "-t", "0.2", "-o", out, "--background", background)
    assert done.returncode == 0, done.stderr
    c = canvas(sampler, path, 0.2)
    top = Image.frombytes("RGBA", (40, 28), c.pixels)
    base = checker(40, 28) if under is None else Image.new("RGBA", (40, 28), under)
    want = Image.alpha_composite(base, top).tobytes()
    size, got = picture(out)
    assert size == (40, 28)
    assert max(abs(a - b) for a, b in zip(got, want)) <= 1
    assert any(0 < a < 255 for a in c.pixels[3::4]), "the fixture has soft pixels"
    if under is None or under[3] == 255:
        assert set(got[3::4]) == {255}
    # Resized first, then put on the background.
    done = run(path, "-t", "0.2", "-o", out, "--background", background, "--fit", "20x20")
    small = Image.frombytes("RGBA", (20, 14), stb_resize(c.pixels, 40, 28, 20, 14))
    base = checker(20, 14) if under is None else Image.new("RGBA", (20, 14), under)
    got = picture(out)[1]
    assert max(abs(a - b) for a, b in zip(got, Image.alpha_composite(base, small).tobytes())) <= 1


def test_empty_cells_and_backgrounds_on_a_sheet(run, sampler, files, tmp_path):
    """Empty cells are transparent by default and show the background when one is given; the
    gaps stay grey; each cell's checkerboard starts at its own corner."""
    path = files["soft_ball"]  # 40 x 28
    out = tmp_path / "sheet.png"
    assert run("sheet", path, "-o", out, "-n", "5", "--columns", "4").returncode == 0
    image = Image.open(out)
    assert image.size == (4 * 40 + 3 * 2, 2 * 28 + 2)
    for k in range(5, 8):
        x, y = (k % 4) * 42, 30
        assert set(image.crop((x, y, x + 40, y + 28)).getdata()) == {(0, 0, 0, 0)}
    assert image.getpixel((40, 0)) == (128, 128, 128, 255) and image.getpixel((0, 28)) == (128, 128, 128, 255)
    assert run("sheet", path, "-o", out, "-n", "5", "--columns", "4", "--background", "checker").returncode == 0
    image = Image.open(out)
    board = checker(40, 28).tobytes()
    for k in range(5, 8):
        x = (k % 4) * 42
        assert image.crop((x, 30, x + 40, 58)).tobytes() == board
    c = canvas(sampler, path, 0)
    want = Image.alpha_composite(checker(40, 28), Image.frombytes("RGBA", (40, 28), c.pixels)).tobytes()
    assert max(abs(a - b) for a, b in zip(image.crop((0, 0, 40, 28)).tobytes(), want)) <= 1


def ink_columns(band, dark):
    """The first and last column of the band with text in it."""
    width, height = band.size
    cols = [x for x in range(width) if any((band.getpixel((x, y))[0] < 128) == dark for y in range(height))]
    return cols[0], cols[-1]


def pillow_ink_width(font, text):
    """The width of the text's ink as Pillow draws it, black on white, measured as above."""
    image = Image.new("RGBA", (400, 30), (255, 255, 255, 255))
    ImageDraw.Draw(image).text((10, 5), text, font=font, fill=(0, 0, 0, 255))
    first, last = ink_columns(image, dark=True)
    return last - first + 1


def test_labels_under_each_cell(run, sampler, files, tmp_path):
    """Each cell gets a band under it with its time and frame drawn by FreeType, centred: the
    ink spans the width Pillow's FreeType gives the same text in the same font, within 2 pixels; a cell
    too narrow for both gets the time alone (to the millisecond); a dark background turns the text white."""
    path = files["delays"]  # 9 x 7, 8 frames
    out = tmp_path / "sheet.png"
    done = run("sheet", path, "-o", out, "-n", "3", "--columns", "3", "--gap", "2", "--cell", "120x40", "--labels")
    assert done.returncode == 0, done.stderr
    total = json.loads(run("info", path, "--json").stdout)["total_duration"]
    image = Image.open(out)
    band = image.size[1] - 40
    assert 14 <= band <= 30 and image.size[0] == 3 * 120 + 4
    font = ImageFont.truetype(FONT, 13)
    for k in range(3):
        time = total * k / 3
        frame = canvas(sampler, path, time).selected_frame
        strip = image.crop((k * 122, 40, k * 122 + 120, 40 + band))
        assert strip.getpixel((0, 0)) == (255, 255, 255, 255)
        first, last = ink_columns(strip, dark=True)
        label = ("%.3f" % time).rstrip("0").rstrip(".")
        assert abs((last - first + 1) - pillow_ink_width(font, f"{label} s, frame {frame}")) <= 2, (k, first, last)
        assert abs((first + last) / 2 - 60) <= 2
    # Narrow cells: the time alone.
    done = run("sheet", path, "-o", out, "-n", "2", "--columns", "2", "--cell", "40x20", "--labels", "--background", "black")
    assert done.returncode == 0, done.stderr
    image = Image.open(out)
    strip = image.crop((0, 20, 40, image.size[1]))
    assert strip.getpixel((0, 0)) == (0, 0, 0, 255)
    first, last = ink_columns(strip, dark=False)
    assert abs((last - first + 1) - pillow_ink_width(font, "0 s")) <= 2
    # An empty cell carries no label: its band is background, transparent here.
    done = run("sheet", path, "-o", out, "-n", "3", "--columns", "2", "--gap", "2", "--labels")
    assert done.returncode == 0, done.stderr
    image = Image.open(out)
    assert image.size == (2 * 9 + 2, 2 * (7 + band) + 2)
    assert set(image.crop((11, 9 + band, 20, image.size[1])).getdata()) == {(0, 0, 0, 0)}
    assert image.getpixel((0, 7)) == (255, 255, 255, 255)


def test_labels_need_a_font(run, files, tmp_path):
    not_a_font = tmp_path / "font.ttf"
    not_a_font.write_bytes(b"not a font at all")
    for font, message in [(tmp_path / "none.ttf", f"the font {tmp_path / 'none.ttf'} cannot be opened"),
                          (not_a_font, f"{not_a_font} is not a font FreeType can use")]:
        done = run("sheet", files["example"], "-o", tmp_path / "s.png", "--labels", "--font", font)
        assert done.returncode == 69 and f"cannot draw the labels: {message}" in done.stderr.decode()
        assert not (tmp_path / "s.png").exists()
    # Without --labels the font is never read.
    assert run("sheet", files["example"], "-o", tmp_path / "s.png", "--font", tmp_path / "none.ttf").returncode == 0
