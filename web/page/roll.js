// Drawing the song on canvases: a track's piano roll over a stretch of
// ticks, the keyboard beside a roll opened large, and the time axis in bars
// and beats and in minutes and seconds. Sizes are the canvases' own, in
// device pixels; colours come from the page's theme (its CSS properties).
//
// However many notes a track holds, a roll takes one step per note in view
// and one per pixel: each note marks where it starts and ends in its key's
// row, and one sweep along every row fills the pixels in between. The notes
// in view are found by bisection: notes are kept in the order they start,
// and reach[i] is the latest end of the notes up to i. A view so wide that
// many notes share a pixel is drawn from a coarse picture of the track made
// once, in steps of its pixels alone.
(function (root) {
    'use strict';

    const Song = root.VokSong;
    const Timeline = root.VokTimeline;

    function hexColour(text, fallback) {
        const m = /^#([0-9a-f]{6})$/i.exec(String(text).trim());
        if (!m) return fallback;
        const n = parseInt(m[1], 16);
        return [n >> 16, (n >> 8) & 0xff, n & 0xff];
    }

    // The colours of the page's theme, read from the CSS properties of `element`.
    function theme(element) {
        const style = getComputedStyle(element);
        const get = (name, fallback) => hexColour(style.getPropertyValue(name), fallback);
        const css = (rgb) => 'rgb(' + rgb.join(',') + ')';
        const t = {
            dark: style.getPropertyValue('--scheme').trim() === 'dark',
            background: get('--roll-bg', [246, 247, 249]),
            octave: get('--roll-octave', [226, 229, 234]),
            blackKey: get('--roll-black-key', [236, 238, 242]),
            key: get('--key-black', [57, 65, 77]),
            bar: get('--roll-bar', [214, 218, 225]),
            beat: get('--roll-beat', [232, 235, 239]),
            ink: get('--ink-hex', [29, 36, 48]),
            muted: get('--muted-hex', [83, 93, 108]),
            font: style.fontFamily || 'sans-serif',
        };
        t.css = { ink: css(t.ink), muted: css(t.muted), bar: css(t.bar), background: css(t.background), key: css(t.key) };
        return t;
    }

    // A colour of its own for each track, that reads on the roll's background.
    function trackColour(index, dark) {
        const hue = (index * 137.5) % 360;
        return hslToRgb(hue / 360, 0.65, dark ? 0.66 : 0.42);
    }

    function hslToRgb(h, s, l) {
        const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const p = 2 * l - q;
        const channel = (t) => {
            if (t < 0) t += 1;
            if (t > 1) t -= 1;
            if (t < 1 / 6) return p + (q - p) * 6 * t;
            if (t < 1 / 2) return q;
            if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
            return p;
        };
        return [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)].map((v) => Math.round(v * 255));
    }

    // The keys a track's roll shows: its range with two keys of room below
    // and above, an octave at least.
    function keyRange(track) {
        if (track.noteCount === 0) return { low: 54, high: 66 };
        let low = Math.max(0, track.lowKey - 2);
        let high = Math.min(127, track.highKey + 2);
        while (high - low < 12) {
            if (low > 0) --low;
            if (high - low < 12 && high < 127) ++high;
        }
        return { low, high };
    }

    const isBlackKey = (key) => [1, 3, 6, 8, 10].includes(key % 12);

    // The first note that may still sound at `tick`: reach is monotonic.
    function firstReaching(track, tick) {
        let lo = 0;
        let hi = track.noteCount;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (track.reach[mid] < tick) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    // The note of `track` nearest to (tick, key) within `slackTicks` and
    // `slackKeys`, or -1: the index of its three numbers divided by 3.
    function noteAt(track, tick, key, slackTicks, slackKeys) {
        const notes = track.notes;
        let best = -1;
        let bestDistance = Infinity;
        for (let i = firstReaching(track, tick - slackTicks); i < track.noteCount; ++i) {
            const start = notes[3 * i];
            if (start > tick + slackTicks) break;
            const end = Math.max(notes[3 * i + 1], start + 1);
            if (end < tick - slackTicks) continue;
            const noteKey = (notes[3 * i + 2] >> 8) & 0x7f;
            const keys = Math.abs(noteKey - key);
            if (keys > slackKeys) continue;
            const ticks = tick < start ? start - tick : tick > end ? tick - end : 0;
            const distance = keys * 1e9 + ticks;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    }

    // The lanes of a roll `height` pixels high for keys low to high: a
    // lane for each key when each has a pixel at least, else one for each
    // row of pixels, which the keys that fall in it share. laneOf[row] is
    // the lane of key low + row; lane l runs from y0[l] to y1[l].
    function lanesOf(rows, height) {
        const rowHeight = height / rows;
        const rowTop = (row) => Math.max(0, Math.min(height - 1, Math.round(height - (row + 1) * rowHeight)));
        const rowBottom = (row) => Math.min(height, Math.round(height - row * rowHeight));
        const laneOf = new Int32Array(rows);
        if (rowHeight >= 1) {
            const y0 = new Int32Array(rows);
            const y1 = new Int32Array(rows);
            for (let row = 0; row < rows; ++row) {
                laneOf[row] = row;
                y0[row] = rowTop(row);
                // A row of at least 4 pixels keeps one free between keys.
                y1[row] = Math.max(y0[row] + 1, rowBottom(row) - (rowHeight >= 4 ? 1 : 0));
            }
            return { count: rows, laneOf, y0, y1, rowTop, rowBottom };
        }
        const y0 = new Int32Array(height);
        const y1 = new Int32Array(height);
        for (let y = 0; y < height; ++y) {
            y0[y] = y;
            y1[y] = y + 1;
        }
        for (let row = 0; row < rows; ++row) laneOf[row] = rowTop(row);
        return { count: height, laneOf, y0, y1, rowTop, rowBottom };
    }

    // A track's notes in coarse pictures of the whole song, for views so
    // wide that many notes share a pixel: for each lane of its roll, a bit
    // for each of OVERVIEW_COLUMNS stretches of the song, set where a note
    // sounds; then the same in half as many stretches, and so on down to
    // OVERVIEW_LEAST. Made once for the song's end and the roll's keys and
    // lanes.
    const OVERVIEW_COLUMNS = 16384;
    const OVERVIEW_LEAST = 128;

    // Sets bits c0 to c1 of the lane whose bits begin at word `base`.
    function setBits(bits, base, c0, c1) {
        let w0 = c0 >>> 5;
        const w1 = c1 >>> 5;
        const head = ~0 << (c0 & 31);
        const tail = (c1 & 31) === 31 ? ~0 : (1 << ((c1 & 31) + 1)) - 1;
        if (w0 === w1) {
            bits[base + w0] |= head & tail;
            return;
        }
        bits[base + w0] |= head;
        while (++w0 < w1) bits[base + w0] = ~0;
        bits[base + w1] |= tail;
    }

    // The even bits of x, packed into its low 16 bits.
    function evenBits(x) {
        x &= 0x55555555;
        x = (x | (x >>> 1)) & 0x33333333;
        x = (x | (x >>> 2)) & 0x0f0f0f0f;
        x = (x | (x >>> 4)) & 0x00ff00ff;
        return (x | (x >>> 8)) & 0x0000ffff;
    }

    // The overviews of a track are kept for the few rolls it is drawn in
    // (its row, and opened large).
    const OVERVIEWS_KEPT = 3;

    function overviewOf(track, low, rows, lanes, end) {
        const key = [end, low, rows, lanes.count, lanes.laneOf[0], lanes.laneOf[rows - 1]].join();
        if (!track.overviews) track.overviews = new Map();
        const kept = track.overviews.get(key);
        if (kept) return kept;
        const notes = track.notes;
        let columns = OVERVIEW_COLUMNS;
        let words = columns / 32;
        let bits = new Int32Array(lanes.count * words);
        const columnTicks = Math.max(1, end) / columns;
        const last = columns - 1;
        for (let i = 0, n = track.noteCount; i < n; ++i) {
            const row = ((notes[3 * i + 2] >> 8) & 0x7f) - low;
            if (row < 0 || row >= rows) continue;
            const a = notes[3 * i] / columnTicks;
            const b = notes[3 * i + 1] / columnTicks;
            const c0 = a >= last ? last : a | 0;
            const c1 = b >= last ? last : Math.max(c0, b | 0);
            setBits(bits, lanes.laneOf[row] * words, c0, c1);
        }
        const levels = [{ columns, words, columnTicks, bits }];
        // Each coarser level: a stretch has a note where either of its two halves has.
        while (columns > OVERVIEW_LEAST) {
            const coarser = new Int32Array(bits.length / 2);
            for (let k = 0; k < coarser.length; ++k) {
                const x = bits[2 * k];
                const y = bits[2 * k + 1];
                coarser[k] = evenBits(x | (x >>> 1)) | (evenBits(y | (y >>> 1)) << 16);
            }
            columns /= 2;
            words /= 2;
            bits = coarser;
            levels.push({ columns, words, columnTicks: Math.max(1, end) / columns, bits });
        }
        const overview = { key, levels };
        if (track.overviews.size >= OVERVIEWS_KEPT) track.overviews.delete(track.overviews.keys().next().value);
        track.overviews.set(key, overview);
        return overview;
    }

    // What each pixel of each lane shows, over pixels x0 to x0 + w of the
    // roll (cover[lane * w + x]: 1 a note, 2 the start of one), from the
    // notes in view; the view begins at t0 and has `scale` pixels a tick.
    function coverFromNotes(track, t0, scale, x0, w, low, rows, lanes, starts, cover) {
        // marks[lane * (w + 1) + x]: notes that start at x less those that
        // end before it.
        const stride = w + 1;
        const marks = new Int32Array(lanes.count * stride);
        const notes = track.notes;
        const from = t0 + x0 / scale;
        const until = t0 + (x0 + w) / scale;
        const last = w - 1;
        for (let i = firstReaching(track, from), n = track.noteCount; i < n; ++i) {
            const start = notes[3 * i];
            if (start > until) break;
            const end = notes[3 * i + 1];
            if (end < from) continue;
            const row = ((notes[3 * i + 2] >> 8) & 0x7f) - low;
            if (row < 0 || row >= rows) continue;
            const lane = lanes.laneOf[row];
            // Whole pixels: from the one the note starts in to the one
            // before the one it ends in, one at least.
            const a = (start - t0) * scale - x0;
            const xa = a <= 0 ? 0 : a >= last ? last : a | 0;
            const b = Math.ceil((end - t0) * scale) - 1 - x0;
            const xb = b <= xa ? xa : b >= last ? last : b | 0;
            marks[lane * stride + xa] += 1;
            marks[lane * stride + xb + 1] -= 1;
            if (starts && a >= 0) cover[lane * w + xa] = 2;
        }
        for (let lane = 0; lane < lanes.count; ++lane) {
            let sounding = 0;
            const m = lane * stride;
            const c = lane * w;
            for (let x = 0; x < w; ++x) {
                sounding += marks[m + x];
                if (sounding <= 0) cover[c + x] = 0;
                else if (cover[c + x] === 0) cover[c + x] = 1;
            }
        }
    }

    // The same from the overview: a pixel shows a note where a stretch it
    // covers has one, of the coarsest level with a stretch to a pixel at
    // most.
    function coverFromOverview(o, t0, scale, x0, w, lanes, cover) {
        const pixelTicks = 1 / scale;
        let level = o.levels[0];
        for (const l of o.levels) if (l.columnTicks <= pixelTicks) level = l;
        const { columns, words, columnTicks, bits } = level;
        const perPixel = pixelTicks / columnTicks;
        const first = t0 / columnTicks + x0 * perPixel;
        for (let x = 0; x < w; ++x) {
            const c0 = Math.max(0, Math.floor(first + x * perPixel));
            const c1 = Math.min(columns - 1, Math.ceil(first + (x + 1) * perPixel) - 1);
            if (c1 < c0) continue;
            const w0 = c0 >>> 5;
            const w1 = c1 >>> 5;
            const head = ~0 << (c0 & 31);
            const tail = (c1 & 31) === 31 ? ~0 : (1 << ((c1 & 31) + 1)) - 1;
            for (let lane = 0; lane < lanes.count; ++lane) {
                const base = lane * words;
                let any;
                if (w0 === w1) {
                    any = bits[base + w0] & head & tail;
                } else {
                    any = (bits[base + w0] & head) | (bits[base + w1] & tail);
                    for (let k = w0 + 1; k < w1 && !any; ++k) any = bits[base + k];
                }
                if (any) cover[lane * w + x] = 1;
            }
        }
    }

    // Paints the cover into the pixels (w wide), each lane from y0 to y1.
    function paint(cover, lanes, w, px, colour, edge) {
        for (let lane = 0; lane < lanes.count; ++lane) {
            const c = lane * w;
            const top = lanes.y0[lane] * w;
            const bottom = lanes.y1[lane] * w;
            for (let x = 0; x < w; ++x) {
                const k = cover[c + x];
                if (k === 0) continue;
                const value = k === 2 ? edge : colour;
                for (let at = top + x; at < bottom; at += w) px[at] = value;
            }
        }
    }

    // Whether the view is so wide that the overview draws it: two stretches
    // of its finest level to a pixel at least, so that a note drawn from it
    // is at most a pixel longer than drawn from the notes.
    function wide(span, width, end) {
        return span / width >= 2 * (Math.max(1, end) / OVERVIEW_COLUMNS);
    }

    // Draws the notes of `track` between view.t0 and view.t1 on `canvas`,
    // or only its pixels from x0 to x0 + w (the rest as it is): options
    // {low, high, colour, theme, bars (from barMarks), keys (black keys
    // shaded), highlight (a note to outline, or -1), end (the song's end,
    // for the overview), x0, w}.
    function drawRoll(canvas, track, view, options) {
        const width = canvas.width;
        const height = canvas.height;
        const x0 = options.x0 || 0;
        const w = options.w ?? width - x0;
        if (w <= 0 || height <= 0) return;
        const ctx = canvas.getContext('2d');
        const t = options.theme;
        const image = ctx.createImageData(w, height);
        // Pixels as numbers, red in the low byte: every browser is little-endian.
        const px = new Uint32Array(image.data.buffer);
        const packed = (rgb) => (255 << 24 | rgb[2] << 16 | rgb[1] << 8 | rgb[0]) >>> 0;
        px.fill(packed(t.background));
        const low = options.low;
        const rows = options.high - low + 1;
        const lanes = lanesOf(rows, height);
        // The rows of black keys, and the C of each octave as a line.
        for (let row = 0; row < rows; ++row) {
            const key = low + row;
            if (options.keys && isBlackKey(key)) {
                px.fill(packed(t.blackKey), lanes.rowTop(row) * w, lanes.rowBottom(row) * w);
            } else if (key % 12 === 0) {
                const y = lanes.rowBottom(row) - 1;
                if (y >= 0) px.fill(packed(t.octave), y * w, (y + 1) * w);
            }
        }
        const span = Math.max(1e-9, view.t1 - view.t0);
        const scale = width / span;
        for (const mark of options.bars || []) {
            const x = Math.round((mark.tick - view.t0) * scale) - x0;
            if (x < 0 || x >= w) continue;
            const colour = packed(mark.beat === 1 ? t.bar : t.beat);
            for (let y = 0; y < height; ++y) px[y * w + x] = colour;
        }
        const notes = track.notes;
        if (track.noteCount > 0) {
            const cover = new Uint8Array(lanes.count * w);
            const end = options.end || track.lastTick;
            if (wide(span, width, end) && view.t1 <= end) {
                coverFromOverview(overviewOf(track, low, rows, lanes, end), view.t0, scale, x0, w, lanes, cover);
            } else {
                // Rows of 2 pixels and more show where each note starts.
                coverFromNotes(track, view.t0, scale, x0, w, low, rows, lanes, height / rows >= 2, cover);
            }
            const colour = packed(options.colour);
            const edge = packed(options.colour.map((v) => Math.min(255, Math.round(v * (t.dark ? 1.25 : 0.6)))));
            paint(cover, lanes, w, px, colour, edge);
        }
        ctx.putImageData(image, x0, 0);
        if (options.highlight >= 0 && options.highlight < track.noteCount) {
            const i = options.highlight;
            const row = ((notes[3 * i + 2] >> 8) & 0x7f) - low;
            const xa = Math.floor((notes[3 * i] - view.t0) * scale);
            const xb = Math.max(xa + 1, Math.ceil((notes[3 * i + 1] - view.t0) * scale));
            const line = Math.max(2, Math.round(height / 160));
            ctx.strokeStyle = t.css.ink;
            ctx.lineWidth = line;
            ctx.strokeRect(xa - line / 2, lanes.rowTop(row) - line / 2, xb - xa + line,
                lanes.rowBottom(row) - lanes.rowTop(row) + line);
        }
    }

    // Makes the overview of `track` for a roll of `height` pixels ahead of
    // its drawing, when the page has time.
    function prepare(track, low, high, height, end) {
        if (track.noteCount > 0) overviewOf(track, low, high - low + 1, lanesOf(high - low + 1, height), end);
    }

    // The keyboard beside a roll opened large: keys `low` to `high` from the
    // bottom up, the black ones dark, named where their rows have room (else
    // the Cs alone).
    function drawKeys(canvas, low, high, t, scale) {
        const ctx = canvas.getContext('2d');
        const width = canvas.width;
        const height = canvas.height;
        const rows = high - low + 1;
        const rowHeight = height / rows;
        ctx.fillStyle = t.css.background;
        ctx.fillRect(0, 0, width, height);
        const fontSize = Math.min(11 * scale, Math.max(8 * scale, rowHeight - 2 * scale));
        ctx.font = Math.round(fontSize) + 'px ' + t.font;
        ctx.textBaseline = 'middle';
        ctx.textAlign = 'right';
        const everyKey = rowHeight >= 11 * scale;
        for (let row = 0; row < rows; ++row) {
            const key = low + row;
            const y0 = Math.round(height - (row + 1) * rowHeight);
            const y1 = Math.round(height - row * rowHeight);
            if (isBlackKey(key)) {
                ctx.fillStyle = t.css.key;
                ctx.fillRect(0, y0, width * 0.45, Math.max(1, y1 - y0));
            }
            if (key % 12 === 0) {
                ctx.fillStyle = t.css.bar;
                ctx.fillRect(0, y1 - Math.max(1, scale), width, Math.max(1, scale));
            }
            if (everyKey || key % 12 === 0) {
                ctx.fillStyle = t.css.ink;
                ctx.fillText(Song.keyName(key), width - 3 * scale, Math.max(fontSize / 2, Math.min(height - fontSize / 2, (y0 + y1) / 2)));
            }
        }
    }

    // The time axis over view.t0 to view.t1: bar numbers above, minutes and
    // seconds below.
    function drawAxis(canvas, song, meter, view, t, scale) {
        const ctx = canvas.getContext('2d');
        const width = canvas.width;
        const height = canvas.height;
        ctx.clearRect(0, 0, width, height);
        const span = Math.max(1e-9, view.t1 - view.t0);
        const perTick = width / span;
        const fontSize = Math.round(11 * scale);
        ctx.font = fontSize + 'px ' + t.font;
        ctx.textBaseline = 'top';
        ctx.textAlign = 'left';
        const middle = Math.round(height / 2);
        for (const mark of Timeline.barMarks(meter, view.t0, view.t1, perTick / scale)) {
            const x = Math.round((mark.tick - view.t0) * perTick);
            ctx.fillStyle = mark.beat === 1 ? t.css.ink : t.css.muted;
            const tall = mark.beat === 1 ? (mark.labelled ? middle : middle * 0.45) : middle * 0.25;
            ctx.fillRect(x, middle - tall, Math.max(1, Math.round(scale)), tall);
            if (mark.labelled) ctx.fillText(String(mark.bar), x + 3 * scale, 1 * scale);
        }
        ctx.fillStyle = t.css.bar;
        ctx.fillRect(0, middle, width, Math.max(1, Math.round(scale)));
        ctx.fillStyle = t.css.muted;
        let lastRight = -Infinity;
        for (const mark of Timeline.secondMarks(song, view.t0, view.t1, perTick / scale)) {
            const x = Math.round((mark.tick - view.t0) * perTick);
            const label = Song.minutesAndSeconds(mark.seconds, mark.seconds % 1 !== 0);
            const w = ctx.measureText(label).width;
            ctx.fillRect(x, middle, Math.max(1, Math.round(scale)), 4 * scale);
            if (x + 3 * scale < lastRight + 6 * scale || x + 3 * scale + w > width) continue;
            ctx.fillText(label, x + 3 * scale, middle + 3 * scale);
            lastRight = x + 3 * scale + w;
        }
    }

    root.VokRoll = { theme, trackColour, keyRange, isBlackKey, noteAt, firstReaching, drawRoll, drawKeys, drawAxis, prepare, wide };
})(typeof self !== 'undefined' ? self : globalThis);
