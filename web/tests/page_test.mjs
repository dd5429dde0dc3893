// The page in headless Chromium. It is served from 127.0.0.1 (and opened
// from disk), and every request to anywhere else is refused by the test and
// fails it. Files are chosen through the file inputs, by keyboard, and
// dropped; each download and the unpacked zip are compared byte for byte
// with the native vok's outputs, and the messages, the listing, the piano
// rolls and the player (its synthesizer, and a MIDI output) are checked on
// the page.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/page_test.mjs
//
// VOK_CHROMIUM names the browser (default /usr/bin/chromium). Screenshots
// are left in $VOK_WEB_BUILD/page-test/: page.png, the top of the page as
// the README shows it, whole-page.png, and warnings.png, the files with
// several warnings.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { convertNatively } from './native.mjs';
import { hugeOutput, mendedAndCut, mixdownNotes } from './wrk.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');
const VokSong = require('../page/song.js');

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
const native = resolve(process.env.VOK_NATIVE || join(root, 'build/vok'));
const pagePath = join(build, 'page/index.html');
const shots = join(build, 'page-test');
const python = '/usr/bin/python3';

const work = mkdtempSync(join(tmpdir(), 'vok-page-'));
const example = (name) => readFileSync(join(root, 'examples', name));
const seed = (name) => readFileSync(join(root, 'tests/fuzz/corpus', name));

// The inputs, written to disk for the file inputs, and vok's outputs of them.
const inputs = new Map([
    ['ballad.wrk', example('ballad.wrk')],
    ['groove.wrk', example('groove.wrk')],
    ['waltz.wrk', example('waltz.wrk')],
    ['tempo-only.wrk', example('tempo-only.wrk')],
    ['ballad-cut-in-events.wrk', seed('ballad-cut-in-events.wrk')],
    ['waltz-short-header.wrk', seed('waltz-short-header.wrk')],
]);
// Files with several warnings: damaged by their sysex banks alone, and cut
// short with mended banks.
const severalWarnings = new Map([
    ['sysex-corners.wrk', seed('sysex-corners.wrk')],
    ['mended-and-cut.wrk', mendedAndCut()],
]);
const want = convertNatively(native, new Map([...inputs, ...severalWarnings]), 'text');
const pathOf = (name) => join(work, 'files', name);
mkdirSync(join(work, 'files'));
for (const [name, bytes] of [...inputs, ...severalWarnings]) writeFileSync(pathOf(name), bytes);
// Its output would take 2.6 GB: the page refuses it, and vok is not asked.
writeFileSync(pathOf('grows.wrk'), hugeOutput());

// The one message vok gives for a file.
function messageOf(name) {
    const lines = want.messages.get(name);
    assert.equal(lines.length, 1, name);
    return lines[0];
}

const nativeMid = (wrkName) => want.midi.get(wrkName.replace(/\.wrk$/i, '.mid'));

// ---- the server and the browser --------------------------------------

const html = readFileSync(pagePath);
const served = [];
const server = http.createServer((request, response) => {
    served.push(request.url);
    if (request.url === '/') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        response.end(html);
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;
const fileUrl = pathToFileURL(pagePath).href;

const asRoot = process.getuid?.() === 0;
const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: process.env.VOK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !asRoot,
    acceptDownloads: true,
    viewport: { width: 1100, height: 900 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : [])],
});
const refused = [];
await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === origin + '/' || url === fileUrl || url.startsWith('blob:')) return route.continue();
    refused.push(url);
    return route.abort();
});

const problems = [];
async function openPage(url = origin + '/', setup) {
    const page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    if (setup) await setup(page);
    await page.goto(url);
    return page;
}

test.after(async () => {
    await context.close();
    server.close();
    rmSync(work, { recursive: true, force: true });
});

// ---- steps the tests share -------------------------------------------

async function waitForSummary(page, files) {
    const words = files === 1 ? '1 file:' : `${files} files:`;
    await page.waitForFunction((w) => document.getElementById('status').textContent.startsWith(w), words);
}

// The outcome line of each file on the page, by its shown path.
async function outcomes(page) {
    return page.$$eval('#songs > li', (items) => Object.fromEntries(items.map((li) =>
        [li.querySelector('h2').textContent, li.querySelector('.outcome').textContent])));
}

function song(page, path) {
    return page.locator('#songs > li', { has: page.locator('h2', { hasText: new RegExp(`^${path}$`) }) });
}

