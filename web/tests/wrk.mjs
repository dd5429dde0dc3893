// Work files for the tests of the page and of the module: a builder that
// assembles them block by block (numbers little-endian, as work files store
// them), and the damaged variants of a file that the tests convert.

export class WrkBuilder {
    // The 112-byte header record with its time base; the tempo ratios are 1.
    constructor(timeBase = 120) {
        this.bytes = new Array(112).fill(0);
        this.bytes[16] = timeBase & 0xff;
        this.bytes[17] = (timeBase >> 8) & 0xff;
        this.bytes[82] = this.bytes[83] = this.bytes[84] = 64;
    }

    static le16(v) {
        return [v & 0xff, (v >> 8) & 0xff];
    }

    static le32(v) {
        return [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >>> 24) & 0xff];
    }

    block(id, body) {
        this.bytes.push(id, ...WrkBuilder.le32(body.length));
        for (const b of body) this.bytes.push(b);
        return this;
    }

    // A sysex bank: sent into the conductor track at time 0 when `auto`.
    sysex(bank, auto, name, data) {
        const text = [...Buffer.from(name)];
        return this.block(6, [bank, ...WrkBuilder.le16(data.length), auto ? 1 : 0, text.length, ...text, ...data]);
    }

    // A track block; names are text (UTF-8) or bytes as stored.
    track(number, name, channel, instrument = '') {
        const text = [...Buffer.from(name)];
        const second = [...Buffer.from(instrument)];
        return this.block(1, [...WrkBuilder.le16(number), text.length, ...text, second.length, ...second,
            channel, 0, 0, 0, 0]);
    }

    // Events of [time, status, data1, data2, duration]; a status from F0 on
    // calls the sysex bank numbered data1.
    events(track, list) {
        const body = [...WrkBuilder.le16(track), ...WrkBuilder.le16(list.length)];
        for (const [time, status, d1, d2, duration = 0] of list) {
            body.push(time & 0xff, (time >> 8) & 0xff, (time >> 16) & 0xff, status, d1, d2,
                ...WrkBuilder.le16(duration));
        }
        return this.block(2, body);
    }

    end() {
        return this.block(255, []);
    }

    build() {
        return Uint8Array.from(this.bytes);
    }
}

// A song whose output holds `calls` copies of a sysex bank of `size` bytes.
export function bankCalls(size, calls) {
    const data = [0xf0, ...new Array(size - 2).fill(0x11), 0xf7];
    const events = [];
    for (let i = 0; i < calls; ++i) events.push([i * 10, 0xf0, 3, 0]);
    return new WrkBuilder(120).sysex(3, false, 'Patch', data).track(0, 'Calls', 0).events(0, events)
        .end().build();
}

// A song whose output would take 2.6 GB: 40,000 calls of a sound bank of
// 65535 bytes, each of which writes the whole bank again. That is over the
// module's limit and beyond its memory, though within the command line's
// 4 GiB.
export function hugeOutput() {
    return bankCalls(65535, 40000);
}

// A song cut short in its second event block, whose two sysex banks need
// mending: one sent at the start (a byte above 7F, an F7 that ends no
// message), one called by a bank event (a message without its F0). Its
// messages are the damage, then one line for each bank.
export function mendedAndCut() {
    const song = new WrkBuilder(120)
        .sysex(1, true, 'Reset', [0xf0, 0x43, 0x90, 0x10, 0xf7, 0xf7])
        .sysex(2, false, 'Patch', [0x11, 0x22, 0xf7, 0xf0, 0x41, 0x10, 0xf7])
        .track(0, 'Lead', 0)
        .events(0, [[0, 0x90, 60, 100, 120], [120, 0xf0, 2, 0], [240, 0x90, 64, 100, 120]])
        .events(0, [[480, 0x90, 67, 100, 120], [600, 0x90, 72, 100, 120]])
        .end().build();
    // Cut inside the last event of the second block.
    return song.subarray(0, song.length - 5 - 4);
}

