#!/usr/bin/python3
"""Reads vok's output with the MIDI programs people use and compares what
they find with what the songs must give.

  check_clients.py mido|midicsv|timidity VOK EXAMPLES_DIR WORK_DIR

mido and midicsv: every bundled example and every generated song of
songs.py is converted by VOK; the reader's listing of each output (per
track: names, program changes, every channel event with its absolute tick
and bytes, sysex payloads, tempos, end of track) must equal the expected
listing event for event.

timidity: every example is rendered to a WAV file, which must not be silent
(when the song has notes) and must last as long as the song: from the time of
its last event at the converted tempos to that time plus the release tail
that timidity lets the last notes ring for (RELEASE_TAIL seconds at most).

Exits 0 when every check holds, 1 on the first mismatch, and 77 (a skipped
test for CTest) when the program to check against is not installed; with
VOK_REQUIRE_CLIENTS=1 in the environment a missing program fails (1).
"""

import csv
import glob
import os
import shutil
import struct
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import songs  # noqa: E402
import wrkmodel  # noqa: E402

REQUIRED = os.environ.get("VOK_REQUIRE_CLIENTS") == "1"
# timidity renders at least to the song's last event and then goes on while
# the voices still sounding die away: with TimGM6mb a piano rings 2.0 s after
# its last note-off and a string pad 3.0 s (measured on one-note files), and
# the examples came out 2.0 to 2.5 s longer than their last event. A slower
# tempo, a missing tempo ratio or a lost event moves the length by more than
# the window from EARLY before the song's end to RELEASE_TAIL after it.
RELEASE_TAIL = 4.0
EARLY = 0.1
# Peak level below which a rendering counts as silent (of 32767).
SILENCE = 100


class Mismatch(Exception):
    pass


