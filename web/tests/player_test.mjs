// The preview in headless Chromium, through a Web MIDI output of the
// test's that notes every message it is sent and when: the song's channel
// events in order, then silence; pause and resume, seeking on the time
// axis, mute and solo, each heard in the notes sent; the volume; and the
// page's synthesizer played and paused with Space.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/player_test.mjs
import { createRequire } from 'node:module';
import test from 'node:test';

import {
    accessible, assert, checkNothingAsked, example, native, openPage, origin, pageWith, writeInputs,
} from './browser.mjs';
import { convertNatively } from './native.mjs';

const require = createRequire(import.meta.url);
const VokSong = require('../page/song.js');

const inputs = new Map([['groove.wrk', example('groove.wrk')], ['ballad.wrk', example('ballad.wrk')]]);
writeInputs(inputs);
const want = convertNatively(native, inputs, null);
const groove = VokSong.readSong(new Uint8Array(want.midi.get('groove.mid')));

// The song's channel events as bytes, in time order, each with its tick.
function songEvents(song) {
    const all = VokSong.eventsInOrder(song);
    const out = [];
    for (let e = 0; e < all.length; e += 2) {
        const m = all[e + 1];
        out.push({ tick: all[e], bytes: [m & 0xff, (m >> 8) & 0xff, (m >> 16) & 0xff].slice(0, m >>> 24) });
    }
    return out;
}
const isNoteOn = (b) => (b[0] & 0xf0) === 0x90 && b[2] > 0;
const isNoteOff = (b) => (b[0] & 0xf0) === 0x80 || ((b[0] & 0xf0) === 0x90 && b[2] === 0);
const channelOf = (b) => b[0] & 0x0f;

// A browser whose Web MIDI has one output, which notes what it is sent:
// the bytes, the time they are to be played (performance.now() when not
// given) and the order sent.
function withMidiOutput(p) {
    return p.addInitScript(() => {
        window.midiSent = [];
        window.midiCleared = 0;
        const output = {
            id: 'test-out',
            name: 'Test synthesizer',
            send: (bytes, at) => window.midiSent.push({ bytes: [...bytes], at: at || performance.now(), given: Boolean(at) }),
            clear: () => ++window.midiCleared,
        };
        navigator.requestMIDIAccess = async () => ({ outputs: new Map([[output.id, output]]), onstatechange: null });
    });
}

async function openWithOutput() {
    const page = await openPage(origin + '/', withMidiOutput);
    await page.click('#find-midi');
    await page.waitForFunction(() => document.getElementById('output').options.length === 2);
    await page.selectOption('#output', 'test-out');
    return page;
}

// The notes sent, each note-on paired with the note-off that ends it (the
// next one of its channel and key, in the order they sound).
function pairNotes(sent) {
    const order = sent.map((s, i) => ({ ...s, i })).sort((a, b) => a.at - b.at || a.i - b.i);
    const open = new Map();
    const pairs = [];
    for (const s of order) {
        const id = (channelOf(s.bytes) << 7) | s.bytes[1];
        if (isNoteOn(s.bytes)) {
            if (!open.has(id)) open.set(id, []);
            const pair = { on: s, off: null };
            open.get(id).push(pair);
            pairs.push(pair);
        } else if (isNoteOff(s.bytes) && open.get(id)?.length) {
            open.get(id).shift().off = s;
        }
    }
    return pairs;
}

// Every note of the channels `heard` sent before message `upTo` ends by
// `t`: one that was to begin later ends as it begins, none is left sounding.
function silentFrom(sent, t, heard = () => true, what = '', upTo = Infinity) {
    for (const { on, off } of pairNotes(sent)) {
        if (!heard(channelOf(on.bytes)) || on.i >= upTo) continue;
        assert.ok(off, `${what}: a note-on at ${on.at} has no note-off`);
        if (on.at <= t) assert.ok(off.at <= t, `${what}: a note sounds on to ${off.at}, after ${t}`);
        else assert.equal(off.at, on.at, `${what}: a note begins at ${on.at}, after ${t}`);
    }
}

const sentNow = (page) => page.evaluate(() => window.midiSent.length);
const sentFrom = (page, from = 0) => page.evaluate((a) => window.midiSent.slice(a), from);

// Waits for `n` more note-ons, of the 0-based `channels` if given.
async function moreNotes(page, n, channels = null) {
    await page.waitForFunction(([from, count, only]) => window.midiSent.slice(from).filter((s) =>
        (s.bytes[0] & 0xf0) === 0x90 && s.bytes[2] > 0 && (!only || only.includes(s.bytes[0] & 0x0f))).length >= count,
    [await sentNow(page), n, channels]);
}

