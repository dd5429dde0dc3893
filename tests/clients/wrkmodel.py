"""Songs, their work files, and what a MIDI reader must find in vok's output.

A song is described as the header values and the list of its data blocks in
file order.  From one description this module writes the work file (its own
little-endian writer) and derives the expected content of the converted MIDI
file from the conversion rules alone: per track chunk, every event with its
absolute tick.  It shares no code with vok, so the tests that use it compare
vok against an independent reading of the same rules.

An expected event is a pair (tick, item); items are tuples:

  ('key', sharps, minor)          key signature
  ('timesig', nn, dd, cc, bb)     time signature
  ('marker', bytes)
  ('sysex', bytes)                the payload between F0 and the final F7
  ('tempo', microseconds)
  ('name', bytes)                 track name
  ('inst', bytes)                 instrument name
  ('midi', (status, data...))     a channel message with its status byte
  ('eot',)                        end of track
"""

import struct

MARKER = b"Converted by vok from a WRK work file to SMF"
SLOWEST_TEMPO = 0xFFFFFF  # the largest microseconds per quarter a MIDI file holds


class Song:
    def __init__(self, name, time_base, blocks, ratio_index=0, ratios=(64, 64, 64),
                 cut_after=None):
        self.name = name
        # A damaged song: the file ends inside its last block, an event
        # block, after this many of its events and 3 bytes of the next one.
        self.cut_after = cut_after
        self.time_base = time_base
        self.ratio_index = ratio_index
        self.ratios = tuple(ratios)
        self.blocks = blocks

    # Blocks, as tuples:
    #   ('tempo', [(time, tempo_x100), ...])
    #   ('sysex', bank, auto_flag, name_bytes, data_bytes)
    #   ('offset', track, ticks)   ('patch', track, patch)   ('loop', unused, loop)
    #   ('track', number, name1, name2, channel, key, vel, port, play_switch)
    #   ('events', track, [(time, status, data1, data2, duration), ...])
    #   ('raw', id, body)           a block the converter does not know
    #   ('end',)
    # A song without an end block, or with cut_after set, is a damaged file.


# --- writing a work file ------------------------------------------------------

def _le16(x):
    return struct.pack("<H", x & 0xFFFF)


def _le32(x):
    return struct.pack("<I", x & 0xFFFFFFFF)


def _block(block_id, body):
    return bytes([block_id]) + _le32(len(body)) + body


def block_bytes(b):
    kind = b[0]
    if kind == "tempo":
        body = _le16(len(b[1]))
        for time, tempo in b[1]:
            body += _le32(time) + bytes(4) + _le16(tempo) + bytes(8)
        return _block(15, body)
    if kind == "sysex":
        _, bank, auto, name, data = b
        return _block(6, bytes([bank]) + _le16(len(data)) + bytes([auto, len(name)]) + name + data)
    if kind in ("offset", "patch", "loop"):
        block_id = {"offset": 9, "loop": 12, "patch": 14}[kind]
        return _block(block_id, _le16(b[1]) + _le16(b[2]))
    if kind == "track":
        _, number, name1, name2, channel, key, vel, port, play = b
        body = (_le16(number) + bytes([len(name1)]) + name1 + bytes([len(name2)]) + name2 +
                bytes([channel, key & 0xFF, vel & 0xFF, port, play]))
        return _block(1, body)
    if kind == "events":
        body = _le16(b[1]) + _le16(len(b[2]))
        for time, status, d1, d2, dur in b[2]:
            body += _le32(time)[:3] + bytes([status, d1, d2]) + _le16(dur)
        return _block(2, body)
    if kind == "raw":
        return _block(b[1], b[2])
    if kind == "end":
        return _block(255, b"")
    raise ValueError(kind)


def work_file(song):
    # Every byte that the song does not set is 0, the signature at the start
    # included: vok never reads it.
    header = bytearray(112)
    header[16:18] = _le16(song.time_base)
    header[81] = song.ratio_index & 0xFF
    header[82:85] = bytes(r & 0xFF for r in song.ratios)
    data = bytes(header) + b"".join(block_bytes(b) for b in song.blocks)
    if song.cut_after is not None:
        last = song.blocks[-1]
        assert last[0] == "events" and song.cut_after < len(last[2])
        data = data[:len(data) - 8 * (len(last[2]) - song.cut_after) + 3]
    return data


def damaged(song):
    return song.cut_after is not None or song.blocks[-1] != ("end",)


# --- reading one back (for the bundled examples) ------------------------------

def _s8(x):
    return x - 256 if x > 127 else x


def _s16(x):
    return x - 65536 if x > 32767 else x


