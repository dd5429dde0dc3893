// Writes the example work files into the directory given as the first
// argument:
//
//   make_examples DIR
//
// Every file is built from the tables below with no randomness and no clock,
// so the same source always gives the same bytes; the files in examples/ are
// this program's output, and a test checks that they still are. Each file
// has a text beside it (examples/NAME.txt) that says what it holds and what
// its conversion contains.
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "wrk_builder.h"

namespace {

using Events = std::vector<WrkEv>;

// Status bytes of the channel messages; the channel goes in the low nibble.
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kPolyPressure = 0xA0;
constexpr uint8_t kControl = 0xB0;
constexpr uint8_t kProgram = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPitchBend = 0xE0;
// A bank event: data1 names the sysex bank that is sent at the event's time.
constexpr uint8_t kBankEvent = 0xF0;

// Controller numbers.
constexpr uint8_t kModWheel = 1;
constexpr uint8_t kVolume = 7;
constexpr uint8_t kExpression = 11;
constexpr uint8_t kSustain = 64;

// Pitch bend centre (no bend), 14 bits.
constexpr uint16_t kBendCentre = 0x2000;

// General MIDI drum keys on channel 10 (channel number 9).
constexpr uint8_t kKick = 36;
constexpr uint8_t kSideStick = 37;
constexpr uint8_t kSnare = 38;
constexpr uint8_t kClosedHat = 42;
constexpr uint8_t kOpenHat = 46;
constexpr uint8_t kCrash = 49;

void Note(Events &ev, uint32_t t, uint8_t ch, uint8_t key, uint8_t vel, uint16_t dur) {
    ev.push_back({t, static_cast<uint8_t>(kNoteOn | ch), key, vel, dur});
}
void Chord(Events &ev, uint32_t t, uint8_t ch, const std::vector<uint8_t> &keys, uint8_t vel,
           uint16_t dur) {
    for (uint8_t k : keys) Note(ev, t, ch, k, vel, dur);
}
void Control(Events &ev, uint32_t t, uint8_t ch, uint8_t number, uint8_t value) {
    ev.push_back({t, static_cast<uint8_t>(kControl | ch), number, value, 0});
}
void Program(Events &ev, uint32_t t, uint8_t ch, uint8_t program) {
    ev.push_back({t, static_cast<uint8_t>(kProgram | ch), program, 0, 0});
}
void Pressure(Events &ev, uint32_t t, uint8_t ch, uint8_t value) {
    ev.push_back({t, static_cast<uint8_t>(kChannelPressure | ch), value, 0, 0});
}
void PolyPressure(Events &ev, uint32_t t, uint8_t ch, uint8_t key, uint8_t value) {
    ev.push_back({t, static_cast<uint8_t>(kPolyPressure | ch), key, value, 0});
}
// value is the 14-bit bend amount, 0x2000 being no bend: LSB then MSB.
void Bend(Events &ev, uint32_t t, uint8_t ch, uint16_t value) {
    ev.push_back({t, static_cast<uint8_t>(kPitchBend | ch), static_cast<uint8_t>(value & 0x7F),
                  static_cast<uint8_t>((value >> 7) & 0x7F), 0});
}
void Bank(Events &ev, uint32_t t, uint8_t bank) { ev.push_back({t, kBankEvent, bank, 0, 0}); }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sound module's "data set" message (F0 41 10 model 12 address data
// checksum F7); the checksum makes address and data sum to a multiple of 128.
std::vector<uint8_t> DataSet(uint8_t model, const std::vector<uint8_t> &addressAndData) {
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, model, 0x12};
    unsigned sum = 0;
    for (uint8_t b : addressAndData) {
        m.push_back(b);
        sum += b;
    }
    m.push_back(static_cast<uint8_t>((128 - sum % 128) % 128));
    m.push_back(0xF7);
    return m;
}
constexpr uint8_t kModule = 0x42;         // the sound module's model
constexpr uint8_t kModuleDisplay = 0x45;  // the module's display

const std::vector<uint8_t> kGmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
// Universal real-time master volume, 14 bits LSB first: 0x3200 of 0x3FFF.
const std::vector<uint8_t> kMasterVolume = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7};

