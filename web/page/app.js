// The page: takes work files (chosen, or dropped with their folders:
// choose.js), has the worker convert them one after the other, and shows
// each one as a card (songcard.js) with its outcome, its song and its
// listing; the toolbar saves them all, cancels a batch, clears the list and
// sets up the preview.
/* global VOK_WORKER_SOURCE, VokSong, VokRoll, VokZip, VokDom, VokSummary, VokConverter, VokDownloads,
   VokSongCard, VokPlayer, VokPlayback, VokChoose */
(function () {
    'use strict';

    const { el } = VokDom;

    // A worker whose module has grown past this is replaced after its file,
    // so that one large song does not keep its memory for the rest.
    const WORKER_MEMORY_MOST = 256 * 1024 * 1024;
    const ZIP_NAME = 'midi-files.zip';
    const CODE_PAGE_KEY = 'vok.codePage';

    const $ = (id) => document.getElementById(id);
    const songList = $('songs');
    const statusLine = $('status');
    const progress = $('progress');
    const downloadAll = $('download-all');
    const cancelButton = $('cancel');
    const clearButton = $('clear');
    const outputSelect = $('output');
    const findMidi = $('find-midi');
    const volume = $('volume');
    const codePageLabel = $('code-page-label');
    const codePageSelect = $('code-page');

    const converter = VokConverter.createConverter(VOK_WORKER_SOURCE);
    const playback = VokPlayback.createPlayback(VokPlayer.createPlayer());
    // Downloads wait their turn when asked for faster than the browser takes them.
    let toldOfWaiting = false;
    const saver = VokDownloads.createSaver((waiting) => {
        if (waiting > 0) {
            toldOfWaiting = true;
            setStatus(VokDom.count(waiting, 'download waits its', 'downloads wait their') + ' turn, as the browser takes ' +
                'only so many at once; “Download all as .zip” saves every file in one.');
        } else if (toldOfWaiting) {
            toldOfWaiting = false;
            if (!busy) setStatus(VokSummary.summary(entries) || 'The list is empty.');
        }
    });

    // ---- the page's settings ---------------------------------------------

    let theme = null;
    const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');
    darkScheme.addEventListener('change', () => {
        theme = null;
        for (const e of entries) e.card.redraw();
    });

    let codePage = 'windows-1252';
    try {
        codePage = localStorage.getItem(CODE_PAGE_KEY) || codePage;
    } catch (e) {
        // no storage here: the default
    }
    for (const [value, text] of VokSong.CODE_PAGES) codePageSelect.append(el('option', { value, text }));
    codePageSelect.value = codePage;
    if (codePageSelect.value !== codePage) codePageSelect.value = codePage = 'windows-1252';
    codePageSelect.addEventListener('change', () => {
        codePage = codePageSelect.value;
        try {
            localStorage.setItem(CODE_PAGE_KEY, codePage);
        } catch (e) {
            // kept for this visit only
        }
        for (const e of entries) e.card.rename();
    });

    // What a card needs of the page.
    const page = {
        theme: () => theme || (theme = VokRoll.theme(document.body)),
        name: (bytes) => VokSong.decodeName(bytes, codePage),
        save: (parts, name, type) => saver.save(parts, name, type),
        remove: (entry) => remove(entry),
        listing: async (entry) => {
            const bytes = await entry.file.arrayBuffer();
            const reply = await converter.ask({ cmd: 'dump', bytes, name: entry.path }, [bytes]);
            if (reply.memory > WORKER_MEMORY_MOST) converter.replace();
            return reply.dump;
        },
        playback,
    };

    // ---- files ---------------------------------------------------------

    const entries = [];
    const queue = [];
    let busy = false;
    let current = null;  // the entry being converted
    let batch = { total: 0, done: 0, cancelled: 0 };
    const zipNames = new Set();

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

    function addFiles(files) {
        if (files.length === 0) return;
        for (const { file, path } of files) {
            const entry = { file, path, outName: midName(file.name) };
            entry.card = VokSongCard.createCard(entry, page);
            entry.li = entry.card.li;
            songList.append(entry.li);
            entries.push(entry);
            queue.push(entry);
        }
        if (!busy) batch = { total: 0, done: 0, cancelled: 0 };
        batch.total += files.length;
        pump();
    }

    function showProgress(share) {
        progress.hidden = false;
        progress.value = Math.min(1, (batch.done + share) / Math.max(1, batch.total));
    }

    async function pump() {
        if (busy) return;
        busy = true;
        updateButtons();
        while (queue.length > 0) {
            const entry = queue.shift();
            current = entry;
            setStatus('Converting ' + (batch.done + 1) + ' of ' + batch.total + ': ' + entry.path + '…');
            showProgress(0);
            await convertEntry(entry);
            if (current === entry) ++batch.done;
            current = null;
            updateButtons();
        }
        busy = false;
        progress.hidden = true;
        updateButtons();
        const left = batch.cancelled;
        batch.cancelled = 0;
        const words = VokSummary.summary(entries);
        if (left > 0) {
            setStatus('Cancelled: ' + VokDom.count(left, 'file was', 'files were') + ' left out. ' +
                (words || 'The list is empty.'));
        } else {
            setStatus(words || 'The list is empty.');
        }
    }

    async function convertEntry(entry) {
        entry.card.converting();
        let bytes;
        try {
            bytes = await entry.file.arrayBuffer();
        } catch (e) {
            fail(entry, 'unreadable', 'cannot read: ' + e.message);
            return;
        }
        if (current !== entry) return;
        let reply;
        try {
            reply = await converter.ask({ cmd: 'convert', bytes }, [bytes], (share) => {
                if (current === entry) showProgress(share);
            });
        } catch (e) {
            if (e instanceof VokConverter.Cancelled || current !== entry) return;
            fail(entry, 'stopped', 'the converter stopped on this file (' + e.message + '); no file written');
            return;
        }
        const result = reply.result;
        if (result.outcome === 'too-large' || result.outcome === 'no-memory' || reply.memory > WORKER_MEMORY_MOST) {
            converter.replace();
        }
        entry.result = result;
        if (result.midi) {
            entry.midi = result.midi;
            entry.zipName = zipName(entry.path);
            entry.song = reply.song;
            entry.songError = reply.songError;
            if (reply.song && codePageLabel.hidden) offerCodePages(reply.song);
        }
        entry.card.show();
    }

    // The choice of code page appears once a song has a name that is not UTF-8.
    function offerCodePages(song) {
        if (song.tracks.some((t) => !VokSong.isUtf8(t.nameBytes) || !VokSong.isUtf8(t.instrumentBytes))) {
            codePageLabel.hidden = false;
        }
    }

    function fail(entry, kind, text) {
        entry.failure = kind;
        entry.failureText = text;
        entry.card.show();
    }

    function updateButtons() {
        const ready = entries.filter((e) => e.midi).length;
        downloadAll.disabled = ready === 0;
        const waiting = busy ? queue.length + (current ? 1 : 0) : 0;
        downloadAll.textContent = waiting > 0 && ready > 0
            ? 'Download the ' + ready + ' converted so far as .zip' : 'Download all as .zip';
        cancelButton.hidden = !busy;
        clearButton.disabled = entries.length === 0;
    }

    function setStatus(text) {
        statusLine.textContent = text;
    }

    // Takes an entry off the page; one being converted is given up.
    function drop(entry) {
        const queued = queue.indexOf(entry);
        if (queued >= 0) {
            queue.splice(queued, 1);
            --batch.total;
        }
        if (current === entry) {
            current = null;
            --batch.total;
            converter.cancel();
        }
        playback.forget(entry);
        entry.card.destroy();
        entry.li.remove();
        entries.splice(entries.indexOf(entry), 1);
        if (entry.zipName) zipNames.delete(entry.zipName.toLowerCase());
    }

    // Focus goes to the next file's Remove button, or the one before, or
    // the button that chooses files.
    function remove(entry) {
        const at = entries.indexOf(entry);
        if (at < 0) return;
        drop(entry);
        const next = entries[at] || entries[at - 1];
        (next ? next.li.querySelector('.remove') : $('choose-files')).focus();
        updateButtons();
        if (!busy) setStatus(VokSummary.summary(entries) || 'The list is empty.');
    }

    cancelButton.addEventListener('click', () => {
        const left = [...queue];
        if (current) left.unshift(current);
        for (const entry of left) drop(entry);
        batch.cancelled += left.length;
        updateButtons();
        clearButton.focus();
    });

    clearButton.addEventListener('click', () => {
        for (const entry of [...entries]) drop(entry);
        batch.cancelled = 0;
        zipNames.clear();
        updateButtons();
        setStatus('The list is empty.');
        $('choose-files').focus();
    });

    // ---- saving --------------------------------------------------------

    downloadAll.addEventListener('click', () => {
        const ready = entries.filter((e) => e.midi);
        const files = ready.map((e) => ({ name: e.zipName, data: e.midi }));
        const still = busy ? queue.length + (current ? 1 : 0) : 0;
        try {
            saver.save(VokZip.makeZip(files), ZIP_NAME, 'application/zip');
            setStatus('Saved ' + ZIP_NAME + ' with ' + VokDom.count(files.length, 'MIDI file', 'MIDI files') +
                (still > 0 ? '; ' + VokDom.count(still, 'file', 'files') + ' still to be converted ' +
                    (still === 1 ? 'is' : 'are') + ' not in it.' : '.'));
        } catch (e) {
            setStatus('The zip cannot be made: ' + e.message + '. Download the files one by one.');
        }
    });

    // ---- playing -------------------------------------------------------

    let midiAccess = null;

    function chosenOutput() {
        return outputSelect.value === 'synth' || !midiAccess ? null : midiAccess.outputs.get(outputSelect.value) || null;
    }

    function fillOutputs() {
        const chosen = outputSelect.value;
        outputSelect.replaceChildren(el('option', { value: 'synth', text: 'this page’s synthesizer' }));
        for (const output of midiAccess.outputs.values()) {
            outputSelect.append(el('option', { value: output.id, text: 'MIDI: ' + output.name }));
        }
        outputSelect.value = [...outputSelect.options].some((o) => o.value === chosen) ? chosen : 'synth';
        if (outputSelect.value !== chosen) playback.setOutput(null);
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
                    : VokDom.count(n, 'MIDI output', 'MIDI outputs') + ' found: choose one under “Preview through”.');
            } catch (e) {
                setStatus('MIDI devices cannot be used here: ' + e.message);
            }
        });
    }

    outputSelect.addEventListener('change', () => playback.setOutput(chosenOutput()));
    volume.addEventListener('input', () => {
        playback.setVolume(Number(volume.value) / 100);
        volume.setAttribute('aria-valuetext', volume.value + '%');
    });

    // Space plays and pauses the song in focus, else the one playing or
    // paused last, else the first; where Space works a control, it does that.
    document.addEventListener('keydown', (e) => {
        if (e.key !== ' ' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
        const t = e.target;
        if (t.closest && t.closest('button, a, select, textarea, summary, input:not([type="range"]), [contenteditable]')) return;
        const li = t.closest ? t.closest('li.song') : null;
        const entry = entries.find((x) => x.li === li && x.song) || playback.current() || entries.find((x) => x.song);
        if (!entry || !entry.song) return;
        e.preventDefault();
        playback.toggle(entry);
    });

    // ---- choosing and dropping -------------------------------------------

    VokChoose.attach({ add: addFiles, say: setStatus });
})();
