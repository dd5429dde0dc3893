"""The generated songs the client tests convert, each aimed at one part of
the conversion a reader must see exactly: tempo changes under a ratio,
several tracks, sysex banks, time offsets, running status and long names."""

from wrkmodel import Song

NOTE, POLY, CTRL, PROG, PRESS, BEND, BANK = 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0


def track(number, name1=b"", name2=b"", channel=0, key=0, vel=0):
    return ("track", number, name1, name2, channel, key, vel, 0, 0)


def scale(t0, ch, keys, step, vel=100, dur=None):
    return [(t0 + i * step, NOTE | ch, k, vel, dur if dur is not None else step) for i, k in enumerate(keys)]


def tempo_changes():
    # Ratio index 2 of 64, 80, 96: every tempo 1.5 times as fast.  Hundredths
    # are dropped, an entry earlier than the one before it plays at that
    # one's time, and a tempo below 1 beat per minute is the slowest there is.
    return Song("tempo-changes", 480, [
        ("tempo", [(0, 12000), (480, 9050), (1000, 25000), (1000, 6099), (2500, 14099)]),
        ("tempo", [(3000, 50), (2900, 3000), (4000, 12000)]),
        track(0, b"Lead", b"", 0),
        ("events", 0, scale(0, 0, [60, 62, 64, 65, 67, 69, 71, 72, 74], 480)),
        ("end",),
    ], ratio_index=2, ratios=(64, 80, 96))


def slow_ratio():
    # A ratio of 0.75 makes every quarter note longer; 31 beats per minute
    # at 0.75 is still within 24 bits, 3 is not.
    return Song("slow-ratio", 96, [
        ("tempo", [(0, 3100), (96, 300), (192, 12000)]),
        track(0, b"Pad", b"", 3),
        ("events", 0, [(0, NOTE, 48, 80, 300)]),
        ("end",),
    ], ratio_index=0, ratios=(48, 64, 64))


def several_tracks():
    blocks = [
        ("tempo", [(0, 10000)]),
        ("raw", 3, bytes(range(12))),       # unknown to the converter
        ("loop", 0, 4),
        ("patch", 0, 25), ("patch", 1, 33), ("patch", 2, 40), ("patch", 4, 12),
        ("patch", 1, 34),                   # the later patch block holds
        ("patch", 5, 200),                  # only the low seven bits are a program
        track(0, b"Guitar", b"Nylon", 0, 0, 10),
        ("events", 0, scale(0, 0, [52, 55, 59, 64], 120, 90, 400)),
        track(1, b"Bass", b"", 1, -12),
        ("events", 1, scale(0, 1, [40, 43, 47], 240, 110)),
        ("events", 1, scale(960, 1, [45, 48], 240, 105)),  # the same track settings again
        track(2, b"Multi", b"", 255),       # events keep their own channels
        ("events", 2, [(0, PROG | 6, 5, 0, 0), (0, NOTE | 6, 60, 70, 100),
                       (10, NOTE | 7, 64, 70, 100), (20, CTRL | 8, 7, 99, 0)]),
        track(3, b"Strings", b"", 4, 12, -20),
        ("events", 9, scale(0, 0, [60, 64], 60, 100)),     # not track 3: no transposition
        track(4, b"Empty", b"Nothing", 5),
        ("events", 4, []),                  # a chunk with names only
        track(5, b"", b"", 15),
        ("events", 5, [(0, NOTE, 36, 127, 50), (30, PRESS, 64, 0, 0)]),
        ("raw", 200, b""),
        ("end",),
    ]
    return Song("several-tracks", 120, blocks)


