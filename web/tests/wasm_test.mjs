// The package vok-wasm under node against the native vok: on the
// examples, the fuzz seeds and regressions, every example cut at every
// length and seeded random changes of each, both convert every file to the
// same bytes with the same messages, and list it alike (names in UTF-8
// included); the module's numbers of what became of a file (the places of
// damage and the passes that stopped there, the banks mended) are those of
// vok's listing. An output over the
// module's limit, or beyond its memory, is refused cleanly, and the next
// file converts as ever.
//
// The page's reader of the outputs reads each one as Python's mido does.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/wasm_test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { convertNatively } from './native.mjs';
import { bankCalls, hugeOutput, mendedAndCut, mixdownNotes, mutants, namedTracks, tempoPartsWays } from './wrk.mjs';

const require = createRequire(import.meta.url);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
const native = resolve(process.env.VOK_NATIVE || join(root, 'build/vok'));
const MUTANTS_PER_EXAMPLE = 300;

const { createVok, DEFAULT_LIMIT } = await import(pathToFileURL(join(build, 'package/vok.js')).href);
const { readSong, eventsInOrder } = require(join(root, 'web/page/song.js'));
const wasmBytes = readFileSync(join(build, 'package/vok_wasm.wasm'));
// The package finds its module beside itself.
const vok = await createVok();

function filesOf(dir, prefix) {
    const files = new Map();
    for (const name of readdirSync(dir).filter((n) => n.endsWith('.wrk')).sort()) {
        files.set(prefix + name, readFileSync(join(dir, name)));
    }
    return files;
}

const examples = filesOf(join(root, 'examples'), 'example-');
const seeds = new Map([...filesOf(join(root, 'tests/fuzz/corpus'), 'seed-'),
    ...filesOf(join(root, 'tests/fuzz/regressions'), 'regression-')]);

// What the command line says for a file, and what the module says: the
// same words, but for the limit that each has.
const nativeLimit = 'the output would exceed 4 GiB; no file written';
const moduleLimit = 'the output would exceed 512 MiB; no file written';


// Converts every file both ways and compares; returns how many were refused
// by a limit, which only the native side may have taken as far as 4 GiB,
// and how many had more than one message.
function compareAll(files, listings) {
    const want = convertNatively(native, files, listings);
    let overLimit = 0;
    let severalMessages = 0;
    for (const [name, bytes] of files) {
        const r = vok.convert(bytes);
        const midName = name.replace(/\.wrk$/, '.mid');
        const expected = want.midi.get(midName);
        const lines = want.messages.get(name) ?? [];
        if (r.outcome === 'too-large') {
            ++overLimit;
            assert.deepEqual(r.warnings, [moduleLimit], name);
            assert.ok((lines.length === 1 && lines[0] === nativeLimit) || expected.length > DEFAULT_LIMIT, name);
            continue;
        }
        assert.deepEqual(r.warnings, lines, name);
        assert.equal(r.exitStatus, r.outcome === 'converted' ? 0 : 2, name);
        if (lines.length > 1) ++severalMessages;
        if (expected === undefined) {
            assert.equal(r.midi, null, name);
        } else {
            assert.ok(r.midi, `${name}: ${r.warnings.join("; ")}`);
            assert.ok(Buffer.from(r.midi).equals(expected), `${name}: the outputs differ`);
        }
        const json = vok.dump(bytes, { name, json: true });
        assert.equal(json.listing === '' ? undefined : json.listing, want.json.get(name), name);
        // The places of damage, as the listing gives them; the mended banks,
        // the messages beyond the places.
        const listed = json.listing ? JSON.parse(json.listing) : { damage: [] };
        if (r.outcome === 'damaged') {
            assert.deepEqual(r.places.map((p) => [p.offset, p.passes, p.all]),
                listed.damage.map((d) => [d.offset, d.passes, d.passes.length === 3]), name);
            assert.equal(r.mended.length + r.places.length + r.banksLost, lines.length, name);
            assert.deepEqual(r.mended, lines.filter((l) => /^sysex bank \d+ mended: /.test(l)), name);
        } else {
            assert.deepEqual([r.places, r.mended, r.banksLost], [[], [], 0], name);
        }
        // One line for each place where the passes stopped.
        assert.deepEqual(json.warnings, want.dumpMessages.get(name) ?? [], name);
        assert.equal(json.exitStatus, json.outcome === 'converted' ? 0 : 2, name);
    }
    if (listings === 'text') {
        // Text listings one after the other, a blank line between two.
        const texts = [...files].sort(([a], [b]) => (a < b ? -1 : 1))
            .map(([name, bytes]) => vok.dump(bytes, { name }).listing).filter((t) => t !== '');
        assert.equal(texts.join('\n'), want.text);
    }
    return { overLimit, severalMessages };
}

