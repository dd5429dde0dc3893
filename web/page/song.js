// Reads a converted Standard MIDI File back into what the page shows and
// plays: the tracks with their names, channels and notes, the tempo map,
// the length, and every channel event of the song in time order.
//
//   readSong(midi) -> {
//     division,                     ticks per quarter note
//     tempos: [{tick, usPerQuarter}],  in time order, from every track
//     tracks: [{name, instrument, channels, noteCount, notes, lowKey, highKey, lastTick}],
//     lastTick, seconds,            the time of the song's last event
//     events,                       Uint32Array: tick, message for each channel event
//   }
//
// The first track chunk is the conductor track and is not among `tracks`.
// A track's `channels` are the MIDI channels (1 to 16) its events use;
// `notes` holds three numbers per note: its start and end tick and
// channel << 16 | key << 8 | velocity. A message packs status | data1 << 8 |
// data2 << 16 | length << 24. secondsAt(song, tick) turns ticks into seconds
// at the song's tempos, tickAt(song, seconds) seconds into ticks, and
// tempoPieces(song) gives the tempo map as pieces of one tempo each.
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

    // The text of a name event: UTF-8 when it is valid, else each byte a character.
    function nameText(bytes) {
        try {
            return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
        } catch (e) {
            return ascii(bytes);
        }
    }

    // Growing arrays of 32-bit numbers.
    function numbers() {
        return { data: new Uint32Array(1024), length: 0 };
    }

    function push(list, value) {
        if (list.length === list.data.length) {
            const bigger = new Uint32Array(list.data.length * 2);
            bigger.set(list.data);
            list.data = bigger;
        }
        list.data[list.length++] = value;
    }

    function done(list) {
        return list.data.slice(0, list.length);
    }

    function readTrack(bytes, start, end, tempos) {
        const track = {
            name: '', instrument: '', channels: [], noteCount: 0,
            lowKey: 127, highKey: 0, lastTick: 0,
        };
        const ticks = numbers();
        const messages = numbers();
        const notes = numbers();
        // The notes still sounding, a queue for each channel << 7 | key,
        // oldest first: a note-off ends the oldest. later[i / 3] is the next
        // note of note i's queue, or -1.
        const first = new Int32Array(16 * 128).fill(-1);
        const last = new Int32Array(16 * 128).fill(-1);
        const later = numbers();
        let channels = 0;  // bit c: channel c + 1 is used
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
            if (status >= 0x80 && status < 0xf0) {
                running = status;
                const kind = status & 0xf0;
                const size = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
                if (pos + size > end) fail('an event runs past its chunk');
                const d1 = bytes[pos];
                const d2 = size === 2 ? bytes[pos + 1] : 0;
                pos += size;
                const channel = status & 0x0f;
                channels |= 1 << channel;
                push(ticks, tick);
                push(messages, status | (d1 << 8) | (d2 << 16) | ((size + 1) << 24));
                const slot = (channel << 7) | (d1 & 0x7f);
                if (kind === 0x90 && d2 > 0) {
                    const index = notes.length;
                    push(notes, tick);
                    push(notes, tick);  // the end, until the note-off comes
                    push(notes, (channel << 16) | (d1 << 8) | d2);
                    push(later, -1 >>> 0);
                    if (last[slot] >= 0) later.data[last[slot] / 3] = index;
                    else first[slot] = index;
                    last[slot] = index;
                    ++track.noteCount;
                    if (d1 < track.lowKey) track.lowKey = d1;
                    if (d1 > track.highKey) track.highKey = d1;
                } else if ((kind === 0x80 || kind === 0x90) && first[slot] >= 0) {
                    const index = first[slot];
                    notes.data[index + 1] = tick;
                    first[slot] = later.data[index / 3] | 0;
                    if (first[slot] < 0) last[slot] = -1;
                }
            } else if (status === 0xff) {
                if (pos >= end) fail('a meta event runs past its chunk');
                const type = bytes[pos++];
                const length = varLen();
                if (pos + length > end) fail('a meta event runs past its chunk');
                const data = bytes.subarray(pos, pos + length);
                pos += length;
                if (type === 0x03 && track.name === '') track.name = nameText(data);
                if (type === 0x04 && track.instrument === '') track.instrument = nameText(data);
                if (type === 0x51 && length === 3) {
                    tempos.push({ tick, usPerQuarter: (data[0] << 16) | (data[1] << 8) | data[2] });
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
            for (let index = first[slot]; index >= 0; index = later.data[index / 3] | 0) {
                notes.data[index + 1] = tick;
            }
        }
        track.lastTick = tick;
        for (let c = 0; c < 16; ++c) if (channels & (1 << c)) track.channels.push(c + 1);
        track.notes = done(notes);
        return { track, ticks: done(ticks), messages: done(messages) };
    }

    // Puts the channel events of all tracks into one list in time order;
    // events at one time keep the order of their tracks. The tracks are put
    // one after the other and sorted by tick, 16 bits at a time, each pass
    // keeping the order of equal digits.
    function mergeEvents(parts) {
        let total = 0;
        let most = 0;
        for (const p of parts) {
            total += p.ticks.length;
            if (p.ticks.length > 0) most = Math.max(most, p.ticks[p.ticks.length - 1]);
        }
        let ticks = new Uint32Array(total);
        let messages = new Uint32Array(total);
        let n = 0;
        for (const p of parts) {
            ticks.set(p.ticks, n);
            messages.set(p.messages, n);
            n += p.ticks.length;
        }
        if (parts.filter((p) => p.ticks.length > 0).length > 1) {
            let toTicks = new Uint32Array(total);
            let toMessages = new Uint32Array(total);
            const place = new Int32Array(65536);
            for (let shift = 0; shift === 0 || (shift < 32 && most >>> shift !== 0); shift += 16) {
                place.fill(0);
                for (let i = 0; i < total; ++i) ++place[(ticks[i] >>> shift) & 0xffff];
                let sum = 0;
                for (let d = 0; d < 65536; ++d) {
                    const c = place[d];
                    place[d] = sum;
                    sum += c;
                }
                for (let i = 0; i < total; ++i) {
                    const at = place[(ticks[i] >>> shift) & 0xffff]++;
                    toTicks[at] = ticks[i];
                    toMessages[at] = messages[i];
                }
                [ticks, toTicks] = [toTicks, ticks];
                [messages, toMessages] = [toMessages, messages];
            }
        }
        const out = new Uint32Array(total * 2);
        for (let i = 0; i < total; ++i) {
            out[2 * i] = ticks[i];
            out[2 * i + 1] = messages[i];
        }
        return out;
    }

    function readSong(bytes) {
        if (bytes.length < 14 || ascii(bytes.subarray(0, 4)) !== 'MThd') fail('no header chunk');
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const headerLength = view.getUint32(4);
        const division = view.getUint16(12);
        if (headerLength < 6 || division === 0 || division & 0x8000) fail('no usable division');
        const tempos = [];
        const parts = [];
        let pos = 8 + headerLength;
        let chunk = 0;
        while (pos + 8 <= bytes.length) {
            const length = view.getUint32(pos + 4);
            const start = pos + 8;
            if (start + length > bytes.length) fail('a chunk runs past the end of the file');
            if (ascii(bytes.subarray(pos, pos + 4)) === 'MTrk') {
                parts.push(readTrack(bytes, start, start + length, tempos));
                ++chunk;
            }
            pos = start + length;
        }
        if (chunk === 0) fail('no track chunk');
        tempos.sort((a, b) => a.tick - b.tick);
        const song = {
            division,
            tempos,
            tracks: parts.slice(1).map((p) => p.track),
            lastTick: parts.reduce((most, p) => Math.max(most, p.track.lastTick), 0),
            events: mergeEvents(parts),
        };
        song.seconds = secondsAt(song, song.lastTick);
        return song;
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

    // "m:ss", the minutes going past 59 for a long song.
    function minutesAndSeconds(seconds) {
        const whole = Math.round(seconds);
        const s = whole % 60;
        return Math.floor(whole / 60) + ':' + (s < 10 ? '0' : '') + s;
    }

    const KEY_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
    // Middle C, key 60, is C4.
    function keyName(key) {
        return KEY_NAMES[key % 12] + (Math.floor(key / 12) - 1);
    }

    const api = { readSong, secondsAt, tickAt, tempoPieces, minutesAndSeconds, keyName };
    root.VokSong = api;
    if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