async function download(page, button) {
    const [file] = await Promise.all([page.waitForEvent('download'), button.click()]);
    const saved = join(work, 'downloads', `${Date.now()}-${file.suggestedFilename()}`);
    await file.saveAs(saved);
    return { name: file.suggestedFilename(), bytes: readFileSync(saved), path: saved };
}

// Unpacks a zip with Python's zipfile, which checks every CRC.
function unzip(path) {
    const script = [
        'import base64, json, sys, zipfile',
        'z = zipfile.ZipFile(sys.argv[1])',
        'assert z.testzip() is None',
        'print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}))',
    ].join('\n');
    const r = spawnSync(python, ['-c', script, path], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return new Map(Object.entries(JSON.parse(r.stdout)).map(([k, v]) => [k, Buffer.from(v, 'base64')]));
}

// Pixels of a canvas that differ from the roll's background.
function inkedPixels(canvas) {
    return canvas.evaluate((c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) {
            if (d[i] !== 246 || d[i + 1] !== 247 || d[i + 2] !== 249) ++n;
        }
        return { n, width: c.width, height: c.height };
    });
}

// ---- the tests -------------------------------------------------------

test('converts chosen files: outcomes, downloads, the zip, the listing, the piano roll', async () => {
    const page = await openPage();
    const chosen = [...inputs.keys(), 'grows.wrk', 'waltz.wrk'];
    await page.setInputFiles('#files', chosen.slice(0, -1).map(pathOf));
    // Once more the waltz, after the file that was refused.
    await waitForSummary(page, 7);
    await page.setInputFiles('#files', [pathOf('waltz.wrk')]);
    await waitForSummary(page, 8);

    // The top of the page, as the README shows it, once its rolls are drawn.
    mkdirSync(shots, { recursive: true });
    await page.setViewportSize({ width: 1100, height: 1280 });
    await page.waitForFunction(() => [...document.querySelectorAll('canvas')]
        .filter((c) => c.getBoundingClientRect().bottom < 1280).every((c) => c.width > 300));
    await page.screenshot({ path: join(shots, 'page.png') });
    await page.setViewportSize({ width: 1100, height: 900 });

    const shown = await outcomes(page);
    assert.equal(shown['ballad.wrk'], 'Converted to ballad.mid');
    assert.equal(shown['tempo-only.wrk'], 'Converted to tempo-only.mid');
    assert.equal(shown['ballad-cut-in-events.wrk'], 'Damaged: ' + messageOf('ballad-cut-in-events.wrk'));
    assert.match(shown['ballad-cut-in-events.wrk'], /; converted up to there$/);
    assert.equal(shown['waltz-short-header.wrk'], 'Not converted: ' + messageOf('waltz-short-header.wrk'));
    assert.equal(shown['grows.wrk'], 'Not converted: the output would exceed 512 MiB; no file written');
    assert.equal(await page.textContent('#status'),
        '8 files: 5 converted, 1 damaged (converted up to the damage), 2 not converted.');

    // Tracks, names, channels, note counts and length of the ballad.
    const ballad = song(page, 'ballad.wrk');
    assert.equal(await ballad.locator('.facts').textContent(),
        '4 tracks · 134 notes · length 0:31 · tempo 72, 3 tempo changes · 480 ticks per quarter');
    const rows = await ballad.locator('tbody tr').evaluateAll((trs) => trs.map((tr) =>
        [...tr.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent)));
    assert.deepEqual(rows, [['1', 'E.PianoMellow', '1', '54'], ['2', 'BassFingered', '2', '15'],
        ['3', 'StringsEnsemble', '3', '14'], ['4', 'Drums', '10', '51']]);

    // Every download is vok's output; the refused and the non-work files have none.
    mkdirSync(join(work, 'downloads'), { recursive: true });
    const items = page.locator('#songs > li');
    for (let i = 0; i < chosen.length; ++i) {
        const name = chosen[i];
        const button = items.nth(i).getByRole('button', { name: /^Download / });
        if (!nativeMid(name) || name === 'grows.wrk') {
            assert.equal(await button.count(), 0, name);
            continue;
        }
        const got = await download(page, button);
        assert.equal(got.name, name.replace(/\.wrk$/, '.mid'));
        assert.ok(got.bytes.equals(nativeMid(name)), `${name}: the download differs from vok's output`);
    }

    // The zip holds each output once under its own name.
    const zip = unzip((await download(page, page.locator('#download-all'))).path);
    assert.deepEqual([...zip.keys()], ['ballad.mid', 'groove.mid', 'waltz.mid', 'tempo-only.mid',
        'ballad-cut-in-events.mid', 'waltz (2).mid']);
    for (const [entry, bytes] of zip) {
        assert.ok(bytes.equals(nativeMid(entry.replace(' (2)', '').replace(/\.mid$/, '.wrk'))), entry);
    }

    // The listing is vok's --dump.
    await ballad.locator('summary').click();
    const listing = ballad.locator('details pre');
    await page.waitForFunction((pre) => pre.textContent.startsWith('file '), await listing.elementHandle());
    const nativeListing = convertNatively(native, new Map([['ballad.wrk', inputs.get('ballad.wrk')]]), 'text').text;
    assert.equal(await listing.textContent(), nativeListing);
    assert.equal(await song(page, 'waltz-short-header.wrk').locator('details').count(), 0);

    // Every track with notes has ink in its piano roll, the track without none but its grid.
    const groove = song(page, 'groove.wrk');
    const canvases = groove.locator('canvas');
    assert.equal(await canvases.count(), 5);
    for (let i = 0; i < 5; ++i) {
        await canvases.nth(i).scrollIntoViewIfNeeded();
        await page.waitForFunction((c) => c.width > 300, await canvases.nth(i).elementHandle());
        const { n, width, height } = await inkedPixels(canvases.nth(i));
        if (i < 4) assert.ok(n > width * height * 0.02, `track ${i + 1}: ${n} of ${width * height} pixels inked`);
        else assert.ok(n < width * 3, `the empty track has ${n} pixels inked`);
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, 'whole-page.png'), fullPage: true });

    // The preview plays and stops; its cursor moves over the rolls.
    const play = ballad.getByRole('button', { name: 'Play ballad.wrk' });
    await play.click();
    const stop = ballad.getByRole('button', { name: 'Stop ballad.wrk' });
    assert.equal(await stop.getAttribute('aria-pressed'), 'true');
    await page.waitForFunction(() => parseFloat(document.querySelector('.playing .cursor').style.left) > 0);
    await stop.click();
    assert.equal(await play.getAttribute('aria-pressed'), 'false');
    await page.close();
});