test('converts and lists the examples, the fuzz seeds and the regressions as vok does', () => {
    // With them a file whose messages are its damage and two mended banks,
    // and one whose name is not ASCII.
    const all = new Map([...examples, ...seeds, ['mended-and-cut.wrk', mendedAndCut()],
        ['café Ωmega.wrk', namedTracks()]]);
    assert.ok(all.size >= 20);
    const { overLimit, severalMessages } = compareAll(all, 'text');
    assert.equal(overLimit, 0);
    // The seeds with mended banks, and the built file.
    assert.ok(severalMessages >= 4, `${severalMessages} files with several messages`);
    const r = vok.convert(all.get('mended-and-cut.wrk'));
    assert.equal(r.outcome, 'damaged');
    assert.match(r.warnings[0], /; converted up to there$/);
    const mended = [
        'sysex bank 1 mended: 1 byte above 7F inside a message lost bit 7, 1 F7 that ends no message left out',
        'sysex bank 2 mended: 1 message without its F0 left out'];
    assert.deepEqual([r.warnings.slice(1), r.mended], [mended, mended]);
});

test('says what a damaged output lacks, and of a file that is no work file that it looks like none', () => {
    const picture = readFileSync(join(root, 'tests/fixtures/strip-72000x1.png'));
    const tempoLost = 'tempo changes from here on are not in the output; tracks, sysex banks, ' +
        'patches and time offsets are complete';
    const noBlock = 'no block could be read: this does not look like a work file';
    // The warning of the conversion, and the words of the listing's place.
    const cases = [
        { name: 'parted.wrk', bytes: tempoPartsWays(), output: tempoLost,
            listed: 'offset 0x77: block size 2147483647 runs past the end of the file (37 bytes left); ' + tempoLost },
        { name: 'picture.wrk', bytes: picture, output: noBlock, empty: true,
            listed: 'offset 0x70: block size -1860024191 is negative; ' + noBlock },
        { name: 'notes.wrk', bytes: mixdownNotes(), output: noBlock, empty: true,
            listed: 'offset 0x70: block size 1864396656 runs past the end of the file (36 bytes left); ' + noBlock },
    ];
    for (const c of cases) {
        const r = vok.convert(c.bytes);
        const warning = c.empty ? noBlock + '; an empty song was written' : c.listed;
        assert.deepEqual([r.outcome, r.warnings, r.exitStatus], ['damaged', [warning], 2], c.name);
        assert.equal(r.nothing, Boolean(c.empty), c.name);
        if (c.empty) assert.equal(r.midi.length, 88, c.name);
        const d = vok.dump(c.bytes, { name: c.name, json: true });
        assert.deepEqual(d.warnings, [c.listed], c.name);
        assert.equal(JSON.parse(d.listing).damage[0].output, c.output, c.name);
    }
    compareAll(new Map(cases.map((c) => [c.name, c.bytes])), 'json');
});