def convert(vok, songs_dir, cases):
    """Converts every work file of songs_dir in one run. The messages must be
    those of the damaged songs, one each, and of the mended banks, in the
    order of the files; the status is then 2."""
    result = subprocess.run([vok, "*"], cwd=songs_dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    messages = result.stderr.decode(errors="replace").splitlines()
    want = []
    for name, song in sorted(cases, key=lambda c: c[0].encode()):
        prefix = "vok: %s.wrk: " % name
        if wrkmodel.damaged(song):
            want.append((prefix + "offset 0x", "; converted up to there"))
        want += [(prefix + w, "") for w in wrkmodel.expected(song)["warnings"]]
    status = 2 if want else 0
    matched = len(messages) == len(want) and all(
        m.startswith(head) and m.endswith(tail) and (tail or m == head)
        for m, (head, tail) in zip(messages, want))
    if result.returncode != status or not matched:
        raise Mismatch("vok: status %d (expected %d): %s" % (result.returncode, status, "; ".join(messages)))


def prepare(vok, examples_dir, work_dir, with_generated):
    """Writes the songs into work_dir, converts them, and returns (name, song)."""
    if os.path.isdir(work_dir):
        shutil.rmtree(work_dir)
    os.makedirs(work_dir)
    cases = []
    for path in sorted(glob.glob(os.path.join(examples_dir, "*.wrk"))):
        name = os.path.basename(path)[:-4]
        with open(path, "rb") as f:
            data = f.read()
        cases.append((name, wrkmodel.parse_work_file(name, data)))
    if with_generated:
        cases += [(s.name, s) for s in songs.all_songs()]
    for name, song in cases:
        with open(os.path.join(work_dir, name + ".wrk"), "wb") as f:
            f.write(wrkmodel.work_file(song))
    convert(vok, work_dir, cases)
    return cases


def compare(name, expect, tracks, division, got_division):
    if got_division != division:
        raise Mismatch("%s: division %d, expected %d" % (name, got_division, division))
    if len(tracks) != len(expect):
        raise Mismatch("%s: %d tracks, expected %d" % (name, len(tracks), len(expect)))
    for n, (got, want) in enumerate(zip(tracks, expect)):
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                raise Mismatch("%s: track %d, event %d: read %r, expected %r" % (name, n, i, g, w))
        if len(got) != len(want):
            raise Mismatch("%s: track %d has %d events, expected %d; first difference: %r" % (
                name, n, len(got), len(want), (got + want)[min(len(got), len(want))]))


# --- mido -----------------------------------------------------------------------

def mido_item(msg):
    if not msg.is_meta:
        if msg.type == "sysex":
            return ("sysex", bytes(msg.data))
        return ("midi", tuple(msg.bytes()))
    if msg.type == "key_signature":
        return ("key", 0, 0) if msg.key == "C" else ("key?", msg.key)
    if msg.type == "time_signature":
        return ("timesig", msg.numerator, msg.denominator.bit_length() - 1,
                msg.clocks_per_click, msg.notated_32nd_notes_per_beat)
    if msg.type == "marker":
        return ("marker", msg.text.encode("latin-1"))
    if msg.type == "set_tempo":
        return ("tempo", msg.tempo)
    if msg.type == "track_name":
        return ("name", msg.name.encode("latin-1"))
    if msg.type == "instrument_name":
        return ("inst", msg.name.encode("latin-1"))
    if msg.type == "end_of_track":
        return ("eot",)
    return ("unexpected", str(msg))


def check_mido(cases, work_dir):
    import mido
    for name, song in cases:
        mid = mido.MidiFile(os.path.join(work_dir, name + ".mid"), charset="latin-1")
        if mid.type != 1:
            raise Mismatch("%s: format %d" % (name, mid.type))
        tracks = []
        for track in mid.tracks:
            tick, events = 0, []
            for msg in track:
                tick += msg.time
                events.append((tick, mido_item(msg)))
            tracks.append(events)
        want = wrkmodel.expected(song)
        compare(name, want["tracks"], tracks, want["division"], mid.ticks_per_beat)
        print("mido: %s: %d tracks, %d events as expected" % (name, len(tracks), sum(map(len, tracks))))


# --- midicsv --------------------------------------------------------------------

def csv_text(field):
    """A midicsv string: quotes already undone by the CSV reader; a backslash
    and three octal digits stand for one byte, two backslashes for one."""
    out, i = bytearray(), 0
    raw = field.encode("latin-1")
    while i < len(raw):
        if raw[i] == 0x5C and raw[i + 1:i + 2] == b"\\":
            out.append(0x5C)
            i += 2
        elif raw[i] == 0x5C:
            out.append(int(raw[i + 1:i + 4], 8))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


CHANNEL_TYPES = {"Note_off_c": 0x80, "Note_on_c": 0x90, "Poly_aftertouch_c": 0xA0,
                 "Control_c": 0xB0, "Program_c": 0xC0, "Channel_aftertouch_c": 0xD0,
                 "Pitch_bend_c": 0xE0}


def csv_item(kind, args):
    if kind in CHANNEL_TYPES:
        values = [int(a) for a in args]
        status = CHANNEL_TYPES[kind] | values[0]
        if kind == "Pitch_bend_c":
            return ("midi", (status, values[1] & 0x7F, values[1] >> 7))
        return ("midi", (status,) + tuple(values[1:]))
    if kind == "System_exclusive":
        data = bytes(int(a) for a in args[1:])
        if int(args[0]) != len(data) or not data.endswith(b"\xf7"):
            return ("bad sysex", args)
        return ("sysex", data[:-1])
    if kind == "Key_signature":
        return ("key", int(args[0]), 0 if args[1] == "major" else 1)
    if kind == "Time_signature":
        return ("timesig",) + tuple(int(a) for a in args)
    if kind == "Marker_t":
        return ("marker", csv_text(args[0]))
    if kind == "Title_t":
        return ("name", csv_text(args[0]))
    if kind == "Instrument_name_t":
        return ("inst", csv_text(args[0]))
    if kind == "Tempo":
        return ("tempo", int(args[0]))
    if kind == "End_track":
        return ("eot",)
    return ("unexpected", kind, args)


def check_midicsv(cases, work_dir):
    for name, song in cases:
        result = subprocess.run(["midicsv", os.path.join(work_dir, name + ".mid")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0 or result.stderr:
            raise Mismatch("%s: midicsv status %d: %s" % (
                name, result.returncode, result.stderr.decode(errors="replace")))
        lines = result.stdout.decode("latin-1").splitlines()
        rows = list(csv.reader(lines, skipinitialspace=True))
        header = rows[0]
        if header[2] != "Header" or header[3] != "1" or rows[-1][2] != "End_of_file":
            raise Mismatch("%s: midicsv header %r, last %r" % (name, header, rows[-1]))
        tracks = []
        for row in rows[1:-1]:
            track, tick, kind = int(row[0]), int(row[1]), row[2]
            if kind == "Start_track":
                if track != len(tracks) + 1:
                    raise Mismatch("%s: track %d out of order" % (name, track))
                tracks.append([])
                continue
            tracks[track - 1].append((tick, csv_item(kind, row[3:])))
        if int(header[4]) != len(tracks):
            raise Mismatch("%s: header counts %s tracks, %d found" % (name, header[4], len(tracks)))
        want = wrkmodel.expected(song)
        compare(name, want["tracks"], tracks, want["division"], int(header[5]))
        print("midicsv: %s: %d tracks, %d events as expected" % (name, len(tracks), sum(map(len, tracks))))


# --- timidity -------------------------------------------------------------------

SOUND_FONTS = ("/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2")


def soundfont_config(work_dir):
    """Options that give timidity a configuration of its own naming one of
    Debian's General MIDI sound fonts. timidity reads its default
    configuration as well, which names fluid-soundfont-gm's and complains,
    harmlessly, when that package is not installed."""
    sf = next(p for p in SOUND_FONTS if os.path.exists(p))
    cfg = os.path.join(work_dir, "timidity.cfg")
    with open(cfg, "w") as f:
        f.write("soundfont %s\n" % sf)
    return ["-c", cfg]


def wav_figures(path):
    with wave.open(path, "rb") as w:
        rate, frames, width, channels = w.getframerate(), w.getnframes(), w.getsampwidth(), w.getnchannels()
        data = w.readframes(frames)
    if width != 2:
        raise Mismatch("%s: %d-byte samples" % (path, width))
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    peak = max((abs(s) for s in samples), default=0)
    return frames / rate, peak, channels


def check_timidity(cases, work_dir):
    config = soundfont_config(work_dir)
    for name, song in cases:
        want = wrkmodel.expected(song)
        tracks = want["tracks"]
        seconds = wrkmodel.seconds_at(wrkmodel.last_tick(tracks), tracks, want["division"])
        has_notes = any(item[0] == "midi" and item[1][0] & 0xF0 == 0x90 and item[1][2] > 0
                        for chunk in tracks for _, item in chunk)
        wav = os.path.join(work_dir, name + ".wav")
        result = subprocess.run(["timidity"] + config + ["-Ow", "-s", "44100", "-o", wav,
                                                         os.path.join(work_dir, name + ".mid")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise Mismatch("%s: timidity status %d: %s" % (name, result.returncode, result.stdout.decode(errors="replace")))
        length, peak, _ = wav_figures(wav)
        print("timidity: %s: song %.3f s, audio %.3f s, peak %d" % (name, seconds, length, peak))
        if has_notes and peak < SILENCE:
            raise Mismatch("%s: the rendering is silent (peak %d)" % (name, peak))
        if has_notes and not seconds - EARLY <= length <= seconds + RELEASE_TAIL:
            raise Mismatch("%s: %.3f s of audio for a song of %.3f s" % (name, length, seconds))


def missing(what):
    print("%s; %s" % (what, "required here (VOK_REQUIRE_CLIENTS=1)" if REQUIRED else "skipped"))
    return 1 if REQUIRED else 77


def main(argv):
    if len(argv) != 5 or argv[1] not in ("mido", "midicsv", "timidity"):
        print(__doc__)
        return 2
    tool, vok, examples_dir, work_dir = argv[1:]
    vok = os.path.abspath(vok)
    if tool == "mido":
        try:
            import mido  # noqa: F401
        except ImportError:
            return missing("mido is not installed (Debian: python3-mido)")
    elif shutil.which(tool) is None:
        return missing("%s is not installed (Debian: %s)" % (tool, tool))
    elif tool == "timidity" and not any(os.path.exists(p) for p in SOUND_FONTS):
        return missing("timidity has no General MIDI sound font (Debian: timgm6mb-soundfont)")
    try:
        cases = prepare(vok, examples_dir, work_dir, with_generated=(tool != "timidity"))
        {"mido": check_mido, "midicsv": check_midicsv, "timidity": check_timidity}[tool](cases, work_dir)
    except Mismatch as e:
        print("MISMATCH: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
