// The page: takes work files (chosen, or dropped with their folders), has
// the worker convert them one after the other, and shows each one's outcome,
// tracks, piano rolls and listing, with buttons to play and download it.
/* global VOK_WORKER_SOURCE, VokSong, VokRoll, VokPlayer, VokZip */
(function () {
    'use strict';

    // A worker whose module has grown past this is replaced after its file,
    // so that one large song does not keep its memory for the rest.
    const WORKER_MEMORY_MOST = 256 * 1024 * 1024;
    // Tracks shown in a song's table; a work file has at most this many
    // track numbers, though its event blocks may make more track chunks.
    const TRACKS_SHOWN = 256;
    const ZIP_NAME = 'midi-files.zip';

    const $ = (id) => document.getElementById(id);
    const songList = $('songs');
    const statusLine = $('status');
    const downloadAll = $('download-all');
    const clearButton = $('clear');
    const outputSelect = $('output');
    const findMidi = $('find-midi');
    const player = VokPlayer.createPlayer();

    // ---- the worker ----------------------------------------------------

    const workerUrl = URL.createObjectURL(new Blob([VOK_WORKER_SOURCE], { type: 'text/javascript' }));
    let worker = null;
    const pending = new Map();
    let nextId = 1;

    function startWorker() {
        const w = new Worker(workerUrl);
        w.onmessage = (event) => {
            const reply = event.data;
            const waiting = pending.get(reply.id);
            if (!waiting) return;
            pending.delete(reply.id);
            if (reply.fatal || reply.crash) {
                replaceWorker();
                waiting.reject(new Error(reply.fatal || reply.crash));
            } else {
                waiting.resolve(reply);
            }
        };
        w.onerror = (event) => {
            event.preventDefault();
            failWorker(w, event.message || 'the converter stopped');
        };
        w.onmessageerror = () => failWorker(w, 'the converter sent what cannot be read');
        worker = w;
    }

    // Ends the worker; the next request starts a fresh one.
    function replaceWorker() {
        if (worker) worker.terminate();
        worker = null;
    }

    function failWorker(w, why) {
        if (w !== worker) return;
        replaceWorker();
        for (const waiting of pending.values()) waiting.reject(new Error(why));
        pending.clear();
    }

    function ask(message, transfer) {
        if (!worker) startWorker();
        const id = nextId++;
        return new Promise((resolve, reject) => {
            pending.set(id, { resolve, reject });
            worker.postMessage({ ...message, id }, transfer);
        });
    }

    // ---- files ---------------------------------------------------------

    const entries = [];
    const queue = [];
    let busy = false;
    let batch = { total: 0, done: 0 };
    const zipNames = new Set();

    const isWorkName = (name) => /\.wrk$/i.test(name);

    // The output's name: the work file's last extension replaced by .mid
    // (in a path, the last extension of its file name).
    function midName(path) {
        const dot = path.lastIndexOf('.');
        const slash = path.lastIndexOf('/');
        return (dot > slash + 1 ? path.slice(0, dot) : path) + '.mid';
    }

    // A name in the zip no other file has: "song.mid", then "song (2).mid".
    function zipName(path) {
        const name = midName(path);
        let candidate = name;
        for (let n = 2; zipNames.has(candidate.toLowerCase()); ++n) {
            candidate = name.slice(0, -4) + ' (' + n + ').mid';
        }
        zipNames.add(candidate.toLowerCase());
        return candidate;
    }

    function el(tag, attributes = {}, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(attributes)) {
            if (key === 'text') node.textContent = value;
            else if (key === 'class') node.className = value;
            else node.setAttribute(key, value);
        }
        node.append(...children);
        return node;
    }

    function addFiles(files) {
        if (files.length === 0) return;
        for (const { file, path } of files) {
            const entry = { file, path, outName: midName(file.name), li: el('li', { class: 'song' }) };
            entry.li.append(el('div', { class: 'song-head' }, el('h2', { text: path })),
                el('p', { class: 'outcome', text: 'Waiting…' }));
            songList.append(entry.li);
            entries.push(entry);
            queue.push(entry);
        }
        if (!busy) batch = { total: 0, done: 0 };
        batch.total += files.length;
        pump();
    }

    async function pump() {
        if (busy) return;
        busy = true;
        clearButton.disabled = true;
        while (queue.length > 0) {
            const entry = queue.shift();
            setStatus('Converting ' + (batch.done + 1) + ' of ' + batch.total + ': ' + entry.path + '…');
            await convertEntry(entry);
            ++batch.done;
        }
        busy = false;
        clearButton.disabled = entries.length === 0;
        downloadAll.disabled = !entries.some((e) => e.midi);
        setStatus(summary());
    }

    async function convertEntry(entry) {
        entry.li.querySelector('.outcome').textContent = 'Converting…';
        let bytes;
        try {
            bytes = await entry.file.arrayBuffer();
        } catch (e) {
            showFailure(entry, 'cannot read: ' + e.message);
            return;
        }
        let reply;
        try {
            reply = await ask({ cmd: 'convert', bytes }, [bytes]);
        } catch (e) {
            showFailure(entry, 'the converter stopped on this file (' + e.message + '); no file written');
            return;
        }
        const result = reply.result;
        if (result.outcome === 'too-large' || result.outcome === 'no-memory' || reply.memory > WORKER_MEMORY_MOST) {
            replaceWorker();
        }
        entry.result = result;
        if (result.midi) {
            entry.midi = result.midi;
            entry.zipName = zipName(entry.path);
            entry.song = reply.song;
            entry.songError = reply.songError;
        }
        showSong(entry);
    }

    // A damaged file is converted up to its damage, or whole with its sysex
    // banks mended; its first warning says which.
    const isCutShort = (e) => /; converted up to there$/.test(e.result.warnings[0] || '');

    function damagedWords(damaged) {
        const cut = damaged.filter(isCutShort).length;
        if (cut === damaged.length) return 'converted up to the damage';
        if (cut === 0) return 'sysex banks mended';
        return 'converted up to the damage, or sysex banks mended';
    }

    function summary() {
        const counts = { converted: 0, damaged: 0, failed: 0 };
        for (const e of entries) counts[e.kind || 'failed'] += 1;
        if (entries.length === 0) return '';
        const parts = [];
        if (counts.converted) parts.push(counts.converted + ' converted');
        if (counts.damaged) {
            const words = damagedWords(entries.filter((e) => e.kind === 'damaged'));
            parts.push(counts.damaged + ' damaged (' + words + ')');
        }
        if (counts.failed) parts.push(counts.failed + ' not converted');
        const files = entries.length === 1 ? '1 file' : entries.length + ' files';
        return files + ': ' + parts.join(', ') + '.';
    }

    function setStatus(text) {
        statusLine.textContent = text;
    }

    // ---- one song --------------------------------------------------------

    function outcomeLine(kind, word, text) {
        return el('p', { class: 'outcome ' + kind }, el('span', { class: 'word', text: word }), ' ' + text);
    }

    function showFailure(entry, message) {
        entry.kind = 'failed';
        entry.li.replaceChildren(el('div', { class: 'song-head' }, el('h2', { text: entry.path })),
            outcomeLine('failed', 'Not converted:', message));
    }

    function bpm(usPerQuarter) {
        const value = 60e6 / usPerQuarter;
        return Math.abs(value - Math.round(value)) < 0.05 ? String(Math.round(value)) : value.toFixed(1);
    }

    function songFacts(song) {
        const tracks = song.tracks.length === 1 ? '1 track' : song.tracks.length + ' tracks';
        const noteCount = song.tracks.reduce((n, t) => n + t.noteCount, 0);
        const notes = noteCount === 1 ? '1 note' : noteCount.toLocaleString('en-US') + ' notes';
        let tempo = 'tempo ' + bpm(song.tempos.length ? song.tempos[0].usPerQuarter : 500000);
        if (song.tempos.length > 1) {
            const changes = song.tempos.length - 1;
            tempo += ', ' + changes + (changes === 1 ? ' tempo change' : ' tempo changes');
        }
        return [tracks, notes, 'length ' + VokSong.minutesAndSeconds(song.seconds), tempo,
            song.division + ' ticks per quarter'].join(' · ');
    }

    function showSong(entry) {
        const r = entry.result;
        const head = el('div', { class: 'song-head' }, el('h2', { text: entry.path }));
        const li = entry.li;
        li.replaceChildren(head);
        if (r.outcome === 'converted') {
            entry.kind = 'converted';
            li.append(outcomeLine('converted', 'Converted', 'to ' + entry.outName));
        } else if (r.outcome === 'damaged') {
            entry.kind = 'damaged';
            li.append(outcomeLine('damaged', 'Damaged:', r.warnings[0]));
        } else {
            entry.kind = 'failed';
            li.append(outcomeLine('failed', 'Not converted:', r.error));
        }
        for (const w of r.warnings.slice(r.damaged ? 1 : 0)) li.append(outcomeLine('damaged', 'Note:', w));

        if (entry.midi) {
            const actions = el('div', { class: 'actions' });
            const download = el('button', { type: 'button', class: 'primary', text: 'Download ' + entry.outName });
            download.addEventListener('click', () => save([entry.midi], entry.outName, 'audio/midi'));
            actions.append(download);
            if (entry.song) {
                const play = el('button', { type: 'button', 'aria-pressed': 'false', text: 'Play',
                    'aria-label': 'Play ' + entry.path });
                play.addEventListener('click', () => togglePlay(entry, play));
                if (entry.song.events.length === 0) {
                    play.disabled = true;
                    play.title = 'This song has no events to play';
                }
                actions.append(play);
            }
            head.append(actions);
        }
        if (entry.song) {
            li.append(el('p', { class: 'facts', text: songFacts(entry.song) }));
            if (entry.song.tracks.length > 0) li.append(trackTable(entry));
        } else if (entry.songError) {
            li.append(el('p', { class: 'facts', text: 'The song cannot be shown: ' + entry.songError }));
        }
        if (r.outcome !== 'not-work') li.append(listing(entry));
    }

    function trackTable(entry) {
        const song = entry.song;
        const table = el('table', { class: 'tracks' });
        table.append(el('caption', { class: 'visually-hidden', text: 'Tracks of ' + entry.path }));
        const headRow = el('tr');
        for (const [cls, text] of [['n', '#'], ['name', 'Track'], ['channel', 'Channel'], ['notes', 'Notes'],
            ['roll-head', 'Piano roll']]) {
            headRow.append(el('th', { scope: 'col', class: cls, text }));
        }
        table.append(el('thead', {}, headRow));
        const body = el('tbody');
        entry.rolls = [];
        song.tracks.slice(0, TRACKS_SHOWN).forEach((t, i) => {
            const name = el('td', { class: 'name', text: t.name || '(no name)' });
            if (t.instrument) name.append(el('span', { class: 'instrument', text: t.instrument }));
            const canvas = el('canvas', { role: 'img', 'aria-label': rollLabel(t, i, song) });
            const roll = el('div', { class: 'roll' }, canvas, el('div', { class: 'cursor' }));
            entry.rolls.push({ canvas, track: t, index: i, cursor: roll.lastChild });
            body.append(el('tr', {}, el('td', { class: 'n', text: String(i + 1) }), name,
                el('td', { class: 'channel', text: t.channels.length ? t.channels.join(', ') : '–' }),
                el('td', { class: 'notes', text: t.noteCount.toLocaleString('en-US') }),
                el('td', { class: 'roll-cell' }, roll)));
        });
        table.append(body);
        const wrap = el('div', {}, table);
        if (song.tracks.length > TRACKS_SHOWN) {
            wrap.append(el('p', { class: 'facts', text: 'The first ' + TRACKS_SHOWN + ' of ' +
                song.tracks.length + ' tracks are shown; the .mid file holds them all.' }));
        }
        for (const r of entry.rolls) {
            rollOf.set(r.canvas, { entry, roll: r });
            rollObserver.observe(r.canvas);
        }
        return wrap;
    }

    function rollLabel(t, i, song) {
        const which = 'Piano roll of track ' + (i + 1) + (t.name ? ', ' + t.name : '');
        if (t.noteCount === 0) return which + ': no notes';
        return which + ': ' + t.noteCount + (t.noteCount === 1 ? ' note' : ' notes') + ' from ' +
            VokSong.keyName(t.lowKey) + ' to ' + VokSong.keyName(t.highKey) + ' over ' +
            VokSong.minutesAndSeconds(song.seconds);
    }

    // Piano rolls are drawn when they come into view, and again at a new size.
    const rollOf = new WeakMap();  // canvas -> {entry, roll}
    const drawn = new Set();       // canvases drawn, to draw again on resizing
    const rollObserver = new IntersectionObserver((seen) => {
        for (const s of seen) {
            if (!s.isIntersecting) continue;
            rollObserver.unobserve(s.target);
            const { entry, roll } = rollOf.get(s.target);
            drawn.add(s.target);
            draw(entry, roll);
        }
    }, { rootMargin: '200px' });

    function draw(entry, roll) {
        const scale = window.devicePixelRatio || 1;
        const w = Math.max(1, Math.round(roll.canvas.clientWidth * scale));
        const h = Math.max(1, Math.round(roll.canvas.clientHeight * scale));
        if (roll.canvas.width === w && roll.canvas.height === h && roll.drawn) return;
        roll.canvas.width = w;
        roll.canvas.height = h;
        VokRoll.drawRoll(roll.canvas, roll.track, entry.song.lastTick, roll.index);
        roll.drawn = true;
    }

    let resizeTimer = 0;
    window.addEventListener('resize', () => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => {
            for (const canvas of drawn) {
                const { entry, roll } = rollOf.get(canvas);
                draw(entry, roll);
            }
        }, 150);
    });

    function listing(entry) {
        const pre = el('pre', { tabindex: '0', 'aria-label': 'Listing of ' + entry.path });
        const details = el('details', { class: 'listing' },
            el('summary', { text: 'Listing: what the work file holds' }), pre);
        let asked = false;
        details.addEventListener('toggle', async () => {
            if (!details.open || asked) return;
            asked = true;
            pre.textContent = 'Listing…';
            try {
                const bytes = await entry.file.arrayBuffer();
                const reply = await ask({ cmd: 'dump', bytes, name: entry.path }, [bytes]);
                if (reply.memory > WORKER_MEMORY_MOST) replaceWorker();
                const d = reply.dump;
                let text = d.listing;
                if (d.size > d.listing.length) {
                    text += '\n… the listing goes on: ' + d.size.toLocaleString('en-US') +
                        ' bytes in all, of which the first ' + d.listing.length.toLocaleString('en-US') +
                        ' are shown.\n';
                }
                pre.textContent = text || d.message;
            } catch (e) {
                asked = false;
                pre.textContent = 'The listing could not be made: ' + e.message;
            }
        });
        return details;
    }

    // ---- playing -------------------------------------------------------

    let playingEntry = null;

    function togglePlay(entry, button) {
        if (playingEntry === entry) {
            player.stop();
            return;
        }
        player.play(entry.song, () => {
            entry.li.classList.remove('playing');
            button.textContent = 'Play';
            button.setAttribute('aria-pressed', 'false');
            button.setAttribute('aria-label', 'Play ' + entry.path);
            if (playingEntry === entry) playingEntry = null;
        });
        playingEntry = entry;
        entry.li.classList.add('playing');
        button.textContent = 'Stop';
        button.setAttribute('aria-pressed', 'true');
        button.setAttribute('aria-label', 'Stop ' + entry.path);
        if (!cursorsMoving) {
            cursorsMoving = true;
            requestAnimationFrame(moveCursors);
        }
    }

    // The cursor over the rolls of the song that plays, once a frame.
    let cursorsMoving = false;
    function moveCursors() {
        const at = player.position();
        if (!playingEntry || at === null) {
            cursorsMoving = false;
            return;
        }
        for (const r of playingEntry.rolls || []) r.cursor.style.left = (at * 100).toFixed(3) + '%';
        requestAnimationFrame(moveCursors);
    }

    let midiAccess = null;

    function fillOutputs() {
        const chosen = outputSelect.value;
        outputSelect.replaceChildren(el('option', { value: 'synth', text: "this page's synthesizer" }));
        for (const output of midiAccess.outputs.values()) {
            outputSelect.append(el('option', { value: output.id, text: 'MIDI: ' + output.name }));
        }
        outputSelect.value = [...outputSelect.options].some((o) => o.value === chosen) ? chosen : 'synth';
        if (outputSelect.value !== chosen) player.setMidiOutput(null);
    }

    if (typeof navigator.requestMIDIAccess === 'function') {
        findMidi.hidden = false;
        findMidi.addEventListener('click', async () => {
            try {
                midiAccess = await navigator.requestMIDIAccess({ sysex: false });
                midiAccess.onstatechange = fillOutputs;
                fillOutputs();
                const n = midiAccess.outputs.size;
                setStatus(n === 0 ? 'No MIDI output device was found.'
                    : n + (n === 1 ? ' MIDI output' : ' MIDI outputs') + ' found: choose one under “Preview through”.');
            } catch (e) {
                setStatus('MIDI devices cannot be used here: ' + e.message);
            }
        });
    }

    outputSelect.addEventListener('change', () => {
        const output = outputSelect.value === 'synth' || !midiAccess ? null : midiAccess.outputs.get(outputSelect.value);
        player.setMidiOutput(output || null);
    });

    // ---- saving --------------------------------------------------------

    function save(parts, name, type) {
        const url = URL.createObjectURL(new Blob(parts, { type }));
        const a = el('a', { href: url, download: name });
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }

    downloadAll.addEventListener('click', () => {
        const files = entries.filter((e) => e.midi).map((e) => ({ name: e.zipName, data: e.midi }));
        try {
            save(VokZip.makeZip(files), ZIP_NAME, 'application/zip');
            setStatus('Saved ' + ZIP_NAME + ' with ' + (files.length === 1 ? '1 MIDI file.' : files.length + ' MIDI files.'));
        } catch (e) {
            setStatus('The zip cannot be made: ' + e.message + '. Download the files one by one.');
        }
    });

    clearButton.addEventListener('click', () => {
        if (busy) return;
        player.stop();
        for (const e of entries) for (const r of e.rolls || []) {
            rollObserver.unobserve(r.canvas);
            drawn.delete(r.canvas);
        }
        entries.length = 0;
        zipNames.clear();
        songList.replaceChildren();
        downloadAll.disabled = true;
        clearButton.disabled = true;
        setStatus('The list is empty.');
    });

    // ---- choosing and dropping -------------------------------------------

    const filesInput = $('files');
    const folderInput = $('folder');
    $('choose-files').addEventListener('click', () => filesInput.click());
    $('choose-folder').addEventListener('click', () => folderInput.click());

    filesInput.addEventListener('change', () => {
        addFiles([...filesInput.files].map((file) => ({ file, path: file.name })));
        filesInput.value = '';
    });

    // Of a folder only the work files are taken, hidden ones left out, in
    // the order of their paths.
    function fromFolder(files) {
        const taken = files.filter((f) => isWorkName(f.path) && !f.path.split('/').some((p) => p.startsWith('.')));
        taken.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        if (files.length > 0 && taken.length === 0) setStatus('There are no work files (.wrk) in that folder.');
        return taken;
    }

    folderInput.addEventListener('change', () => {
        const files = [...folderInput.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
        addFiles(fromFolder(files));
        folderInput.value = '';
    });

    function readAllEntries(reader) {
        return new Promise((resolve, reject) => {
            const all = [];
            const more = () => reader.readEntries((batchOf) => {
                if (batchOf.length === 0) {
                    resolve(all);
                } else {
                    all.push(...batchOf);
                    more();
                }
            }, reject);
            more();
        });
    }

    async function walk(entry, out) {
        if (entry.isFile) {
            const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
            out.push({ file, path: entry.fullPath.replace(/^\//, '') });
        } else if (entry.isDirectory) {
            for (const child of await readAllEntries(entry.createReader())) await walk(child, out);
        }
    }

    async function fromDrop(dataTransfer) {
        // Both lists must be taken before the drop event returns.
        const items = [...dataTransfer.items].filter((i) => i.kind === 'file');
        const fsEntries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
        const files = [...dataTransfer.files];
        if (fsEntries.length === 0 || !fsEntries.every(Boolean)) {
            return files.map((file) => ({ file, path: file.name }));
        }
        const chosen = [];
        for (const entry of fsEntries) {
            if (entry.isFile) {
                await walk(entry, chosen);
            } else {
                const inFolder = [];
                await walk(entry, inFolder);
                chosen.push(...fromFolder(inFolder));
            }
        }
        return chosen;
    }

    let dragDepth = 0;
    document.addEventListener('dragenter', (e) => {
        e.preventDefault();
        ++dragDepth;
        document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => {
        dragDepth = Math.max(0, dragDepth - 1);
        if (dragDepth === 0) document.body.classList.remove('dragging');
    });
    document.addEventListener('dragover', (e) => {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
    });
    document.addEventListener('drop', async (e) => {
        e.preventDefault();
        dragDepth = 0;
        document.body.classList.remove('dragging');
        if (!e.dataTransfer) return;
        try {
            addFiles(await fromDrop(e.dataTransfer));
        } catch (err) {
            setStatus('The dropped files cannot be read: ' + err.message);
        }
    });
})();
