// The npm package vok-wasm as its users get it: `npm pack` makes a tarball
// that holds the package's files and nothing else; `npm install` of the
// tarball in a fresh directory gives a module that converts and lists the
// examples and generated songs byte for byte as the native vok does, under
// node and in headless Chromium (on the page and in a module worker); and
// its declarations type a program with `tsc --noEmit`, which finds every
// misuse that program marks.
//
//   VOK_NATIVE=build/vok VOK_WEB_BUILD=build-web node web/tests/package_test.mjs
//
// The tarball is left in $VOK_WEB_BUILD, as vok-wasm-VERSION.tgz.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { convertNatively } from './native.mjs';
import { bankCalls, mendedAndCut, mixdownNotes, mutants, namedTracks, strayLateNote, tempoPartsWays } from './wrk.mjs';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const build = resolve(process.env.VOK_WEB_BUILD || join(root, 'build-web'));
const native = resolve(process.env.VOK_NATIVE || join(root, 'build/vok'));
const packageDir = join(build, 'package');
const { version } = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
const tarball = join(build, `vok-wasm-${version}.tgz`);

const work = mkdtempSync(join(tmpdir(), 'vok-package-'));
test.after(() => rmSync(work, { recursive: true, force: true }));

// The songs: the examples, the damaged and the built ones of the page's
// tests, and changed examples.
const songs = new Map();
for (const name of readdirSync(join(root, 'examples')).filter((n) => n.endsWith('.wrk'))) {
    songs.set(name, readFileSync(join(root, 'examples', name)));
}
songs.set('mended-and-cut.wrk', mendedAndCut());
songs.set('named.wrk', namedTracks());
songs.set('parted.wrk', tempoPartsWays());
songs.set('notes.wrk', mixdownNotes());
songs.set('late.wrk', strayLateNote());
songs.set('banks.wrk', bankCalls(3000, 50));
songs.set('short.wrk', songs.get('ballad.wrk').subarray(0, 100));
mutants(songs.get('groove.wrk'), 40, 7).forEach((m, i) => songs.set(`groove-changed-${i}.wrk`, m));
const want = convertNatively(native, songs, 'json');

const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd, encoding: 'utf8', env: { ...process.env, npm_config_update_notifier: 'false' } });

