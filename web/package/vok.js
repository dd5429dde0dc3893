// vok-wasm: WRK sequencer work files into Standard MIDI Files, with the vok
// program's conversion compiled to WebAssembly. One ES module for browsers,
// web workers and node 18 and later, with nothing to build:
//
//   import { convert, dump } from 'vok-wasm';
//   const r = await convert(bytes, { limit });
//       -> {outcome, midi, warnings, mended, exitStatus, places, nothing, banksLost}
//   const d = await dump(bytes, { name, json, maxBytes });
//       -> {outcome, listing, warnings, exitStatus, size, kept}
//
//   const vok = await createVok({ wasm });  // a converter of one's own,
//   vok.convert(bytes, options);            // whose calls return at once
//
// `outcome` is one of OUTCOMES. convert: `midi` is the Standard MIDI File (a
// Uint8Array), or null when none was written; `warnings` are the lines the
// program shows for the file, in its order: what a damaged output holds and
// lacks from each place of damage on ("offset 0x1a2: ...; converted up to
// there"), or that no block could be read, then one line for each sysex
// bank mended ("sysex bank 3 mended: ..."), which `mended` holds apart; or
// why there is no output ("not a work file (...)", "the output would exceed
// 512 MiB; no file written", "Memory allocation error....."). `exitStatus`
// is the program's for the file alone: 0 converted, 2 damaged, not a work
// file or too large, 1 out of memory. The output may take at most `limit`
// bytes (default DEFAULT_LIMIT, 512 MiB: the whole output is held in
// memory; at most 0xFFFFFFFF). onProgress(fraction) in the options is
// called as the conversion goes through the file.
//
// What became of a damaged file in numbers: `places` lists where the passes
// over the file stopped at damage, in file order, as {offset, passes, all}:
// `passes` names those that stopped there, of PASSES ('settings': the sysex
// banks, patches and offsets; 'tempo map': the tempo changes; 'track': the
// tracks), and `all` is true when every pass stopped there, so that the
// output holds only what comes before it. `nothing` is true when not one
// block could be read (the output is an empty song); `banksLost` counts the
// sysex banks left out because memory could not hold them.
//
// dump: the listing of `vok --dump` (one line of JSON with `json`), as a
// string, with `name` as the file's name, and the program's lines for it.
// {maxBytes: n} keeps only the first n bytes of the listing, cut back to
// the last whole character; `size` is the size of the whole listing in
// bytes and `kept` that of `listing`.
//
// Only misuse throws (bytes that are no bytes, a limit that is no positive
// number); a damaged file, or one that is no work file, is a result.
//
// The page's worker holds this file as a plain script (web/bundle.mjs): it
// leaves out the line that imports the module and the one that exports,
// and has no address for the module's file (moduleUrl), whose bytes it
// hands over. Each of the three stays one line of its own.
import createVokModule from './vok_wasm.js';

const OUTCOMES = Object.freeze(['converted', 'damaged', 'not-work', 'too-large', 'no-memory']);
// The passes over a work file, by their bits in the module's numbers.
const PASSES = Object.freeze(['settings', 'tempo map', 'track']);
const EVERY_PASS = 7;
const DEFAULT_LIMIT = 512 * 1024 * 1024;
const MOST_LIMIT = 0xffffffff;
const NO_MEMORY = 'Memory allocation error.....';
// The program's exit status for each outcome of a conversion; a listing
// has the same.
const EXIT_STATUS = { converted: 0, damaged: 2, 'not-work': 2, 'too-large': 2, 'no-memory': 1 };

// The address of this file, beside which the module's file lies.
const moduleUrl = import.meta.url;