// Clicks `target` from within the page (at a point of it, for the pointer
// events of a canvas): {sent, at}, the messages sent before the click and
// the time when it has been handled.
function clickNow(page, target, share) {
    return target.evaluate((el, x) => {
        const sent = window.midiSent.length;
        if (x === undefined) {
            el.click();
        } else {
            const box = el.getBoundingClientRect();
            const where = { clientX: box.left + x * box.width, clientY: box.top + box.height / 2, bubbles: true, pointerId: 1,
                pointerType: 'mouse', button: 0, isPrimary: true };
            el.dispatchEvent(new PointerEvent('pointerdown', where));
            el.dispatchEvent(new PointerEvent('pointerup', where));
        }
        return { sent, at: performance.now() };
    }, share);
}

const same = (s, e) => JSON.stringify(s.bytes) === JSON.stringify(e.bytes);

test('plays to a MIDI output: the channel events of the song in order, then silence', async () => {
    const { page, card } = await pageWith(['groove.wrk'], openWithOutput);
    await card.getByRole('button', { name: 'Play groove.wrk' }).click();
    await page.waitForFunction(() => window.midiSent.length >= 20);
    await accessible(page, 'a song playing');
    const pause = await clickNow(page, card.getByRole('button', { name: 'Pause groove.wrk' }));
    const sent = await sentFrom(page);

    // What was sent before the pause is the start of the song, in time order.
    const expected = songEvents(groove);
    assert.ok(pause.sent >= 20);
    sent.slice(0, pause.sent).forEach((s, i) => assert.deepEqual(s.bytes, expected[i].bytes, `event ${i}`));
    for (let i = 1; i < pause.sent; ++i) assert.ok(sent[i].at >= sent[i - 1].at);
    // Then every note ends, and every channel hears all sound and all notes off.
    silentFrom(sent, pause.at, undefined, 'paused');
    for (let c = 0; c < 16; ++c) {
        assert.ok(sent.slice(pause.sent).some((s) => s.bytes[0] === (0xb0 | c) && s.bytes[1] === 123), `channel ${c + 1}`);
    }
    assert.equal(await page.evaluate(() => window.midiCleared), 1);
    await accessible(page, 'a song paused');
    await page.close();
});

test('pauses and resumes, seeks on the time axis, mutes and solos tracks: the notes sent show each', async () => {
    const { page, card } = await pageWith(['groove.wrk'], openWithOutput);
    const noteOns = songEvents(groove).filter((e) => isNoteOn(e.bytes));
    const onsFrom = async (from) => (await sentFrom(page, from)).filter((s) => isNoteOn(s.bytes));
    // The index of the song's note-on that the notes `ons` begin with, from `least` on.
    const startOf = (ons, least) => noteOns.findIndex((e, i) => i >= least && ons.every((s, k) => same(s, noteOns[i + k])));

    // Paused: every note ends; resumed: the song goes on from there.
    await card.getByRole('button', { name: 'Play groove.wrk' }).click();
    await moreNotes(page, 12);
    const pause = await clickNow(page, card.getByRole('button', { name: 'Pause groove.wrk' }));
    silentFrom(await sentFrom(page), pause.at, undefined, 'paused');
    const onsBefore = (await sentFrom(page)).slice(0, pause.sent).filter((s) => isNoteOn(s.bytes));
    assert.equal(startOf(onsBefore, 0), 0);
    assert.match(await card.locator('.clock').textContent(), /^0:0\d \/ 0:15$/);
    const resume = await clickNow(page, card.getByRole('button', { name: 'Play groove.wrk' }));
    await moreNotes(page, 8);
    const onsAfter = await onsFrom(resume.sent);
    const from = startOf(onsAfter, Math.max(1, onsBefore.length - 20));
    assert.ok(from > 0 && from <= onsBefore.length, `resumed at note ${from}, ${onsBefore.length} sent before`);
    // Before its notes, each channel's program as the song set it there.
    const resumed = await sentFrom(page, resume.sent);
    const chased = resumed.slice(0, resumed.findIndex((s) => isNoteOn(s.bytes)));
    assert.ok(chased.filter((s) => (s.bytes[0] & 0xf0) === 0xc0).length >= 3, 'programs sent again');

    // Muted, the Clav (channels 4 and 5) goes silent at once and sends no note; the rest plays on.
    const clav = (c) => c === 3 || c === 4;
    const mute = card.getByRole('button', { name: 'Mute track 2, Clav' });
    const muted = await clickNow(page, mute);
    assert.equal(await mute.getAttribute('aria-pressed'), 'true');
    assert.equal(await card.locator('.track-row.silent').count(), 1);
    await moreNotes(page, 10);
    silentFrom(await sentFrom(page), muted.at, clav, 'muted');
    assert.ok((await onsFrom(muted.sent)).every((s) => !clav(channelOf(s.bytes))));

    // Solo the bass (channel 2): nothing else is heard.
    const solo = card.getByRole('button', { name: 'Solo track 3, Bass' });
    const soloed = await clickNow(page, solo);
    await moreNotes(page, 3, [1]);
    silentFrom(await sentFrom(page), soloed.at, (c) => c !== 1, 'solo');
    assert.ok((await onsFrom(soloed.sent)).every((s) => channelOf(s.bytes) === 1));
    assert.equal(await card.locator('.track-row.silent').count(), 4);

    // Both off again: the Clav comes back.
    await solo.click();
    await mute.click();
    assert.equal(await card.locator('.track-row.silent').count(), 0);
    await moreNotes(page, 2, [3, 4]);

    // A click halfway along the time axis: the song goes on from there.
    const sought = await clickNow(page, card.locator('canvas.axis'), 0.5);
    await moreNotes(page, 4);
    silentFrom(await sentFrom(page), sought.at, undefined, 'seek', sought.sent);
    const onsSought = await onsFrom(sought.sent);
    const k = startOf(onsSought, 0);
    const half = groove.lastTick / 2;
    assert.ok(noteOns[k].tick >= half * 0.95 && noteOns[k].tick <= half * 1.2, `note ${k} at tick ${noteOns[k].tick}, half ${half}`);
    assert.match(await card.locator('.clock').textContent(), /^0:0[789] \/ 0:15$/);

    const end = await clickNow(page, card.getByRole('button', { name: 'Pause groove.wrk' }));
    silentFrom(await sentFrom(page), end.at, undefined, 'the end');
    await page.close();
});