def sysex():
    gm_on = bytes([0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7])
    two = bytes([0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
                 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7])
    junk = bytes([0x12, 0x34, 0xF0, 0x01, 0x02, 0xF0, 0x7D, 0x05, 0xF7, 0x55, 0x66])
    long_message = bytes([0xF0, 0x7D]) + bytes(i % 128 for i in range(198)) + bytes([0xF7])
    return Song("sysex", 240, [
        ("sysex", 0, 1, b"GM On", gm_on),            # sent at the start
        ("sysex", 5, 1, b"Two", two),                # two messages, both at the start
        ("sysex", 6, 2, b"Flag 2", gm_on),           # stored, not sent
        ("sysex", 7, 1, b"Junk", junk),              # only F0 7D 05 F7 is a message
        ("sysex", 8, 1, b"Empty", b""),
        ("sysex", 9, 0, b"Long", long_message),      # 200 bytes after its F0
        ("sysex", 10, 0, b"No F7", bytes([0xF0, 0x01, 0x02])),
        ("tempo", [(0, 12000), (960, 13000)]),
        track(0, b"Synth", b"", 3),
        ("events", 0, [(0, BANK, 6, 0, 0), (0, NOTE, 60, 90, 240),
                       (240, BANK, 9, 0, 0), (240, NOTE, 62, 90, 240),
                       (480, BANK, 10, 0, 0),        # a bank with no message writes nothing
                       (500, NOTE, 64, 90, 240),
                       (960, BANK, 5, 0, 0), (960, NOTE, 65, 90, 240),
                       (1300, BANK, 11, 0, 0)]),     # an empty bank as the last event
        track(1, b"Drums", b"", 9),
        ("events", 1, [(0, NOTE, 36, 100, 60), (120, BANK, 7, 0, 0), (120, NOTE, 38, 100, 60)]),
        ("end",),
    ])


def mended_banks():
    # Banks whose bytes are no sound sysex: each is mended into events of
    # data bytes, with one warning per bank, and the file every reader takes.
    return Song("mended-banks", 120, [
        ("sysex", 0, 1, b"High", bytes([0xF0, 0x43, 0x90, 0x10, 0xF7])),        # 90 loses bit 7
        ("sysex", 1, 1, b"Stray", bytes([0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF7])),
        ("sysex", 2, 0, b"No F0", bytes([0xF0, 0x01, 0xF7, 0x02, 0xF7])),
        ("sysex", 3, 0, b"Lead-in", bytes([0x11, 0x22, 0xF7])),                # nothing is left
        ("sysex", 4, 0, b"F7s", bytes([0xF7]) * 1000),                          # nothing either
        ("sysex", 5, 0, b"All", bytes([0xF0, 0xFF, 0x80, 0xF7, 0xF7, 0x33, 0xF7, 0xF0, 0x41, 0xF7])),
        track(0, b"Synth", b"", 2),
        ("events", 0, [(0, BANK, 2, 0, 0), (0, NOTE, 60, 90, 120),
                       (120, BANK, 3, 0, 0), (130, BANK, 4, 0, 0), (140, NOTE, 62, 90, 120),
                       (480, BANK, 5, 0, 0), (480, BANK, 1, 0, 0), (500, BANK, 2, 0, 0)]),
        ("end",),
    ])


def offsets():
    return Song("offsets", 480, [
        ("offset", 0, 100), ("offset", 1, -240), ("offset", 2, -999), ("offset", 3, -50),
        ("offset", 4, -30000),
        ("tempo", [(0, 9000)]),
        track(0, b"Late", b"", 0),
        ("events", 0, [(480, NOTE, 60, 100, 240), (720, CTRL, 1, 10, 0)]),
        track(1, b"Early", b"", 1),
        ("events", 1, [(480, NOTE, 60, 100, 240), (720, CTRL, 1, 10, 0)]),
        track(2, b"Wrapped", b"", 2),
        ("events", 2, [(480, NOTE, 60, 100, 240), (720, CTRL, 1, 10, 0)]),
        track(3, b"At zero", b"", 3),
        ("events", 3, [(0, NOTE, 60, 100, 240), (100, CTRL, 1, 10, 0)]),  # not moved
        track(4, b"Unsorted", b"", 4),
        ("events", 4, [(960, NOTE, 60, 100, 100), (100, CTRL, 7, 80, 0),   # lands on 0
                       (2000, NOTE, 62, 100, 100)]),
        ("events", 4, [(960, NOTE, 64, 100, 100), (1920, NOTE, 65, 100, 100)]),  # its own offset
        ("end",),
    ])