test('converts every example cut at every length, and changed at random, as vok does', () => {
    const files = new Map();
    let seed = 1;
    for (const [name, bytes] of examples) {
        const base = name.replace(/\.wrk$/, '');
        for (let n = 0; n < bytes.length; ++n) {
            files.set(`${base}-cut-${String(n).padStart(5, '0')}.wrk`, bytes.subarray(0, n));
        }
        mutants(bytes, MUTANTS_PER_EXAMPLE, seed++).forEach((m, i) => {
            files.set(`${base}-changed-${String(i).padStart(3, '0')}.wrk`, m);
        });
    }
    const { overLimit, severalMessages } = compareAll(files, 'json');
    console.log(`# ${files.size} cut and changed files, ${overLimit} over the module's limit, ` +
        `${severalMessages} with several messages`);
});

test('keeps the first bytes of a listing when asked, cut back to a whole character, and counts them all', () => {
    const bytes = examples.get('example-ballad.wrk');
    // "file Ωmega ♩.wrk": Ω takes two bytes from byte 5 on, and ♩ three from byte 12 on.
    const name = 'Ωmega ♩.wrk';
    const whole = vok.dump(bytes, { name });
    const size = Buffer.byteLength(whole.listing);
    assert.deepEqual([whole.size, whole.kept], [size, size]);
    for (const [most, text] of [[5, 'file '], [6, 'file '], [7, 'file Ω'], [12, 'file Ωmega '], [14, 'file Ωmega '],
        [15, 'file Ωmega ♩'], [size - 1, whole.listing.slice(0, -1)], [size, whole.listing], [size + 1, whole.listing]]) {
        const part = vok.dump(bytes, { name, maxBytes: most });
        assert.deepEqual([part.listing, part.kept, part.size], [text, Buffer.byteLength(text), size], String(most));
    }
});

test('tells how far a conversion has come, as it goes through the file', () => {
    const seen = [];
    const r = vok.convert(examples.get('example-groove.wrk'), { onProgress: (f) => seen.push(f) });
    assert.equal(r.outcome, 'converted');
    assert.ok(seen.length >= 3, seen.join(' '));
    for (let i = 0; i < seen.length; ++i) {
        assert.ok(seen[i] > (i ? seen[i - 1] : 0) && seen[i] <= 1, seen.join(' '));
    }
    // No listener is kept for the next call.
    const heard = seen.length;
    vok.convert(examples.get('example-groove.wrk'));
    assert.equal(seen.length, heard);
});

test('refuses an output over its limit with a message, and converts the next file as ever', () => {
    const example = examples.get('example-groove.wrk');
    const expected = vok.convert(example).midi;
    // 200 calls of a bank of 1000 bytes: about 200 KB.
    const song = bankCalls(1000, 200);
    const whole = vok.convert(song);
    assert.equal(whole.outcome, 'converted');
    assert.ok(whole.midi.length > 200000);
    for (const [limit, words] of [[64 * 1024, '64 KiB'], [150000, '150000 bytes']]) {
        const r = vok.convert(song, { limit });
        assert.deepEqual([r.outcome, r.midi, r.warnings, r.exitStatus],
            ['too-large', null, [`the output would exceed ${words}; no file written`], 2]);
        assert.deepEqual(vok.convert(example).midi, expected);
    }
    // At its own limit the output is still written.
    assert.equal(vok.convert(song, { limit: whole.midi.length }).outcome, 'converted');
});

// A fresh module for a test of memory: the memory of a module only grows,
// and what the other tests left would hide what one file takes.
async function freshVok() {
    return createVok({ wasm: wasmBytes });
}

const MiB = 1024 * 1024;

