// One file on the page: its heading and buttons, what became of it, the
// facts of its song, the song viewer with a player's controls, and the
// listing of the work file.
//
//   const card = createCard(entry, page);
//   card.waiting() / card.converting() / card.show()   as the file goes
//   card.rename()     names shown again, after a change of code page
//   card.destroy()
//
// `page` gives what the card needs of the page: theme(), name(bytes) (a
// name's text in the code page chosen), save(parts, name, type),
// remove(entry), listing(entry) (a promise of the listing's reply) and
// playback (the player's controls, VokPlayback).
(function (root) {
    'use strict';

    const { el, count, size } = root.VokDom;
    const Song = root.VokSong;
    const Timeline = root.VokTimeline;

    // Tracks shown in a song's view; a work file has at most this many track
    // numbers, though its event blocks may make more track chunks.
    const TRACKS_SHOWN = 256;
    const KEYS_HELP = 'Zoom with + and − (or Ctrl and the wheel, or a pinch), scroll with the arrow ' +
        'and Page keys (or drag, or Shift and the wheel); Space plays and pauses. A click on the time ' +
        'axis moves the playback position.';

    let serial = 0;

    function bpm(usPerQuarter) {
        const value = 60e6 / usPerQuarter;
        return Math.abs(value - Math.round(value)) < 0.05 ? String(Math.round(value)) : value.toFixed(1);
    }

    function meterWords(song) {
        const m = song.meters;
        if (m.length === 0) return 'bars of 4/4: the file states no meter';
        if (m.length === 1 && m[0].tick === 0 && m[0].numerator === 4 && m[0].denominator === 4) {
            // The one time signature vok writes for every song.
            return 'bars of 4/4: a work file’s own meter is not read';
        }
        const changes = m.length - (m[0].tick === 0 ? 1 : 0);
        const first = m[0].tick === 0 ? m[0].numerator + '/' + m[0].denominator : '4/4';
        return 'meter ' + first + (changes > 0 ? ', ' + count(changes, 'meter change', 'meter changes') : '');
    }

    function outcomeLine(kind, word, text) {
        return el('p', { class: 'outcome ' + kind }, el('span', { class: 'word', text: word }), ' ' + text);
    }

    function createCard(entry, page) {
        const id = 'song-' + ++serial;
        const li = el('li', { class: 'song', 'aria-labelledby': id + '-title' });
        const renamers = [];
        let viewer = null;

        function name(bytes, empty) {
            const text = page.name(bytes);
            return text === '' ? empty : text;
        }

        function head() {
            const actions = el('div', { class: 'actions' });
            if (entry.midi) {
                const download = el('button', { type: 'button', class: 'primary', text: 'Download ' + entry.outName });
                download.addEventListener('click', () => page.save([entry.midi], entry.outName, 'audio/midi'));
                actions.append(download);
            }
            const remove = el('button', { type: 'button', class: 'remove', text: 'Remove',
                'aria-label': 'Remove ' + entry.path + ' from the list' });
            remove.addEventListener('click', () => page.remove(entry));
            actions.append(remove);
            return el('div', { class: 'song-head' }, el('h2', { id: id + '-title', text: entry.path }), actions);
        }

        function waiting(words = 'Waiting…') {
            li.replaceChildren(head(), el('p', { class: 'outcome', text: words }));
        }

        function facts(song) {
            const sizes = size(entry.file.size) + (entry.midi ? ' → ' + entry.outName + ' ' + size(entry.midi.length) : '');
            if (!song) return sizes;
            const noteCount = song.tracks.reduce((n, t) => n + t.noteCount, 0);
            let tempo = 'tempo ' + bpm(song.tempos.length ? song.tempos[0].usPerQuarter : 500000);
            if (song.tempos.length > 1) tempo += ', ' + count(song.tempos.length - 1, 'tempo change', 'tempo changes');
            return [sizes, count(song.tracks.length, 'track', 'tracks'), count(noteCount, 'note', 'notes'),
                'length ' + Song.minutesAndSeconds(song.seconds), tempo,
                song.division + ' ticks per quarter', meterWords(song)].join(' · ');
        }

        function show() {
            const r = entry.result;
            li.replaceChildren(head());
            if (entry.failure) {
                li.append(outcomeLine('failed', 'Not converted:', entry.failureText));
            } else if (r.outcome === 'converted') {
                li.append(outcomeLine('converted', 'Converted', 'to ' + entry.outName));
            } else if (r.outcome === 'damaged') {
                li.append(outcomeLine('damaged', 'Damaged:', r.warnings[0]));
            } else {
                // Why there is no output: the last of its lines.
                li.append(outcomeLine('failed', 'Not converted:', r.warnings[r.warnings.length - 1]));
            }
            const headline = !r || r.outcome === 'converted' ? -1 : r.outcome === 'damaged' ? 0 : r.warnings.length - 1;
            if (r) r.warnings.forEach((w, i) => i !== headline && li.append(outcomeLine('damaged', 'Note:', w)));
            li.append(el('p', { class: 'facts', text: facts(entry.song) }));
            if (entry.song) {
                if (entry.song.tracks.length > 0) li.append(songView(entry.song));
            } else if (entry.songError) {
                li.append(el('p', { class: 'facts', text: 'The song cannot be shown: ' + entry.songError }));
            }
            if (r && r.outcome !== 'not-work' && !entry.failure) li.append(listing());
        }

        // ---- the song viewer ---------------------------------------------

        function rollLabel(t, i, song) {
            const which = 'Piano roll of track ' + (i + 1) + (t.nameBytes.length ? ', ' + name(t.nameBytes, '') : '');
            if (t.noteCount === 0) return which + ': no notes';
            return which + ': ' + count(t.noteCount, 'note', 'notes') + ' from ' + Song.keyName(t.lowKey) + ' to ' +
                Song.keyName(t.highKey) + ' over ' + Song.minutesAndSeconds(song.seconds);
        }

        function songView(song) {
            const meter = Timeline.meterOf(song);
            entry.meter = meter;
            const section = el('div', { class: 'song-view', role: 'group', 'aria-label': 'Song view of ' + entry.path });
            const controls = page.playback.controls(entry);
            const zoomOut = el('button', { type: 'button', class: 'icon', text: '−', 'aria-label': 'Zoom out', title: 'Zoom out (−)' });
            const zoomIn = el('button', { type: 'button', class: 'icon', text: '+', 'aria-label': 'Zoom in', title: 'Zoom in (+)' });
            const whole = el('button', { type: 'button', text: 'Whole song', title: 'The whole song (0)' });
            const viewText = el('span', { class: 'view-text' });
            const zoom = el('div', { class: 'zoom', role: 'group', 'aria-label': 'View of ' + entry.path },
                zoomOut, zoomIn, whole, viewText);
            section.append(el('div', { class: 'view-controls' }, controls.element, zoom));

            const axis = el('canvas', { class: 'axis', role: 'img',
                'aria-label': 'Time axis in bars and beats, and in minutes and seconds; a click on it moves the playback position' });
            const axisCursor = el('div', { class: 'cursor', hidden: true });
            const area = el('div', { class: 'rolls', tabindex: '0', role: 'group',
                'aria-label': 'Piano rolls of ' + entry.path, 'aria-describedby': id + '-keys' });
            area.append(el('div', { class: 'track-row axis-row' },
                el('div', { class: 'track-info heads', 'aria-hidden': 'true' },
                    el('span', { class: 'n', text: '#' }), el('span', { class: 'name', text: 'Track' }),
                    el('span', { class: 'channel', text: 'Channel' }), el('span', { class: 'notes', text: 'Notes' }),
                    el('span', { class: 'ms' })),
                el('div', { class: 'roll axis-cell' }, axis, axisCursor)));
            const rolls = [];
            song.tracks.slice(0, TRACKS_SHOWN).forEach((t, i) => {
                const row = trackRow(t, i, song, controls);
                rolls.push(row.roll);
                area.append(row.element);
            });
            section.append(area);
            if (song.tracks.length > TRACKS_SHOWN) {
                section.append(el('p', { class: 'facts', text: 'The first ' + TRACKS_SHOWN + ' of ' +
                    song.tracks.length + ' tracks are shown; the .mid file holds them all.' }));
            }
            section.append(el('p', { class: 'keys-help', id: id + '-keys', text: KEYS_HELP }));
            const tip = el('p', { class: 'note-tip', hidden: true, 'aria-hidden': 'true' });
            section.append(tip);

            viewer = root.VokViewer.createViewer({
                song, meter, rolls, axis, axisCursor, area, tip, theme: page.theme,
                onSeek: (tick) => page.playback.seek(entry, tick),
                onView: () => describeView(),
            });
            entry.viewer = viewer;
            function describeView() {
                const v = viewer.view;
                const a = Timeline.barBeat(meter, v.t0).bar;
                const b = Timeline.barBeat(meter, Math.max(v.t0, v.t1 - 1)).bar;
                const last = Timeline.barBeat(meter, Math.max(0, viewer.end - 1)).bar;
                viewText.textContent = 'Bars ' + a + '–' + b + ' of ' + last + ' · ' +
                    Song.minutesAndSeconds(Song.secondsAt(song, v.t0)) + '–' +
                    Song.minutesAndSeconds(Song.secondsAt(song, v.t1)) + ' of ' +
                    Song.minutesAndSeconds(Song.secondsAt(song, viewer.end));
                zoomIn.disabled = v.t1 - v.t0 <= Math.min(viewer.end, song.division) + 1e-6;
                zoomOut.disabled = v.t0 <= 0 && v.t1 >= viewer.end;
                whole.disabled = zoomOut.disabled;
            }
            describeView();
            zoomIn.addEventListener('click', () => viewer.zoom(1.5));
            zoomOut.addEventListener('click', () => viewer.zoom(1 / 1.5));
            whole.addEventListener('click', () => viewer.showWhole());
            return section;
        }

        function trackRow(t, i, song, controls) {
            const trackName = el('button', { type: 'button', class: 'open', 'aria-expanded': 'false' });
            const instrument = el('span', { class: 'instrument' });
            const canvas = el('canvas', { role: 'img' });
            const cursor = el('div', { class: 'cursor', hidden: true });
            const roll = { track: t, index: i, canvas, cursor };
            const buttons = controls.trackButtons(i);
            const element = el('div', { class: 'track-row' },
                el('div', { class: 'track-info' },
                    el('span', { class: 'n', text: String(i + 1) }),
                    el('span', { class: 'name' }, trackName, instrument),
                    el('span', { class: 'channel' }, el('span', { class: 'label', text: 'channel ' }),
                        t.channels.length ? t.channels.join(', ') : '–'),
                    el('span', { class: 'notes' }, el('span', { class: 'label', text: 'notes ' }),
                        t.noteCount.toLocaleString('en-US')),
                    el('span', { class: 'ms' }, buttons.mute, buttons.solo)),
                el('div', { class: 'roll' }, canvas, cursor));
            const rename = () => {
                const shown = name(t.nameBytes, '(no name)');
                const which = 'track ' + (i + 1) + (t.nameBytes.length ? ', ' + shown : '');
                trackName.textContent = shown;
                trackName.setAttribute('aria-label', 'Open ' + which + ' large');
                instrument.textContent = name(t.instrumentBytes, '');
                canvas.setAttribute('aria-label', rollLabel(t, i, song));
                buttons.rename(which);
            };
            rename();
            renamers.push(rename);
            trackName.addEventListener('click', () => toggleLarge(roll, element, trackName, label));
            function label() {
                return 'Track ' + (i + 1) + (t.nameBytes.length ? ': ' + name(t.nameBytes, '') : '');
            }
            return { element, roll };
        }

        // One track opened large at a time, below its row.
        let opened = null;

        function toggleLarge(roll, row, button, label) {
            const was = opened;
            if (opened) closeLarge();
            if (was && was.roll === roll) return;
            const info = el('p', { class: 'note-info', id: id + '-note', 'aria-live': 'polite',
                text: 'Point at a note, or focus the roll and use the arrow keys, to read it.' });
            const canvas = el('canvas', { tabindex: '0', role: 'application', 'aria-roledescription': 'piano roll',
                'aria-describedby': id + '-note' });
            const axis = el('canvas', { class: 'axis', 'aria-hidden': 'true' });
            const keys = el('canvas', { class: 'keys', 'aria-hidden': 'true' });
            const cursor = el('div', { class: 'cursor', hidden: true });
            const close = el('button', { type: 'button', text: 'Close' });
            const title = el('h3', { id: id + '-large', text: label() });
            const panel = el('div', { class: 'large', role: 'group', 'aria-labelledby': id + '-large' },
                el('div', { class: 'large-head' }, title, close),
                el('div', { class: 'large-grid' }, el('span'), el('div', { class: 'roll axis-cell' }, axis),
                    keys, el('div', { class: 'roll large-roll' }, canvas, cursor)),
                info);
            const relabel = () => {
                title.textContent = label();
                canvas.setAttribute('aria-label', label() + ', opened large: the arrow keys go from note to note');
            };
            relabel();
            row.after(panel);
            button.setAttribute('aria-expanded', 'true');
            opened = { roll, panel, button, relabel };
            viewer.openLarge(roll, { canvas, axis, keys, cursor, info });
            close.addEventListener('click', () => {
                closeLarge();
                button.focus();
            });
        }

        function closeLarge() {
            if (!opened) return;
            viewer.closeLarge();
            opened.panel.remove();
            opened.button.setAttribute('aria-expanded', 'false');
            opened = null;
        }

        // ---- the listing ---------------------------------------------------

        function listing() {
            const pre = el('pre', { tabindex: '0', 'aria-label': 'Listing of ' + entry.path });
            const details = el('details', { class: 'listing' },
                el('summary', { text: 'Listing: what the work file holds' }), pre);
            let asked = false;
            details.addEventListener('toggle', async () => {
                if (!details.open || asked) return;
                asked = true;
                pre.textContent = 'Listing…';
                try {
                    const d = await page.listing(entry);
                    let text = d.listing;
                    if (d.size > d.kept) {
                        text += '\n… the listing goes on: ' + count(d.size, 'byte', 'bytes') + ' in all, of which the first ' +
                            d.kept.toLocaleString('en-US') + ' are shown.\n';
                    }
                    pre.textContent = text || d.warnings.join('\n');
                } catch (e) {
                    asked = false;
                    pre.textContent = 'The listing could not be made: ' + e.message;
                }
            });
            return details;
        }

        waiting();
        return {
            li,
            waiting,
            converting: () => waiting('Converting…'),
            show,
            rename() {
                for (const r of renamers) r();
                if (opened) opened.relabel();
            },
            redraw() {
                if (viewer) viewer.redraw();
            },
            destroy() {
                if (viewer) viewer.destroy();
                viewer = null;
            },
        };
    }

    root.VokSongCard = { createCard };
})(typeof self !== 'undefined' ? self : globalThis);