test('shows every warning of a damaged file: the damage, then each mended bank', async () => {
    const page = await openPage();
    const names = [...severalWarnings.keys()];
    // The summary says what became of the damaged files: all converted
    // whole, with mended banks, then one cut short too.
    await page.setInputFiles('#files', [pathOf(names[0])]);
    await waitForSummary(page, 1);
    assert.equal(await page.textContent('#status'), '1 file: 1 damaged (sysex banks mended).');
    await page.setInputFiles('#files', [pathOf(names[1])]);
    await waitForSummary(page, 2);
    assert.equal(await page.textContent('#status'),
        '2 files: 2 damaged (converted up to the damage, or sysex banks mended).');
    for (const name of names) {
        const lines = want.messages.get(name);
        assert.ok(lines.length >= 2, name);
        const shown = await song(page, name).locator('.outcome').allTextContents();
        assert.deepEqual(shown, ['Damaged: ' + lines[0], ...lines.slice(1).map((l) => 'Note: ' + l)], name);
    }
    assert.match(want.messages.get('mended-and-cut.wrk')[0], /; converted up to there$/);
    mkdirSync(join(work, 'downloads'), { recursive: true });
    for (const name of names) {
        const got = await download(page, song(page, name).getByRole('button', { name: /^Download / }));
        assert.ok(got.bytes.equals(nativeMid(name)), `${name}: the download differs from vok's output`);
    }
    await page.screenshot({ path: join(shots, 'warnings.png'), fullPage: true });
    await page.close();
});

test('says of a picture or a text file renamed .wrk that it does not look like a work file', async () => {
    const renamed = new Map([
        ['picture.wrk', readFileSync(join(root, 'tests/fixtures/strip-72000x1.png'))],
        ['notes.wrk', mixdownNotes()],
    ]);
    for (const [name, bytes] of renamed) writeFileSync(pathOf(name), bytes);
    const theirs = convertNatively(native, renamed, null);
    const page = await openPage();
    await page.setInputFiles('#files', [...renamed.keys()].map(pathOf));
    await waitForSummary(page, 2);
    const shown = await outcomes(page);
    mkdirSync(join(work, 'downloads'), { recursive: true });
    for (const name of renamed.keys()) {
        const message = 'no block could be read: this does not look like a work file; an empty song was written';
        assert.deepEqual(theirs.messages.get(name), [message], name);
        assert.ok(shown[name].endsWith(' ' + message), `${name}: ${shown[name]}`);
        const got = await download(page, song(page, name).getByRole('button', { name: /^Download / }));
        assert.ok(got.bytes.equals(theirs.midi.get(name.replace(/\.wrk$/, '.mid'))), name);
    }
    await page.close();
});

