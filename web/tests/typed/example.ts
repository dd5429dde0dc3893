// A program typed against vok-wasm's declarations; `tsc --noEmit` checks it
// (web/tests/package_test.mjs). Each @ts-expect-error line must be an error.
import { convert, createVok, dump, DEFAULT_LIMIT, OUTCOMES } from 'vok-wasm';
import type { ConvertResult, DumpResult, Outcome, Place, Vok } from 'vok-wasm';

export async function toMidi(bytes: Uint8Array): Promise<Uint8Array | null> {
    const r: ConvertResult = await convert(bytes, { limit: DEFAULT_LIMIT, onProgress: (f: number) => void f });
    const outcome: Outcome = r.outcome;
    const status: 0 | 1 | 2 = r.exitStatus;
    const lines: string[] = [...r.warnings, ...r.mended];
    const offsets: number[] = r.places.map((p: Place) => p.offset);
    void [outcome, status, lines, offsets, r.nothing, r.banksLost, OUTCOMES.length];
    return r.midi;
}

export async function listing(bytes: ArrayBuffer): Promise<unknown> {
    const d: DumpResult = await dump(bytes, { name: 'song.wrk', json: true, maxBytes: 1 << 20 });
    return d.size > d.kept ? null : JSON.parse(d.listing);
}

export async function own(wasm: Uint8Array): Promise<string> {
    const vok: Vok = await createVok({ wasm });
    const r = vok.convert(new Uint8Array(0));
    return `${vok.version} ${r.outcome} ${vok.memorySize()}`;
}

export async function misuse(bytes: Uint8Array): Promise<void> {
    // @ts-expect-error: a work file is bytes, not text
    await convert('song.wrk');
    // @ts-expect-error: the limit is a number of bytes
    await convert(bytes, { limit: '512 MiB' });
    // @ts-expect-error: no such outcome
    const outcome: Outcome = 'broken';
    const r = await convert(bytes);
    // @ts-expect-error: midi may be null
    const size: number = r.midi.length;
    // @ts-expect-error: a listing's options are an object
    await dump(bytes, 'song.wrk');
    void [outcome, size];
}
