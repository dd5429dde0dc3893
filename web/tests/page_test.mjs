// The page in headless Chromium, with the files users give it: chosen
// through the file inputs, by keyboard, dropped, and taken from a folder;
// each download and the unpacked zip compared byte for byte with the native
// vok's outputs, and what the page says of each file (its outcome, the
// summary of all, its names and sizes, the listing) checked; a batch of 300
// files cancelled halfway, and downloads asked for faster than the browser
// takes them.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/page_test.mjs
//
// Screenshots are left in $VOK_WEB_BUILD/page-test/: whole-page.png and
// warnings.png.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import test from 'node:test';

import {
    accessible, assert, checkNothingAsked, context, download, example, fileUrl, openPage, origin, outcomes,
    pathOf, rollsDrawn, inkedPixels, root, seed, shots, song, statusOf, unzip, waitForSummary, work, writeInputs, native,
} from './browser.mjs';
import { convertNatively } from './native.mjs';
import { NAMES, hugeOutput, mendedAndCut, mixdownNotes, namedTracks } from './wrk.mjs';

// The inputs, written to disk for the file inputs, and vok's outputs of them.
const inputs = new Map([
    ['ballad.wrk', example('ballad.wrk')],
    ['groove.wrk', example('groove.wrk')],
    ['waltz.wrk', example('waltz.wrk')],
    ['tempo-only.wrk', example('tempo-only.wrk')],
    ['ballad-cut-in-events.wrk', seed('ballad-cut-in-events.wrk')],
    ['waltz-short-header.wrk', seed('waltz-short-header.wrk')],
]);
// Damaged files of every kind: cut short, partly converted, with nothing
// readable, with mended banks, and cut short with mended banks.
const damaged = new Map([
    ['waltz-size-past-end.wrk', seed('waltz-size-past-end.wrk')],
    ['tempo-only-negative-size.wrk', seed('tempo-only-negative-size.wrk')],
    ['sysex-corners.wrk', seed('sysex-corners.wrk')],
    ['mended-and-cut.wrk', mendedAndCut()],
]);
const named = new Map([['café Ωmega.wrk', namedTracks()]]);
const want = convertNatively(native, new Map([...inputs, ...damaged, ...named]), 'text');
writeInputs([...inputs, ...damaged, ...named]);
// Its output would take 2.6 GB: the page refuses it, and vok is not asked.
writeInputs([['grows.wrk', hugeOutput()]]);

// The one message vok gives for a file.
function messageOf(name) {
    const lines = want.messages.get(name);
    assert.equal(lines.length, 1, name);
    return lines[0];
}

const nativeMid = (wrkName) => want.midi.get(wrkName.replace(/\.wrk$/i, '.mid'));

// Each track's number, name, channels and notes, as the song view shows them.
function trackRows(card) {
    return card.locator('.track-row:not(.axis-row)').evaluateAll((rows) => rows.map((r) =>
        [r.querySelector('.n').textContent, r.querySelector('.open').textContent,
            r.querySelector('.channel').lastChild.textContent, r.querySelector('.notes').lastChild.textContent]));
}