// The module's bytes, beside this file: read from disk under node, fetched
// elsewhere.
async function loadWasm() {
    const url = new URL('./vok_wasm.wasm', moduleUrl);
    if (url.protocol === 'file:' && typeof process === 'object' && process.versions && process.versions.node) {
        const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
        return readFile(url);
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error(`vok-wasm: cannot load ${url}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
}

function bytesOf(bytes, what) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError(`vok-wasm: ${what} takes the bytes of a work file (a Uint8Array or an ArrayBuffer)`);
}

function limitOf(limit) {
    if (limit === undefined || limit === null) return DEFAULT_LIMIT;
    if (typeof limit !== 'number' || Number.isNaN(limit)) throw new TypeError('vok-wasm: limit must be a number of bytes');
    if (!(limit >= 1)) throw new RangeError(`vok-wasm: limit must be at least 1 byte, not ${limit}`);
    return Math.min(Math.floor(limit), MOST_LIMIT);
}

const lines = (text) => text.split('\n').filter((line) => line !== '');

// A converter with a module of its own. `wasm` is the module's bytes
// (vok_wasm.wasm), for a page that holds them itself; without it they are
// loaded from beside this file.
async function createVok(options = {}) {
    const wasmBinary = options.wasm !== undefined ? bytesOf(options.wasm, 'createVok') : await loadWasm();
    // The bytes are handed over, so that the module never fetches them; and
    // it is told where its file would be, so that it need not work that out
    // from an address that may be none to work from (a blob: worker's).
    const m = await createVokModule({ wasmBinary, locateFile: (name) => name });
    // The module's handle: its converter and the result of the last call.
    const handle = m._vok_new();
    if (handle === 0) throw new Error(NO_MEMORY);
    const fromUtf8 = new TextDecoder('utf-8');
    const utf8 = new TextEncoder();

    function text(ptr) {
        const heap = m.HEAPU8;
        let end = ptr;
        while (heap[end] !== 0) ++end;
        return fromUtf8.decode(heap.subarray(ptr, end));
    }

    // The length of bytes[0..n) without a character cut short at its end.
    function wholeCharacters(bytes, n) {
        let start = n;
        while (start > 0 && start > n - 4 && (bytes[start - 1] & 0xc0) === 0x80) --start;
        if (start === 0 || bytes[start - 1] < 0xc0) return n;
        const lead = bytes[start - 1];
        const length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        return start - 1 + length <= n ? n : start - 1;
    }

    function places() {
        const list = [];
        for (let i = 0; i < m._vok_place_count(handle); ++i) {
            const bits = m._vok_place_passes(handle, i);
            list.push({
                offset: m._vok_place_offset(handle, i),
                passes: PASSES.filter((p, k) => bits & (1 << k)),
                all: bits === EVERY_PASS,
            });
        }
        return list;
    }

    // Copies `bytes` into the module's memory for one call; 0 when the
    // memory cannot hold them.
    function copyIn(bytes) {
        const ptr = m._vok_alloc(bytes.length);
        if (ptr !== 0) m.HEAPU8.set(bytes, ptr);
        return ptr;
    }

    function noMemory() {
        return { outcome: 'no-memory', midi: null, warnings: [NO_MEMORY], mended: [], exitStatus: 1,
            places: [], nothing: false, banksLost: 0 };
    }

    function convert(bytes, options = {}) {
        const input = bytesOf(bytes, 'convert');
        const limit = limitOf(options.limit);
        const ptr = copyIn(input);
        if (ptr === 0) return noMemory();
        m.onProgress = options.onProgress;
        let code;
        try {
            code = m._vok_convert(handle, ptr, input.length, limit);
        } finally {
            m.onProgress = undefined;
            m._vok_free(ptr);
        }
        const outcome = OUTCOMES[code];
        const message = text(m._vok_message(handle));
        // The module's other lines: those said on the way (the sysex banks
        // memory could not hold: the first banksLost of them), then those
        // of a damaged file after its first.
        const others = lines(text(m._vok_warnings(handle)));
        let midi = null;
        if (outcome === 'converted' || outcome === 'damaged') {
            const out = m._vok_output(handle);
            midi = m.HEAPU8.slice(out, out + m._vok_output_size(handle));
        }
        const found = { places: places(), nothing: m._vok_nothing_read(handle) === 1, banksLost: m._vok_banks_lost(handle) };
        const mendedCount = m._vok_mended_count(handle);
        m._vok_release(handle);
        // In the program's order.
        const said = outcome === 'damaged' ? found.banksLost : others.length;
        const warnings = [...others.slice(0, said), ...(message ? [message] : []), ...others.slice(said)];
        const mended = mendedCount > 0 ? warnings.slice(-mendedCount) : [];
        return { outcome, midi, warnings, mended, exitStatus: EXIT_STATUS[outcome], ...found };
    }

    function dump(bytes, options = {}) {
        const input = bytesOf(bytes, 'dump');
        const nameBytes = utf8.encode(String(options.name ?? ''));
        const namePtr = m._vok_alloc(nameBytes.length + 1);
        const ptr = namePtr === 0 ? 0 : copyIn(input);
        if (ptr === 0) {
            if (namePtr !== 0) m._vok_free(namePtr);
            return { outcome: 'no-memory', listing: '', warnings: [NO_MEMORY], exitStatus: 1, size: 0, kept: 0 };
        }
        m.HEAPU8.set(nameBytes, namePtr);
        m.HEAPU8[namePtr + nameBytes.length] = 0;
        const code = m._vok_dump(handle, ptr, input.length, namePtr, options.json ? 1 : 0, options.maxBytes || 0);
        m._vok_free(ptr);
        m._vok_free(namePtr);
        const out = m._vok_output(handle);
        const outSize = m._vok_output_size(handle);
        const size = m._vok_listing_size(handle);
        const heap = m.HEAPU8.subarray(out, out + outSize);
        const kept = outSize < size ? wholeCharacters(heap, outSize) : outSize;
        const listing = fromUtf8.decode(heap.subarray(0, kept));
        const warnings = lines(text(m._vok_message(handle)));
        m._vok_release(handle);
        const outcome = OUTCOMES[code];
        return { outcome, listing, warnings, exitStatus: EXIT_STATUS[outcome], size, kept };
    }

    // Bytes of memory the module holds; it grows and never shrinks.
    function memorySize() {
        return m.HEAPU8.length;
    }

    return { convert, dump, memorySize, version: text(m._vok_version()) };
}

// The converter that convert() and dump() share, made at their first call.
let shared = null;
function sharedVok() {
    if (!shared) {
        shared = createVok();
        shared.catch(() => {
            shared = null;
        });
    }
    return shared;
}

// Converts the work file `bytes` (a Uint8Array or an ArrayBuffer).
async function convert(bytes, options = {}) {
    bytesOf(bytes, 'convert');
    limitOf(options.limit);
    return (await sharedVok()).convert(bytes, options);
}

// Lists the work file `bytes` as `vok --dump` does.
async function dump(bytes, options = {}) {
    bytesOf(bytes, 'dump');
    return (await sharedVok()).dump(bytes, options);
}

export { convert, createVok, dump, DEFAULT_LIMIT, OUTCOMES, PASSES };