def parse_work_file(name, data):
    """The description of a well-formed work file, every block's size true."""
    time_base = _s16(struct.unpack_from("<H", data, 16)[0])
    ratios = tuple(_s8(x) for x in data[82:85])
    blocks = []
    pos = 112
    while True:
        block_id = data[pos]
        size = struct.unpack_from("<i", data, pos + 1)[0]
        body = data[pos + 5:pos + 5 + size]
        pos += 5 + size
        if block_id == 255:
            blocks.append(("end",))
            break
        if block_id == 15:
            count = _s16(struct.unpack_from("<H", body, 0)[0])
            entries = []
            for i in range(count):
                e = body[2 + 18 * i:20 + 18 * i]
                entries.append((struct.unpack_from("<i", e, 0)[0], _s16(struct.unpack_from("<H", e, 8)[0])))
            blocks.append(("tempo", entries))
        elif block_id == 6:
            bank, dsize, auto, nlen = body[0], struct.unpack_from("<H", body, 1)[0], body[3], body[4]
            blocks.append(("sysex", bank, auto, bytes(body[5:5 + nlen]), bytes(body[5 + nlen:5 + nlen + dsize])))
        elif block_id in (9, 12, 14):
            kind = {9: "offset", 12: "loop", 14: "patch"}[block_id]
            a, b = struct.unpack_from("<hh", body, 0)
            blocks.append((kind, a, b))
        elif block_id == 1:
            number = _s16(struct.unpack_from("<H", body, 0)[0])
            l1 = body[2]
            name1 = bytes(body[3:3 + l1])
            l2 = body[3 + l1]
            name2 = bytes(body[4 + l1:4 + l1 + l2])
            ch, key, vel, port, play = body[4 + l1 + l2:9 + l1 + l2]
            blocks.append(("track", number, name1, name2, ch, _s8(key), _s8(vel), port, play))
        elif block_id == 2:
            track, count = struct.unpack_from("<hh", body, 0)
            events = []
            for i in range(count):
                e = body[4 + 8 * i:12 + 8 * i]
                events.append((e[0] | e[1] << 8 | e[2] << 16, e[3], e[4], e[5], e[6] | e[7] << 8))
            blocks.append(("events", track, events))
        else:
            blocks.append(("raw", block_id, bytes(body)))
    song = Song(name, time_base, blocks, data[81], ratios)
    if work_file(song) != bytes(data):
        raise ValueError(name + ": the description does not give the file back")
    return song


# --- the expected conversion --------------------------------------------------

def bank_messages(data):
    """(messages, mending) for a bank's bytes.  Each message is the bytes
    after an F0 up to and including the F7 that ends it, every byte but that
    F7 a data byte: one above 7F loses bit 7.  An F0 inside a message starts
    it again; an F7 outside a message ends nothing and is left out, and so
    are the bytes before it back to the last F7 or F0 (a message without its
    F0); bytes between an F7 and the next F0 and an unfinished last message
    give nothing.  mending counts (bytes above 7F written, stray F7 bytes,
    messages without their F0)."""
    messages = []
    high = stray = without_f0 = 0
    message = None  # the bytes of the open message
    loose = 0       # bytes outside a message since the last F7 or F0
    for byte in data:
        if byte == 0xF0:
            message, loose = [], 0
        elif byte == 0xF7 and message is None:
            if loose:
                without_f0 += 1
            else:
                stray += 1
            loose = 0
        elif byte == 0xF7:
            high += sum(1 for b in message if b > 0x7F)
            messages.append(bytes(b & 0x7F for b in message) + b"\xf7")
            message, loose = None, 0
        elif message is not None:
            message.append(byte)
        else:
            loose += 1
    return messages, (high, stray, without_f0)


def mending_text(mending):
    """The words of vok's warning for a mended bank."""
    words = [("byte above 7F inside a message lost bit 7", "bytes above 7F inside messages lost bit 7"),
             ("F7 that ends no message left out", "F7 bytes that end no message left out"),
             ("message without its F0 left out", "messages without their F0 left out")]
    return ", ".join("%d %s" % (n, one if n == 1 else many)
                     for n, (one, many) in zip(mending, words) if n)


def midi_tempo(tempo_x100, ratio):
    """Microseconds per quarter note for a stored tempo and the ratio in 64ths
    (None for no ratio)."""
    q = int(tempo_x100 / 100)  # whole beats per minute, truncated toward zero
    if q < 1:
        return SLOWEST_TEMPO
    us = 60000000 // q
    if ratio is not None and ratio != 64:
        us = (64 * us) // ratio
    return min(us, SLOWEST_TEMPO)


def _key_in_range(key):
    while key > 127:
        key -= 12
    while key < 0:
        key += 12
    return key


