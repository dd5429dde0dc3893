// How the page looks in headless Chromium: on a phone 375 pixels wide,
// compared with a reference screenshot, its rolls the width of the screen;
// in the dark colour scheme; and at the width of a desktop, as the README
// shows it.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/layout_test.mjs
//
// Screenshots are left in $VOK_WEB_BUILD/page-test/: phone.png, dark.png,
// and page.png, the top of the page as the README shows it. With
// VOK_UPDATE_REFERENCE=1 the phone's screenshot becomes the new reference,
// web/tests/reference/phone.png: look at it before committing it.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import {
    accessible, assert, checkNothingAsked, context, example, openPage, pathOf, rollsDrawn, shots, song,
    waitForSummary, writeInputs,
} from './browser.mjs';

const reference = join(dirname(fileURLToPath(import.meta.url)), 'reference', 'phone.png');
writeInputs([['ballad.wrk', example('ballad.wrk')], ['groove.wrk', example('groove.wrk')],
    ['waltz.wrk', example('waltz.wrk')]]);

// How far two screenshots differ: in blocks of 8 by 8 pixels, the share of
// blocks whose mean colour differs by more than 24 in a channel. Text that
// the font draws a little otherwise stays within it; a layout that moves
// does not. Chromium decodes the pictures, in a blank page of its own.
async function difference(a, b) {
    const page = await context.newPage();
    try {
        return await page.evaluate(async ([x, y]) => {
            const pixels = async (base64) => {
                const image = new Image();
                image.src = 'data:image/png;base64,' + base64;
                await image.decode();
                const c = document.createElement('canvas');
                c.width = image.width;
                c.height = image.height;
                const ctx = c.getContext('2d');
                ctx.drawImage(image, 0, 0);
                return ctx.getImageData(0, 0, c.width, c.height);
            };
            const [p, q] = [await pixels(x), await pixels(y)];
            if (p.width !== q.width || p.height !== q.height) return 1;
            let blocks = 0;
            let differing = 0;
            for (let by = 0; by < p.height; by += 8) {
                for (let bx = 0; bx < p.width; bx += 8) {
                    const sum = [0, 0, 0, 0, 0, 0];
                    for (let yy = by; yy < Math.min(p.height, by + 8); ++yy) {
                        for (let xx = bx; xx < Math.min(p.width, bx + 8); ++xx) {
                            const i = 4 * (yy * p.width + xx);
                            for (let k = 0; k < 3; ++k) {
                                sum[k] += p.data[i + k];
                                sum[3 + k] += q.data[i + k];
                            }
                        }
                    }
                    const n = (Math.min(p.height, by + 8) - by) * (Math.min(p.width, bx + 8) - bx);
                    ++blocks;
                    if ([0, 1, 2].some((k) => Math.abs(sum[k] - sum[3 + k]) / n > 24)) ++differing;
                }
            }
            return differing / blocks;
        }, [a.toString('base64'), b.toString('base64')]);
    } finally {
        await page.close();
    }
}

test('fits a phone 375 pixels wide: rolls the width of the screen, as the reference shows it', async () => {
    const page = await openPage();
    await page.setViewportSize({ width: 375, height: 812 });
    await page.setInputFiles('#files', [pathOf('ballad.wrk')]);
    await waitForSummary(page, 1);
    await rollsDrawn(page);
    // Nothing is wider than the screen, no heading is cut, and every roll is 300 pixels wide at least.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 375);
    const cut = await page.$$eval('h1, h2, h3, .outcome, .facts, button', (all) =>
        all.filter((e) => e.offsetParent && !e.matches('.visually-hidden') && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    assert.deepEqual(cut, []);
    const widths = await page.$$eval('.roll canvas', (all) => all.map((c) => c.getBoundingClientRect().width));
    assert.ok(widths.length >= 5 && widths.every((w) => w >= 300), `rolls ${widths.join(', ')} pixels wide`);
    await accessible(page, 'a phone');

    // The song at the top of the screen.
    await song(page, 'ballad.wrk').evaluate((li) => li.scrollIntoView());
    await rollsDrawn(page);
    const shot = await page.screenshot();
    writeFileSync(join(shots, 'phone.png'), shot);
    if (process.env.VOK_UPDATE_REFERENCE || !existsSync(reference)) {
        mkdirSync(dirname(reference), { recursive: true });
        writeFileSync(reference, shot);
    }
    const share = await difference(shot, readFileSync(reference));
    assert.ok(share < 0.02, `${(share * 100).toFixed(1)}% of the phone's screenshot differs from ` +
        `web/tests/reference/phone.png: see ${join(shots, 'phone.png')}`);
    await page.close();
});

test('takes the dark colour scheme when the system asks for it, and changes with it', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', [pathOf('ballad.wrk'), pathOf('waltz.wrk')]);
    await waitForSummary(page, 2);
    await rollsDrawn(page);
    const looks = () => page.evaluate(() => {
        const luminance = (css) => {
            const [r, g, b] = css.match(/\d+/g).map(Number);
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
        };
        // The roll's background: the colour of most of its pixels.
        const canvas = document.querySelector('.track-row:not(.axis-row) canvas');
        const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const counts = new Map();
        for (let i = 0; i < d.length; i += 4) {
            const key = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
            counts.set(key, (counts.get(key) || 0) + 1);
        }
        const most = [...counts].sort((a, b) => b[1] - a[1])[0][0];
        const corner = [most >> 16, (most >> 8) & 0xff, most & 0xff];
        return {
            page: luminance(getComputedStyle(document.documentElement).backgroundColor),
            card: luminance(getComputedStyle(document.querySelector('.song')).backgroundColor),
            text: luminance(getComputedStyle(document.body).color),
            roll: luminance(`rgb(${corner[0]}, ${corner[1]}, ${corner[2]})`),
        };
    });
    const light = await looks();
    assert.ok(light.page > 0.8 && light.card > 0.8 && light.text < 0.3 && light.roll > 0.8, JSON.stringify(light));
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => {
        const c = document.querySelector('.track-row:not(.axis-row) canvas');
        const d = c.getContext('2d').getImageData(0, c.height - 1, 1, 1).data;
        return d[0] < 80;
    });
    const dark = await looks();
    assert.ok(dark.page < 0.1 && dark.card < 0.15 && dark.text > 0.7 && dark.roll < 0.15, JSON.stringify(dark));
    await song(page, 'ballad.wrk').getByRole('button', { name: 'Open track 2, Bass large' }).click();
    await rollsDrawn(page);
    await accessible(page, 'the dark colour scheme, a track opened large');
    await page.screenshot({ path: join(shots, 'dark.png') });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.close();
});

test('the top of the page at the width of a desktop, as the README shows it', async () => {
    const page = await openPage();
    await page.setViewportSize({ width: 1100, height: 1280 });
    await page.setInputFiles('#files', [pathOf('ballad.wrk'), pathOf('groove.wrk')]);
    await waitForSummary(page, 2);
    await rollsDrawn(page);
    const widths = await page.$$eval('.roll canvas', (all) => all.map((c) => c.getBoundingClientRect().width));
    assert.ok(widths.every((w) => w >= 500), `rolls ${widths.join(', ')} pixels wide`);
    await page.screenshot({ path: join(shots, 'page.png') });
    await page.close();
});

checkNothingAsked();
