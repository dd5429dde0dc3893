// The song's time as the page shows it: bars and beats from the time base
// and the meter, minutes and seconds from the tempo map, the marks of a time
// axis over a stretch of ticks, and where a song's notes are.
//
//   meterOf(song)           -> {pieces, stated}: the meter in pieces of one
//                              time signature, each {tick, bar, numerator,
//                              denominator, beatTicks, barTicks}; `stated`
//                              is false when the song states none (4/4)
//   barBeat(meter, tick)    -> {bar, beat, tick}: 1-based bar and beat, and
//                              the ticks into the beat
//   tickOfBar(meter, bar)   -> the tick where a bar starts
//   barMarks(meter, t0, t1, pixelsPerTick) -> [{tick, bar, beat, labelled}]:
//                              the bars (beat 1) and beats worth drawing in
//                              [t0, t1]
//   secondMarks(song, t0, t1, pixelsPerTick) -> [{tick, seconds}]
//   notesSpan(song, meter)  -> {t0, t1, whole}: the stretch where the notes
//                              are, in whole bars, leaving out stray notes
//                              far before or after the music; `whole` when
//                              that is all of the song
(function (root) {
    'use strict';

    const Song = root.VokSong;

    function meterOf(song) {
        const stated = song.meters.length > 0;
        const signatures = stated && song.meters[0].tick === 0 ? song.meters.slice()
            : [{ tick: 0, numerator: 4, denominator: 4 }, ...song.meters];
        const pieces = [];
        let bar = 1;
        for (const s of signatures) {
            const beatTicks = (song.division * 4) / s.denominator;
            const barTicks = beatTicks * s.numerator;
            const last = pieces[pieces.length - 1];
            if (last) {
                // A time signature starts a bar: one in mid-bar starts a new one there.
                bar = last.bar + Math.ceil((s.tick - last.tick) / last.barTicks);
                if (s.tick === last.tick) pieces.pop();
            }
            pieces.push({ tick: s.tick, bar, numerator: s.numerator, denominator: s.denominator, beatTicks, barTicks });
        }
        return { pieces, stated };
    }

    function pieceAt(meter, tick) {
        const p = meter.pieces;
        let lo = 0;
        let hi = p.length - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (p[mid].tick <= tick) lo = mid;
            else hi = mid - 1;
        }
        return p[lo];
    }

    function barBeat(meter, tick) {
        const p = pieceAt(meter, Math.max(0, tick));
        const into = Math.max(0, tick) - p.tick;
        const bars = Math.floor(into / p.barTicks);
        const inBar = into - bars * p.barTicks;
        const beat = Math.floor(inBar / p.beatTicks);
        return { bar: p.bar + bars, beat: beat + 1, tick: inBar - beat * p.beatTicks };
    }

    function tickOfBar(meter, bar) {
        const p = meter.pieces;
        let i = p.length - 1;
        while (i > 0 && p[i].bar > bar) --i;
        return p[i].tick + (bar - p[i].bar) * p[i].barTicks;
    }

    // The smallest step of 1, 2, 4, 8... bars whose marks lie `gap` pixels apart.
    function barStep(barPixels, gap) {
        let step = 1;
        while (step * barPixels < gap && step < 1 << 24) step *= 2;
        return step;
    }

    // The bars over [t0, t1] as lines 4 pixels apart at least, every 1, 2,
    // 4... bars, of which those 40 pixels apart are `labelled`; and between
    // them the beats (bar 0), where beats lie 6 pixels apart.
    function barMarks(meter, t0, t1, pixelsPerTick) {
        const marks = [];
        const p = meter.pieces;
        for (let i = 0; i < p.length && marks.length < 20000; ++i) {
            const from = Math.max(t0, p[i].tick);
            const to = Math.min(t1, i + 1 < p.length ? p[i + 1].tick - 1 : Infinity);
            if (from > to) continue;
            const barPixels = p[i].barTicks * pixelsPerTick;
            const lines = barStep(barPixels, 4);
            const labels = barStep(barPixels, 40);
            const beats = p[i].beatTicks * pixelsPerTick >= 6;
            let n = Math.floor((from - p[i].tick) / p[i].barTicks);
            n -= n % lines;
            for (; marks.length < 20000; n += lines) {
                const barTick = p[i].tick + n * p[i].barTicks;
                if (barTick > to) break;
                if (barTick >= from) {
                    marks.push({ tick: barTick, bar: p[i].bar + n, beat: 1, labelled: (p[i].bar + n - 1) % labels === 0 });
                }
                for (let b = 1; beats && b < p[i].numerator; ++b) {
                    const beatTick = barTick + b * p[i].beatTicks;
                    if (beatTick > to) break;
                    if (beatTick >= from) marks.push({ tick: beatTick, bar: p[i].bar + n, beat: b + 1, labelled: false });
                }
            }
        }
        return marks;
    }

    const SECOND_STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
        18000, 36000, 86400];

    // Whole steps of seconds, their labels 60 pixels apart on the average
    // over [t0, t1].
    function secondMarks(song, t0, t1, pixelsPerTick) {
        const s0 = Song.secondsAt(song, t0);
        const s1 = Song.secondsAt(song, t1);
        if (!(s1 > s0)) return [{ tick: t0, seconds: s0 }];
        const pixelsPerSecond = ((t1 - t0) * pixelsPerTick) / (s1 - s0);
        const step = SECOND_STEPS.find((s) => s * pixelsPerSecond >= 60) || SECOND_STEPS[SECOND_STEPS.length - 1];
        const marks = [];
        for (let k = Math.ceil(s0 / step - 1e-9); k * step <= s1 + 1e-9 && marks.length < 1000; ++k) {
            const seconds = Math.round(k * step * 10) / 10;
            marks.push({ tick: Song.tickAt(song, seconds), seconds });
        }
        return marks;
    }

    // Where the notes are. The notes' starts are counted in 1024 stretches
    // of the song; a group of stretches with notes at either end, apart from
    // the rest by more silence than the rest lasts and holding less than a
    // twentieth of the notes, is left out: one stray note at 48:12 after a
    // song of half a minute does not squeeze the song into the left edge.
    function notesSpan(song, meter) {
        let count = 0;
        let firstStart = Infinity;
        let lastEnd = 0;
        for (const t of song.tracks) {
            if (t.noteCount === 0) continue;
            count += t.noteCount;
            firstStart = Math.min(firstStart, t.notes[0]);
            lastEnd = Math.max(lastEnd, t.reach[t.noteCount - 1]);
        }
        const songEnd = Math.max(song.lastTick, lastEnd);
        const fitted = (from, to) => {
            const a = barBeat(meter, from);
            const t0 = tickOfBar(meter, a.bar);
            const b = barBeat(meter, Math.max(to - 1, from));
            const t1 = Math.max(tickOfBar(meter, b.bar + 1), t0 + 1);
            return { t0, t1, whole: t0 <= 0 && t1 >= songEnd };
        };
        if (count === 0) return fitted(0, songEnd);
        const bins = 1024;
        const width = Math.max(1, (lastEnd + 1) / bins);
        const counts = new Uint32Array(bins);
        for (const t of song.tracks) {
            for (let i = 0; i < t.notes.length; i += 3) ++counts[Math.min(bins - 1, Math.floor(t.notes[i] / width))];
        }
        // The groups of stretches with notes, apart by empty ones.
        const groups = [];
        for (let b = 0; b < bins; ++b) {
            if (counts[b] === 0) continue;
            const g = groups[groups.length - 1];
            if (g && g.to === b - 1) {
                g.to = b;
                g.count += counts[b];
            } else {
                groups.push({ from: b, to: b, count: counts[b] });
            }
        }
        let lo = 0;
        let hi = groups.length - 1;
        let kept = count;
        const stray = (g, gap, rest) => g.count * 20 < count && gap > rest;
        let moved = true;
        while (moved && lo < hi) {
            moved = false;
            const last = groups[hi];
            if (stray(last, last.from - groups[hi - 1].to, groups[hi - 1].to - groups[lo].from + 1)) {
                kept -= last.count;
                --hi;
                moved = true;
            }
            if (lo >= hi) break;
            const head = groups[lo];
            if (stray(head, groups[lo + 1].from - head.to, groups[hi].to - groups[lo + 1].from + 1)) {
                kept -= head.count;
                ++lo;
                moved = true;
            }
        }
        if (kept === count) return fitted(firstStart > (lastEnd - firstStart) ? firstStart : 0, lastEnd);
        // The exact ends of the notes kept.
        const from = groups[lo].from * width;
        const until = (groups[hi].to + 1) * width;
        let start = Infinity;
        let end = 0;
        for (const t of song.tracks) {
            for (let i = 0; i < t.notes.length; i += 3) {
                if (t.notes[i] < from || t.notes[i] >= until) continue;
                start = Math.min(start, t.notes[i]);
                end = Math.max(end, t.notes[i + 1]);
            }
        }
        return fitted(lo === 0 && start <= end - start ? 0 : start, end);
    }

    const api = { meterOf, barBeat, tickOfBar, barMarks, secondMarks, notesSpan };
    root.VokTimeline = api;
    if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof self !== 'undefined' ? self : globalThis);
