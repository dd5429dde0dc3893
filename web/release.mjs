// Makes the release of the page: a folder that opens from disk, and the
// same folder as a zip.
//
//   node web/release.mjs PAGE.html VERSION OUTDIR
//
// writes OUTDIR/vok-web-VERSION/ (index.html and README.txt) and
// OUTDIR/vok-web-VERSION.zip.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const { makeZip } = require('./page/zip.js');

const [pagePath, version, outDir] = process.argv.slice(2);
if (!outDir) {
    console.error('usage: node release.mjs PAGE.html VERSION OUTDIR');
    process.exit(1);
}
const name = `vok-web-${version}`;
const readme = `vok ${version}: WRK work files to Standard MIDI Files, in a web page

Open index.html in a web browser (double-click it, or drag it onto a browser
window). Then drop work files (.wrk), or choose files or a folder: the page
converts them, shows each song's tracks and piano rolls (zoom and scroll
them, open a track large), plays a preview (pause, seek, mute and solo
tracks) and saves the .mid files, one by one or all in one zip.

Everything happens in the page, on this machine: it loads nothing from
anywhere, sends no file anywhere, and works without a network.
`.replace(/\n/g, '\r\n');
const files = [
    { name: `${name}/index.html`, data: readFileSync(pagePath) },
    { name: `${name}/README.txt`, data: new TextEncoder().encode(readme) },
];
const folder = join(outDir, name);
rmSync(folder, { recursive: true, force: true });
mkdirSync(folder, { recursive: true });
for (const f of files) writeFileSync(join(outDir, f.name), f.data);
const zipPath = join(outDir, `${name}.zip`);
writeFileSync(zipPath, Buffer.concat(makeZip(files).map((part) => Buffer.from(part))));
console.log(`${folder}/\n${zipPath}`);