// --- tempo-only.wrk -------------------------------------------------------
// A header, a tempo map and blocks that leave no track: the conductor track
// alone.
std::vector<uint8_t> TempoOnly() {
    WrkBuilder w(480);
    // A block the converter does not know: passed over by its size.
    w.Block(3, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    w.TrackLoop(0, 2);
    w.Tempo({{0, 12000},       // 120 bpm
             {1920, 12500},    // 125 bpm from bar 2
             {3840, 13250},    // 132.50 bpm: whole beats only, 132
             {5760, 9050},     // 90.50 bpm: 90
             {7680, 6000}});   // 60 bpm from bar 5
    // A bank that is neither sent on its own nor called by any track.
    w.Sysex(7, 0, "Unused", kGmSystemOn);
    // A track with settings but no event block: it gives no track chunk.
    w.Track(0, "Sketch", "", 0);
    w.Block(4, {0x04, 0x02});
    w.End();
    return w.bytes;
}

// --- ballad.wrk -----------------------------------------------------------
// Nine bars of 4/4 at 480 ticks per quarter note: electric piano, bass,
// strings and drums, a slowing tempo, two banks sent at the start and two
// called from tracks.
std::vector<uint8_t> Ballad() {
    constexpr uint32_t kBar = 1920;
    WrkBuilder w(480);

    w.Block(3, {0x01, 0x00, 0x00, 0x00});  // unknown to the converter
    w.Tempo({{0, 7200}, {6 * kBar, 7000}, {7 * kBar, 6600}, {8 * kBar, 6000}});
    w.Sysex(0, 1, "GM On", kGmSystemOn);      // sent at the start
    w.Sysex(1, 0, "Hall", DataSet(kModule, {0x40, 0x01, 0x30, 0x04}));  // reverb macro
    w.Sysex(2, 0, "FX", Cat(DataSet(kModule, {0x40, 0x01, 0x30, 0x05}),  // reverb plate
                            DataSet(kModule, {0x40, 0x01, 0x38, 0x02}))); // chorus 3
    w.Sysex(5, 1, "Master", kMasterVolume);   // sent at the start
    w.TrackPatch(0, 4);    // electric piano
    w.TrackPatch(1, 33);   // finger bass
    w.TrackPatch(2, 48);   // string ensemble
    w.TrackOffset(1, -15); // the bass is pushed ahead
    w.TrackOffset(2, 10);  // the strings lag behind
    w.TrackLoop(0, 1);

    // C Am F G C Am Dm7 G C
    const std::vector<std::vector<uint8_t>> chords = {
        {60, 64, 67}, {57, 60, 64}, {57, 60, 65}, {55, 59, 62}, {60, 64, 67},
        {57, 60, 64}, {57, 60, 62, 65}, {55, 59, 62}, {55, 60, 64, 67}};
    // Roots as the bass part stores them, an octave above where they sound.
    const uint8_t roots[] = {48, 45, 41, 43, 48, 45, 50, 43, 48};
    const int bars = 9;

    Events piano;
    for (int b = 0; b < bars; ++b) {
        uint32_t t0 = b * kBar;
        Control(piano, t0 + 20, 0, kSustain, 127);
        if (b < bars - 1) {
            Chord(piano, t0, 0, chords[b], 64, 900);
            Chord(piano, t0 + 960, 0, chords[b], 56, 900);
            Control(piano, t0 + 1900, 0, kSustain, 0);
        } else {
            Chord(piano, t0, 0, chords[b], 70, 1900);
            Control(piano, t0 + 1910, 0, kSustain, 0);
        }
    }

    Events bass;  // enters in bar 2
    for (int b = 1; b < bars; ++b) {
        uint32_t t0 = b * kBar;
        if (b < bars - 1) {
            Note(bass, t0, 1, roots[b], 90, 1400);
            Note(bass, t0 + 1440, 1, static_cast<uint8_t>(roots[b] + 7), 76, 420);
        } else {
            Note(bass, t0, 1, roots[b], 92, 1900);
        }
    }

    Events strings;
    Bank(strings, 0, 1);
    Control(strings, 0, 2, kVolume, 96);
    for (int b = 2; b < bars; ++b) {  // from bar 3: pads that swell
        uint32_t t0 = b * kBar;
        std::vector<uint8_t> pad = chords[b];
        pad.resize(2);
        Chord(strings, t0, 2, pad, 72, b < bars - 1 ? 1880 : 1900);
        for (int s = 0; s < 8; ++s)
            Control(strings, t0 + 240 * s, 2, kExpression, static_cast<uint8_t>(50 + 8 * s));
        Pressure(strings, t0 + 960, 2, 40);
        Pressure(strings, t0 + 1440, 2, 0);
    }
    Control(strings, 8 * kBar + 480, 2, kModWheel, 48);
    Control(strings, 8 * kBar + 1800, 2, kModWheel, 0);

    Events drums;  // from bar 5
    Bank(drums, 4 * kBar, 2);
    Note(drums, 4 * kBar, 9, kCrash, 96, 240);
    for (int b = 4; b < 8; ++b) {
        uint32_t t0 = b * kBar;
        Note(drums, t0, 9, kKick, 100, 60);
        Note(drums, t0 + 960, 9, kKick, 92, 60);
        Note(drums, t0 + 480, 9, kSideStick, 80, 60);
        Note(drums, t0 + 1440, 9, kSideStick, 84, 60);
        for (int e = 0; e < 8; ++e)
            Note(drums, t0 + 240 * e, 9, kClosedHat, e % 2 ? 48 : 68, 60);
    }
    Note(drums, 8 * kBar, 9, kCrash, 100, 960);
    Note(drums, 8 * kBar, 9, kKick, 100, 120);

    w.Track(0, "E.Piano", "Mellow", 0, 0, 6);
    w.Events(0, piano);
    w.Track(1, "Bass", "Fingered", 1, -12);
    w.Events(1, bass);
    w.Track(2, "Strings", "Ensemble", 2);
    w.Events(2, strings);
    w.Track(3, "Drums", "", 9);
    w.Events(3, drums);
    w.End();
    return w.bytes;
}

// --- groove.wrk -----------------------------------------------------------
// Eight bars of funk at 120 ticks per quarter note under a tempo ratio of
// 1.25: a lead with bends, pressure and a bank, a clavi and organ track
// whose events keep their own channels, a sliding bass, drums that call a
// two-message bank, and an empty track. The lead's names and the display
// text sent at the start hold the bytes "MTrk".
std::vector<uint8_t> Groove() {
    constexpr uint32_t kBar = 480;
    WrkBuilder w(120, 1, 64, 80, 48);

    w.Tempo({{0, 9600}, {4 * kBar, 10000}, {6 * kBar, 10450}, {7 * kBar, 10800}});
    // The module's display shows the song title while it loads.
    const std::string title = "MTrk Groove";
    std::vector<uint8_t> display = {0x10, 0x00, 0x00};
    display.insert(display.end(), title.begin(), title.end());
    w.Sysex(0, 1, "Init all", DataSet(kModule, {0x40, 0x00, 0x7F, 0x00}));
    w.Sysex(1, 1, "Title", DataSet(kModuleDisplay, display));
    w.Sysex(2, 0, "Spare", kMasterVolume);  // stored, never sent
    w.Sysex(3, 0, "Drum setup",
            Cat(DataSet(kModule, {0x40, 0x1A, 0x15, 0x02}),    // part 11 plays rhythm
                DataSet(kModule, {0x40, 0x10, 0x22, 0x28})));  // part 10 reverb send
    w.Sysex(4, 2, "Lead vib", DataSet(kModule, {0x40, 0x11, 0x1C, 0x50}));  // not auto: flag 2
    w.TrackPatch(0, 81);  // sawtooth lead
    w.TrackPatch(2, 38);  // synth bass
    w.TrackPatch(4, 12);  // the empty track: no program change is written
    w.TrackOffset(0, -10);

    Events lead;  // three two-bar phrases from bar 3
    for (int p = 0; p < 3; ++p) {
        uint32_t t0 = (2 + 2 * p) * kBar;
        if (p == 1) Bank(lead, t0, 4);
        Note(lead, t0, 0, 67, 100, 50);
        Note(lead, t0 + 60, 0, 70, 96, 50);
        Note(lead, t0 + 120, 0, 72, 104, 100);
        Bend(lead, t0 + 240, 0, 0x1000);  // scoop up into the long note
        Note(lead, t0 + 240, 0, 74, 110, 200);
        Bend(lead, t0 + 250, 0, 0x1800);
        Bend(lead, t0 + 260, 0, kBendCentre);
        Control(lead, t0 + 300, 0, kModWheel, 40);
        Pressure(lead, t0 + 300, 0, 60);
        Pressure(lead, t0 + 360, 0, 90);
        Control(lead, t0 + 420, 0, kModWheel, 0);
        Pressure(lead, t0 + 420, 0, 0);
        Note(lead, t0 + 480, 0, 72, 96, 50);
        Note(lead, t0 + 540, 0, 70, 90, 50);
        // Held past the fall-off, so that a note-off is the last channel
        // event before the next phrase's bank event.
        Note(lead, t0 + 600, 0, static_cast<uint8_t>(p == 2 ? 79 : 67), 100, 310);
        Bend(lead, t0 + 840, 0, 0x1800);  // fall off at the phrase end
        Bend(lead, t0 + 870, 0, 0x1000);
        Bend(lead, t0 + 900, 0, kBendCentre);
    }

    Events clav;  // channel 4 (number 3) clavi, channel 5 (number 4) organ
    Program(clav, 0, 3, 7);
    Program(clav, 0, 4, 16);
    Control(clav, 0, 3, kVolume, 100);
    Control(clav, 0, 4, kVolume, 70);
    const std::vector<uint8_t> cm7 = {58, 63, 67}, f7 = {57, 63, 65};
    for (int b = 0; b < 8; ++b) {
        uint32_t t0 = b * kBar;
        const std::vector<uint8_t> &c = b % 2 ? f7 : cm7;
        for (uint32_t at : {30u, 90u, 150u, 270u, 330u})
            Chord(clav, t0 + at, 3, c, static_cast<uint8_t>(at == 270 ? 92 : 78), 20);
        PolyPressure(clav, t0 + 275, 3, c[1], 50);
        PolyPressure(clav, t0 + 285, 3, c[1], 0);
        if (b >= 3) Chord(clav, t0, 4, {55, 60, 63}, 60, 460);
    }

    Events bass;
    const struct { uint32_t at; uint8_t key; uint16_t dur; uint8_t vel; } line[] = {
        {0, 36, 50, 110}, {90, 36, 20, 80}, {120, 48, 20, 96}, {180, 46, 20, 88},
        {240, 43, 50, 104}, {330, 46, 20, 84}, {360, 48, 40, 100}};
    for (int b = 0; b < 8; ++b) {
        uint32_t t0 = b * kBar;
        uint8_t up = b % 2 ? 5 : 0;  // the F7 bars
        for (const auto &n : line)
            Note(bass, t0 + n.at, 1, static_cast<uint8_t>(n.key + up), n.vel, n.dur);
        if (b % 2) {  // slide down into the next bar
            Bend(bass, t0 + 420, 1, 0x1800);
            Bend(bass, t0 + 440, 1, 0x1000);
            Bend(bass, t0 + 460, 1, 0x0800);
            Bend(bass, t0 + 479, 1, kBendCentre);
        }
    }

    Events drums;
    Bank(drums, 0, 3);
    for (int b = 0; b < 8; ++b) {
        uint32_t t0 = b * kBar;
        if (b == 0 || b == 4) Note(drums, t0, 9, kCrash, 100, 120);
        Note(drums, t0, 9, kKick, 112, 30);
        Note(drums, t0 + 180, 9, kKick, 96, 30);
        Note(drums, t0 + 270, 9, kKick, 90, 30);
        Note(drums, t0 + 120, 9, kSnare, 104, 30);
        Note(drums, t0 + 360, 9, kSnare, 108, 30);
        for (int e = 0; e < 7; ++e)
            Note(drums, t0 + 60 * e, 9, kClosedHat, e % 2 ? 56 : 76, 30);
        Note(drums, t0 + 420, 9, kOpenHat, 80, 60);
    }

    w.Track(0, "MTrk Lead", "Saw MTrk", 0, 0, -8);
    w.Events(0, lead);
    w.Track(1, "Clav", "", 255);
    w.Events(1, clav);
    w.Track(2, "Bass", "Synth Bass", 1);
    w.Events(2, bass);
    w.Track(3, "Drums", "", 9);
    w.Events(3, drums);
    w.Track(4, "Spare", "", 5);
    w.Events(4, {});
    w.End();
    return w.bytes;
}

// --- waltz.wrk ------------------------------------------------------------
// Eight bars of 3/4 at 96 ticks per quarter note: a flute melody written an
// octave low and transposed up by its track, and an accompaniment recorded in
// two takes, so its events are not in time order in the file.
std::vector<uint8_t> Waltz() {
    constexpr uint32_t kBeat = 96, kBar = 3 * kBeat;
    WrkBuilder w(96);

    w.Tempo({{0, 13800}, {6 * kBar, 13000}, {7 * kBar, 12000}, {7 * kBar + 2 * kBeat, 10000}});
    w.TrackPatch(0, 71);  // clarinet at first...
    w.TrackPatch(0, 73);  // ...then flute: the later block holds
    w.TrackPatch(1, 21);  // accordion

    // key (as stored), start in beats, length in beats
    const struct { uint8_t key; uint32_t at; uint32_t len; } tune[] = {
        {67, 0, 2}, {71, 2, 1}, {74, 3, 3}, {72, 6, 1}, {71, 7, 1}, {69, 8, 1},
        {67, 9, 2}, {66, 11, 1}, {64, 12, 3}, {62, 15, 2}, {66, 17, 1}, {69, 18, 3},
        {67, 21, 3}};
    Events melody;
    for (const auto &n : tune) {
        uint8_t vel = static_cast<uint8_t>(n.len == 3 ? 90 : 76);
        Note(melody, n.at * kBeat, 0, n.key, vel, static_cast<uint16_t>(n.len * kBeat - 8));
    }

    // G G C G D D G G: bass on beat 1, chords on beats 2 and 3.
    const uint8_t bassKeys[] = {43, 43, 48, 43, 38, 38, 43, 43};
    const std::vector<std::vector<uint8_t>> chordKeys = {
        {59, 62, 67}, {59, 62, 67}, {60, 64, 67}, {59, 62, 67},
        {57, 62, 66}, {57, 60, 66}, {59, 62, 67}, {59, 62, 67}};
    Events accomp;
    for (int b = 0; b < 8; ++b)  // first take: the bass line
        Note(accomp, b * kBar, 1, bassKeys[b], 84, static_cast<uint16_t>(kBeat - 6));
    for (int b = 0; b < 7; ++b) {  // second take: the chords; the last bar has none
        Chord(accomp, b * kBar + kBeat, 1, chordKeys[b], 60, 60);
        Chord(accomp, b * kBar + 2 * kBeat, 1, chordKeys[b], 56, 60);
    }

    w.Track(0, "Melody", "Flute", 0, 12, -10);
    w.Events(0, melody);
    w.Track(1, "Oom-pah-pah", "Accordion", 1);
    w.Events(1, accomp);
    w.End();
    return w.bytes;
}

struct Example {
    const char *name;
    std::vector<uint8_t> (*make)();
};

const Example kExamples[] = {
    {"tempo-only.wrk", TempoOnly},
    {"ballad.wrk", Ballad},
    {"groove.wrk", Groove},
    {"waltz.wrk", Waltz},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIR\n");
        return 1;
    }
    std::string dir = argv[1];
    if (!dir.empty() && dir.back() != '/') dir += '/';
    for (const Example &e : kExamples) {
        std::vector<uint8_t> bytes = e.make();
        std::string path = dir + e.name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::perror(path.c_str());
            return 1;
        }
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::fprintf(stderr, "make_examples: %s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
