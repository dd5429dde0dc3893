// The page's worker: converts and lists work files with the package
// vok-wasm (web/package/vok.js), away from the page, and reads each output
// back for the page (readSong). It gets the module's bytes with its source,
// so that it never loads anything.
//
//   {id, cmd: 'convert', bytes}      -> {id, progress}..., then
//                                       {id, result, song, songError, memory}
//   {id, cmd: 'dump', bytes, name}   -> {id, dump, memory}
//   anything that goes wrong         -> {id, fatal} or {id, crash}
//
// `progress` is how far the file has come, 0 to 1: its conversion, then the
// reading of its song.
//
// `memory` is the bytes the module holds, which never shrink: the page
// replaces a worker that holds too much.
/* global createVok, VokSong, VOK_WASM_BASE64 */
'use strict';

// The listing shown on the page stops after this many bytes.
const LISTING_MOST = 1 << 20;
// The share of the progress that the conversion takes; the reading of the
// song takes the rest (it takes about three times as long).
const CONVERT_SHARE = 0.25;

function decodeBase64(text) {
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) bytes[i] = bin.charCodeAt(i);
    return bytes;
}

const vokReady = createVok({ wasm: decodeBase64(VOK_WASM_BASE64) });

function convertFile(id, bytes, vok) {
    const tell = (share) => postMessage({ id, progress: share });
    const result = vok.convert(bytes, { onProgress: (f) => tell(CONVERT_SHARE * f) });
    const transfer = [];
    let song = null;
    let songError = null;
    if (result.midi) {
        try {
            song = VokSong.readSong(result.midi, (f) => tell(CONVERT_SHARE + (1 - CONVERT_SHARE) * f));
            for (const c of song.chunks) transfer.push(c.buffer);
            for (const t of song.tracks) transfer.push(t.notes.buffer, t.reach.buffer);
        } catch (e) {
            songError = String(e.message || e);
        }
        transfer.push(result.midi.buffer);
    }
    postMessage({ id, result, song, songError, memory: vok.memorySize() }, transfer);
}

self.onmessage = async (event) => {
    const { id, cmd, bytes, name } = event.data;
    let vok;
    try {
        vok = await vokReady;
    } catch (e) {
        postMessage({ id, fatal: 'the converter could not be started: ' + (e.message || e) });
        return;
    }
    try {
        const input = new Uint8Array(bytes);
        if (cmd === 'convert') {
            convertFile(id, input, vok);
        } else if (cmd === 'dump') {
            const dump = vok.dump(input, { name, maxBytes: LISTING_MOST });
            postMessage({ id, dump, memory: vok.memorySize() });
        }
    } catch (e) {
        // The module cannot be trusted after this: the page replaces the worker.
        postMessage({ id, crash: String(e.message || e) });
    }
};
