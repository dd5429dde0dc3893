// The preview player: plays a converted song (from readSong) at its tempos
// from any point, through a small synthesizer of the Web Audio API or, where
// the browser offers Web MIDI, to a MIDI output such as a real synthesizer.
//
//   const player = createPlayer();
//   player.start(song, tick, audible, onEnd)   plays from `tick`
//   player.stop()                              stops; returns the tick it got to
//   player.position()                          the tick playing, or null
//   player.setAudible(audible)                 mutes and unmutes tracks
//   player.setVolume(v)                        0 to 1
//   player.setMidiOutput(output)               a Web MIDI output, or null
//
// `audible[c]` says whether track chunk c sounds (the conductor is chunk
// 0); a track muted while it plays has its sounding notes ended at once.
// Started anywhere but at the start, the player first sends each channel's
// bank, program, controllers and pitch bend as the song has set them there.
//
// The synthesizer is a rough sketch of the song: one oscillator per note
// with a shape and envelope chosen by the channel's program family, a noise
// burst per drum note on channel 10, velocity, channel volume and pitch bend
// (two semitones); at most MAX_VOICES notes sound at once. A MIDI output gets
// every channel event of the song as it is, sysex excepted, but for the
// notes of muted tracks and channel volume, which is scaled by the volume
// (at full volume, as it is).
//
// Events are handed on a little ahead of time, from a timer: the song is
// never scheduled all at once, so that a long song starts at once and
// stops at once.
(function (root) {
    'use strict';

    const MAX_VOICES = 48;
    const TIMER_MS = 25;
    // How far ahead events are scheduled, in seconds.
    const SYNTH_AHEAD = 0.25;
    // Little, since a note handed on cannot be taken back when its track is
    // muted or the song paused: it then ends as soon as it begins.
    const MIDI_AHEAD = 0.2;
    const START_DELAY = 0.1;
    // The synthesizer's loudness at full volume.
    const SYNTH_LEVEL = 0.5;
    const DRUM_CHANNEL = 9;

    // Sound of each program family (program / 8), General MIDI order.
    const FAMILIES = [
        { type: 'triangle', attack: 0.005, decay: 1.2, sustain: 0.15, cutoff: 5000 },  // piano
        { type: 'sine', attack: 0.002, decay: 0.6, sustain: 0.0, cutoff: 8000 },       // chromatic percussion
        { type: 'square', attack: 0.01, decay: 0.1, sustain: 0.8, cutoff: 2500 },      // organ
        { type: 'sawtooth', attack: 0.003, decay: 0.7, sustain: 0.1, cutoff: 3000 },   // guitar
        { type: 'triangle', attack: 0.005, decay: 0.5, sustain: 0.5, cutoff: 1500 },   // bass
        { type: 'sawtooth', attack: 0.08, decay: 0.3, sustain: 0.8, cutoff: 2500 },    // strings
        { type: 'sawtooth', attack: 0.1, decay: 0.3, sustain: 0.8, cutoff: 2000 },     // ensemble
        { type: 'sawtooth', attack: 0.04, decay: 0.2, sustain: 0.7, cutoff: 3000 },    // brass
        { type: 'square', attack: 0.03, decay: 0.2, sustain: 0.7, cutoff: 2500 },      // reed
        { type: 'sine', attack: 0.03, decay: 0.2, sustain: 0.8, cutoff: 6000 },        // pipe
        { type: 'sawtooth', attack: 0.01, decay: 0.3, sustain: 0.7, cutoff: 4000 },    // synth lead
        { type: 'triangle', attack: 0.2, decay: 0.5, sustain: 0.8, cutoff: 3000 },     // synth pad
    ];
    const OTHER = { type: 'triangle', attack: 0.01, decay: 0.5, sustain: 0.4, cutoff: 4000 };

    function frequency(key, bend) {
        return 440 * Math.pow(2, (key - 69 + bend) / 12);
    }

    // The sound of the Web Audio API. Notes are known by an id of the
    // player's, which tells apart the same key of two tracks.
    function createSynth(ctx, level) {
        const master = ctx.createGain();
        master.gain.value = level;
        const limiter = ctx.createDynamicsCompressor();
        master.connect(limiter).connect(ctx.destination);
        let noise = null;
        const program = new Array(16).fill(0);
        const volume = new Array(16).fill(100 / 127);
        const bend = new Array(16).fill(0);
        const voices = new Set();
        const sounding = new Map();  // note id -> voices, oldest first

        function noiseBuffer() {
            if (!noise) {
                noise = ctx.createBuffer(1, ctx.sampleRate / 2, ctx.sampleRate);
                const data = noise.getChannelData(0);
                let seed = 1;
                for (let i = 0; i < data.length; ++i) {
                    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
                    data[i] = seed / 0x3fffffff - 1;
                }
            }
            return noise;
        }

        function start(voice, when, until) {
            voices.add(voice);
            voice.when = when;
            voice.source.onended = () => {
                voices.delete(voice);
                voice.out.disconnect();
            };
            voice.source.start(when);
            if (until !== undefined) voice.source.stop(until);
        }

        function drum(key, velocity, when) {
            const source = ctx.createBufferSource();
            source.buffer = noiseBuffer();
            const filter = ctx.createBiquadFilter();
            // Low keys (kicks) sound low and long, high ones (cymbals) high.
            filter.type = key < 40 ? 'lowpass' : 'bandpass';
            filter.frequency.value = key < 40 ? 180 : 600 + (key - 40) * 180;
            const length = key < 40 ? 0.25 : key > 48 ? 0.35 : 0.12;
            const out = ctx.createGain();
            const peak = 0.6 * Math.pow(velocity / 127, 1.5) * volume[DRUM_CHANNEL];
            out.gain.setValueAtTime(peak, when);
            out.gain.exponentialRampToValueAtTime(0.001, when + length);
            source.connect(filter).connect(out).connect(master);
            const voice = { source, out };
            start(voice, when, when + length);
            return voice;
        }

        function noteOn(message, when, id) {
            const channel = message & 0x0f;
            const key = (message >> 8) & 0x7f;
            const velocity = (message >> 16) & 0x7f;
            if (voices.size >= MAX_VOICES) return;
            let voice;
            if (channel === DRUM_CHANNEL) {
                voice = drum(key, velocity, when);
            } else {
                const family = FAMILIES[program[channel] >> 3] || OTHER;
                const source = ctx.createOscillator();
                source.type = family.type;
                source.frequency.setValueAtTime(frequency(key, bend[channel]), when);
                const filter = ctx.createBiquadFilter();
                filter.type = 'lowpass';
                filter.frequency.value = family.cutoff;
                const out = ctx.createGain();
                const peak = 0.25 * Math.pow(velocity / 127, 1.5) * volume[channel];
                out.gain.setValueAtTime(0, when);
                out.gain.linearRampToValueAtTime(peak, when + family.attack);
                out.gain.setTargetAtTime(Math.max(peak * family.sustain, 0.0001),
                    when + family.attack, family.decay / 3);
                source.connect(filter).connect(out).connect(master);
                voice = { source, out, key, channel };
                start(voice, when);
            }
            if (!sounding.has(id)) sounding.set(id, []);
            sounding.get(id).push(voice);
        }

        function release(voice, when) {
            voice.out.gain.cancelScheduledValues(when);
            voice.out.gain.setTargetAtTime(0, when, 0.04);
            try {
                voice.source.stop(when + 0.3);
            } catch (e) {
                // a drum that has its end already
            }
        }

        function noteOff(message, when, id) {
            const list = sounding.get(id);
            if (list && list.length > 0) release(list.shift(), when);
        }

        // Ends the oldest voice of `id` now; one that has not started yet never does.
        function cut(channel, key, onTime, now, id) {
            const list = sounding.get(id);
            if (!list || list.length === 0) return;
            const voice = list.shift();
            if (voice.when > now) {
                voice.source.onended = null;
                voice.source.stop(now);
                voices.delete(voice);
                voice.out.disconnect();
            } else {
                release(voice, now);
            }
        }

        function other(message, when) {
            const status = message & 0xff;
            const d1 = (message >> 8) & 0xff;
            const d2 = (message >> 16) & 0xff;
            const channel = status & 0x0f;
            switch (status & 0xf0) {
            case 0xc0:
                program[channel] = d1;
                break;
            case 0xb0:
                if (d1 === 7) volume[channel] = d2 / 127;
                break;
            case 0xe0:
                bend[channel] = (((d2 << 7) | d1) - 8192) / 8192 * 2;
                for (const v of voices) {
                    if (v.channel === channel && v.key !== undefined) {
                        v.source.frequency.setValueAtTime(frequency(v.key, bend[channel]), when);
                    }
                }
                break;
            default:
                break;
            }
        }

        function finish(now) {
            for (const v of voices) {
                v.source.onended = null;
                try {
                    v.source.stop(now);
                } catch (e) {
                    // not started yet: nothing to stop
                }
            }
            voices.clear();
            sounding.clear();
            master.disconnect();
        }

        function setVolume(v) {
            master.gain.setTargetAtTime(v, ctx.currentTime, 0.02);
        }

        return { noteOn, noteOff, cut, other, finish, setVolume, now: () => ctx.currentTime, ahead: SYNTH_AHEAD };
    }

    // A Web MIDI output: times are those of performance.now(), in
    // milliseconds. Channel volume is sent scaled by the volume.
    function createMidiSink(output, level) {
        const channelVolume = new Array(16).fill(100);
        const used = new Set();
        let volume = level;
        let latest = 0;
        function put(bytes, when) {
            latest = Math.max(latest, when);
            output.send(bytes, when * 1000);
        }
        const bytesOf = (message) => [message & 0xff, (message >> 8) & 0xff, (message >> 16) & 0xff].slice(0, message >>> 24);
        function noteOn(message, when) {
            used.add(message & 0x0f);
            put(bytesOf(message), when);
        }
        function noteOff(message, when) {
            put(bytesOf(message), when);
        }
        // A note already sent cannot be taken back: one that has not begun
        // yet ends as it begins.
        function cut(channel, key, onTime, now) {
            put([0x80 | channel, key, 0], Math.max(now, onTime));
        }
        function other(message, when) {
            const status = message & 0xff;
            const bytes = bytesOf(message);
            used.add(status & 0x0f);
            if ((status & 0xf0) === 0xb0 && bytes[1] === 7) {
                channelVolume[status & 0x0f] = bytes[2];
                bytes[2] = Math.round(bytes[2] * volume);
            }
            put(bytes, when);
        }
        // All sound off and all notes off on every channel, after whatever
        // was sent ahead.
        function finish(now) {
            const at = Math.max(now, latest);
            for (let c = 0; c < 16; ++c) {
                put([0xb0 | c, 120, 0], at);
                put([0xb0 | c, 123, 0], at);
            }
        }
        function setVolume(v) {
            volume = v;
            const now = performance.now() / 1000;
            for (const c of used) put([0xb0 | c, 7, Math.round(channelVolume[c] * volume)], now);
        }
        // The time of the last message handed on.
        function busyUntil() {
            return latest;
        }
        // What is sent ahead is dropped, where the output can (the notes
        // are ended after it all the same).
        function clear() {
            if (typeof output.clear === 'function') output.clear();
        }
        return { noteOn, noteOff, cut, other, finish, setVolume, clear, busyUntil, now: () => performance.now() / 1000, ahead: MIDI_AHEAD };
    }

    // The index of the first event of `events` (tick and message pairs) at
    // `tick` or later, as a pair index.
    function firstAt(events, tick) {
        let lo = 0;
        let hi = events.length / 2;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (events[2 * mid] < tick) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    // Each channel's bank, program, controllers, pitch bend and pressure as
    // the song has set them before `tick`, as messages to send, in that order.
    function chase(song, tick) {
        const program = new Int16Array(16).fill(-1);
        const bend = new Int32Array(16).fill(-1);
        const pressure = new Int16Array(16).fill(-1);
        const controls = new Int16Array(16 * 120).fill(-1);
        for (const events of song.chunks) {
            const stop = 2 * firstAt(events, tick);
            for (let i = 0; i < stop; i += 2) {
                const m = events[i + 1];
                const status = m & 0xff;
                const c = status & 0x0f;
                switch (status & 0xf0) {
                case 0xb0:
                    if (((m >> 8) & 0xff) < 120) controls[c * 120 + ((m >> 8) & 0xff)] = (m >> 16) & 0xff;
                    break;
                case 0xc0:
                    program[c] = (m >> 8) & 0xff;
                    break;
                case 0xd0:
                    pressure[c] = (m >> 8) & 0xff;
                    break;
                case 0xe0:
                    bend[c] = (m >> 8) & 0xffff;
                    break;
                default:
                    break;
                }
            }
        }
        const out = [];
        const message = (bytes) => bytes[0] | (bytes[1] << 8) | ((bytes[2] || 0) << 16) | (bytes.length << 24);
        for (let c = 0; c < 16; ++c) {
            for (const cc of [0, 32]) if (controls[c * 120 + cc] >= 0) out.push(message([0xb0 | c, cc, controls[c * 120 + cc]]));
            if (program[c] >= 0) out.push(message([0xc0 | c, program[c]]));
            for (let cc = 1; cc < 120; ++cc) {
                if (cc !== 32 && controls[c * 120 + cc] >= 0) out.push(message([0xb0 | c, cc, controls[c * 120 + cc]]));
            }
            if (bend[c] >= 0) out.push(message([0xe0 | c, bend[c] & 0xff, bend[c] >> 8]));
            if (pressure[c] >= 0) out.push(message([0xd0 | c, pressure[c]]));
        }
        return out;
    }

    function createPlayer() {
        let ctx = null;
        let midiOutput = null;
        let volume = 1;
        let current = null;
        // Until when a MIDI output has been handed messages: the notes cut
        // at a stop end there, and a new start on it begins after them.
        let midiBusyUntil = 0;

        // The notes sent that may still sound: for each id (chunk << 11 |
        // channel << 7 | key) the times of their note-on and, once it is
        // sent, of their note-off, oldest first. Ending them sends a note-off
        // now for each that has not ended by now.
        function endNotes(c, chunk, now) {
            for (const [id, notes] of c.held) {
                if (chunk !== undefined && id >>> 11 !== chunk) continue;
                for (const n of notes) {
                    if (n.off === null || n.off > now) c.sink.cut((id >> 7) & 0x0f, id & 0x7f, n.on, now, id);
                }
                c.held.delete(id);
            }
        }

        function stop() {
            if (!current) return null;
            const c = current;
            const at = position();
            current = null;
            clearInterval(c.timer);
            if (c.sink.clear) c.sink.clear();
            const now = c.sink.now();
            endNotes(c, undefined, now);
            c.sink.finish(now);
            if (c.sink.busyUntil) midiBusyUntil = c.sink.busyUntil();
            return at;
        }

        function makeSink() {
            if (midiOutput) return createMidiSink(midiOutput, volume);
            if (!ctx) ctx = new (root.AudioContext || root.webkitAudioContext)();
            if (ctx.state === 'suspended') ctx.resume();
            return createSynth(ctx, volume * SYNTH_LEVEL);
        }

        function start(song, fromTick, audible, onEnd) {
            const was = current;
            if (was) {
                was.onEnd = null;
                stop();
            }
            const sink = makeSink();
            const startTick = Math.max(0, Math.min(fromTick, song.lastTick));
            const begin = Math.max(sink.now() + START_DELAY, sink.busyUntil ? midiBusyUntil + 0.005 : 0);
            const c = {
                song, sink, onEnd, audible: Uint8Array.from(audible), held: new Map(), startTick,
                origin: begin - root.VokSong.secondsAt(song, startTick), timer: 0,
            };
            current = c;
            const at = c.origin + root.VokSong.secondsAt(song, startTick);
            if (startTick > 0) for (const m of chase(song, startTick)) sink.other(m, at);
            // The chunks' next events, merged as they play: a heap of chunks
            // by the tick of their next event, and then by chunk.
            const next = song.chunks.map((events) => 2 * firstAt(events, startTick));
            const heap = [];
            const before = (a, b) => {
                const ta = song.chunks[a][next[a]];
                const tb = song.chunks[b][next[b]];
                return ta < tb || (ta === tb && a < b);
            };
            const down = (i) => {
                for (;;) {
                    const l = 2 * i + 1;
                    const r = l + 1;
                    let m = i;
                    if (l < heap.length && before(heap[l], heap[m])) m = l;
                    if (r < heap.length && before(heap[r], heap[m])) m = r;
                    if (m === i) return;
                    [heap[i], heap[m]] = [heap[m], heap[i]];
                    i = m;
                }
            };
            song.chunks.forEach((events, k) => {
                if (next[k] < events.length) heap.push(k);
            });
            for (let i = (heap.length >> 1) - 1; i >= 0; --i) down(i);
            const pieces = root.VokSong.tempoPieces(song);
            let piece = 0;
            function step() {
                if (current !== c) return;
                const horizon = sink.now() - c.origin + sink.ahead;
                while (heap.length > 0) {
                    const k = heap[0];
                    const events = song.chunks[k];
                    const tick = events[next[k]];
                    while (piece + 1 < pieces.length && pieces[piece + 1].tick <= tick) ++piece;
                    const p = pieces[piece];
                    const seconds = p.seconds + (tick - p.tick) * p.secondsPerTick;
                    if (seconds > horizon) break;
                    send(c, k, events[next[k] + 1], c.origin + seconds);
                    next[k] += 2;
                    if (next[k] >= events.length) {
                        heap[0] = heap[heap.length - 1];
                        heap.pop();
                    }
                    if (heap.length > 0) down(0);
                }
                if (heap.length === 0 && sink.now() - c.origin > song.seconds + 0.5) {
                    const end = c.onEnd;
                    stop();
                    if (end) end();
                }
            }
            c.timer = setInterval(step, TIMER_MS);
            step();
        }

        function send(c, chunk, message, when) {
            const status = message & 0xff;
            const kind = status & 0xf0;
            const channel = status & 0x0f;
            const key = (message >> 8) & 0x7f;
            const velocity = (message >> 16) & 0x7f;
            const id = (chunk << 11) | (channel << 7) | key;
            if (kind === 0x90 && velocity > 0) {
                if (!c.audible[chunk]) return;
                if (!c.held.has(id)) c.held.set(id, []);
                const notes = c.held.get(id);
                // Those that have ended by now are forgotten.
                const now = c.sink.now();
                while (notes.length > 0 && notes[0].off !== null && notes[0].off <= now) notes.shift();
                notes.push({ on: when, off: null });
                c.sink.noteOn(message, when, id);
            } else if (kind === 0x80 || kind === 0x90) {
                // The end of a note that was sent, and of no other.
                const note = (c.held.get(id) || []).find((n) => n.off === null);
                if (!note) return;
                note.off = when;
                c.sink.noteOff(message, when, id);
            } else {
                c.sink.other(message, when);
            }
        }

        // The tick playing, or null when nothing plays.
        function position() {
            if (!current) return null;
            const seconds = current.sink.now() - current.origin;
            const tick = root.VokSong.tickAt(current.song, Math.max(0, seconds));
            return Math.max(current.startTick, Math.min(current.song.lastTick, tick));
        }

        return {
            start,
            stop,
            position,
            playing: () => (current ? current.song : null),
            setAudible(audible) {
                if (!current) return;
                const now = current.sink.now();
                audible.forEach((on, chunk) => {
                    if (current.audible[chunk] && !on) endNotes(current, chunk, now);
                    current.audible[chunk] = on ? 1 : 0;
                });
            },
            setVolume(v) {
                volume = Math.max(0, Math.min(1, v));
                if (current) current.sink.setVolume(midiOutput ? volume : volume * SYNTH_LEVEL);
            },
            // A Web MIDI output to play through, or null for the synthesizer.
            // It is used from the next start on.
            setMidiOutput(output) {
                midiOutput = output;
            },
        };
    }

    root.VokPlayer = { createPlayer };
})(typeof self !== 'undefined' ? self : globalThis);