test('refuses an output of 2.6 GB at its limit, having taken memory only for what the limit allows', async () => {
    const song = hugeOutput();
    const example = examples.get('example-groove.wrk');
    const expected = vok.convert(example).midi;
    // Sysex is refused before a write would pass the limit, so the output
    // never passes it, and the memory it took while it grew is that of a
    // growing buffer: at most the old buffer and one twice the limit.
    for (const [limit, words] of [[MiB, '1 MiB'], [64 * MiB, '64 MiB'], [DEFAULT_LIMIT, '512 MiB']]) {
        const fresh = await freshVok();
        const before = fresh.memorySize();
        const r = fresh.convert(song, limit === DEFAULT_LIMIT ? {} : { limit });
        assert.deepEqual([r.outcome, r.midi, r.warnings],
            ['too-large', null, [`the output would exceed ${words}; no file written`]], words);
        const taken = fresh.memorySize() - before;
        assert.ok(taken <= 3 * limit + 16 * MiB, `${words}: ${taken} bytes of memory taken`);
        assert.deepEqual(fresh.convert(example).midi, expected, words);
    }
});

test('runs out of memory cleanly and converts the next file as ever', async () => {
    // With the 4 GiB of the command line, the 2.6 GB output is written until
    // the module's memory is exhausted.
    const fresh = await freshVok();
    const r = fresh.convert(hugeOutput(), { limit: 0xffffffff });
    assert.deepEqual([r.outcome, r.midi, r.warnings, r.exitStatus], ['no-memory', null, ['Memory allocation error.....'], 1]);
    const example = examples.get('example-ballad.wrk');
    const want = convertNatively(native, new Map([['ballad.wrk', example]]), null);
    assert.ok(Buffer.from(fresh.convert(example).midi).equals(want.midi.get('ballad.mid')));
});

// What mido (Debian's python3-mido) reads in each file: per track but the
// first its name, instrument, channels and notes, every channel event of
// the song in playback order, and the time signatures. mido reads strictly: every data byte, sysex
// included, must be below 80 hex, as vok writes them.
const MIDO_READ = `
import json, sys, mido
out = []
for path in sys.argv[1:]:
    mid = mido.MidiFile(path)
    tracks = []
    for track in mid.tracks[1:]:
        metas = {m.type: m for m in reversed(track) if m.is_meta}
        channels = sorted({m.channel + 1 for m in track if not m.is_meta and hasattr(m, 'channel')})
        notes = sum(1 for m in track if m.type == 'note_on' and m.velocity > 0)
        tracks.append([metas['track_name'].name if 'track_name' in metas else '',
                       metas['instrument_name'].name if 'instrument_name' in metas else '',
                       channels, notes])
    events, meters, tick = [], [], 0
    for m in mido.merge_tracks(mid.tracks):
        tick += m.time
        if not m.is_meta and m.type != 'sysex':
            events.append([tick] + m.bytes())
        if m.type == 'time_signature':
            meters.append([tick, m.numerator, m.denominator])
    out.append({'tracks': tracks, 'events': events, 'meters': meters})
print(json.dumps(out))
`;

test('reads every output back for the page as mido reads it', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vok-song-'));
    try {
        const outputs = [];
        for (const [name, bytes] of [...examples, ...seeds]) {
            const midi = vok.convert(bytes).midi;
            if (!midi) continue;
            const path = join(dir, name.replace(/\.wrk$/, '.mid'));
            writeFileSync(path, midi);
            outputs.push([path, readSong(midi)]);
        }
        const r = spawnSync('/usr/bin/python3', ['-c', MIDO_READ, ...outputs.map(([p]) => p)],
            { encoding: 'utf8', maxBuffer: 1 << 28 });
        assert.equal(r.status, 0, r.stderr);
        const mido = JSON.parse(r.stdout);
        outputs.forEach(([path, song], i) => {
            const tracks = song.tracks.map((t) => [t.name, t.instrument, t.channels, t.noteCount]);
            assert.deepEqual(tracks, mido[i].tracks, path);
            const events = [];
            const all = eventsInOrder(song);
            for (let e = 0; e < all.length; e += 2) {
                const m = all[e + 1];
                events.push([all[e], m & 0xff, (m >> 8) & 0xff, (m >> 16) & 0xff].slice(0, 1 + (m >>> 24)));
            }
            assert.deepEqual(events, mido[i].events, path);
            assert.deepEqual(song.meters.map((m) => [m.tick, m.numerator, m.denominator]), mido[i].meters, path);
        });
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});
