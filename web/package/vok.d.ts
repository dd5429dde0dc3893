// Types of vok-wasm: WRK sequencer work files into Standard MIDI Files.

/** What became of a work file. */
export type Outcome = 'converted' | 'damaged' | 'not-work' | 'too-large' | 'no-memory';

/** A pass over a work file: the sysex banks, patches and offsets; the tempo changes; the tracks. */
export type Pass = 'settings' | 'tempo map' | 'track';

/** The program's exit status for one file: 0 converted, 2 damaged, not a work file or too large, 1 out of memory. */
export type ExitStatus = 0 | 1 | 2;

/** The bytes of a work file. */
export type WorkBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface ConvertOptions {
    /** The most bytes the output may take (default DEFAULT_LIMIT, at most 0xFFFFFFFF). */
    limit?: number;
    /** Called as the conversion goes through the file, with the share of it read so far. */
    onProgress?: (fraction: number) => void;
}

/** A place where passes over a damaged file stopped. */
export interface Place {
    /** The offset of the damage in the work file. */
    offset: number;
    /** The passes that stopped there. */
    passes: Pass[];
    /** Every pass stopped there: the output holds only what comes before it. */
    all: boolean;
}

export interface ConvertResult {
    outcome: Outcome;
    /** The Standard MIDI File, or null when none was written. */
    midi: Uint8Array | null;
    /** The lines the program shows for the file, in its order. */
    warnings: string[];
    /** The lines of warnings that tell of a sysex bank mended. */
    mended: string[];
    exitStatus: ExitStatus;
    /** Where the passes stopped at damage, in file order. */
    places: Place[];
    /** Not one block could be read: the output is an empty song. */
    nothing: boolean;
    /** Sysex banks left out because memory could not hold them. */
    banksLost: number;
}

export interface DumpOptions {
    /** The file's name, as the listing shows it (default ""). */
    name?: string;
    /** One line of JSON, as vok --dump --json writes it, instead of text. */
    json?: boolean;
    /** Keep only the first maxBytes bytes of the listing, cut back to a whole character. */
    maxBytes?: number;
}

export interface DumpResult {
    /** 'converted': listed to the end without damage; 'damaged', 'not-work' or 'no-memory'. */
    outcome: Outcome;
    /** The listing, or its first maxBytes bytes; "" when there is none. */
    listing: string;
    /** The lines the program shows for the file: one for each place where the passes stopped. */
    warnings: string[];
    exitStatus: ExitStatus;
    /** The size of the whole listing, in bytes of UTF-8. */
    size: number;
    /** The size of `listing`, in bytes of UTF-8. */
    kept: number;
}

export interface CreateOptions {
    /** The module's bytes (vok_wasm.wasm); without them they are loaded from beside the package's module. */
    wasm?: Uint8Array | ArrayBuffer;
}

/** A converter with a module of its own, whose calls return at once. */
export interface Vok {
    convert(bytes: WorkBytes, options?: ConvertOptions): ConvertResult;
    dump(bytes: WorkBytes, options?: DumpOptions): DumpResult;
    /** Bytes of memory the module holds; it grows and never shrinks. */
    memorySize(): number;
    /** The version of the conversion, the vok program's. */
    readonly version: string;
}

/** Converts the work file `bytes` into a Standard MIDI File. */
export function convert(bytes: WorkBytes, options?: ConvertOptions): Promise<ConvertResult>;
/** Lists the work file `bytes` as vok --dump does. */
export function dump(bytes: WorkBytes, options?: DumpOptions): Promise<DumpResult>;
/** Makes a converter with a module of its own. */
export function createVok(options?: CreateOptions): Promise<Vok>;

/** The limit of an output when none is given: 512 MiB. */
export const DEFAULT_LIMIT: number;
export const OUTCOMES: readonly Outcome[];
export const PASSES: readonly Pass[];
