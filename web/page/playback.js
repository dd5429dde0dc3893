// The player's controls on the page: for each song a Play and Pause
// button, the time as it plays and a slider to seek with, mute and solo
// buttons for its tracks; for the page the volume and the output. One song
// plays at a time; each keeps where it was paused.
//
//   const playback = createPlayback(player);
//   playback.controls(entry) -> {element, trackButtons(i)}, for the card
//   playback.toggle(entry)     plays or pauses
//   playback.seek(entry, tick) moves the playback position
//   playback.forget(entry)     the song is gone from the page
//   playback.setOutput(output) a Web MIDI output, or null for the synthesizer
//   playback.setVolume(v)      0 to 1
(function (root) {
    'use strict';

    const { el } = root.VokDom;
    const Song = root.VokSong;

    function createPlayback(player) {
        let playing = null;   // the entry that plays
        let shown = null;     // the entry whose position the page shows
        let moving = false;

        function state(entry) {
            if (!entry.play) entry.play = { tick: 0, muted: new Set(), soloed: new Set(), ui: null };
            return entry.play;
        }

        function audible(entry) {
            const s = state(entry);
            return [1, ...entry.song.tracks.map((t, i) => (!s.muted.has(i) && (s.soloed.size === 0 || s.soloed.has(i)) ? 1 : 0))];
        }

        function clock(entry, tick) {
            const song = entry.song;
            return Song.minutesAndSeconds(Song.secondsAt(song, tick)) + ' / ' + Song.minutesAndSeconds(song.seconds);
        }

        // Shows the position of `entry` on its rolls and its controls.
        function showAt(entry, tick) {
            const s = state(entry);
            if (entry.viewer) entry.viewer.setCursor(tick);
            if (!s.ui) return;
            // Only what changed is written, as this runs once a frame.
            const seconds = Song.secondsAt(entry.song, tick);
            const text = clock(entry, tick);
            if (s.ui.clock.textContent === text) return;
            s.ui.clock.textContent = text;
            if (!s.ui.dragging) {
                s.ui.seek.value = String(Math.min(Number(s.ui.seek.max), Math.round(seconds)));
                s.ui.seek.setAttribute('aria-valuetext', text.replace(' / ', ' of '));
            }
        }

        function label(entry) {
            const s = state(entry);
            if (!s.ui) return;
            const on = playing === entry;
            s.ui.play.textContent = on ? 'Pause' : 'Play';
            s.ui.play.setAttribute('aria-label', (on ? 'Pause ' : 'Play ') + entry.path);
            s.ui.play.classList.toggle('on', on);
            entry.li?.classList.toggle('playing', on);
        }

        function show(entry) {
            if (shown && shown !== entry && shown.viewer) shown.viewer.setCursor(null);
            shown = entry;
        }

        function pause() {
            if (!playing) return;
            const entry = playing;
            const at = player.stop();
            playing = null;
            state(entry).tick = at ?? state(entry).tick;
            label(entry);
            showAt(entry, state(entry).tick);
        }

        function play(entry) {
            if (playing && playing !== entry) pause();
            const s = state(entry);
            if (s.tick >= entry.song.lastTick) s.tick = 0;
            show(entry);
            playing = entry;
            player.start(entry.song, s.tick, audible(entry), () => ended(entry));
            label(entry);
            if (!moving) {
                moving = true;
                requestAnimationFrame(follow);
            }
        }

        function ended(entry) {
            if (playing !== entry) return;
            playing = null;
            state(entry).tick = 0;
            label(entry);
            showAt(entry, 0);
            if (entry.viewer) entry.viewer.setCursor(null);
        }

        // The position of the song that plays, once a frame.
        function follow() {
            const at = playing ? player.position() : null;
            if (at === null) {
                moving = false;
                return;
            }
            state(playing).tick = at;
            showAt(playing, at);
            requestAnimationFrame(follow);
        }

        function toggle(entry) {
            if (!entry || !entry.song || entry.song.chunks.every((c) => c.length === 0)) return;
            if (playing === entry) pause();
            else play(entry);
        }

        function seek(entry, tick) {
            const s = state(entry);
            s.tick = Math.max(0, Math.min(entry.song.lastTick, tick));
            show(entry);
            if (playing === entry) {
                player.start(entry.song, s.tick, audible(entry), () => ended(entry));
            }
            showAt(entry, s.tick);
            if (entry.viewer) entry.viewer.reveal(s.tick);
        }

        function controls(entry) {
            const s = state(entry);
            const song = entry.song;
            const hasEvents = song.chunks.some((c) => c.length > 0);
            const playButton = el('button', { type: 'button', class: 'play', text: 'Play', 'aria-label': 'Play ' + entry.path,
                disabled: !hasEvents, title: hasEvents ? undefined : 'This song has no events to play' });
            const clockText = el('span', { class: 'clock', text: clock(entry, 0) });
            const seekSlider = el('input', { type: 'range', class: 'seek', min: '0', max: String(Math.max(1, Math.ceil(song.seconds))),
                step: '1', value: '0', 'aria-label': 'Playback position in ' + entry.path,
                'aria-valuetext': clock(entry, 0).replace(' / ', ' of '), disabled: !hasEvents });
            s.ui = { play: playButton, clock: clockText, seek: seekSlider, dragging: false };
            playButton.addEventListener('click', () => toggle(entry));
            const toTick = () => Song.tickAt(song, Number(seekSlider.value));
            seekSlider.addEventListener('pointerdown', () => {
                s.ui.dragging = true;
            });
            seekSlider.addEventListener('input', () => {
                const tick = toTick();
                clockText.textContent = clock(entry, tick);
                seekSlider.setAttribute('aria-valuetext', clock(entry, tick).replace(' / ', ' of '));
            });
            seekSlider.addEventListener('change', () => {
                s.ui.dragging = false;
                seek(entry, toTick());
            });
            const element = el('div', { class: 'transport', role: 'group', 'aria-label': 'Preview of ' + entry.path },
                playButton, clockText, seekSlider);

            function trackButtons(i) {
                const mute = el('button', { type: 'button', class: 'toggle mute', text: 'M', 'aria-pressed': 'false' });
                const solo = el('button', { type: 'button', class: 'toggle solo', text: 'S', 'aria-pressed': 'false' });
                const flip = (set, button) => {
                    if (set.has(i)) set.delete(i);
                    else set.add(i);
                    button.setAttribute('aria-pressed', String(set.has(i)));
                    heard();
                };
                mute.addEventListener('click', () => flip(s.muted, mute));
                solo.addEventListener('click', () => flip(s.soloed, solo));
                return {
                    mute,
                    solo,
                    rename(which) {
                        mute.setAttribute('aria-label', 'Mute ' + which);
                        mute.title = 'Mute ' + which;
                        solo.setAttribute('aria-label', 'Solo ' + which);
                        solo.title = 'Solo ' + which;
                    },
                };
            }

            // The rows of tracks that are not heard are dimmed.
            function heard() {
                const on = audible(entry);
                entry.li?.querySelectorAll('.track-row:not(.axis-row)').forEach((row, i) => {
                    row.classList.toggle('silent', !on[i + 1]);
                });
                if (playing === entry) player.setAudible(on);
            }

            return { element, trackButtons };
        }

        return {
            controls,
            toggle,
            seek,
            current: () => playing || shown,
            forget(entry) {
                if (playing === entry) pause();
                if (shown === entry) shown = null;
            },
            setOutput(output) {
                const entry = playing;
                if (entry) pause();
                player.setMidiOutput(output);
                if (entry) play(entry);
            },
            setVolume(v) {
                player.setVolume(v);
            },
        };
    }

    root.VokPlayback = { createPlayback };
})(typeof self !== 'undefined' ? self : globalThis);