test('converts chosen files: outcomes, sizes, downloads, the zip, the listing, the piano rolls', async () => {
    const page = await openPage();
    await accessible(page, 'the empty page');
    const chosen = [...inputs.keys(), 'grows.wrk', 'waltz.wrk'];
    await page.setInputFiles('#files', chosen.slice(0, -1).map(pathOf));
    // Once more the waltz, after the file that was refused.
    await waitForSummary(page, 7);
    await page.setInputFiles('#files', [pathOf('waltz.wrk')]);
    await waitForSummary(page, 8);

    const shown = await outcomes(page);
    assert.equal(shown['ballad.wrk'], 'Converted to ballad.mid');
    assert.equal(shown['tempo-only.wrk'], 'Converted to tempo-only.mid');
    assert.equal(shown['ballad-cut-in-events.wrk'], 'Damaged: ' + messageOf('ballad-cut-in-events.wrk'));
    assert.equal(shown['waltz-short-header.wrk'], 'Not converted: ' + messageOf('waltz-short-header.wrk'));
    assert.equal(shown['grows.wrk'], 'Not converted: the output would exceed 512 MiB; no file written');
    assert.equal(await statusOf(page), '8 files: 5 converted, 1 damaged (converted up to the damage), ' +
        '2 not converted (1 not a work file, 1 with the output too large).');

    // Sizes, tracks, names, channels, note counts and length of the ballad.
    const ballad = song(page, 'ballad.wrk');
    assert.equal(await ballad.locator('.facts').textContent(),
        '2.3 KB → ballad.mid 1.5 KB · 4 tracks · 134 notes · length 0:31 · tempo 72, 3 tempo changes · ' +
        '480 ticks per quarter · bars of 4/4: a work file’s own meter is not read');
    assert.deepEqual(await trackRows(ballad), [['1', 'E.Piano', '1', '54'], ['2', 'Bass', '2', '15'],
        ['3', 'Strings', '3', '14'], ['4', 'Drums', '10', '51']]);
    assert.equal(await song(page, 'waltz-short-header.wrk').locator('.facts').textContent(), '100 bytes');

    // Every download is vok's output; the refused and the non-work files have none.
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
    await accessible(page, 'converted, damaged and refused files, a listing open');

    // Every track with notes has ink in its piano roll, the track without none but its grid.
    const groove = song(page, 'groove.wrk');
    const canvases = groove.locator('.track-row:not(.axis-row) canvas');
    assert.equal(await canvases.count(), 5);
    await groove.scrollIntoViewIfNeeded();
    await rollsDrawn(page);
    for (let i = 0; i < 5; ++i) {
        const { n, width, height } = await inkedPixels(canvases.nth(i));
        assert.ok(width > 300, `track ${i + 1}: ${width} pixels wide`);
        if (i < 4) assert.ok(n > width * height * 0.02, `track ${i + 1}: ${n} of ${width * height} pixels inked`);
        else assert.equal(n, 0, 'the empty track');
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, 'whole-page.png'), fullPage: true });
    await page.close();
});

test('says what became of each file: the summary for every outcome, every warning of a damaged file', async () => {
    const page = await openPage();
    const alone = [
        ['waltz.wrk', '1 converted'],
        ['ballad-cut-in-events.wrk', '1 damaged (converted up to the damage)'],
        ['mended-and-cut.wrk', '1 damaged (converted up to the damage)'],
        ['waltz-size-past-end.wrk', '1 damaged (part of the song lost after the damage)'],
        ['tempo-only-negative-size.wrk', '1 damaged (no block could be read: an empty song written)'],
        ['sysex-corners.wrk', '1 damaged (sysex banks mended)'],
        ['waltz-short-header.wrk', '1 not converted (not a work file)'],
        ['grows.wrk', '1 not converted (the output too large)'],
    ];
    // Each file alone, the list cleared after it: focus goes to the first button.
    for (const [name, words] of alone) {
        await page.setInputFiles('#files', [pathOf(name)]);
        await waitForSummary(page, 1);
        assert.equal(await statusOf(page), `1 file: ${words}.`, name);
        await page.click('#clear');
        assert.equal(await statusOf(page), 'The list is empty.');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'choose-files');
    }
    await page.setInputFiles('#files', alone.map(([name]) => pathOf(name)));
    await waitForSummary(page, alone.length);
    assert.equal(await statusOf(page), '8 files: 1 converted, 5 damaged (1 with no block that could be read, ' +
        '2 converted up to the damage, 1 with part of the song lost after the damage, 1 with sysex banks mended), ' +
        '2 not converted (1 not a work file, 1 with the output too large).');

    // A damaged file shows vok's warnings: the damage, then each mended bank.
    for (const name of damaged.keys()) {
        const lines = want.messages.get(name);
        const shown = await song(page, name).locator('.outcome').allTextContents();
        assert.deepEqual(shown, ['Damaged: ' + lines[0], ...lines.slice(1).map((l) => 'Note: ' + l)], name);
        const got = await download(page, song(page, name).getByRole('button', { name: /^Download / }));
        assert.ok(got.bytes.equals(nativeMid(name)), `${name}: the download differs from vok's output`);
    }
    assert.ok(want.messages.get('mended-and-cut.wrk').length >= 3);
    await accessible(page, 'every outcome');
    await page.screenshot({ path: join(shots, 'warnings.png'), fullPage: true });
    await page.close();
});

