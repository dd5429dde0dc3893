// The song viewer in headless Chromium: the stretch it starts on, its time
// axis, zooming and scrolling by every means (the note under a fixed pixel
// found there again after each), and a track opened large with its
// keyboard, the note under the pointer or in focus named.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/viewer_test.mjs
import { createRequire } from 'node:module';
import test from 'node:test';

import {
    accessible, assert, checkNothingAsked, example, inkedPixels, native, pageWith, rollPixels, rollsDrawn,
    writeInputs,
} from './browser.mjs';
import { convertNatively } from './native.mjs';
import { strayLateNote } from './wrk.mjs';

const require = createRequire(import.meta.url);
const VokSong = require('../page/song.js');

const inputs = new Map([['ballad.wrk', example('ballad.wrk')], ['stray.wrk', strayLateNote()]]);
writeInputs(inputs);
const want = convertNatively(native, inputs, null);
const ballad = VokSong.readSong(new Uint8Array(want.midi.get('ballad.mid')));

const viewText = (card) => card.locator('.view-text').textContent();

// The share of a roll's columns with ink of notes in them.
async function inkedColumns(canvas) {
    const p = await rollPixels(canvas);
    let columns = 0;
    for (let x = 0; x < p.width; ++x) {
        for (let y = 0; y < p.height; ++y) {
            if (p.inked(x, y)) {
                ++columns;
                break;
            }
        }
    }
    return columns / p.width;
}

// A point of the canvas, in page pixels, over a note: the inked pixel
// nearest to `share` of the way across.
async function pointOnNote(canvas, share) {
    const p = await rollPixels(canvas);
    const x0 = Math.round(p.width * share);
    for (let dx = 0; dx < p.width; ++dx) {
        for (const x of [x0 + dx, x0 - dx]) {
            if (x < 0 || x >= p.width) continue;
            for (let y = 0; y < p.height; ++y) {
                if (p.inked(x, y)) return { x: p.box.left + (x + 0.5) / p.scale, y: p.box.top + (y + 0.5) / p.scale };
            }
        }
    }
    return null;
}

// What the viewer says of the note under the mouse at (x, y), or ''.
async function noteUnder(page, { x, y }) {
    await page.mouse.move(x, y);
    const tip = page.locator('.note-tip:not([hidden])');
    return (await tip.count()) ? tip.textContent() : '';
}

// A pinch of two fingers on `canvas` around x, from `from` pixels apart to `to`.
async function pinch(canvas, x, y, from, to) {
    await canvas.evaluate((c, [cx, cy, a, b]) => {
        const send = (type, id, px) => c.dispatchEvent(new PointerEvent(type, {
            pointerId: id, pointerType: 'touch', clientX: px, clientY: cy, bubbles: true, isPrimary: id === 11,
        }));
        send('pointerdown', 11, cx - a / 2);
        send('pointerdown', 12, cx + a / 2);
        for (let k = 1; k <= 4; ++k) {
            const apart = a + ((b - a) * k) / 4;
            send('pointermove', 11, cx - apart / 2);
            send('pointermove', 12, cx + apart / 2);
        }
        send('pointerup', 11, cx - b / 2);
        send('pointerup', 12, cx + b / 2);
    }, [x, y, from, to]);
}

test('starts on the notes, however late a stray note, over one time axis in bars and in minutes', async () => {
    const { page, card } = await pageWith(['stray.wrk']);
    assert.match(await card.locator('.facts').textContent(), / · length 5:16:45 · tempo 120 · /);
    assert.equal(await viewText(card), 'Bars 1–15 of 9503 · 0:00–0:30 of 5:16:45');
    await rollsDrawn(page);
    const roll = card.locator('.track-row:not(.axis-row) canvas');
    assert.ok(await inkedColumns(roll) > 0.9, 'the notes fill the roll');
    assert.ok((await inkedPixels(card.locator('canvas.axis'))).n > 200, 'the axis is drawn');

    // The whole song: the music is squeezed into its first columns.
    await card.getByRole('button', { name: 'Whole song' }).click();
    assert.equal(await viewText(card), 'Bars 1–9503 of 9503 · 0:00–5:16:45 of 5:16:45');
    await rollsDrawn(page);
    assert.ok(await inkedColumns(roll) < 0.02);
    assert.ok(await card.getByRole('button', { name: 'Zoom out' }).isDisabled());
    await page.close();
});

