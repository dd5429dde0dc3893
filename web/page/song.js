// Reads a converted Standard MIDI File back into what the page shows and
// plays: the tracks with their names, channels and notes, the tempo map and
// the meter, the length, and the channel events of every track chunk.
//
//   readSong(midi, onProgress) -> {
//     division,                      ticks per quarter note
//     tempos: [{tick, usPerQuarter}],  in time order, from every track
//     meters: [{tick, numerator, denominator}],  the time signatures, likewise
//     tracks: [{name, instrument, nameBytes, instrumentBytes, channels,
//               noteCount, notes, reach, lowKey, highKey, lastTick}],
//     chunks: [Uint32Array],         the channel events of each track chunk
//     lastTick, seconds,             the time of the song's last event
//   }
//
// The first track chunk is the conductor track and is not among `tracks`:
// tracks[i] is chunk i + 1, whose channel events are chunks[i + 1], as
// pairs of tick and message. A message packs status | data1 << 8 | data2 <<
// 16 | length << 24. A track's `channels` are the MIDI channels (1 to 16) its
// events use; `notes` holds three numbers per note, in the order they start:
// its start and end tick and channel << 16 | key << 8 | velocity; reach[i]
// is the latest end of notes 0 to i, so that the notes that sound at a tick
// are found without looking at the ones before. Names are kept as their
// bytes; `name` and `instrument` read them as decodeName does with
// Windows-1252. onProgress(fraction), if given, hears how far the reading
// has come.
//
// eventsInOrder(song) puts the channel events of all chunks in time order;
// secondsAt(song, tick) turns ticks into seconds at the song's tempos,
// tickAt(song, seconds) seconds into ticks, and tempoPieces(song) gives the
// tempo map as pieces of one tempo each.
(function (root) {
    'use strict';

    const DEFAULT_TEMPO = 500000;  // microseconds per quarter until a Set Tempo

    function fail(what) {
        throw new Error('not a readable MIDI file: ' + what);
    }

    function ascii(bytes) {
        let s = '';
        for (const b of bytes) s += String.fromCharCode(b);
        return s;
    }

    // The code pages a name that is not UTF-8 may be read in, as the
    // browser's decoders name them, with the code page of most such files
    // first.
    const CODE_PAGES = [
        ['windows-1252', 'Windows-1252 (Western European)'],
        ['windows-1250', 'Windows-1250 (Central European)'],
        ['windows-1251', 'Windows-1251 (Cyrillic)'],
        ['windows-1253', 'Windows-1253 (Greek)'],
        ['windows-1254', 'Windows-1254 (Turkish)'],
        ['windows-1257', 'Windows-1257 (Baltic)'],
        ['windows-1255', 'Windows-1255 (Hebrew)'],
        ['windows-1256', 'Windows-1256 (Arabic)'],
        ['windows-874', 'Windows-874 (Thai)'],
        ['windows-1258', 'Windows-1258 (Vietnamese)'],
        ['shift_jis', 'Shift-JIS (Japanese)'],
        ['gbk', 'GBK (Simplified Chinese)'],
        ['big5', 'Big5 (Traditional Chinese)'],
        ['euc-kr', 'EUC-KR (Korean)'],
    ];
    const decoders = new Map();

    function decoder(label, fatal) {
        const key = label + (fatal ? '!' : '');
        if (!decoders.has(key)) decoders.set(key, new TextDecoder(label, { fatal }));
        return decoders.get(key);
    }

    // The text of a name: UTF-8 when its bytes are valid UTF-8, else read in
    // `codePage` (default Windows-1252).
    function decodeName(bytes, codePage = 'windows-1252') {
        try {
            return decoder('utf-8', true).decode(bytes);
        } catch (e) {
            try {
                return decoder(codePage, false).decode(bytes);
            } catch (e2) {
                return decoder('windows-1252', false).decode(bytes);
            }
        }
    }

    // Whether a name needs a code page to be read.
    function isUtf8(bytes) {
        try {
            decoder('utf-8', true).decode(bytes);
            return true;
        } catch (e) {
            return false;
        }
    }

    // A growing array of 32-bit numbers, filled from a local copy of its
    // fields and handed back by `done`.
    function grow(array, used) {
        const bigger = new Uint32Array(Math.max(1024, array.length * 2));
        bigger.set(array.subarray(0, used));
        return bigger;
    }

    function readTrack(bytes, start, end, song) {
        const track = {
            name: '', instrument: '', nameBytes: null, instrumentBytes: null, channels: [],
            noteCount: 0, lowKey: 127, highKey: 0, lastTick: 0,
        };
        // A guess at the events the chunk holds: at least 2 bytes each.
        let events = new Uint32Array(Math.max(64, ((end - start) >> 2) & ~1));
        let eventsUsed = 0;
        let notes = new Uint32Array(Math.max(96, Math.floor((end - start) / 8) * 3));
        let notesUsed = 0;
        // The notes still sounding, a queue for each channel << 7 | key,
        // oldest first: a note-off ends the oldest. later[i / 3] is the next
        // note of note i's queue, or -1.
        const first = new Int32Array(16 * 128).fill(-1);
        const last = new Int32Array(16 * 128).fill(-1);
        let later = new Int32Array(notes.length / 3);
        let channels = 0;  // bit c: channel c + 1 is used
        let lowKey = 127;
        let highKey = 0;
        let pos = start;
        let tick = 0;
        let running = 0;

        function varLen() {
            let v = 0;
            for (let i = 0; i < 4; ++i) {
                if (pos >= end) fail('an event runs past its chunk');
                const b = bytes[pos++];
                v = v * 128 + (b & 0x7f);
                if (!(b & 0x80)) return v;
            }
            return fail('a variable-length number takes more than 4 bytes');
        }

        while (pos < end) {
            const delta = bytes[pos];
            if (delta < 0x80) {
                tick += delta;
                ++pos;
            } else {
                tick += varLen();
            }
            if (pos >= end) fail('an event runs past its chunk');
            let status = bytes[pos];
            if (status & 0x80) {
                ++pos;
            } else {
                if (running === 0) fail('a data byte without a status');
                status = running;
            }
            if (status < 0xf0) {
                running = status;
                const kind = status & 0xf0;
                const size = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
                if (pos + size > end) fail('an event runs past its chunk');
                const d1 = bytes[pos];
                const d2 = size === 2 ? bytes[pos + 1] : 0;
                pos += size;
                const channel = status & 0x0f;
                channels |= 1 << channel;
                if (eventsUsed === events.length) events = grow(events, eventsUsed);
                events[eventsUsed] = tick;
                events[eventsUsed + 1] = status | (d1 << 8) | (d2 << 16) | ((size + 1) << 24);
                eventsUsed += 2;
                const slot = (channel << 7) | (d1 & 0x7f);
                if (kind === 0x90 && d2 > 0) {
                    if (notesUsed === notes.length) {
                        notes = grow(notes, notesUsed);
                        const longer = new Int32Array(notes.length / 3);
                        longer.set(later);
                        later = longer;
                    }
                    const index = notesUsed;
                    notes[index] = tick;
                    notes[index + 1] = tick;  // the end, until the note-off comes
                    notes[index + 2] = (channel << 16) | (d1 << 8) | d2;
                    notesUsed += 3;
                    later[index / 3] = -1;
                    if (last[slot] >= 0) later[last[slot] / 3] = index;
                    else first[slot] = index;
                    last[slot] = index;
                    if (d1 < lowKey) lowKey = d1;
                    if (d1 > highKey) highKey = d1;
                } else if ((kind === 0x80 || kind === 0x90) && first[slot] >= 0) {
                    const index = first[slot];
                    notes[index + 1] = tick;
                    first[slot] = later[index / 3];
                    if (first[slot] < 0) last[slot] = -1;
                }
            } else if (status === 0xff) {
                if (pos >= end) fail('a meta event runs past its chunk');
                const type = bytes[pos++];
                const length = varLen();
                if (pos + length > end) fail('a meta event runs past its chunk');
                const data = bytes.subarray(pos, pos + length);
                pos += length;
                if (type === 0x03 && track.nameBytes === null) track.nameBytes = data.slice();
                if (type === 0x04 && track.instrumentBytes === null) track.instrumentBytes = data.slice();
                if (type === 0x51 && length === 3) {
                    song.tempos.push({ tick, usPerQuarter: (data[0] << 16) | (data[1] << 8) | data[2] });
                }
                if (type === 0x58 && length >= 2 && data[0] > 0 && data[1] < 8) {
                    song.meters.push({ tick, numerator: data[0], denominator: 1 << data[1] });
                }
                running = 0;
            } else if (status === 0xf0 || status === 0xf7) {
                const length = varLen();
                if (pos + length > end) fail('a sysex event runs past its chunk');
                pos += length;
                running = 0;
            } else {
                fail('status byte ' + status.toString(16));
            }
        }
        // Notes never ended sound to the end of their track.
        for (let slot = 0; slot < first.length; ++slot) {
            for (let index = first[slot]; index >= 0; index = later[index / 3]) notes[index + 1] = tick;
        }
        track.lastTick = tick;
        track.noteCount = notesUsed / 3;
        track.lowKey = lowKey;
        track.highKey = highKey;
        for (let c = 0; c < 16; ++c) if (channels & (1 << c)) track.channels.push(c + 1);
        track.notes = notes.slice(0, notesUsed);
        const reach = new Uint32Array(track.noteCount);
        let latest = 0;
        for (let i = 0; i < track.noteCount; ++i) {
            const noteEnd = track.notes[3 * i + 1];
            if (noteEnd > latest) latest = noteEnd;
            reach[i] = latest;
        }
        track.reach = reach;
        if (track.nameBytes === null) track.nameBytes = new Uint8Array(0);
        if (track.instrumentBytes === null) track.instrumentBytes = new Uint8Array(0);
        track.name = decodeName(track.nameBytes);
        track.instrument = decodeName(track.instrumentBytes);
        return { track, events: events.slice(0, eventsUsed) };
    }

    function readSong(bytes, onProgress) {
        if (bytes.length < 14 || ascii(bytes.subarray(0, 4)) !== 'MThd') fail('no header chunk');
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const headerLength = view.getUint32(4);
        const division = view.getUint16(12);
        if (headerLength < 6 || division === 0 || division & 0x8000) fail('no usable division');
        const song = { division, tempos: [], meters: [], tracks: [], chunks: [], lastTick: 0 };
        let pos = 8 + headerLength;
        let told = 0;
        while (pos + 8 <= bytes.length) {
            const length = view.getUint32(pos + 4);
            const start = pos + 8;
            if (start + length > bytes.length) fail('a chunk runs past the end of the file');
            if (ascii(bytes.subarray(pos, pos + 4)) === 'MTrk') {
                const { track, events } = readTrack(bytes, start, start + length, song);
                if (song.chunks.length > 0) song.tracks.push(track);
                song.chunks.push(events);
                song.lastTick = Math.max(song.lastTick, track.lastTick);
            }
            pos = start + length;
            if (onProgress && pos - told > bytes.length / 100) {
                told = pos;
                onProgress(pos / bytes.length);
            }
        }
        if (song.chunks.length === 0) fail('no track chunk');
        // The sort is stable: of two tempos at one tick, the later track's
        // comes last, and is the one in force.
        song.tempos.sort((a, b) => a.tick - b.tick);
        song.meters.sort((a, b) => a.tick - b.tick);
        song.seconds = secondsAt(song, song.lastTick);
        return song;
    }

    // The channel events of all chunks in one list of tick and message
    // pairs, in time order; events at one tick keep the order of their
    // chunks. Neighbouring lists are merged in pairs until one is left.
    function eventsInOrder(song) {
        let lists = song.chunks.filter((c) => c.length > 0);
        if (lists.length === 0) return new Uint32Array(0);
        while (lists.length > 1) {
            const merged = [];
            for (let i = 0; i + 1 < lists.length; i += 2) merged.push(mergeTwo(lists[i], lists[i + 1]));
            if (lists.length % 2) merged.push(lists[lists.length - 1]);
            lists = merged;
        }
        return lists[0];
    }

    function mergeTwo(a, b) {
        const out = new Uint32Array(a.length + b.length);
        let i = 0;
        let j = 0;
        let k = 0;
        while (i < a.length && j < b.length) {
            if (b[j] < a[i]) {
                out[k++] = b[j++];
                out[k++] = b[j++];
            } else {
                out[k++] = a[i++];
                out[k++] = a[i++];
            }
        }
        out.set(a.subarray(i), k);
        out.set(b.subarray(j), k + a.length - i);
        return out;
    }

    // The tempo map as pieces: from `tick` on, at `secondsPerTick`, starting at `seconds`.
    function tempoPieces(song) {
        if (song.pieces) return song.pieces;
        const pieces = [{ tick: 0, seconds: 0, secondsPerTick: DEFAULT_TEMPO / 1e6 / song.division }];
        for (const t of song.tempos) {
            const last = pieces[pieces.length - 1];
            const seconds = last.seconds + (t.tick - last.tick) * last.secondsPerTick;
            const piece = { tick: t.tick, seconds, secondsPerTick: t.usPerQuarter / 1e6 / song.division };
            if (t.tick === last.tick) pieces[pieces.length - 1] = piece;
            else pieces.push(piece);
        }
        song.pieces = pieces;
        return pieces;
    }

    function pieceAt(pieces, ok) {
        let lo = 0;
        let hi = pieces.length - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (ok(pieces[mid])) lo = mid;
            else hi = mid - 1;
        }
        return pieces[lo];
    }

    function secondsAt(song, tick) {
        const p = pieceAt(tempoPieces(song), (q) => q.tick <= tick);
        return p.seconds + (tick - p.tick) * p.secondsPerTick;
    }

    function tickAt(song, seconds) {
        const p = pieceAt(tempoPieces(song), (q) => q.seconds <= seconds);
        return p.tick + (seconds - p.seconds) / p.secondsPerTick;
    }

    // "m:ss", or "h:mm:ss" from an hour on; `tenths` adds a tenth of a second.
    function minutesAndSeconds(seconds, tenths = false) {
        const whole = tenths ? Math.floor(seconds * 10) / 10 : Math.round(seconds);
        const total = Math.floor(whole);
        const s = total % 60;
        const m = Math.floor(total / 60) % 60;
        const h = Math.floor(total / 3600);
        const two = (n) => (n < 10 ? '0' : '') + n;
        const tail = tenths ? '.' + Math.round((whole - total) * 10) % 10 : '';
        return (h > 0 ? h + ':' + two(m) : String(m)) + ':' + two(s) + tail;
    }

    const KEY_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
    // Middle C, key 60, is C4.
    function keyName(key) {
        return KEY_NAMES[key % 12] + (Math.floor(key / 12) - 1);
    }

    const api = {
        readSong, eventsInOrder, secondsAt, tickAt, tempoPieces, minutesAndSeconds, keyName,
        decodeName, isUtf8, CODE_PAGES,
    };
    root.VokSong = api;
    if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