test('shows names in UTF-8 as they are and others in the code page chosen, the .mid as stored', async () => {
    const page = await openPage();
    const name = 'café Ωmega.wrk';
    await page.setInputFiles('#files', [pathOf(name)]);
    await waitForSummary(page, 1);
    const card = song(page, name);
    assert.equal(await card.locator('h2').textContent(), name);
    const names = () => card.locator('.track-row:not(.axis-row) .open').allTextContents();
    assert.deepEqual(await names(), [NAMES.western.text, 'ƒsƒAƒm', NAMES.unicode.text]);
    assert.deepEqual(await card.locator('.instrument').allTextContents(), ['Grand', '', 'Fretless']);
    assert.equal(await card.locator('canvas[role="img"]').nth(1).getAttribute('aria-label'),
        `Piano roll of track 1, ${NAMES.western.text}: 2 notes from C4 to E4 over 0:02`);

    // A name in Shift-JIS reads right in its code page; a UTF-8 name stays.
    assert.ok(await page.isVisible('#code-page'));
    await page.selectOption('#code-page', 'shift_jis');
    assert.equal((await names())[1], NAMES.japanese.text);
    assert.equal((await names())[2], NAMES.unicode.text);
    assert.equal(await card.getByRole('button', { name: `Mute track 2, ${NAMES.japanese.text}` }).count(), 1);
    await page.selectOption('#code-page', 'windows-1252');
    assert.equal((await names())[0], NAMES.western.text);

    // The listing and the output are vok's: the name in UTF-8, the bytes as stored.
    await card.locator('summary').click();
    const listing = card.locator('details pre');
    await page.waitForFunction((pre) => pre.textContent.startsWith('file '), await listing.elementHandle());
    assert.equal(await listing.textContent(), convertNatively(native, named, 'text').text);
    assert.ok((await listing.textContent()).startsWith(`file ${name}, `));
    const got = await download(page, card.getByRole('button', { name: /^Download / }));
    assert.equal(got.name, 'café Ωmega.mid');
    assert.ok(got.bytes.equals(nativeMid(name)));
    assert.ok(got.bytes.includes(Buffer.from(NAMES.western.bytes)));
    await accessible(page, 'names in code pages');
    await page.close();
});