// A tempo map block of size 7 whose count is 0, then a track with a note:
// the tempo map pass reads the next block header inside the tempo map and
// stops there; the other passes convert the track.
export function tempoPartsWays() {
    return new WrkBuilder(120).block(15, [0, 0, 9, 0xff, 0xff, 0xff, 0x7f]).track(0, 'A', 1)
        .events(0, [[0, 0x90, 60, 100, 10]]).end().build();
}

// A text file of notes, as renamed .wrk: its bytes 16 and 17 make a time
// base of 25960, and its "m" at 112 is no kind of block.
export function mixdownNotes() {
    return Uint8Array.from(Buffer.from(
        'Mixdown notes: the second verse needs the bass doubled an octave down, and the ' +
        'bridge goes back to the slower tempo of the intro before the last chorus.\n'));
}

// A seeded source of numbers (mulberry32), so that every run makes the same files.
export function random(seed) {
    let a = seed >>> 0;
    return (n) => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return (((t ^ (t >>> 14)) >>> 0) % n);
    };
}

const TELLING_BYTES = [0x00, 0x01, 0x7f, 0x80, 0xf0, 0xf7, 0xfe, 0xff];
const TELLING_LONGS = [0, 1, -1, 0x7f, 0x80, 0xffff, 0x10000, 0x7fffffff, -0x80000000];

// `count` variants of `bytes`, each changed in one to four places: a bit
// flipped, a byte or a 32-bit number overwritten (often with a value that
// matters to the format), bytes inserted or deleted.
export function mutants(bytes, count, seed) {
    const next = random(seed);
    const out = [];
    for (let m = 0; m < count; ++m) {
        let b = [...bytes];
        const changes = 1 + next(4);
        for (let c = 0; c < changes && b.length > 0; ++c) {
            const at = next(b.length);
            switch (next(5)) {
            case 0:
                b[at] ^= 1 << next(8);
                break;
            case 1:
                b[at] = next(2) ? TELLING_BYTES[next(TELLING_BYTES.length)] : next(256);
                break;
            case 2: {
                const v = TELLING_LONGS[next(TELLING_LONGS.length)];
                WrkBuilder.le32(v).forEach((x, i) => {
                    if (at + i < b.length) b[at + i] = x;
                });
                break;
            }
            case 3: {
                const extra = Array.from({ length: 1 + next(8) }, () => next(256));
                b.splice(at, 0, ...extra);
                break;
            }
            default:
                b.splice(at, 1 + next(8));
                break;
            }
        }
        out.push(Uint8Array.from(b));
    }
    return out;
}

// A song of half a minute (120 ticks per quarter at 120 quarters a minute,
// 60 quarter notes) whose last note stands alone, over five hours later: it
// starts at 5:16:44.5 and ends the song at 5:16:45.
export function strayLateNote() {
    const notes = [];
    for (let i = 0; i < 60; ++i) notes.push([i * 120, 0x90, 60 + (i % 12), 100, 100]);
    notes.push([19004.5 * 240, 0x90, 72, 100, 120]);
    return new WrkBuilder(120).track(0, 'Tune', 0).events(0, notes).end().build();
}

// Track names as old songs store them: in Windows-1252, in Shift-JIS, and
// one in UTF-8.
export const NAMES = {
    western: { bytes: [0x43, 0x61, 0x66, 0xe9, 0x20, 0x93, 0x49, 0x6e, 0x74, 0x72, 0x6f, 0x94, 0x20, 0x80], text: 'Café “Intro” €' },
    japanese: { bytes: [0x83, 0x73, 0x83, 0x41, 0x83, 0x6d], text: 'ピアノ' },
    unicode: { bytes: [...Buffer.from('Ωmega Bass')], text: 'Ωmega Bass' },
};

export function namedTracks() {
    return new WrkBuilder(120)
        .track(0, NAMES.western.bytes, 0, 'Grand')
        .events(0, [[0, 0x90, 60, 100, 120], [120, 0x90, 64, 100, 120]])
        .track(1, NAMES.japanese.bytes, 1)
        .events(1, [[0, 0x90, 67, 90, 240]])
        .track(2, NAMES.unicode.bytes, 2, 'Fretless')
        .events(2, [[0, 0x90, 40, 80, 480]])
        .end().build();
}
