// The song viewer of one song: its time axis and the piano rolls of its
// tracks over one stretch of the song, zoomed and scrolled together, and
// one track opened large with its keyboard.
//
//   createViewer({song, meter, rolls, axis, area, tip, theme, onSeek, onView})
//
// `rolls` are the tracks' rolls, {track, index, canvas, cursor} each, drawn
// when on screen; `axis` the time axis canvas (a click there seeks); `area`
// the element that takes the keys; `tip` the element that tells of the note
// under the pointer. onView(view) hears of every change of the stretch in
// view, {t0, t1} in ticks. The viewer zooms with its buttons' calls, Ctrl
// and the wheel, a pinch and the keys + and -, and scrolls by dragging, by
// the wheel sideways or with Shift, and with the arrow, Page and Home and
// End keys. Only what is on screen is drawn, once a frame at most.
(function (root) {
    'use strict';

    const Song = root.VokSong;
    const Timeline = root.VokTimeline;
    const Roll = root.VokRoll;

    const ZOOM_STEP = 1.5;

    function plural(n, one, many) {
        return n + ' ' + (n === 1 ? one : many);
    }

    // "D5, velocity 100, channel 1, starts at bar 3, beat 2 (0:04.5), lasts 1 beat (0.5 s)".
    function describeNote(song, meter, track, i) {
        const n = track.notes;
        const start = n[3 * i];
        const end = n[3 * i + 1];
        const packed = n[3 * i + 2];
        const at = Timeline.barBeat(meter, start);
        const piece = meter.pieces.filter((p) => p.tick <= start).pop();
        const beats = Math.round(((end - start) / piece.beatTicks) * 100) / 100;
        const seconds = Song.secondsAt(song, end) - Song.secondsAt(song, start);
        return Song.keyName((packed >> 8) & 0x7f) + ', velocity ' + (packed & 0x7f) + ', channel ' +
            ((packed >> 16) + 1) + ', starts at bar ' + at.bar + ', beat ' + at.beat +
            (at.tick ? ' + ' + plural(Math.round(at.tick), 'tick', 'ticks') : '') +
            ' (' + Song.minutesAndSeconds(Song.secondsAt(song, start), true) + '), lasts ' +
            plural(beats, 'beat', 'beats') + ' (' + (Math.round(seconds * 100) / 100) + ' s)';
    }

    function createViewer(options) {
        const { song, meter, rolls, axis, area, tip } = options;
        const noteSpan = Timeline.notesSpan(song, meter);
        let lastNote = 0;
        for (const t of song.tracks) if (t.noteCount) lastNote = Math.max(lastNote, t.reach[t.noteCount - 1]);
        // The whole song, a bar at least; the narrowest view, a beat.
        const end = Math.max(song.lastTick, lastNote, meter.pieces[0].barTicks);
        const narrowest = Math.min(end, song.division);
        const view = { t0: noteSpan.t0, t1: Math.min(end, noteSpan.t1) };
        let cursor = null;        // the playback position, or null
        let frame = 0;
        let themeVersion = 0;
        let large = null;         // the roll opened large
        const visible = new Set();
        const observer = new IntersectionObserver((seen) => {
            for (const s of seen) {
                if (s.isIntersecting) visible.add(s.target);
                else visible.delete(s.target);
            }
            schedule();
        }, { rootMargin: '100px' });
        const byCanvas = new Map();
        for (const r of rolls) {
            byCanvas.set(r.canvas, r);
            r.colour = null;
            r.keys = Roll.keyRange(r.track);
            observer.observe(r.canvas);
            attachPointer(r.canvas, r);
        }
        observer.observe(axis);
        attachPointer(axis, null);
        // The size of each canvas in device pixels, as the browser lays it
        // out: kept as it changes, so that drawing reads no layout.
        const sizes = new Map();
        const resized = new ResizeObserver((entries) => {
            const scale = window.devicePixelRatio || 1;
            for (const e of entries) {
                sizes.set(e.target, [Math.max(1, Math.round(e.contentRect.width * scale)),
                    Math.max(1, Math.round(e.contentRect.height * scale))]);
            }
            schedule();
        });
        for (const r of rolls) resized.observe(r.canvas);
        resized.observe(axis);

        function schedule() {
            if (!frame) frame = requestAnimationFrame(draw);
        }

        // Sizes a canvas to its box in device pixels; true when that changed it.
        function fit(canvas) {
            if (!sizes.has(canvas)) {
                const scale = window.devicePixelRatio || 1;
                sizes.set(canvas, [Math.max(1, Math.round(canvas.clientWidth * scale)),
                    Math.max(1, Math.round(canvas.clientHeight * scale))]);
                resized.observe(canvas);
            }
            const [w, h] = sizes.get(canvas);
            if (canvas.width === w && canvas.height === h) return false;
            canvas.width = w;
            canvas.height = h;
            return true;
        }

        // Draws the roll `r` on `canvas` as the view now is. A view moved by
        // whole pixels, at the same zoom, moves what is drawn and draws only
        // the stretch that comes into view.
        const drawn = new Map();  // canvas -> {t0, t1, key}
        function drawOne(r, canvas, extra) {
            const t = options.theme();
            const highlight = extra.highlight ?? -1;
            const resizedNow = fit(canvas);
            const key = [themeVersion, highlight, canvas.width, canvas.height].join();
            const was = drawn.get(canvas);
            if (!resizedNow && was && was.key === key && was.t0 === view.t0 && was.t1 === view.t1) return;
            drawn.set(canvas, { t0: view.t0, t1: view.t1, key });
            const width = canvas.width;
            const span = view.t1 - view.t0;
            let x0 = 0;
            let w = width;
            if (!resizedNow && was && was.key === key && highlight < 0 && Math.abs(was.t1 - was.t0 - span) <= span * 1e-12) {
                const dx = ((was.t0 - view.t0) * width) / span;
                const moved = Math.round(dx);
                if (Math.abs(dx - moved) < 1e-6 && Math.abs(moved) < width) {
                    canvas.getContext('2d').drawImage(canvas, moved, 0);
                    x0 = moved > 0 ? 0 : width + moved;
                    w = Math.abs(moved);
                }
            }
            const perTick = width / Math.max(1e-9, span);
            Roll.drawRoll(canvas, r.track, view, {
                low: r.keys.low, high: r.keys.high,
                colour: Roll.trackColour(r.index, t.dark), theme: t,
                bars: Timeline.barMarks(meter, view.t0, view.t1, perTick / (window.devicePixelRatio || 1)),
                keys: extra.keys, highlight, end, x0, w,
            });
        }

        // The coarse pictures of the tracks for wide views are made ahead,
        // one track at a time, when the page has time.
        let prepared = 0;
        let destroyed = false;
        const idle = window.requestIdleCallback || ((f) => setTimeout(f, 50));
        function prepareNext() {
            if (prepared >= rolls.length || destroyed) return;
            const size = sizes.get(rolls[0].canvas);
            if (size) {
                const r = rolls[prepared++];
                Roll.prepare(r.track, r.keys.low, r.keys.high, size[1], end);
            }
            idle(prepareNext);
        }
        idle(prepareNext);

        // Each drawing is timed as "vok: view drawn", for the browser's
        // performance tools (and the page's benchmark).
        function draw() {
            frame = 0;
            const started = performance.now();
            drawNow();
            performance.measure('vok: view drawn', { start: started });
        }

        function drawNow() {
            const scale = window.devicePixelRatio || 1;
            const t = options.theme();
            const axisKey = [view.t0, view.t1, themeVersion].join();
            if (visible.has(axis) && (fit(axis) | (axis.drawnKey !== axisKey))) {
                axis.drawnKey = axisKey;
                Roll.drawAxis(axis, song, meter, view, t, scale);
            }
            for (const r of rolls) if (visible.has(r.canvas)) drawOne(r, r.canvas, {});
            if (large) {
                if (fit(large.axis) | (large.axis.drawnKey !== axisKey)) {
                    large.axis.drawnKey = axisKey;
                    Roll.drawAxis(large.axis, song, meter, view, t, scale);
                }
                drawOne(large.roll, large.canvas, { keys: true, highlight: large.focus });
                const keysKey = [themeVersion, large.canvas.height].join();
                if (fit(large.keys) | (large.keys.drawnKey !== keysKey)) {
                    large.keys.drawnKey = keysKey;
                    Roll.drawKeys(large.keys, large.roll.keys.low, large.roll.keys.high, t, scale);
                }
            }
            placeCursors();
        }

        function placeCursors() {
            const span = view.t1 - view.t0;
            const at = cursor === null ? null : (cursor - view.t0) / span;
            const shown = at !== null && at >= 0 && at <= 1;
            const left = shown ? (at * 100).toFixed(3) + '%' : '0';
            const all = rolls.map((r) => r.cursor);
            if (large) all.push(large.cursor);
            all.push(options.axisCursor);
            for (const c of all) {
                if (!c) continue;
                if (c.hidden !== !shown) c.hidden = !shown;
                if (shown && c.style.left !== left) c.style.left = left;
            }
        }

        // ---- the view ----------------------------------------------------

        function setView(t0, t1) {
            let span = Math.min(end, Math.max(narrowest, t1 - t0));
            if (!(span > 0)) span = end;
            const clamp = (from) => Math.min(Math.max(0, from), end - span);
            let from = clamp(t0);
            if (!Number.isFinite(from)) from = 0;
            // At the same zoom, a move by whole pixels of the rolls, so that
            // what is drawn moves with it.
            const width = (sizes.get(rolls[0]?.canvas) || sizes.get(axis) || [0])[0];
            if (width > 0 && Math.abs(span - (view.t1 - view.t0)) <= span * 1e-12) {
                span = view.t1 - view.t0;
                const pixel = span / width;
                from = clamp(view.t0 + Math.round((from - view.t0) / pixel) * pixel);
            }
            if (from === view.t0 && from + span === view.t1) return;
            view.t0 = from;
            view.t1 = from + span;
            hideTip();
            schedule();
            if (options.onView) options.onView(view);
        }

        // Zooms by `factor` (above 1: in) keeping `anchor` where it is on screen.
        function zoom(factor, anchor = (view.t0 + view.t1) / 2) {
            const span = view.t1 - view.t0;
            const wanted = Math.min(end, Math.max(narrowest, span / factor));
            const share = (anchor - view.t0) / span;
            setView(anchor - share * wanted, anchor - share * wanted + wanted);
        }

        function scrollBy(ticks) {
            setView(view.t0 + ticks, view.t1 + ticks);
        }

        function showWhole() {
            setView(0, end);
        }

        function showNotes() {
            setView(noteSpan.t0, noteSpan.t1);
        }

        // Brings `tick` into view, a tenth of the way in, when it is not.
        function reveal(tick) {
            if (tick >= view.t0 && tick <= view.t1) return;
            const span = view.t1 - view.t0;
            setView(tick - span / 10, tick - span / 10 + span);
        }

        // The playback position (or null): the view turns its page when the
        // position runs past it, unless the view had been moved away from it.
        function setCursor(tick) {
            const was = cursor;
            cursor = tick;
            if (tick !== null && was !== null && was >= view.t0 && was <= view.t1 && tick > view.t1) {
                const span = view.t1 - view.t0;
                setView(tick - span / 20, tick - span / 20 + span);
            }
            placeCursors();
        }

        // ---- pointers ------------------------------------------------------

        function tickAtX(canvas, clientX) {
            const box = canvas.getBoundingClientRect();
            return view.t0 + ((clientX - box.left) / Math.max(1, box.width)) * (view.t1 - view.t0);
        }

        function showTip(text, clientX, clientY) {
            if (!tip) return;
            tip.textContent = text;
            tip.hidden = false;
            const host = tip.offsetParent || document.body;
            const box = host.getBoundingClientRect();
            const x = Math.max(4, Math.min(clientX - box.left + 12, box.width - tip.offsetWidth - 4));
            tip.style.left = x + 'px';
            tip.style.top = (clientY - box.top + 16) + 'px';
        }

        function hideTip() {
            if (tip && !tip.hidden) tip.hidden = true;
        }

        // The note under the pointer on the roll `r` drawn on `canvas`.
        function hover(r, canvas, event) {
            const box = canvas.getBoundingClientRect();
            const rows = r.keys.high - r.keys.low + 1;
            const rowHeight = box.height / rows;
            const key = r.keys.low + Math.floor((box.bottom - event.clientY) / rowHeight);
            const perPixel = (view.t1 - view.t0) / Math.max(1, box.width);
            const i = Roll.noteAt(r.track, tickAtX(canvas, event.clientX), key, 3 * perPixel,
                Math.max(0, Math.round(3 / rowHeight)));
            if (i < 0) {
                hideTip();
                return -1;
            }
            showTip(describeNote(song, meter, r.track, i), event.clientX, event.clientY);
            return i;
        }

        function attachPointer(canvas, r) {
            const pointers = new Map();
            let gesture = null;
            canvas.addEventListener('pointerdown', (e) => {
                if (e.pointerType === 'mouse' && e.button !== 0) return;
                pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
                try {
                    canvas.setPointerCapture(e.pointerId);
                } catch (err) {
                    // a pointer the browser does not know, as an event made by a script
                }
                gesture = start();
            });
            canvas.addEventListener('pointermove', (e) => {
                if (!pointers.has(e.pointerId)) {
                    if (e.pointerType === 'mouse' && r) hover(r, canvas, e);
                    return;
                }
                pointers.get(e.pointerId).x = e.clientX;
                if (!gesture) return;
                const box = canvas.getBoundingClientRect();
                const xs = [...pointers.values()].map((p) => p.x);
                const middle = xs.reduce((a, b) => a + b, 0) / xs.length;
                if (xs.length !== gesture.count) {
                    gesture = start();
                    return;
                }
                if (Math.abs(middle - gesture.middle) > 4 || xs.length > 1) gesture.moved = true;
                if (!gesture.moved) return;
                let span = gesture.span;
                if (xs.length === 2) {
                    const apart = Math.max(10, Math.abs(xs[0] - xs[1]));
                    span = gesture.span * (gesture.apart / apart);
                }
                span = Math.min(end, Math.max(narrowest, span));
                // The tick under the fingers when the gesture started stays under them.
                const share = (middle - box.left) / Math.max(1, box.width);
                setView(gesture.anchor - share * span, gesture.anchor - share * span + span);
            });
            const finish = (e) => {
                if (!pointers.has(e.pointerId)) return;
                pointers.delete(e.pointerId);
                const was = gesture;
                gesture = pointers.size > 0 ? start() : null;
                if (was && !was.moved && pointers.size === 0 && e.type === 'pointerup' && r === null) {
                    if (options.onSeek) options.onSeek(Math.max(0, Math.min(end, tickAtX(canvas, e.clientX))));
                }
            };
            canvas.addEventListener('pointerup', finish);
            canvas.addEventListener('pointercancel', finish);
            canvas.addEventListener('pointerleave', (e) => {
                if (e.pointerType === 'mouse') hideTip();
            });
            function start() {
                const box = canvas.getBoundingClientRect();
                const xs = [...pointers.values()].map((p) => p.x);
                const middle = xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
                return {
                    count: xs.length, middle, moved: false, span: view.t1 - view.t0,
                    apart: xs.length === 2 ? Math.max(10, Math.abs(xs[0] - xs[1])) : 0,
                    anchor: view.t0 + ((middle - box.left) / Math.max(1, box.width)) * (view.t1 - view.t0),
                };
            }
            canvas.addEventListener('wheel', (e) => wheel(canvas, e), { passive: false });
        }

        // Ctrl (or a trackpad's pinch, which comes as Ctrl) and the wheel
        // zoom; the wheel sideways, or with Shift, scrolls; the plain wheel
        // scrolls the page.
        function wheel(canvas, e) {
            const pixels = (d) => (e.deltaMode === 1 ? d * 16 : e.deltaMode === 2 ? d * 400 : d);
            if (e.ctrlKey || e.metaKey) {
                e.preventDefault();
                zoom(Math.exp(-pixels(e.deltaY) * 0.002), tickAtX(canvas, e.clientX));
                return;
            }
            const sideways = e.shiftKey ? pixels(e.deltaY || e.deltaX) : pixels(e.deltaX);
            if (!e.shiftKey && Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return;
            e.preventDefault();
            const box = canvas.getBoundingClientRect();
            scrollBy((sideways / Math.max(1, box.width)) * (view.t1 - view.t0));
        }

        // ---- keys ----------------------------------------------------------

        // The keys of the view: true when `e` was one of them.
        function viewKey(e) {
            const span = view.t1 - view.t0;
            switch (e.key) {
            case '+':
            case '=':
                zoom(ZOOM_STEP, cursorAnchor());
                return true;
            case '-':
            case '_':
                zoom(1 / ZOOM_STEP, cursorAnchor());
                return true;
            case '0':
                showWhole();
                return true;
            case 'ArrowLeft':
                scrollBy(-span / 8);
                return true;
            case 'ArrowRight':
                scrollBy(span / 8);
                return true;
            case 'PageUp':
                scrollBy(-span * 0.9);
                return true;
            case 'PageDown':
                scrollBy(span * 0.9);
                return true;
            case 'Home':
                setView(0, span);
                return true;
            case 'End':
                setView(end - span, end);
                return true;
            default:
                return false;
            }
        }

        // Zooming by keys keeps the playback position in place when it is in view.
        function cursorAnchor() {
            if (large && large.focus >= 0) return large.roll.track.notes[3 * large.focus];
            return cursor !== null && cursor >= view.t0 && cursor <= view.t1 ? cursor : undefined;
        }

        area.addEventListener('keydown', (e) => {
            if (e.target !== area || e.altKey || e.ctrlKey || e.metaKey) return;
            if (viewKey(e)) e.preventDefault();
        });

        // ---- a track opened large -------------------------------------------

        // Opens the roll `r` large in `panel`, which holds canvases for its
        // axis, keys and roll, a cursor, and `info`, told of the note in focus.
        function openLarge(r, panel) {
            closeLarge();
            large = { roll: r, ...panel, focus: -1 };
            const canvas = large.canvas;
            attachPointer(canvas, large.roll);
            attachPointer(large.axis, null);
            canvas.addEventListener('keydown', (e) => {
                if (e.altKey || e.ctrlKey || e.metaKey) return;
                if (noteKey(e) || (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key) && viewKey(e))) {
                    e.preventDefault();
                }
            });
            canvas.addEventListener('blur', () => hideTip());
            schedule();
        }

        function closeLarge() {
            if (!large) return;
            for (const canvas of [large.canvas, large.axis, large.keys]) {
                resized.unobserve(canvas);
                sizes.delete(canvas);
                drawn.delete(canvas);
            }
            large = null;
        }

        // Arrow keys go from note to note: left and right in time, up and
        // down through the notes that sound at once; Home and End to the
        // first and the last.
        function noteKey(e) {
            const track = large.roll.track;
            if (track.noteCount === 0) return false;
            const n = track.notes;
            let i = large.focus;
            const keyOf = (k) => (n[3 * k + 2] >> 8) & 0x7f;
            switch (e.key) {
            case 'ArrowRight':
                i = i < 0 ? firstInView(track) : Math.min(track.noteCount - 1, i + 1);
                break;
            case 'ArrowLeft':
                i = i < 0 ? firstInView(track) : Math.max(0, i - 1);
                break;
            case 'Home':
                i = 0;
                break;
            case 'End':
                i = track.noteCount - 1;
                break;
            case 'ArrowUp':
            case 'ArrowDown': {
                if (i < 0) {
                    i = firstInView(track);
                    break;
                }
                const up = e.key === 'ArrowUp';
                const at = n[3 * i];
                let best = -1;
                for (let k = Roll.firstReaching(track, at); k < track.noteCount && n[3 * k] <= at; ++k) {
                    if (n[3 * k + 1] < at || k === i) continue;
                    const d = up ? keyOf(k) - keyOf(i) : keyOf(i) - keyOf(k);
                    if (d > 0 && (best < 0 || d < Math.abs(keyOf(best) - keyOf(i)))) best = k;
                }
                if (best >= 0) i = best;
                break;
            }
            default:
                return false;
            }
            focusNote(i);
            return true;
        }

        function firstInView(track) {
            const i = Roll.firstReaching(track, view.t0);
            return Math.min(track.noteCount - 1, i);
        }

        function focusNote(i) {
            large.focus = i;
            const n = large.roll.track.notes;
            const start = n[3 * i];
            const stop = Math.max(n[3 * i + 1], start + 1);
            if (start < view.t0 || stop > view.t1) {
                const span = view.t1 - view.t0;
                setView(start - span / 4, start - span / 4 + span);
            }
            large.info.textContent = describeNote(song, meter, large.roll.track, i);
            schedule();
        }

        return {
            view,
            end,
            noteSpan,
            setView,
            zoom,
            scrollBy,
            showWhole,
            showNotes,
            reveal,
            setCursor,
            openLarge,
            closeLarge,
            redraw() {
                ++themeVersion;
                schedule();
            },
            destroy() {
                destroyed = true;
                observer.disconnect();
                resized.disconnect();
                if (frame) cancelAnimationFrame(frame);
                frame = 0;
                large = null;
            },
            describeNote: (track, i) => describeNote(song, meter, track, i),
        };
    }

    root.VokViewer = { createViewer, describeNote };
})(typeof self !== 'undefined' ? self : globalThis);