def expected(song):
    """{'division': ..., 'tracks': [[(tick, item), ...], ...], 'warnings':
    [...]} for the song; the warnings name the mended banks.  A damaged song
    is converted up to the damage: a cut event block keeps its complete
    events."""
    if song.cut_after is not None:
        kind, number, events = song.blocks[-1]
        song = Song(song.name, song.time_base, song.blocks[:-1] + [(kind, number, events[:song.cut_after])],
                    song.ratio_index, song.ratios)
    ratio = None
    if 0 <= song.ratio_index <= 2 and song.ratios[song.ratio_index] > 0:
        ratio = song.ratios[song.ratio_index]

    banks = {}
    offsets = {}
    patches = {}
    warnings = []  # one per mended bank, when the output first meets it
    noted = set()

    def use(bank):
        messages, mending = bank_messages(banks.get(bank, b""))
        if any(mending) and bank not in noted:
            noted.add(bank)
            warnings.append("sysex bank %d mended: %s" % (bank, mending_text(mending)))
        return messages

    conductor = [(0, ("key", 0, 0)), (0, ("timesig", 4, 2, 24, 8)), (0, ("marker", MARKER))]
    for b in song.blocks:
        if b[0] == "sysex":
            _, bank, auto, _name, data = b
            banks[bank] = data
            if auto == 1:
                conductor += [(0, ("sysex", m[:-1])) for m in use(bank)]
        elif b[0] == "offset":
            offsets[b[1]] = b[2]
        elif b[0] == "patch":
            patches[b[1]] = b[2]
    last = 0
    for b in song.blocks:
        if b[0] == "tempo":
            for time, tempo in b[1]:
                last = max(last, time)  # never earlier than the change before it
                conductor.append((last, ("tempo", midi_tempo(tempo, ratio))))
    conductor.append((last, ("eot",)))
    tracks = [conductor]

    info = None  # the last track block
    for b in song.blocks:
        if b[0] == "track":
            info = b
        elif b[0] == "events":
            tracks.append(_track_chunk(b[1], b[2], info, use, offsets, patches))
    return {"division": song.time_base, "tracks": tracks, "warnings": warnings}


def _track_chunk(number, events, info, use, offsets, patches):
    _, ctn, name1, name2, channel, key, vel, _port, _play = info
    chunk = []
    if name1:
        chunk.append((0, ("name", name1)))
    if name2:
        chunk.append((0, ("inst", name2)))
    if not events:
        return chunk + [(0, ("eot",))]
    own_channel = 0 <= channel <= 15
    patch = patches.get(number, 0)
    if patch != 0 and own_channel:
        chunk.append((0, ("midi", (0xC0 | channel, patch & 0x7F))))

    offset = offsets.get(number, 0)
    shift = 0
    if offset < 0:
        t0 = events[0][0]
        magnitude = -offset
        shift = 0 if t0 == 0 else (magnitude if magnitude <= t0 else (magnitude - 1) % t0 + 1)

    def when(t):
        if offset >= 0:
            return t + offset
        return max(t - shift, 0)

    def record(t, status, d1, d2):
        out_status = (status & 0xF0) | channel if own_channel else status
        if status & 0xF0 != 0xF0:  # a bank event's data1 is its bank
            d1, d2 = d1 & 0x7F, d2 & 0x7F
        if status & 0xF0 == 0x90 and ctn == number:
            d1 = _key_in_range(d1 + key)
            d2 = 0 if d2 == 0 else max(0, min(127, d2 + vel))
        return (when(t), out_status, d1, d2)

    records = []
    for time, status, d1, d2, dur in events:
        if status < 0x80:
            continue  # no MIDI status: left out, and a note it is not
        records.append(record(time, status, d1, d2))
        if status & 0xF0 == 0x90:
            records.append(record(time + dur, status, d1, 0))
    records.sort(key=lambda r: r[0])  # stable: equal times keep their order

    end = 0
    for t, status, d1, d2 in records:
        if status >= 0xF0:
            messages = use(d1)
            if messages:
                chunk += [(t, ("sysex", m[:-1])) for m in messages]
                end = t
            continue
        if status & 0xF0 in (0xC0, 0xD0):
            chunk.append((t, ("midi", (status, d1))))
        else:
            chunk.append((t, ("midi", (status, d1, d2))))
        end = t
    return chunk + [(end, ("eot",))]


def seconds_at(tick, tracks, division):
    """Playing time in seconds at a tick, under the conductor track's tempos
    (120 beats per minute until the first one)."""
    changes = [(t, item[1]) for t, item in tracks[0] if item[0] == "tempo"]
    seconds, at, tempo = 0.0, 0, 500000
    for t, us in changes:
        if t >= tick:
            break
        seconds += (t - at) * tempo / 1e6 / division
        at, tempo = t, us
    return seconds + (tick - at) * tempo / 1e6 / division


def last_tick(tracks):
    return max(chunk[-1][0] for chunk in tracks)