test('zooms and scrolls by buttons, keys, the wheel, dragging and a pinch, the note under the pointer kept', async () => {
    const { page, card } = await pageWith(['ballad.wrk']);
    assert.equal(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');
    await rollsDrawn(page);
    const roll = card.locator('.track-row:not(.axis-row) canvas').first();
    let at = await pointOnNote(roll, 0.45);
    const note = await noteUnder(page, at);
    assert.match(note, /^[A-G]♯?\d, velocity \d+, channel 1, starts at bar \d+, beat \d( \+ \d+ ticks?)? \(0:\d\d\.\d\), lasts [\d.]+ beats? \([\d.]+ s\)$/);

    // Ctrl and the wheel zoom in around the pointer.
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -300);
    await page.keyboard.up('Control');
    assert.notEqual(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');
    await rollsDrawn(page);
    assert.equal(await noteUnder(page, at), note, 'after Ctrl and the wheel');

    // Dragging moves the song with the pointer.
    await page.mouse.down();
    for (let k = 1; k <= 5; ++k) await page.mouse.move(at.x - 20 * k, at.y);
    await page.mouse.up();
    at = { x: at.x - 100, y: at.y };
    await rollsDrawn(page);
    assert.equal(await noteUnder(page, at), note, 'after dragging');

    // Shift and the wheel scroll.
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 40);
    await page.keyboard.up('Shift');
    at = { x: at.x - 40, y: at.y };
    await rollsDrawn(page);
    assert.equal(await noteUnder(page, at), note, 'after Shift and the wheel');

    // Two fingers apart zoom in around them: the bars shown halve.
    const before = await viewText(card);
    await pinch(roll, at.x, at.y, 60, 120);
    assert.notEqual(await viewText(card), before);
    await rollsDrawn(page);
    assert.equal(await noteUnder(page, at), note, 'after a pinch');

    // Keys: Home and End, the arrows, + and −, 0 for the whole song.
    await card.locator('.rolls').focus();
    await page.keyboard.press('0');
    assert.equal(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    assert.equal(await viewText(card), 'Bars 3–7 of 9 · 0:08–0:22 of 0:31');
    await page.keyboard.press('Home');
    const atStart = await viewText(card);
    assert.match(atStart, /^Bars 1–[45] of 9 · 0:00–0:1\d of 0:31$/);
    await page.keyboard.press('End');
    const atEnd = await viewText(card);
    assert.match(atEnd, /^Bars [56]–9 of 9 · 0:1\d–0:31 of 0:31$/);
    await page.keyboard.press('PageUp');
    const paged = await viewText(card);
    assert.notEqual(paged, atEnd);
    await page.keyboard.press('ArrowLeft');
    assert.notEqual(await viewText(card), paged);
    await page.keyboard.press('Home');
    assert.equal(await viewText(card), atStart);
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    assert.equal(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');

    // The buttons.
    const zoomOut = card.getByRole('button', { name: 'Zoom out' });
    assert.ok(await zoomOut.isDisabled());
    await card.getByRole('button', { name: 'Zoom in' }).click();
    assert.ok(await zoomOut.isEnabled());
    assert.notEqual(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');
    await card.getByRole('button', { name: 'Whole song' }).click();
    assert.equal(await viewText(card), 'Bars 1–9 of 9 · 0:00–0:31 of 0:31');
    await page.close();
});

test('opens a track large with its keyboard, and names the note in focus', async () => {
    const { page, card } = await pageWith(['ballad.wrk']);
    const open = card.getByRole('button', { name: 'Open track 1, E.Piano large' });
    await open.click();
    assert.equal(await open.getAttribute('aria-expanded'), 'true');
    const panel = card.locator('.large');
    assert.equal(await panel.locator('h3').textContent(), 'Track 1: E.Piano');
    await rollsDrawn(page);
    assert.ok((await inkedPixels(panel.locator('.large-roll canvas'))).n > 2000, 'the large roll is drawn');
    assert.ok((await panel.locator('canvas.keys').evaluate((c) => c.width)) > 0);

    // The arrow keys go from note to note, in time and through a chord.
    const track = ballad.tracks[0];
    const keyOf = (i) => (track.notes[3 * i + 2] >> 8) & 0x7f;
    const large = panel.getByRole('application');
    await large.focus();
    await page.keyboard.press('ArrowRight');
    const info = panel.locator('.note-info');
    const first = await info.textContent();
    assert.ok(first.startsWith(VokSong.keyName(keyOf(0)) + ', velocity ' + (track.notes[2] & 0x7f) +
        ', channel 1, starts at bar 1, beat 1 (0:00.0), lasts '), first);
    await page.keyboard.press('ArrowUp');
    const up = await info.textContent();
    assert.ok(up.includes('starts at bar 1, beat 1 (0:00.0)'), up);
    assert.notEqual(up.split(',')[0], first.split(',')[0]);
    await page.keyboard.press('End');
    const lastKey = VokSong.keyName(keyOf(track.noteCount - 1));
    assert.ok((await info.textContent()).startsWith(lastKey + ', '), await info.textContent());
    assert.match(await viewText(card), /^Bars \d–9 of 9/);
    await accessible(page, 'a track opened large, a note in focus');

    // One track large at a time; Close gives focus back to its button.
    await card.getByRole('button', { name: 'Open track 2, Bass large' }).click();
    assert.equal(await card.locator('.large').count(), 1);
    assert.equal(await card.locator('.large h3').textContent(), 'Track 2: Bass');
    assert.equal(await open.getAttribute('aria-expanded'), 'false');
    await card.locator('.large').getByRole('button', { name: 'Close' }).click();
    assert.equal(await card.locator('.large').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Open track 2, Bass large');
    await page.close();
});

checkNothingAsked();