test('npm pack makes a tarball of the package and nothing else', () => {
    rmSync(tarball, { force: true });
    npm(['pack', '--pack-destination', build], packageDir);
    const listed = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
    assert.deepEqual(listed, ['package/LICENSE', 'package/README.md', 'package/package.json', 'package/vok.d.ts',
        'package/vok.js', 'package/vok_wasm.js', 'package/vok_wasm.wasm']);
    const packed = JSON.parse(execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' }));
    assert.deepEqual([packed.name, packed.type, packed.exports['.']], ['vok-wasm', 'module',
        { types: './vok.d.ts', default: './vok.js' }]);
    assert.equal(packed.version, version);
    assert.ok(execFileSync('tar', ['-xzOf', tarball, 'package/vok_wasm.wasm']).subarray(0, 4).equals(
        Buffer.from([0, 0x61, 0x73, 0x6d])), 'the wasm is a WebAssembly module');
});

// A fresh directory with the tarball installed.
const fresh = join(work, 'fresh');
function installed() {
    if (readdirSync(work).includes('fresh')) return fresh;
    mkdirSync(fresh);
    writeFileSync(join(fresh, 'package.json'), JSON.stringify({ name: 'try-vok', private: true, type: 'module' }));
    cpSync(tarball, join(fresh, `vok-wasm-${version}.tgz`));
    npm(['install', `./vok-wasm-${version}.tgz`], fresh);
    return fresh;
}

// What the installed package makes of each song under node, from a script
// of its own in the fresh directory.
const SCRIPT = `
import { readFileSync, writeFileSync } from 'node:fs';
import { convert, dump } from 'vok-wasm';
const out = {};
for (const path of process.argv.slice(3)) {
    const name = path.split('/').pop();
    const bytes = readFileSync(path);
    const r = await convert(bytes);
    if (r.midi) writeFileSync(process.argv[2] + '/' + name.replace(/\\.wrk$/, '.mid'), r.midi);
    const d = await dump(bytes, { name, json: true });
    out[name] = { outcome: r.outcome, warnings: r.warnings, exitStatus: r.exitStatus, listing: d.listing,
        listed: d.warnings };
}
console.log(JSON.stringify(out));
`;

test('installed from the tarball in a fresh directory, converts and lists under node as vok does', () => {
    const dir = installed();
    const inputs = join(work, 'in');
    const outputs = join(work, 'out');
    mkdirSync(inputs);
    mkdirSync(outputs);
    for (const [name, bytes] of songs) writeFileSync(join(inputs, name), bytes);
    writeFileSync(join(dir, 'convert.mjs'), SCRIPT);
    const r = spawnSync(process.execPath, ['convert.mjs', outputs, ...[...songs.keys()].map((n) => join(inputs, n))],
        { cwd: dir, encoding: 'utf8', maxBuffer: 1 << 28 });
    assert.equal(r.status, 0, r.stderr);
    const got = JSON.parse(r.stdout);
    assert.deepEqual(readdirSync(outputs).sort(), [...want.midi.keys()].sort());
    for (const [name, bytes] of want.midi) assert.ok(readFileSync(join(outputs, name)).equals(bytes), name);
    for (const name of songs.keys()) {
        assert.deepEqual(got[name].warnings, want.messages.get(name) ?? [], name);
        assert.equal(got[name].listing === '' ? undefined : got[name].listing, want.json.get(name), name);
        assert.deepEqual(got[name].listed, want.dumpMessages.get(name) ?? [], name);
    }
    assert.ok(Object.values(got).some((g) => g.outcome === 'damaged'));
    assert.ok(Object.values(got).some((g) => g.outcome === 'not-work'));
});

test('its declarations type a program, and find each misuse it marks, with tsc --noEmit', () => {
    const dir = installed();
    cpSync(join(here, 'typed/example.ts'), join(dir, 'example.ts'));
    cpSync(join(here, 'typed/tsconfig.json'), join(dir, 'tsconfig.json'));
    const tsc = require.resolve('typescript/bin/tsc');
    const r = spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    // Without the marks, the misuse is found.
    const unmarked = readFileSync(join(dir, 'example.ts'), 'utf8').replace(/\/\/ @ts-expect-error.*\n/g, '');
    writeFileSync(join(dir, 'example.ts'), unmarked);
    const wrong = spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
    assert.equal((wrong.stdout.match(/error TS\d+/g) || []).length, 5, wrong.stdout);
});

test('installed, converts in a browser, on the page and in a module worker, fetching its module', async () => {
    const dir = installed();
    const { chromium } = require('playwright-core');
    const types = { '.js': 'text/javascript', '.wasm': 'application/wasm', '.html': 'text/html' };
    const served = [];
    const server = http.createServer((request, response) => {
        served.push(request.url);
        const path = request.url === '/' ? null : join(dir, request.url);
        if (!path) {
            response.writeHead(200, { 'content-type': 'text/html' });
            response.end('<!DOCTYPE html><title>vok-wasm</title>');
            return;
        }
        try {
            const bytes = readFileSync(path);
            response.writeHead(200, { 'content-type': types[extname(path)] || 'application/octet-stream' });
            response.end(bytes);
        } catch {
            response.writeHead(404);
            response.end();
        }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const origin = `http://127.0.0.1:${server.address().port}`;
    const asRoot = process.getuid?.() === 0;
    const browser = await chromium.launch({ executablePath: process.env.VOK_CHROMIUM || '/usr/bin/chromium',
        headless: true, chromiumSandbox: !asRoot, args: ['--disable-gpu', ...(asRoot ? ['--no-sandbox'] : [])] });
    try {
        const page = await browser.newPage();
        await page.goto(origin + '/');
        const ballad = [...songs.get('ballad.wrk')];
        const module = '/node_modules/vok-wasm/vok.js';
        const [onPage, inWorker] = await page.evaluate(async ([url, bytes]) => {
            const { convert } = await import(url);
            const here = await convert(new Uint8Array(bytes));
            const source = `import { convert } from '${new URL(url, location.href)}';
                onmessage = async (e) => postMessage(Array.from((await convert(new Uint8Array(e.data))).midi));`;
            const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })),
                { type: 'module' });
            const there = await new Promise((done, fail) => {
                worker.onmessage = (e) => done(e.data);
                worker.onerror = (e) => fail(new Error(e.message || 'the worker failed'));
                worker.postMessage(bytes);
            });
            return [Array.from(here.midi), there];
        }, [module, ballad]);
        const expected = want.midi.get('ballad.mid');
        assert.ok(Buffer.from(onPage).equals(expected), 'on the page');
        assert.ok(Buffer.from(inWorker).equals(expected), 'in a module worker');
        assert.ok(served.includes('/node_modules/vok-wasm/vok_wasm.wasm'), served.join(' '));
    } finally {
        await browser.close();
        server.close();
    }
});
