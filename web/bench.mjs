// Measures the WebAssembly converter against the native vok, and prints
// the figures: the module's sizes, its load time, and the time of one
// conversion of a large song (64 tracks x 65535 events, 33.6 MB) and of an
// everyday one (examples/ballad.wrk), under node and in headless Chromium,
// beside the native vok converting the same files; then the time the page
// takes from choosing the large song to showing it.
//
//   node web/bench.mjs [RUNS]
//
// It needs the web build (VOK_WEB_BUILD, default build-web/), the native
// vok (VOK_NATIVE, default build/vok) and the corpus generator
// (VOK_MAKE_CORPUS, default build/bench/make_corpus). Medians of RUNS runs
// (default 7); it asserts nothing about them.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const require = createRequire(import.meta.url);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
const native = resolve(process.env.VOK_NATIVE || join(root, 'build/vok'));
const makeCorpus = resolve(process.env.VOK_MAKE_CORPUS || join(root, 'build/bench/make_corpus'));
const runs = Number(process.argv[2] || 7);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x < 1 ? x.toFixed(3) : x.toFixed(1)) + ' ms';
const kb = (n) => (n / 1024).toFixed(1) + ' KB';

const work = mkdtempSync(join(tmpdir(), 'vok-web-bench-'));
try {
    const bigPath = join(work, 'big64.wrk');
    execFileSync(makeCorpus, ['big', bigPath, '64']);
    const big = readFileSync(bigPath);
    const ballad = readFileSync(join(root, 'examples/ballad.wrk'));
    const wasmPath = join(build, 'package/vok_wasm.wasm');
    const jsPath = join(build, 'package/vok_wasm.js');
    const pagePath = join(build, 'page/index.html');

    console.log('module and page sizes (gzip -9 in brackets)');
    for (const [what, path] of [['vok_wasm.wasm', wasmPath], ['vok_wasm.js', jsPath], ['page/index.html', pagePath]]) {
        const bytes = readFileSync(path);
        console.log(`  ${what.padEnd(16)} ${kb(bytes.length).padStart(9)} (${kb(gzipSync(bytes, { level: 9 }).length)})`);
    }

    // The native vok, a process per conversion, its output written to a directory.
    const nativeRun = (name) => {
        const times = [];
        for (let i = 0; i < runs; ++i) {
            const start = process.hrtime.bigint();
            const r = spawnSync(native, ['-o', work, name], { cwd: dirname(name === 'big64' ? bigPath : join(root, 'examples/x')) });
            times.push(Number(process.hrtime.bigint() - start) / 1e6);
            if (r.status !== 0) throw new Error(`${native} ${name}: status ${r.status}`);
        }
        return median(times);
    };

    const wasmBytes = readFileSync(wasmPath);
    const { createVok } = await import(pathToFileURL(join(build, 'package/vok.js')).href);
    const loads = [];
    let vok;
    for (let i = 0; i < runs; ++i) {
        const start = performance.now();
        vok = await createVok({ wasm: wasmBytes });
        loads.push(performance.now() - start);
    }
    const timeOf = (bytes, n) => {
        const times = [];
        for (let i = 0; i < runs; ++i) {
            const start = performance.now();
            for (let k = 0; k < n; ++k) vok.convert(bytes);
            times.push((performance.now() - start) / n);
        }
        return median(times);
    };
    const nodeFigures = { load: median(loads), big: timeOf(big, 1), ballad: timeOf(ballad, 1000) };
    const bigOut = vok.convert(big).midi.length;

    // Chromium: the module and the interface on a bare page, without the
    // worker, and then the real page with the large song.
    const { chromium } = require(join(root, 'web/node_modules/playwright-core'));
    const server = http.createServer((q, r) => {
        const files = { '/vok_wasm.wasm': wasmBytes, '/big64.wrk': big, '/ballad.wrk': ballad };
        if (q.url === '/') {
            r.writeHead(200, { 'content-type': 'text/html' });
            r.end('<!DOCTYPE html><title>vok-wasm</title>');
        } else if (q.url === '/vok.js' || q.url === '/vok_wasm.js') {
            r.writeHead(200, { 'content-type': 'text/javascript' });
            r.end(readFileSync(join(build, 'package', q.url)));
        } else if (q.url === '/page') {
            r.writeHead(200, { 'content-type': 'text/html' });
            r.end(readFileSync(pagePath));
        } else if (files[q.url]) {
            r.writeHead(200, { 'content-type': 'application/octet-stream' });
            r.end(files[q.url]);
        } else {
            r.writeHead(404);
            r.end();
        }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const origin = `http://127.0.0.1:${server.address().port}`;
    const asRoot = process.getuid?.() === 0;
    const context = await chromium.launchPersistentContext(join(work, 'profile'), {
        executablePath: process.env.VOK_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        chromiumSandbox: !asRoot,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', ...(asRoot ? ['--no-sandbox'] : [])],
    });
    await context.route('**/*', (route) => (route.request().url().startsWith(origin) ? route.continue() : route.abort()));
    const page = await context.newPage();
    await page.goto(origin + '/');
    const chromiumFigures = await page.evaluate(async (n) => {
        const get = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
        const wasm = await get('/vok_wasm.wasm');
        const bigSong = await get('/big64.wrk');
        const small = await get('/ballad.wrk');
        const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
        const loadTimes = [];
        let v;
        for (let i = 0; i < n; ++i) {
            const start = performance.now();
            v = await (await import('/vok.js')).createVok({ wasm });
            loadTimes.push(performance.now() - start);
        }
        const time = (bytes, k) => {
            const times = [];
            for (let i = 0; i < n; ++i) {
                const start = performance.now();
                for (let j = 0; j < k; ++j) v.convert(bytes);
                times.push((performance.now() - start) / k);
            }
            return med(times);
        };
        return { load: med(loadTimes), big: time(bigSong, 1), ballad: time(small, 1000), version: navigator.userAgent };
    }, runs);

    // The page: from choosing the large song to its summary on the page.
    const shown = [];
    for (let i = 0; i < Math.min(runs, 3); ++i) {
        const p = await context.newPage();
        await p.goto(origin + '/page');
        const start = Date.now();
        await p.setInputFiles('#files', bigPath);
        await p.waitForFunction(() => document.getElementById('status').textContent.startsWith('1 file:'),
            null, { timeout: 60000 });
        shown.push(Date.now() - start);
        await p.close();
    }
    await context.close();
    server.close();

    const nativeFigures = { big: nativeRun('big64'), ballad: nativeRun('ballad') };
    console.log(`\nconversion times, median of ${runs} (${(statSync(bigPath).size / 1e6).toFixed(1)} MB song -> ${(bigOut / 1e6).toFixed(1)} MB)`);
    console.log('                               native vok   node       Chromium');
    console.log(`  module load                  -            ${ms(nodeFigures.load).padEnd(10)} ${ms(chromiumFigures.load)}`);
    console.log(`  big64.wrk                    ${ms(nativeFigures.big).padEnd(12)} ${ms(nodeFigures.big).padEnd(10)} ${ms(chromiumFigures.big)}`);
    console.log(`  ballad.wrk                   ${ms(nativeFigures.ballad).padEnd(12)} ${ms(nodeFigures.ballad).padEnd(10)} ${ms(chromiumFigures.ballad)}`);
    console.log('  (native: a whole vok process with its file output; node and Chromium: one convert() in memory)');
    console.log(`\nthe page, from choosing big64.wrk to showing it: ${ms(median(shown))} (median of ${shown.length})`);
    console.log(`node ${process.version}; ${chromiumFigures.version}`);
} finally {
    rmSync(work, { recursive: true, force: true });
}
