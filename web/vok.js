// The JavaScript interface of the WebAssembly converter (vok_wasm.js and
// vok_wasm.wasm, built from web/vok_wasm.cpp). It runs in a page, in a web
// worker and under node:
//
//   const vok = await createVok(createVokModule, wasmBytes);
//   vok.convert(bytes, {limit, onProgress})
//       -> {outcome, midi, warnings, damaged, error, places, nothing, mended, banksLost}
//   vok.dump(bytes, name, json, {maxBytes})
//       -> {outcome, listing, size, kept, message}
//
// convert: `midi` is the Standard MIDI File (a Uint8Array), or null when
// none was written; `damaged` is true when the work file is damaged, and
// `warnings` are then the lines the command line gives for it: first a line
// for each place of damage, saying what the output holds and lacks from
// there on ("offset 0x1a2: ...; converted up to there", "...; tempo changes
// from here on are not in the output; ..."), or that no block could be read
// ("no block could be read: this does not look like a work file; an empty
// song was written"), then one line for each sysex bank that was mended
// ("sysex bank 3 mended: ..."); `error` says why there is no output
// ("not a work file (...)", "the output would exceed 512 MiB; no file
// written", "Memory allocation error.....") and is null otherwise.
// `outcome` is one of the names of OUTCOMES.
//
// What became of a damaged file, in numbers rather than words: `places`
// lists where the passes over the file stopped at damage, in file order, as
// {offset, passes, all}: `passes` names those that stopped there, of
// PASSES ('settings': the sysex banks, patches and offsets; 'tempo map':
// the tempo changes; 'track': the tracks), and `all` is true when every
// pass stopped there, so that the output holds only what comes before it.
// `nothing` is true when not one block could be read (the output is an
// empty song). `mended` counts the sysex banks that were mended,
// `banksLost` those left out because memory could not hold them. onProgress(fraction) is called as
// the conversion goes through the file, with the share of it read so far.
//
// dump: the listing of `vok --dump` (one line of JSON with `json`), and the
// message the command line shows for the file ("" for a sound file; for a
// damaged one a line for each place where the passes stopped).
// {maxBytes: n} keeps only the first n bytes of the listing, cut back to
// the last whole character; `size` is the size of the whole listing in
// bytes and `kept` that of `listing`. The listing is UTF-8: file names are
// written as they are, other names with escapes.
(function (root) {
    'use strict';

    const OUTCOMES = ['converted', 'damaged', 'not-work', 'too-large', 'no-memory'];
    // The passes over a work file, by their bits in the module's numbers.
    const PASSES = ['settings', 'tempo map', 'track'];
    const EVERY_PASS = 7;
    // The most an output may take: the whole output is held in memory.
    const DEFAULT_LIMIT = 512 * 1024 * 1024;
    const NO_MEMORY = 'Memory allocation error.....';

    async function createVok(createVokModule, wasmBinary) {
        // The bytes are handed over, so that the module never fetches them.
        const m = await createVokModule({ wasmBinary });
        // The module's session: its converter and the result of the last call.
        const session = m._vok_new();
        if (session === 0) throw new Error(NO_MEMORY);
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
            for (let i = 0; i < m._vok_place_count(session); ++i) {
                const bits = m._vok_place_passes(session, i);
                list.push({
                    offset: m._vok_place_offset(session, i),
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

        function output() {
            const ptr = m._vok_output(session);
            const size = m._vok_output_size(session);
            return { ptr, size };
        }

        function convert(bytes, options = {}) {
            const limit = options.limit || DEFAULT_LIMIT;
            const input = copyIn(bytes);
            if (input === 0) {
                return { outcome: 'no-memory', midi: null, warnings: [], damaged: false, error: NO_MEMORY,
                    places: [], nothing: false, mended: 0, banksLost: 0 };
            }
            m.onProgress = options.onProgress;
            let code;
            try {
                code = m._vok_convert(session, input, bytes.length, limit);
            } finally {
                m.onProgress = undefined;
                m._vok_free(input);
            }
            const outcome = OUTCOMES[code];
            const message = text(m._vok_message(session));
            const warnings = text(m._vok_warnings(session)).split('\n').filter((line) => line !== '');
            let midi = null;
            if (outcome === 'converted' || outcome === 'damaged') {
                const out = output();
                midi = m.HEAPU8.slice(out.ptr, out.ptr + out.size);
            }
            const found = {
                places: places(), nothing: m._vok_nothing_read(session) === 1,
                mended: m._vok_mended_count(session), banksLost: m._vok_banks_lost(session),
            };
            m._vok_release(session);
            const damaged = outcome === 'damaged';
            if (damaged && message) warnings.unshift(message);
            return { outcome, midi, warnings, damaged, error: midi ? null : message, ...found };
        }

        function dump(bytes, name, json, options = {}) {
            const nameBytes = utf8.encode(String(name));
            const namePtr = m._vok_alloc(nameBytes.length + 1);
            const input = namePtr === 0 ? 0 : copyIn(bytes);
            if (input === 0) {
                if (namePtr !== 0) m._vok_free(namePtr);
                return { outcome: 'no-memory', listing: '', size: 0, kept: 0, message: NO_MEMORY };
            }
            m.HEAPU8.set(nameBytes, namePtr);
            m.HEAPU8[namePtr + nameBytes.length] = 0;
            const code = m._vok_dump(session, input, bytes.length, namePtr, json ? 1 : 0, options.maxBytes || 0);
            m._vok_free(input);
            m._vok_free(namePtr);
            const out = output();
            const size = m._vok_listing_size(session);
            const heap = m.HEAPU8.subarray(out.ptr, out.ptr + out.size);
            const kept = out.size < size ? wholeCharacters(heap, out.size) : out.size;
            const listing = fromUtf8.decode(heap.subarray(0, kept));
            const message = text(m._vok_message(session));
            m._vok_release(session);
            return { outcome: OUTCOMES[code], listing, size, kept, message };
        }

        // Bytes of memory the module holds; it grows and never shrinks.
        function memorySize() {
            return m.HEAPU8.length;
        }

        return { convert, dump, memorySize, version: text(m._vok_version()) };
    }

    root.createVok = createVok;
    root.VOK_DEFAULT_LIMIT = DEFAULT_LIMIT;
    if (typeof module === 'object' && module.exports) {
        module.exports = { createVok, DEFAULT_LIMIT, OUTCOMES, PASSES };
    }
})(typeof self !== 'undefined' ? self : globalThis);
