// Puts the page together into one HTML file that holds everything it
// needs, so that it opens from disk as well as from a server:
//
//   node web/bundle.mjs PACKAGE_DIR VERSION OUT.html
//
// The worker is the package vok-wasm of PACKAGE_DIR as one plain script:
// the module's JavaScript (vok_wasm.js) and the package's interface
// (vok.js) less their lines of an ES module (the one that exports the
// module, the one that imports it, the one that exports the interface,
// and the address of vok.js, for the wasm bytes come with the source, in
// base64), then song.js and worker.js. Its source becomes a string in the
// page's one script, which starts the worker from it. The page's policy allows exactly
// that script and style (by their hashes), workers from blob: URLs and
// WebAssembly, and nothing from anywhere else: no request can leave the page.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [packageDir, version, out] = process.argv.slice(2);
if (!out) {
    console.error('usage: node bundle.mjs PACKAGE_DIR VERSION OUT.html');
    process.exit(1);
}
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, 'utf8');
const page = (name) => read(join(here, 'page', name));

// `text` with its one line `line` replaced by the lines `by`.
function replaced(text, line, by, file) {
    const lines = text.split('\n');
    const at = lines.filter((l) => l.trim() === line).length;
    if (at !== 1) {
        console.error(`bundle.mjs: ${file} holds ${at} lines "${line}", not one`);
        process.exit(1);
    }
    return lines.flatMap((l) => (l.trim() === line ? by : [l])).join('\n');
}

let glue = read(join(packageDir, 'vok_wasm.js'));
glue = replaced(glue, 'export default createVokModule;', [], 'vok_wasm.js');
let api = read(join(packageDir, 'vok.js'));
api = replaced(api, "import createVokModule from './vok_wasm.js';", [], 'vok.js');
api = replaced(api, 'export { convert, createVok, dump, DEFAULT_LIMIT, OUTCOMES, PASSES };', [], 'vok.js');
api = replaced(api, 'const moduleUrl = import.meta.url;', ['const moduleUrl = undefined;'], 'vok.js');
for (const [file, text] of [['vok_wasm.js', glue], ['vok.js', api]]) {
    if (/\bimport\.meta\b|^\s*(import|export)\s/m.test(text)) {
        console.error(`bundle.mjs: ${file} holds more of an ES module than the page's worker can run`);
        process.exit(1);
    }
}
const workerSource = [
    'var VOK_WASM_BASE64 = "' + readFileSync(join(packageDir, 'vok_wasm.wasm')).toString('base64') + '";',
    glue,
    api,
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
