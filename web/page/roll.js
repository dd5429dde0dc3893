// The piano roll of one track on a canvas: time from left to right over the
// whole song, keys from low to high over the track's range. However many
// notes a track holds, the drawing takes one step per note and one per
// pixel: each note marks where it starts and ends in its key's row, and one
// sweep along every row fills the pixels in between.
(function (root) {
    'use strict';

    const BACKGROUND = [246, 247, 249];
    const GRID = [226, 229, 234];

    // A colour of its own for each track, dark enough to read on the background.
    function trackColour(index) {
        const hue = (index * 137.5) % 360;
        return hslToRgb(hue / 360, 0.65, 0.42);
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

    // Draws `track` (from readSong) over a song of `lastTick` ticks.
    function drawRoll(canvas, track, lastTick, index) {
        const width = canvas.width;
        const height = canvas.height;
        const ctx = canvas.getContext('2d');
        const image = ctx.createImageData(width, height);
        const px = image.data;
        for (let i = 0; i < width * height; ++i) {
            px[4 * i] = BACKGROUND[0];
            px[4 * i + 1] = BACKGROUND[1];
            px[4 * i + 2] = BACKGROUND[2];
            px[4 * i + 3] = 255;
        }
        const notes = track.notes;
        if (track.noteCount > 0 && width > 0 && height > 0) {
            // Two keys of room below and above the track's range, at least an octave in all.
            let low = Math.max(0, track.lowKey - 2);
            let high = Math.min(127, track.highKey + 2);
            while (high - low < 12) {
                if (low > 0) --low;
                if (high - low < 12 && high < 127) ++high;
            }
            const rows = high - low + 1;
            const scale = width / Math.max(1, lastTick);
            // marks[row * (width + 1) + x]: notes that start at x less those that end before it.
            const marks = new Int32Array(rows * (width + 1));
            for (let n = 0; n < notes.length; n += 3) {
                const key = (notes[n + 2] >> 8) & 0x7f;
                const row = key - low;
                const x0 = Math.min(width - 1, Math.floor(notes[n] * scale));
                const x1 = Math.min(width - 1, Math.max(x0, Math.ceil(notes[n + 1] * scale) - 1));
                marks[row * (width + 1) + x0] += 1;
                marks[row * (width + 1) + x1 + 1] -= 1;
            }
            const colour = trackColour(index);
            const rowHeight = height / rows;
            for (let row = 0; row < rows; ++row) {
                const key = low + row;
                // Rows of the C keys, as lines to read the octaves by.
                const y1 = Math.round(height - row * rowHeight);
                const y0 = Math.max(0, Math.round(height - (row + 1) * rowHeight));
                let sounding = 0;
                for (let x = 0; x < width; ++x) {
                    sounding += marks[row * (width + 1) + x];
                    const rgb = sounding > 0 ? colour : key % 12 === 0 ? GRID : null;
                    if (!rgb) continue;
                    const bottom = sounding > 0 ? y1 : y0 + 1;
                    for (let y = y0; y < Math.max(bottom, y0 + 1) && y < height; ++y) {
                        const i = 4 * (y * width + x);
                        px[i] = rgb[0];
                        px[i + 1] = rgb[1];
                        px[i + 2] = rgb[2];
                    }
                }
            }
        }
        ctx.putImageData(image, 0, 0);
    }

    root.VokRoll = { drawRoll, trackColour, BACKGROUND };
})(typeof self !== 'undefined' ? self : globalThis);
