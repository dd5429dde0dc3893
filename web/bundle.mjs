// Puts the page together into one HTML file that holds everything it
// needs, so that it opens from disk as well as from a server:
//
//   node web/bundle.mjs vok_wasm.js vok_wasm.wasm VERSION OUT.html
//
// The worker's source (the module's JavaScript, its wasm bytes in base64,
// web/vok.js, song.js and worker.js) becomes a string in the page's one
// script, which starts the worker from it. The page's policy allows exactly
// that script and style (by their hashes), workers from blob: URLs and
// WebAssembly, and nothing from anywhere else: no request can leave the page.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [moduleJs, moduleWasm, version, out] = process.argv.slice(2);
if (!out) {
    console.error('usage: node bundle.mjs vok_wasm.js vok_wasm.wasm VERSION OUT.html');
    process.exit(1);
}
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, 'utf8');
const page = (name) => read(join(here, 'page', name));

const workerSource = [
    'var VOK_WASM_BASE64 = "' + readFileSync(moduleWasm).toString('base64') + '";',
    read(moduleJs),
    read(join(here, 'vok.js')),
    page('song.js'),
    page('worker.js'),
].join('\n');

// In a script element nothing may look like the end of the element.
const inScript = (text) => JSON.stringify(text).replace(/</g, '\\u003c');
// The page's own scripts, each after those it uses.
const pageScripts = ['song.js', 'timeline.js', 'roll.js', 'zip.js', 'player.js', 'dom.js', 'summary.js',
    'converter.js', 'downloads.js', 'viewer.js', 'playback.js', 'songcard.js', 'choose.js', 'app.js'];
const script = ['var VOK_WORKER_SOURCE = ' + inScript(workerSource) + ';', ...pageScripts.map(page)].join('\n');
const style = page('style.css');
for (const [what, text] of [['script', script], ['style', style]]) {
    if (/<\/(script|style)|<!--/i.test(text)) {
        console.error(`bundle.mjs: the ${what} holds text that would end its element`);
        process.exit(1);
    }
}

const hash = (text) => "'sha256-" + createHash('sha256').update(text, 'utf8').digest('base64') + "'";
const policy = [
    "default-src 'none'",
    `script-src ${hash(script)} 'wasm-unsafe-eval'`,
    'worker-src blob:',
    `style-src ${hash(style)}`,
    'img-src data:',
    "base-uri 'none'",
    "form-action 'none'",
].join('; ');

const fill = { '@CSP@': policy, '@STYLE@': style, '@SCRIPT@': script, '@VERSION@': version };
let html = page('index.html');
for (const [mark, text] of Object.entries(fill)) {
    if (!html.includes(mark)) {
        console.error(`bundle.mjs: index.html has no ${mark}`);
        process.exit(1);
    }
    html = html.split(mark).join(text);
}
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, html);