test('says of a picture or a text file renamed .wrk that it does not look like a work file', async () => {
    const renamed = new Map([
        ['picture.wrk', readFileSync(join(root, 'tests/fixtures/strip-72000x1.png'))],
        ['notes.wrk', mixdownNotes()],
    ]);
    writeInputs(renamed);
    const theirs = convertNatively(native, renamed, null);
    const page = await openPage();
    await page.setInputFiles('#files', [...renamed.keys()].map(pathOf));
    await waitForSummary(page, 2);
    assert.equal(await statusOf(page), '2 files: 2 damaged (no block could be read: empty songs written).');
    const shown = await outcomes(page);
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
    assert.equal(await statusOf(page), '2 files: 1 converted, 1 not converted (the converter stopped).');
    assert.equal(await page.evaluate(() => window.workersStarted), 2);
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
        for (let i = 0; i < 20 && focused !== 'Download waltz.mid'; ++i) {
            await page.keyboard.press('Tab');
            focused = await page.evaluate(() => document.activeElement.textContent);
        }
        const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
        const saved = join(work, 'downloads', 'keyboard.mid');
        await file.saveAs(saved);
        assert.ok(readFileSync(saved).equals(nativeMid('waltz.wrk')));

        // Tab reaches every control of the song, each with a name, and every roll has a description.
        const reached = new Set();
        for (let i = 0; i < 40; ++i) {
            await page.keyboard.press('Tab');
            reached.add(await page.evaluate(() => {
                const a = document.activeElement;
                const text = a.textContent.trim();
                return a.getAttribute('aria-label') || (text && text.length < 60 ? text : a.tagName);
            }));
        }
        for (const control of ['Remove waltz.wrk from the list', 'Play waltz.wrk', 'Playback position in waltz.wrk',
            'Zoom in', 'Piano rolls of waltz.wrk', 'Open track 1, Melody large', 'Mute track 1, Melody',
            'Solo track 2, Oom-pah-pah', 'Listing: what the work file holds']) {
            assert.ok(reached.has(control), `${control} is not reached by Tab: ${[...reached].join(' | ')}`);
        }
        const unnamed = await page.$$eval('button, select, summary, input', (all) =>
            all.filter((b) => !b.hidden && b.type !== 'file' && !(b.getAttribute('aria-label') || b.labels?.length ||
                b.textContent.trim())).length);
        assert.equal(unnamed, 0);
        const labels = await page.$$eval('.track-row canvas[role="img"]:not(.axis)', (all) => all.map((c) => c.getAttribute('aria-label')));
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

test('hands on downloads asked for faster than the browser takes them, and says so', async () => {
    const page = await openPage();
    const names = ['ballad.wrk', 'groove.wrk', 'waltz.wrk', 'tempo-only.wrk'];
    const eleven = Array.from({ length: 11 }, (_, i) => names[i % names.length]);
    writeInputs(eleven.map((name, i) => [`many/${String(i).padStart(2, '0')}-${name}`, inputs.get(name)]));
    await page.setInputFiles('#files', eleven.map((name, i) => pathOf(`many/${String(i).padStart(2, '0')}-${name}`)));
    await waitForSummary(page, 11);
    const got = [];
    page.on('download', (d) => got.push(d.suggestedFilename()));
    // Eleven clicks in a row, as fast as the browser can take them.
    await page.evaluate(() => {
        for (const b of document.querySelectorAll('#songs button.primary')) b.click();
    });
    assert.equal(await statusOf(page), '10 downloads wait their turn, as the browser takes only so many at once; ' +
        '“Download all as .zip” saves every file in one.');
    await page.waitForFunction(() => document.getElementById('status').textContent === '11 files: 11 converted.');
    for (let i = 0; i < 100 && got.length < 11; ++i) await sleep(50);
    assert.deepEqual(got, eleven.map((name, i) => `${String(i).padStart(2, '0')}-${name.replace('.wrk', '.mid')}`));
    await page.close();
});

test('a batch of 300 files: its progress, the zip while it runs, one file removed, cancelled halfway', async () => {
    // The worker's replies after the fifth conversion wait until the test lets them through.
    const page = await openPage(origin + '/', (p) => p.addInitScript(() => {
        const RealWorker = window.Worker;
        window.converted = 0;
        window.held = [];
        window.progressSeen = [];
        window.Worker = class extends RealWorker {
            set onmessage(handler) {
                super.onmessage = (event) => {
                    if (event.data.progress !== undefined) window.progressSeen.push(event.data.progress);
                    if (event.data.result && ++window.converted > 5) {
                        window.held.push(() => handler(event));
                        return;
                    }
                    handler(event);
                };
            }
        };
    }));
    const names = ['ballad.wrk', 'groove.wrk', 'waltz.wrk'];
    const files = Array.from({ length: 300 }, (_, i) => [`batch/song${String(i).padStart(3, '0')}.wrk`, inputs.get(names[i % 3])]);
    writeInputs(files);
    await page.setInputFiles('#files', files.map(([name]) => pathOf(name)));
    await page.waitForFunction(() => window.held.length === 1);
    assert.equal(await statusOf(page), 'Converting 6 of 300: song005.wrk…');
    assert.ok(await page.isVisible('#progress'));
    const share = await page.$eval('#progress', (p) => p.value);
    assert.ok(share >= 5 / 300 && share <= 6 / 300, `progress ${share}`);
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.some((p) => p > 0 && p < 1), `progress reports: ${seen.join(' ')}`);
    assert.ok(await page.isVisible('#cancel'));
    assert.equal(await page.textContent('#download-all'), 'Download the 5 converted so far as .zip');
    await accessible(page, 'a batch converting');

    // The zip of what is converted so far, and the page says what it leaves out.
    const zip = unzip((await download(page, page.locator('#download-all'))).path);
    assert.deepEqual([...zip.keys()], ['song000.mid', 'song001.mid', 'song002.mid', 'song003.mid', 'song004.mid']);
    assert.equal(await statusOf(page), 'Saved midi-files.zip with 5 MIDI files; 295 files still to be converted are not in it.');

    // One converted file and one waiting are removed; focus goes to the next file.
    await song(page, 'song002.wrk').getByRole('button', { name: 'Remove song002.wrk from the list' }).click();
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove song003.wrk from the list');
    await song(page, 'song100.wrk').getByRole('button', { name: /^Remove / }).click();
    assert.equal(await page.locator('#songs > li').count(), 298);

    // Cancelled: the files not converted leave the list, and a reply let through after it changes nothing.
    await page.click('#cancel');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Cancelled'));
    assert.equal(await statusOf(page), 'Cancelled: 294 files were left out. 4 files: 4 converted.');
    await page.evaluate(() => window.held.forEach((f) => f()));
    assert.deepEqual(await page.locator('#songs h2').allTextContents(), ['song000.wrk', 'song001.wrk', 'song003.wrk', 'song004.wrk']);
    assert.ok(await page.isHidden('#cancel'));
    assert.ok(await page.isHidden('#progress'));
    assert.equal(await page.textContent('#download-all'), 'Download all as .zip');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clear');

    // The page goes on: a new file converts.
    await page.evaluate(() => {
        window.converted = -1000;
    });
    await page.setInputFiles('#files', [pathOf('waltz.wrk')]);
    await waitForSummary(page, 5);
    assert.equal(await statusOf(page), '5 files: 5 converted.');
    await page.click('#clear');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'choose-files');
    await accessible(page, 'the list cleared');
    await page.close();
});

checkNothingAsked();