test('converts dropped files and the work files of a chosen folder', async () => {
    const page = await openPage();
    const dropped = ['groove.wrk', 'waltz-short-header.wrk'];
    const dataTransfer = await page.evaluateHandle((files) => {
        const dt = new DataTransfer();
        for (const [name, bytes] of files) dt.items.add(new File([new Uint8Array(bytes)], name));
        return dt;
    }, dropped.map((name) => [name, [...inputs.get(name)]]));
    await page.dispatchEvent('#drop', 'drop', { dataTransfer });
    await waitForSummary(page, 2);

    const folder = join(work, 'Songs');
    mkdirSync(join(folder, 'sub'), { recursive: true });
    writeFileSync(join(folder, 'ballad.wrk'), inputs.get('ballad.wrk'));
    writeFileSync(join(folder, 'sub', 'WALTZ.WRK'), inputs.get('waltz.wrk'));
    writeFileSync(join(folder, 'notes.txt'), 'not a work file');
    writeFileSync(join(folder, '.hidden.wrk'), inputs.get('groove.wrk'));
    await page.setInputFiles('#folder', folder);
    await waitForSummary(page, 4);

    assert.deepEqual(await outcomes(page), {
        'groove.wrk': 'Converted to groove.mid',
        'waltz-short-header.wrk': 'Not converted: ' + messageOf('waltz-short-header.wrk'),
        'Songs/ballad.wrk': 'Converted to ballad.mid',
        'Songs/sub/WALTZ.WRK': 'Converted to WALTZ.mid',
    });
    mkdirSync(join(work, 'downloads'), { recursive: true });
    const zip = unzip((await download(page, page.locator('#download-all'))).path);
    assert.deepEqual([...zip.keys()], ['groove.mid', 'Songs/ballad.mid', 'Songs/sub/WALTZ.mid']);
    assert.ok(zip.get('groove.mid').equals(nativeMid('groove.wrk')));
    assert.ok(zip.get('Songs/ballad.mid').equals(nativeMid('ballad.wrk')));
    assert.ok(zip.get('Songs/sub/WALTZ.mid').equals(nativeMid('waltz.wrk')));
    await page.close();
});

test('a converter that fails is replaced, and the next file converts', async () => {
    // The first worker the page starts fails on its first request.
    const page = await openPage(origin + '/', (p) => p.addInitScript(() => {
        const RealWorker = window.Worker;
        window.workersStarted = 0;
        window.Worker = class extends RealWorker {
            constructor(...args) {
                super(...args);
                this.number = ++window.workersStarted;
            }

            postMessage(...args) {
                if (this.number !== 1) return super.postMessage(...args);
                setTimeout(() => this.dispatchEvent(new ErrorEvent('error', { message: 'out of order' })), 0);
                return undefined;
            }
        };
    }));
    await page.setInputFiles('#files', [pathOf('groove.wrk'), pathOf('ballad.wrk')]);
    await waitForSummary(page, 2);
    assert.deepEqual(await outcomes(page), {
        'groove.wrk': 'Not converted: the converter stopped on this file (out of order); no file written',
        'ballad.wrk': 'Converted to ballad.mid',
    });
    assert.equal(await page.evaluate(() => window.workersStarted), 2);
    mkdirSync(join(work, 'downloads'), { recursive: true });
    const got = await download(page, song(page, 'ballad.wrk').getByRole('button', { name: /^Download / }));
    assert.ok(got.bytes.equals(nativeMid('ballad.wrk')));
    await page.close();
});

