// Runs the native vok over a set of work files, once for all of them, and
// collects what it wrote: each output, each message, the listings.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The lines of standard error by file: the TEXT of its "vok: NAME: TEXT"
// lines, in order (a damaged file may have one line per mended sysex bank
// after its first).
function lines(stderr) {
    const byName = new Map();
    for (const line of stderr.split('\n')) {
        const m = /^vok: (.+?\.wrk): (.*)$/.exec(line);
        if (!m) continue;
        if (!byName.has(m[1])) byName.set(m[1], []);
        byName.get(m[1]).push(m[2]);
    }
    return byName;
}

// The first of those lines by file: the message of its outcome.
function messages(byName) {
    return new Map([...byName].map(([name, texts]) => [name, texts[0]]));
}

function run(vok, args, cwd) {
    const r = spawnSync(vok, args, { cwd, maxBuffer: 1 << 30, encoding: 'latin1' });
    if (r.error) throw r.error;
    if (r.status !== 0 && r.status !== 2) {
        throw new Error(`${vok} ${args.join(' ')} exited with ${r.status}: ${r.stderr.slice(0, 500)}`);
    }
    return r;
}

// files: Map of name (NAME.wrk) to bytes. `listings`: also list every file,
// as JSON and, with 'text', as text.
export function convertNatively(vok, files, listings = 'json') {
    const dir = mkdtempSync(join(tmpdir(), 'vok-native-'));
    try {
        const input = join(dir, 'in');
        const output = join(dir, 'out');
        mkdirSync(input);
        mkdirSync(output);
        for (const [name, bytes] of files) writeFileSync(join(input, name), bytes);
        const conversion = run(vok, ['-o', output, '*'], input);
        const midi = new Map();
        for (const name of readdirSync(output)) midi.set(name, readFileSync(join(output, name)));
        const all = lines(conversion.stderr);
        const result = { midi, messages: messages(all), lines: all };
        if (listings) {
            const json = run(vok, ['--dump', '--json', '*'], input);
            result.json = new Map();
            for (const line of json.stdout.split('\n')) {
                if (line) result.json.set(JSON.parse(line).file, line + '\n');
            }
            result.dumpMessages = messages(lines(json.stderr));
        }
        if (listings === 'text') result.text = run(vok, ['--dump', '*'], input).stdout;
        return result;
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}