def running_status():
    ev = [
        (0, NOTE, 60, 100, 10), (0, NOTE, 64, 100, 10), (5, NOTE, 67, 100, 20),
        (30, CTRL, 7, 100, 0), (30, NOTE, 60, 90, 10), (40, CTRL, 10, 64, 0),
        (50, PROG, 1, 0, 0), (50, PROG, 2, 0, 0),                 # C1 twice
        (60, PRESS, 40, 0, 0), (61, PRESS, 41, 0, 0),
        (70, POLY, 60, 30, 0), (71, POLY, 60, 0, 0),
        (80, BEND, 0x00, 0x40, 0), (81, BEND, 0x7F, 0x7F, 0), (82, BEND, 0, 0, 0),
        (90, BANK, 1, 0, 0), (90, BEND, 0, 0x40, 0),               # status again after sysex
        (100, NOTE, 200, 100, 10),    # a key above 127 loses bit 7, then is transposed
        (110, NOTE, 120, 100, 10),    # +12 would pass 127: by octaves back into range
        (120, NOTE, 3, 100, 10),
        (130, CTRL, 0x87, 0x90, 0),   # data bytes lose their top bit
        (140, 0x45, 1, 2, 0),         # no status byte: left out
        (150, NOTE, 70, 0, 10),       # a note-on of velocity 0 still gets its note-off
        (160, NOTE, 72, 127, 0),      # duration 0: note-off right after
        (170, NOTE, 74, 10, 0xFFFF),  # the longest note
        (180, NOTE, 0x80, 0xC8, 10),  # 00 48 before the track's +12 and +30
        (0xFFF000, NOTE, 76, 100, 0x1000),  # late in the song: four-byte delta times
    ]
    return Song("running-status", 96, [
        ("sysex", 1, 0, b"", bytes([0xF0, 0x7D, 0x01, 0xF7])),
        ("patch", 0, 5),
        track(0, b"Keys", b"", 1, 12, 30),
        ("events", 0, ev),
        track(1, b"Down", b"", 2, -24, -50),
        ("events", 1, [(0, NOTE, 10, 100, 10), (20, NOTE, 60, 40, 10),
                       (30, NOTE, 0x80, 0xC8, 10)]),   # 00 48, then -24 and -50
        ("events", 0, [(0, NOTE, 0x80, 0xC8, 10)]),    # another track's block: 00 48 alone
        ("end",),
    ])


def long_names():
    long1 = bytes((i * 7 + 32) % 224 + 32 for i in range(255))   # every byte a letter of Latin-1
    odd = b'Quote " comma , back\\slash \x01\x7f end'
    eighty = bytes(b"x" * 79 + b"y")
    return Song("long-names", 192, [
        ("sysex", 0, 1, b"N" * 255, bytes([0xF0, 0x7D, 0x02, 0xF7])),  # a long bank name is passed over
        track(0, long1, b"I" * 255, 0),
        ("events", 0, [(0, NOTE, 60, 100, 192)]),
        track(1, odd, eighty, 1),
        ("events", 1, [(0, NOTE, 62, 100, 192)]),
        track(2, b"\xe9t\xe9", b"", 2),
        ("events", 2, []),
        ("end",),
    ])


def damaged():
    # Damaged files are converted up to the damage, and the output is still a
    # file every reader takes: one that ends without its end block, and one
    # that ends inside an event block, after 3 of its 5 events.
    blocks = [
        ("tempo", [(0, 11000), (960, 12000)]),
        ("sysex", 0, 1, b"", bytes([0xF0, 0x7D, 0x03, 0xF7])),
        track(0, b"Kept", b"", 0),
        ("events", 0, scale(0, 0, [60, 62, 64], 240)),
        track(1, b"Cut", b"", 1),
        ("events", 1, scale(0, 1, [48, 50, 52, 53, 55], 240)),
    ]
    return [Song("no-end-block", 480, blocks), Song("cut-in-events", 480, blocks, cut_after=3)]


def all_songs():
    return [tempo_changes(), slow_ratio(), several_tracks(), sysex(), mended_banks(), offsets(),
            running_status(), long_names()] + damaged()
