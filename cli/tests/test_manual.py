"""apng-sample(1) as built (APNG_SAMPLE_MAN_PAGE, the roff; the Markdown it was made from
beside it): its list of reasons is every reason a file can meet, in the order of
checked/reject_reason.h, each with the sentence of engine/reason_text.cpp, and each sentence
is what the engine says; the page renders without a warning."""

import os
import re
import subprocess

import pytest

from conftest import ROOT, engine_refusal
from test_refusals import BAD_FILES, bad_files  # noqa: F401 (a fixture)

# The faults of the caller, not of the file: the framing of the sampler's and the engine's
# requests, and the time.
OF_THE_CALLER = {"none", "request_header_short", "request_magic", "time_count_too_large", "time_count_not_one",
                 "image_short", "times_short", "input_after_request", "time_not_finite", "next_change_not_finite",
                 "request_mode", "request_flags"}


@pytest.fixture(scope="module")
def page():
    path = os.environ.get("APNG_SAMPLE_MAN_PAGE")
    if not path or not os.path.exists(path):
        pytest.skip("the man pages are not built (no pandoc)")
    return path


def reasons_from_the_sources():
    names = re.findall(r"^\s*X\((\w+), \d+\)", (ROOT / "checked" / "reject_reason.h").read_text(), re.M)
    text = (ROOT / "engine" / "reason_text.cpp").read_text()
    sentences = {name: "".join(re.findall(r'"([^"]*)"', literals))
                 for name, literals in re.findall(r'case Reason::(\w+):\s*return\s*((?:"[^"]*"\s*)+);', text)}
    assert set(names) <= set(sentences), set(names) - set(sentences)
    return [(name, sentences[name]) for name in names if name not in OF_THE_CALLER]


def reasons_in_the_page(page):
    text = open(page + ".md").read()
    section = text[text.index("# REASONS"):text.index("# EXAMPLES")]
    entries = re.findall(r"^\*\*(\w+)\*\*\n:   (.*)$", section, re.M)
    unescape = lambda s: re.sub(r"\\(.)", r"\1", s.replace("*CHUNK*", "{chunk}").replace("*FRAME*", "{frame}"))
    return [(name, unescape(sentence)) for name, sentence in entries]


def test_the_page_lists_every_reason_of_a_file(page):
    listed = reasons_in_the_page(page)
    assert listed == reasons_from_the_sources()
    assert len(listed) > 90 and not OF_THE_CALLER & {name for name, _ in listed}


def test_the_pages_sentences_are_the_engines(page, engine, bad_files):
    """Each bad file's refusal is its entry's sentence with the chunk or frame filled in."""
    listed = dict(reasons_in_the_page(page))
    for bad, path in bad_files.items():
        line, name = engine_refusal(engine, path)
        assert name == BAD_FILES[bad][1]
        sentence = line[len(f"{path}: refused: "):-len(f" ({name})")]
        template = re.escape(listed[name]).replace(r"\{chunk\}", r"chunk \d+ \(\S+, at byte \d+\)")
        template = template.replace(r"\{frame\}", r"(frame \d+|the default image)")
        assert re.fullmatch(template, sentence), (bad, sentence, listed[name])


def test_the_page_renders_without_a_warning(page):
    done = subprocess.run(["man", "-l", page], capture_output=True, env={**os.environ, "MANWIDTH": "80"})
    assert done.returncode == 0 and done.stderr == b"", done.stderr
    assert b"chunk_crc" in done.stdout
    # A definition list's term must be one line: a term that runs on turns into a paragraph
    # ending in a stray " : " before its text.
    assert b" : " not in done.stdout, done.stdout[done.stdout.index(b" : ") - 200:][:300]
    assert "every command takes APNG files of every PNG pixel format" in open(page + ".md").read()