test('opens from disk, works offline, and is used by keyboard alone', async () => {
    // Choosers are caught from the start, so that none opens before the test listens.
    let chosen;
    const chooserOpened = new Promise((resolve) => {
        chosen = resolve;
    });
    const page = await openPage(fileUrl, (p) => p.on('filechooser', (c) => chosen(c)));
    await context.setOffline(true);
    try {
        // Tab to the first button and press Enter: the file chooser opens.
        let focused = '';
        for (let i = 0; i < 10 && focused !== 'choose-files'; ++i) {
            await page.keyboard.press('Tab');
            focused = await page.evaluate(() => document.activeElement.id);
        }
        assert.equal(focused, 'choose-files');
        await page.keyboard.press('Enter');
        const chooser = await chooserOpened;
        assert.ok(chooser.isMultiple());
        await chooser.setFiles([pathOf('waltz.wrk')]);
        await waitForSummary(page, 1);
        assert.deepEqual(await outcomes(page), { 'waltz.wrk': 'Converted to waltz.mid' });

        // Tab on to the download button and press Enter.
        for (let i = 0; i < 10 && focused !== 'Download waltz.mid'; ++i) {
            await page.keyboard.press('Tab');
            focused = await page.evaluate(() => document.activeElement.textContent);
        }
        mkdirSync(join(work, 'downloads'), { recursive: true });
        const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
        const saved = join(work, 'downloads', 'keyboard.mid');
        await file.saveAs(saved);
        assert.ok(readFileSync(saved).equals(nativeMid('waltz.wrk')));

        // Every control has a name, every roll a description.
        const unnamed = await page.$$eval('button, select, summary', (all) =>
            all.filter((b) => !b.hidden && !(b.getAttribute('aria-label') || b.textContent.trim())).length);
        assert.equal(unnamed, 0);
        const labels = await page.$$eval('canvas', (all) => all.map((c) => c.getAttribute('aria-label')));
        assert.deepEqual(labels, ['Piano roll of track 1, Melody: 13 notes from D5 to D6 over 0:11',
            'Piano roll of track 2, Oom-pah-pah: 50 notes from D2 to G4 over 0:11']);
        assert.equal(await page.getAttribute('#status', 'role'), 'status');
        // This browser offers Web MIDI: the page offers its devices.
        assert.ok(await page.isVisible('#find-midi'));
    } finally {
        await context.setOffline(false);
    }
    await page.close();
});

test('plays to a MIDI output: the channel events of the song in order, then silence', async () => {
    // A browser whose Web MIDI has one output, which notes what it is sent.
    const page = await openPage(origin + '/', (p) => p.addInitScript(() => {
        window.midiSent = [];
        window.midiCleared = 0;
        const output = {
            id: 'test-out',
            name: 'Test synthesizer',
            send: (bytes, at) => window.midiSent.push({ bytes: [...bytes], at: at || 0 }),
            clear: () => ++window.midiCleared,
        };
        navigator.requestMIDIAccess = async () => ({ outputs: new Map([[output.id, output]]), onstatechange: null });
    }));
    await page.click('#find-midi');
    await page.waitForFunction(() => document.getElementById('output').options.length === 2);
    await page.selectOption('#output', 'test-out');
    await page.setInputFiles('#files', [pathOf('groove.wrk')]);
    await waitForSummary(page, 1);
    await page.getByRole('button', { name: 'Play groove.wrk' }).click();
    await page.waitForFunction(() => window.midiSent.length >= 20);
    await page.getByRole('button', { name: 'Stop groove.wrk' }).click();
    const sent = await page.evaluate(() => window.midiSent);

    // What was sent before the stop is the start of the song, in time order.
    const song = VokSong.readSong(new Uint8Array(nativeMid('groove.wrk')));
    const expected = [];
    for (let e = 0; e < song.events.length; e += 2) {
        const m = song.events[e + 1];
        expected.push([m & 0xff, (m >> 8) & 0xff, (m >> 16) & 0xff].slice(0, m >>> 24));
    }
    const played = sent.filter((s) => s.at > 0);
    assert.ok(played.length >= 20);
    assert.deepEqual(played.map((s) => s.bytes), expected.slice(0, played.length));
    for (let i = 1; i < played.length; ++i) assert.ok(played[i].at >= played[i - 1].at);
    // Then every channel is silenced at once.
    const silence = sent.filter((s) => s.at === 0).map((s) => s.bytes);
    for (let c = 0; c < 16; ++c) {
        assert.ok(silence.some((b) => b[0] === (0xb0 | c) && b[1] === 123), `channel ${c + 1}`);
    }
    assert.equal(await page.evaluate(() => window.midiCleared), 1);
    await page.close();
});

test('nothing was asked of any other host, nor of the server but the page', () => {
    assert.deepEqual(refused, []);
    assert.deepEqual([...new Set(served)], ['/']);
    assert.deepEqual(problems, []);
});