test('the volume scales channel volume on a MIDI output', async () => {
    const { page, card } = await pageWith(['groove.wrk'], openWithOutput);
    await card.getByRole('button', { name: 'Play groove.wrk' }).click();
    await moreNotes(page, 5);
    const before = await sentNow(page);
    await page.$eval('#volume', (v) => {
        v.value = '50';
        v.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const volumes = (await page.evaluate((a) => window.midiSent.slice(a), before))
        .filter((s) => (s.bytes[0] & 0xf0) === 0xb0 && s.bytes[1] === 7);
    const used = new Set(groove.tracks.flatMap((t) => t.channels).map((c) => c - 1));
    assert.ok(volumes.length >= used.size - 1, `${volumes.length} channel volumes sent`);
    for (const v of volumes) assert.ok(v.bytes[2] <= 64, `channel volume ${v.bytes[2]}`);
    assert.equal(await page.getAttribute('#volume', 'aria-valuetext'), '50%');
    await card.getByRole('button', { name: 'Pause groove.wrk' }).click();
    await page.close();
});

test('Space plays and pauses the song in focus on the synthesizer; its time shows as it plays', async () => {
    const { page, card } = await pageWith(['ballad.wrk']);
    await card.locator('.rolls').focus();
    await page.keyboard.press(' ');
    assert.equal(await card.locator('button.play').getAttribute('aria-label'), 'Pause ballad.wrk');
    await page.waitForFunction((c) => /^0:0[1-9] \/ 0:31$/.test(c.textContent), await card.locator('.clock').elementHandle());
    await page.waitForFunction((c) => !c.hidden && parseFloat(c.style.left) > 0,
        await card.locator('.track-row:not(.axis-row) .cursor').first().elementHandle());
    await page.keyboard.press(' ');
    assert.equal(await card.locator('button.play').getAttribute('aria-label'), 'Play ballad.wrk');
    const clock = await card.locator('.clock').textContent();
    const slider = card.getByRole('slider', { name: 'Playback position in ballad.wrk' });
    assert.equal(await slider.getAttribute('aria-valuetext'), clock.replace(' / ', ' of '));

    // The slider seeks, by keys too; Space on it plays from there.
    await slider.focus();
    await page.keyboard.press('End');
    assert.equal(await card.locator('.clock').textContent(), '0:31 / 0:31');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await card.locator('.clock').textContent(), '0:02 / 0:31');
    await page.keyboard.press(' ');
    assert.equal(await card.locator('button.play').getAttribute('aria-label'), 'Pause ballad.wrk');
    // Space on a button is the button's: here it pauses.
    await card.locator('button.play').focus();
    await page.keyboard.press(' ');
    assert.equal(await card.locator('button.play').getAttribute('aria-label'), 'Play ballad.wrk');
    // Paused, a click on the time axis moves the position there, the cursor with it.
    const axis = await card.locator('canvas.axis').boundingBox();
    await page.mouse.click(axis.x + axis.width / 4, axis.y + axis.height / 2);
    assert.match(await card.locator('.clock').textContent(), /^0:0[78] \/ 0:31$/);
    const cursor = card.locator('.axis-cell .cursor');
    assert.ok(await cursor.isVisible());
    assert.ok(Math.abs(parseFloat(await cursor.evaluate((c) => c.style.left)) - 25) < 1);
    await page.close();
});

checkNothingAsked();
