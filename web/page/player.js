// The preview player: plays a converted song (from readSong) at its tempos,
// through a small synthesizer of the Web Audio API or, where the browser
// offers Web MIDI, to a MIDI output such as a real synthesizer.
//
// The synthesizer is a rough sketch of the song: one oscillator per note
// with a shape and envelope chosen by the channel's program family, a noise
// burst per drum note on channel 10, velocity, channel volume and pitch bend
// (two semitones); at most MAX_VOICES notes sound at once. A MIDI output gets
// every channel event of the song as it is, sysex excepted.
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
    const MIDI_AHEAD = 0.5;
    const START_DELAY = 0.1;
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

    // The sound of the Web Audio API.
    function createSynth(ctx) {
        const master = ctx.createGain();
        master.gain.value = 0.5;
        const limiter = ctx.createDynamicsCompressor();
        master.connect(limiter).connect(ctx.destination);
        let noise = null;
        const program = new Array(16).fill(0);
        const volume = new Array(16).fill(100 / 127);
        const bend = new Array(16).fill(0);
        const voices = new Set();
        const sounding = new Map();  // channel << 8 | key -> voices, oldest first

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
            start({ source, out }, when, when + length);
        }

        function noteOn(channel, key, velocity, when) {
            if (voices.size >= MAX_VOICES) return;
            if (channel === DRUM_CHANNEL) {
                drum(key, velocity, when);
                return;
            }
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
            const voice = { source, out, key, channel };
            start(voice, when);
            const id = (channel << 8) | key;
            if (!sounding.has(id)) sounding.set(id, []);
            sounding.get(id).push(voice);
        }

        function release(voice, when) {
            voice.out.gain.cancelScheduledValues(when);
            voice.out.gain.setTargetAtTime(0, when, 0.04);
            voice.source.stop(when + 0.3);
        }

        function noteOff(channel, key, when) {
            const list = sounding.get((channel << 8) | key);
            if (list && list.length > 0) release(list.shift(), when);
        }

        function send(message, when) {
            const status = message & 0xff;
            const d1 = (message >> 8) & 0xff;
            const d2 = (message >> 16) & 0xff;
            const channel = status & 0x0f;
            switch (status & 0xf0) {
            case 0x90:
                if (d2 > 0) noteOn(channel, d1, d2, when);
                else noteOff(channel, d1, when);
                break;
            case 0x80:
                noteOff(channel, d1, when);
                break;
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

        function silence() {
            const now = ctx.currentTime;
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

        return { send, silence, now: () => ctx.currentTime, ahead: SYNTH_AHEAD };
    }

    // A Web MIDI output: times are those of performance.now(), in milliseconds.
    function createMidiSink(output) {
        const held = new Set();
        function send(message, when) {
            const status = message & 0xff;
            const length = message >>> 24;
            const bytes = [status, (message >> 8) & 0xff, (message >> 16) & 0xff].slice(0, length);
            const id = ((status & 0x0f) << 8) | bytes[1];
            if ((status & 0xf0) === 0x90 && bytes[2] > 0) held.add(id);
            else if ((status & 0xf0) === 0x80 || (status & 0xf0) === 0x90) held.delete(id);
            output.send(bytes, when * 1000);
        }
        function silence() {
            if (typeof output.clear === 'function') output.clear();
            for (const id of held) output.send([0x80 | (id >> 8), id & 0x7f, 0]);
            held.clear();
            // All sound off and all notes off on every channel.
            for (let c = 0; c < 16; ++c) {
                output.send([0xb0 | c, 120, 0]);
                output.send([0xb0 | c, 123, 0]);
            }
        }
        return { send, silence, now: () => performance.now() / 1000, ahead: MIDI_AHEAD };
    }

    function createPlayer() {
        let ctx = null;
        let midiOutput = null;
        let current = null;

        function stop() {
            if (!current) return;
            const c = current;
            current = null;
            clearInterval(c.timer);
            c.sink.silence();
            if (c.onEnd) c.onEnd();
        }

        function play(song, onEnd) {
            stop();
            let sink;
            if (midiOutput) {
                sink = createMidiSink(midiOutput);
            } else {
                if (!ctx) ctx = new (root.AudioContext || root.webkitAudioContext)();
                if (ctx.state === 'suspended') ctx.resume();
                sink = createSynth(ctx);
            }
            const events = song.events;
            const c = { song, sink, onEnd, next: 0, start: sink.now() + START_DELAY, timer: 0 };
            current = c;
            const pieces = root.VokSong.tempoPieces(song);
            let piece = 0;
            function step() {
                if (current !== c) return;
                const horizon = sink.now() - c.start + sink.ahead;
                while (c.next < events.length) {
                    const tick = events[c.next];
                    while (piece + 1 < pieces.length && pieces[piece + 1].tick <= tick) ++piece;
                    const p = pieces[piece];
                    const seconds = p.seconds + (tick - p.tick) * p.secondsPerTick;
                    if (seconds > horizon) break;
                    sink.send(events[c.next + 1], c.start + seconds);
                    c.next += 2;
                }
                if (c.next >= events.length && sink.now() - c.start > song.seconds + 0.5) stop();
            }
            c.timer = setInterval(step, TIMER_MS);
            step();
        }

        // How far the song has played, 0 to 1, or null when nothing plays.
        function position() {
            if (!current) return null;
            const seconds = current.sink.now() - current.start;
            if (seconds <= 0) return 0;
            const tick = root.VokSong.tickAt(current.song, seconds);
            return Math.min(1, tick / Math.max(1, current.song.lastTick));
        }

        return {
            play,
            stop,
            position,
            playing: () => (current ? current.song : null),
            // A Web MIDI output to play through, or null for the synthesizer.
            setMidiOutput(output) {
                stop();
                midiOutput = output;
            },
        };
    }

    root.VokPlayer = { createPlayer };
})(typeof self !== 'undefined' ? self : globalThis);
