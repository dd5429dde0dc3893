// Measures the song viewer of the page on a large song (64 tracks x 65535
// events: 2.9 million notes over 36 minutes) in headless Chromium, and
// prints the figures: the time from choosing the song to its view, and the
// work each change of the view takes in the frame that shows it (zooming
// and scrolling by keys, the wheel and dragging, the whole song, a track
// opened large, the page scrolled to more tracks), beside the same
// measurement of a key that changes nothing, and the budget of a frame at
// 60 a second.
//
//   node web/bench_view.mjs [RUNS]
//
// It needs the web build (VOK_WEB_BUILD, default build-web/) and the
// corpus generator (VOK_MAKE_CORPUS, default build/bench/make_corpus).
// Medians and the most of RUNS runs (default 15) of each change; it asserts
// nothing about them.
//
// A change is timed in the page: the time its event takes to be handled,
// and then the drawing that it brings about in the frames that follow, as
// the viewer times it ("vok: view drawn").
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
const makeCorpus = resolve(process.env.VOK_MAKE_CORPUS || join(root, 'build/bench/make_corpus'));
const runs = Number(process.argv[2] || 15);
const { chromium } = require(join(root, 'web/node_modules/playwright-core'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => x.toFixed(1).padStart(6) + ' ms';

const work = mkdtempSync(join(tmpdir(), 'vok-view-bench-'));
try {
    const bigPath = join(work, 'big64.wrk');
    execFileSync(makeCorpus, ['big', bigPath, '64']);
    const html = readFileSync(join(build, 'page/index.html'));
    const server = http.createServer((q, r) => {
        r.writeHead(q.url === '/' ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
        r.end(q.url === '/' ? html : undefined);
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const asRoot = process.getuid?.() === 0;
    const context = await chromium.launchPersistentContext(join(work, 'profile'), {
        executablePath: process.env.VOK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        chromiumSandbox: !asRoot,
        viewport: { width: 1100, height: 900 },
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : [])],
    });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const start = Date.now();
    await page.setInputFiles('#files', bigPath);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('1 file:'),
        null, { timeout: 120000 });
    const shown = Date.now() - start;
    // The rolls on screen drawn at their size.
    const drawn = () => page.waitForFunction(() => [...document.querySelectorAll('.roll canvas')].every((c) => {
        const box = c.getBoundingClientRect();
        return box.bottom < 0 || box.top > innerHeight || box.width === 0 || c.width === Math.round(box.width * devicePixelRatio);
    }), null, { timeout: 120000 });
    await drawn();
    const painted = Date.now() - start;
    const facts = await page.textContent('.facts');

    // Times one change: `how` names the event and where it goes.
    const measure = (how) => page.evaluate((h) => new Promise((done) => {
        // Two idle frames first, so that nothing else is waiting to be drawn.
        requestAnimationFrame(() => requestAnimationFrame(() => {
            performance.clearMeasures('vok: view drawn');
            const before = performance.now();
            const area = document.querySelector('.rolls');
            const canvas = document.querySelector('.track-row:not(.axis-row) canvas');
            const box = canvas.getBoundingClientRect();
            const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true };
            if (h.key) {
                area.dispatchEvent(new KeyboardEvent('keydown', { key: h.key, bubbles: true, cancelable: true }));
            } else if (h.wheel) {
                canvas.dispatchEvent(new WheelEvent('wheel', { ...at, ...h.wheel }));
            } else if (h.drag) {
                const p = { ...at, pointerId: 7, pointerType: 'mouse', button: 0, isPrimary: true };
                canvas.dispatchEvent(new PointerEvent('pointerdown', p));
                canvas.dispatchEvent(new PointerEvent('pointermove', { ...p, clientX: at.clientX - h.drag }));
                canvas.dispatchEvent(new PointerEvent('pointerup', { ...p, clientX: at.clientX - h.drag }));
            } else if (h.click) {
                document.querySelector(h.click).click();
            } else if (h.scroll) {
                window.scrollBy(0, h.scroll);
            }
            const handled = performance.now() - before;
            // Three frames on, whatever the change brought about is drawn.
            requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => {
                const drawing = performance.getEntriesByName('vok: view drawn').map((e) => e.duration);
                done(handled + drawing.reduce((a, b) => a + b, 0));
            })));
        }));
    }), how);

    const changes = [
        ['a key that changes nothing (the floor)', [{ key: 'x' }]],
        ['zoom in and out by a key (+, -), the whole song in view', [{ key: '+' }, { key: '-' }]],
        // From here on a third of the song is in view, from its start.
        ['scroll by a key (arrows)', [{ key: 'ArrowRight' }, { key: 'ArrowLeft' }]],
        ['scroll by a page (PageDown, PageUp)', [{ key: 'PageDown' }, { key: 'PageUp' }]],
        ['scroll by Shift and the wheel', [{ wheel: { deltaY: 100, shiftKey: true } }, { wheel: { deltaY: -100, shiftKey: true } }]],
        ['drag by 100 pixels', [{ drag: 100 }, { drag: -100 }]],
        ['zoom out and in by a key (-, +), a third in view', [{ key: '-' }, { key: '+' }]],
        ['zoom by Ctrl and the wheel, a third in view', [{ wheel: { deltaY: -200, ctrlKey: true } }, { wheel: { deltaY: 200, ctrlKey: true } }]],
        ['a track opened large and closed', [{ click: '.track-row:not(.axis-row) button.open' }, { click: '.large button' }]],
        ['the whole song and back to a part (0, +)', [{ key: '0' }, { key: '+' }]],
    ];
    const results = [];
    for (const [what, steps] of changes) {
        if (what === 'scroll by a key (arrows)') for (const key of ['+', '+', '+', 'Home']) await measure({ key });
        const times = [];
        for (let i = 0; i < runs; ++i) for (const step of steps) times.push(await measure(step));
        results.push([what, times]);
    }
    // The page scrolled down by a screen brings other rolls into view, drawn in the frame they appear.
    const scrolled = [];
    for (let i = 0; i < Math.min(runs, 6); ++i) {
        scrolled.push(await measure({ scroll: 800 }));
    }
    results.push(['the page scrolled a screen down, new rolls drawn', scrolled]);
    await context.close();
    server.close();

    const big = (await import('node:fs')).statSync(bigPath).size;
    console.log(`the song viewer on a large song (${(big / 1e6).toFixed(1)} MB: ${facts})`);
    console.log(`  from choosing it to its summary: ${shown} ms; to its rolls on screen drawn: ${painted} ms`);
    console.log(`\nthe work of one change of the view in its frame, of ${runs * 2} changes each (1100 x 900 pixels,`);
    console.log('about 14 rolls on screen, the whole song in view at first); a frame at 60 a second has 16.7 ms');
    console.log('                                                              median     most');
    for (const [what, times] of results) console.log(`  ${what.padEnd(59)} ${ms(median(times))} ${ms(Math.max(...times))}`);
    console.log(`\n${cpus().length} cores, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}; node ${process.version}`);
} finally {
    rmSync(work, { recursive: true, force: true });
}
