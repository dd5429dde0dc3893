// What the page's tests share: the page served from 127.0.0.1 (and opened
// from disk) to headless Chromium, every request to anywhere else refused
// and noted, and the steps the tests take on the page.
//
// VOK_CHROMIUM names the browser (default /usr/bin/chromium); VOK_WEB_BUILD
// the web build (default build-web/), whose page-test/ gets the screenshots.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
export const native = resolve(process.env.VOK_NATIVE || join(root, 'build/vok'));
export const pagePath = join(build, 'page/index.html');
export const shots = join(build, 'page-test');
const python = '/usr/bin/python3';

export const work = mkdtempSync(join(tmpdir(), 'vok-page-'));
mkdirSync(join(work, 'files'));
mkdirSync(join(work, 'downloads'));
mkdirSync(shots, { recursive: true });
export const example = (name) => readFileSync(join(root, 'examples', name));
export const seed = (name) => readFileSync(join(root, 'tests/fuzz/corpus', name));

// Writes work files for the file inputs; returns their paths.
export function writeInputs(files) {
    const paths = new Map();
    for (const [name, bytes] of files) {
        const path = join(work, 'files', name);
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, bytes);
        paths.set(name, path);
    }
    return paths;
}
export const pathOf = (name) => join(work, 'files', name);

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
export const origin = `http://127.0.0.1:${server.address().port}`;
export const fileUrl = pathToFileURL(pagePath).href;

const asRoot = process.getuid?.() === 0;
export const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: process.env.VOK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !asRoot,
    acceptDownloads: true,
    viewport: { width: 1100, height: 900 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--font-render-hinting=none',
        ...(asRoot ? ['--no-sandbox'] : [])],
});
const refused = [];
await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === origin + '/' || url === fileUrl || url.startsWith('blob:')) return route.continue();
    refused.push(url);
    return route.abort();
});

const problems = [];
export async function openPage(url = origin + '/', setup) {
    const page = await context.newPage();
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    if (setup) await setup(page);
    await page.goto(url);
    return page;
}

// The last test of each file: the page asked nothing of any other host, nor
// of the server but the page itself, and said nothing was wrong.
export function checkNothingAsked() {
    test('nothing was asked of any other host, nor of the server but the page', () => {
        assert.deepEqual(refused, []);
        assert.deepEqual([...new Set(served)], ['/']);
        assert.deepEqual(problems, []);
    });
}

test.after(async () => {
    await context.close();
    server.close();
    rmSync(work, { recursive: true, force: true });
});

// ---- steps the tests share -------------------------------------------

export async function waitForSummary(page, files) {
    const words = files === 1 ? '1 file:' : `${files} files:`;
    await page.waitForFunction((w) => document.getElementById('status').textContent.startsWith(w), words);
}

// A page (from `setup`, default openPage()) on which the work files `names`
// are chosen and converted; returns it and the card of the first.
export async function pageWith(names, setup = () => openPage()) {
    const page = await setup();
    await page.setInputFiles('#files', names.map(pathOf));
    await waitForSummary(page, names.length);
    return { page, card: song(page, names[0]) };
}

export const statusOf = (page) => page.textContent('#status');

// The outcome line of each file on the page, by its shown path.
export async function outcomes(page) {
    return page.$$eval('#songs > li', (items) => Object.fromEntries(items.map((li) =>
        [li.querySelector('h2').textContent, li.querySelector('.outcome').textContent])));
}

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
export function song(page, path) {
    return page.locator('#songs > li', { has: page.locator('h2', { hasText: new RegExp(`^${escapeRegExp(path)}$`) }) });
}

export async function download(page, button) {
    const [file] = await Promise.all([page.waitForEvent('download'), button.click()]);
    const saved = join(work, 'downloads', `${Date.now()}-${Math.random()}-${file.suggestedFilename()}`);
    await file.saveAs(saved);
    return { name: file.suggestedFilename(), bytes: readFileSync(saved), path: saved };
}

// Unpacks a zip with Python's zipfile, which checks every CRC.
export function unzip(path) {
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

// The pixels of a roll's canvas inked by notes (of another colour than the
// roll's background and lines): {width, height, inked(x, y)}, and where the
// canvas is on the page.
export async function rollPixels(canvas) {
    const r = await canvas.evaluate((c) => {
        const style = getComputedStyle(document.body);
        const plain = new Set(['--roll-bg', '--roll-octave', '--roll-black-key', '--roll-bar', '--roll-beat']
            .map((name) => parseInt(style.getPropertyValue(name).trim().slice(1), 16)));
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let bits = '';
        for (let i = 0; i < d.length; i += 4) bits += plain.has((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]) ? '0' : '1';
        const box = c.getBoundingClientRect();
        return { width: c.width, height: c.height, bits, box: { left: box.left, top: box.top }, scale: devicePixelRatio };
    });
    return { ...r, inked: (x, y) => r.bits[y * r.width + x] === '1' };
}

// How many pixels of a roll are inked by notes, and its size.
export async function inkedPixels(canvas) {
    const { width, height, bits } = await rollPixels(canvas);
    return { n: bits.split('').filter((b) => b === '1').length, width, height };
}

// Waits until every piano roll on screen has been drawn at its size.
export async function rollsDrawn(page) {
    await page.waitForFunction(() => [...document.querySelectorAll('.roll canvas')].every((c) => {
        const box = c.getBoundingClientRect();
        if (box.bottom < 0 || box.top > innerHeight || box.width === 0) return true;
        return c.width === Math.round(box.width * devicePixelRatio);
    }));
    // And the frame they were drawn in has been shown.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// axe-core finds no violation on the page as it is now; `state` names it.
export async function accessible(page, state) {
    // Given as a script, not a function: the page's policy allows no eval.
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
    const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join('; ')})`);
    });
    assert.deepEqual(violations, [], `axe in the state "${state}"`);
}

export { assert };
