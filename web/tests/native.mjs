// Runs the native vok over a set of work files, once for all of them, and
// collects what it wrote: each output, every message, the listings.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The messages of standard error by file, from its "vok: NAME: TEXT" lines:
// every TEXT of the file, in the order given (a damaged file has the damage
// first, then one line for each sysex bank that was mended).
function messages(stderr) {
    const byName = new Map();
    for (const line of stderr.split('\n')) {
        const m = /^vok: (.+?\.wrk): (.*)$/.exec(line);
        if (!m) continue;
        if (!byName.has(m[1])) byName.set(m[1], []);
        byName.get(m[1]).push(m[2]);
    }
    return byName;
}

function run(vok, args, cwd) {
    const r = spawnSync(vok, args, { cwd, maxBuffer: 1 << 30, encoding: 'utf8' });
    if (r.error) throw r.error;
    if (r.status !== 0 && r.status !== 2) {
        throw new Error(`${vok} ${args.join(' ')} exited with ${r.status}: ${r.stderr.slice(0, 500)}`);
    }
    return r;
}

// files: Map of name (NAME.wrk) to bytes. `listings`: also list every file,
// as JSON and, with 'text', as text. `messages` and `dumpMessages` map the
// name of each file that has any to its lines.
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
        const result = { midi, messages: messages(conversion.stderr) };
        if (listings) {
            const json = run(vok, ['--dump', '--json', '*'], input);
            result.json = new Map();
            for (const line of json.stdout.split('\n')) {
                if (line) result.json.set(JSON.parse(line).file, line + '\n');
            }
            result.dumpMessages = messages(json.stderr);
        }
        if (listings === 'text') result.text = run(vok, ['--dump', '*'], input).stdout;
        return result;
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
}
