"""The Python module vok against the vok program: every example, a generated
collection, damaged files and files that are no work files convert through
the module exactly as the program converts them (outputs, outcomes, lines,
exit statuses), mido reads the same messages, an output that would pass
4 GiB is refused, the listing is that of `vok --dump --json`, and
convert_file writes its output as the program does.

    VOK_BINARY=build/vok VOK_MAKE_CORPUS=build/bench/make_corpus \\
      PYTHONPATH=build/python python3 -m pytest python/tests
"""

import io
import json
import os
import re
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import vok

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "clients"))
import songs  # noqa: E402
import wrkmodel  # noqa: E402

VOK = os.path.abspath(os.environ.get("VOK_BINARY", os.path.join(ROOT, "build", "vok")))
MAKE_CORPUS = os.environ.get("VOK_MAKE_CORPUS", os.path.join(ROOT, "build", "bench", "make_corpus"))


def files_of(directory, prefix=""):
    found = {}
    for name in sorted(os.listdir(directory)):
        if name.endswith(".wrk"):
            with open(os.path.join(directory, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


EXAMPLES = files_of(os.path.join(ROOT, "examples"))
SEEDS = {**files_of(os.path.join(ROOT, "tests", "fuzz", "corpus"), "seed-"),
         **files_of(os.path.join(ROOT, "tests", "fuzz", "regressions"), "regression-")}


def run_vok(files, tmp_path):
    """What the program does with each file, run once per file: its output,
    its lines ("vok: NAME: LINE"), its exit status and its JSON listing."""
    work = tmp_path / "in"
    out = tmp_path / "out"
    work.mkdir()
    out.mkdir()
    said = {}
    for name, data in files.items():
        (work / name).write_bytes(data)
    for name in files:
        r = subprocess.run([VOK, "-o", str(out), "--", name], cwd=work, capture_output=True)
        listing = subprocess.run([VOK, "--dump", "--json", "--", name], cwd=work, capture_output=True)
        mid = out / (name[:name.rfind(".")] + ".mid")
        said[name] = {
            "midi": mid.read_bytes() if mid.exists() else None,
            "lines": lines_of(r.stderr, name),
            "status": r.returncode,
            "listing": json.loads(listing.stdout) if listing.stdout else {},
            "listing_lines": lines_of(listing.stderr, name),
            "listing_status": listing.returncode,
        }
    return said


def lines_of(stderr, name):
    prefix = "vok: %s: " % name
    lines = stderr.decode("utf-8", "surrogateescape").splitlines()
    assert all(line.startswith(prefix) for line in lines), lines
    return tuple(line[len(prefix):] for line in lines)


def generated(tmp_path):
    """The client tests' songs and their damaged variants, and everyday songs
    of the benchmark's generator."""
    files = {}
    for song in songs.all_songs():
        files["song-%s.wrk" % song.name] = wrkmodel.work_file(song)
    corpus = tmp_path / "corpus"
    subprocess.run([MAKE_CORPUS, "small", str(corpus), "200"], check=True, capture_output=True)
    files.update(files_of(corpus, "corpus-"))
    return files


def cuts_and_changes():
    """Each example cut at 40 places, and with its header changed."""
    files = {}
    for name, data in EXAMPLES.items():
        base = name[:-4]
        for n in range(0, len(data), max(1, len(data) // 40)):
            files["%s-cut-%05d.wrk" % (base, n)] = data[:n]
        files["%s-time-base-0.wrk" % base] = data[:16] + b"\0\0" + data[18:]
    return files


def expected_outcome(want):
    if want["status"] == 0:
        return "converted"
    if want["midi"] is not None:
        return "damaged"
    if want["lines"][-1].startswith("not a work file ("):
        return "not-work"
    assert want["lines"][-1] == "the output would exceed 4 GiB; no file written"
    return "too-large"


def compare(files, said):
    for name, data in files.items():
        want = said[name]
        r = vok.convert(data)
        assert r.midi == want["midi"], name
        assert (r.warnings, r.exit_status) == (want["lines"], want["status"]), name
        assert r.mended == tuple(w for w in r.warnings if re.match(r"sysex bank \d+ mended: ", w)), name
        assert r.outcome == expected_outcome(want), name
        listing = vok.dump(data, name)
        assert listing == want["listing"], name
        assert (listing.warnings, listing.exit_status) == (want["listing_lines"], want["listing_status"]), name


def test_examples_and_a_generated_collection_convert_and_list_as_the_program(tmp_path):
    files = {**EXAMPLES, **generated(tmp_path)}
    assert len(files) > 200
    said = run_vok(files, tmp_path)
    compare(files, said)
    # The same from threads at once.
    with ThreadPoolExecutor(8) as pool:
        midis = list(pool.map(lambda data: vok.convert(data).midi, files.values()))
    assert midis == [said[name]["midi"] for name in files]


def test_damaged_files_and_files_that_are_no_work_files_give_the_programs_outcomes(tmp_path):
    files = {**SEEDS, **cuts_and_changes()}
    said = run_vok(files, tmp_path)
    compare(files, said)
    outcomes = {vok.convert(data).outcome for data in files.values()}
    assert outcomes == {"converted", "damaged", "not-work"}
    r = vok.convert(EXAMPLES["ballad.wrk"][:100])
    assert r == vok.Result(vok.Outcome.NOT_WORK, None,
                           ("not a work file (100 bytes, shorter than the 112-byte header)",), (), 2)
    assert vok.dump(b"").outcome == "not-work" and vok.dump(b"") == {}


def test_mido_reads_the_messages_the_program_writes(tmp_path):
    mido = pytest.importorskip("mido")
    files = {**EXAMPLES, **{k: v for k, v in SEEDS.items() if "cut" not in k}}
    said = run_vok(files, tmp_path)
    for name, data in files.items():
        r = vok.convert(data)
        if r.midi is None:
            continue
        ours = mido.MidiFile(file=io.BytesIO(r.midi))
        theirs = mido.MidiFile(file=io.BytesIO(said[name]["midi"]))
        assert [list(t) for t in ours.tracks] == [list(t) for t in theirs.tracks], name
        assert ours.ticks_per_beat == theirs.ticks_per_beat


def bank_calls(size, calls):
    """A song whose output holds `calls` copies of a sysex bank of `size`
    bytes, in event blocks of at most 30000 events."""
    bank = bytes([0xF0]) + bytes([0x11]) * (size - 2) + bytes([0xF7])
    events = [(i * 10, 0xF0, 3, 0, 0) for i in range(calls)]
    blocks = [("events", 0, events[i:i + 30000]) for i in range(0, calls, 30000)]
    return wrkmodel.work_file(wrkmodel.Song("calls", 120, [
        ("sysex", 3, 0, b"Patch", bank), songs.track(0, b"Calls")] + blocks + [("end",)]))


def test_a_limit_refuses_an_output_that_would_pass_it():
    song = bank_calls(1000, 200)
    whole = vok.convert(song)
    assert whole.outcome == "converted"
    assert vok.convert(song, limit=len(whole.midi)) == whole
    r = vok.convert(song, limit=64 * 1024)
    assert r == vok.Result(vok.Outcome.TOO_LARGE, None,
                           ("the output would exceed 64 KiB; no file written",), (), 2)
    assert vok.convert(song, limit=1 << 40) == whole


@pytest.mark.skipif(bool(os.environ.get("VOK_SANITIZED")),
                    reason="4 GB of memory, and more under the sanitizers, which copy as realloc grows")
def test_an_output_that_would_pass_4_gib_is_refused_as_the_program_refuses_it():
    # 66000 calls of a bank of 65535 bytes: 4.3 GB, written until the limit.
    r = vok.convert(bank_calls(65535, 66000))
    assert r == vok.Result(vok.Outcome.TOO_LARGE, None,
                           ("the output would exceed 4 GiB; no file written",), (), 2)


def test_misuse_raises_and_nothing_else_does():
    data = EXAMPLES["waltz.wrk"]
    for bad in ("text", None, 42, [1, 2]):
        with pytest.raises(TypeError):
            vok.convert(bad)
    for limit, error in ((0, ValueError), (-1, ValueError), ("1", TypeError), (True, TypeError)):
        with pytest.raises(error):
            vok.convert(data, limit=limit)
    with pytest.raises(TypeError):
        vok.dump(data, name=b"song.wrk")
    # Any bytes-like object is a work file.
    assert vok.convert(bytearray(data)) == vok.convert(memoryview(data)) == vok.convert(data)
    assert vok.__version__ == subprocess.run([VOK, "--version"], capture_output=True,
                                             text=True).stdout.split()[1]


def test_convert_file_writes_as_the_program_writes(tmp_path):
    song = tmp_path / "Song.WRK"
    song.write_bytes(EXAMPLES["groove.wrk"])
    want = vok.convert(EXAMPLES["groove.wrk"]).midi
    r = vok.convert_file(song)
    assert r.outcome == "converted"
    out = tmp_path / "Song.mid"
    assert out.read_bytes() == want
    assert stat.S_IMODE(out.stat().st_mode) == 0o666 & ~current_umask()
    # A replaced output keeps its permissions.
    out.chmod(0o640)
    vok.convert_file(str(song))
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    # No output: nothing written, the older one as it was.
    (tmp_path / "Song.WRK").write_bytes(b"not a song")
    r = vok.convert_file(song, out_path=out)
    assert r.outcome == "not-work" and out.read_bytes() == want
    elsewhere = tmp_path / "elsewhere.mid"
    vok.convert_file(os.fsencode(tmp_path / "Song.WRK"), elsewhere)
    assert not elsewhere.exists()
    # A failed write leaves nothing either.
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "x.wrk").write_bytes(EXAMPLES["waltz.wrk"])
    if os.geteuid() != 0:
        locked.chmod(0o500)
        with pytest.raises(PermissionError):
            vok.convert_file(locked / "x.wrk")
        locked.chmod(0o700)
    with pytest.raises(IsADirectoryError):
        vok.convert_file(locked / "x.wrk", out_path=locked)
    with pytest.raises(FileNotFoundError):
        vok.convert_file(tmp_path / "missing.wrk")
    with pytest.raises(ValueError):
        vok.convert_file(locked / "x.wrk", out_path=locked / "x.wrk")
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["Song.WRK", "Song.mid", "locked", "x.wrk"]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
