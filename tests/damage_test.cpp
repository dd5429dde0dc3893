// The framing of work files, end to end: blocks that are passed over, files
// that are no work files, damaged files with their one warning, a sweep over
// every truncation of a valid file, and chunk lengths that do not depend on
// what the data holds.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

using nlohmann::json;

std::string Converted(const std::string &base) {
    return "Reading - " + base + ".wrk ... OK !!\nWriting - " + base + ".mid : \n\n";
}

// The warning for damage that cost the output what `words` say.
std::string Stopped(const std::string &wrk, size_t offset, const std::string &what,
                    const std::string &words) {
    char at[32];
    std::snprintf(at, sizeof at, "0x%zx", offset);
    return "vok: " + wrk + ": offset " + at + ": " + what + "; " + words + "\n";
}

// The warning for damage where every pass stopped.
std::string Warning(const std::string &wrk, size_t offset, const std::string &what) {
    return Stopped(wrk, offset, what, "converted up to there");
}

const std::vector<uint8_t> kTempo120 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const std::vector<uint8_t> kTempo60At480 = {0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

// Goes on from the bytes of another builder.
WrkBuilder From(const std::vector<uint8_t> &bytes) {
    WrkBuilder w;
    w.bytes = bytes;
    return w;
}

class DamageTest : public VokTest {};

struct FileCase {
    std::string name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> mid;  // the whole expected output
};

// Blocks that every pass walks over without a warning.
TEST_F(DamageTest, FramingWithoutDamage) {
    std::vector<FileCase> cases;
    cases.push_back({"unknown blocks are passed over by their size",
                     WrkBuilder(120).Block(3, {0xFF, 0, 0, 0, 0}).Block(4, {0x0F, 1, 0}).Block(200, {2, 0, 0, 0, 0}).End().bytes,
                     ExpectedMid(120)});
    cases.push_back({"a size-0 block is followed by the next header",
                     WrkBuilder(120).Block(3, {}).Tempo({{0, 12000}}).Block(200, {}).End().bytes,
                     ExpectedMid(120, kTempo120)});
    {
        // The tempo map pass reads its block by its fields, so the bytes after
        // them are the next block header, here a second tempo map block.
        std::vector<uint8_t> inner = WrkBuilder(120).Tempo({{480, 6000}}).bytes;
        inner.erase(inner.begin(), inner.begin() + 112);
        std::vector<uint8_t> body = WrkBuilder(120).Tempo({{0, 12000}}).bytes;
        body.erase(body.begin(), body.begin() + 112 + 5);
        body.insert(body.end(), inner.begin(), inner.end());
        cases.push_back({"a handled block with a larger size field",
                         WrkBuilder(120).Block(15, body).End().bytes,
                         ExpectedMid(120, Cat({kTempo120, kTempo60At480}))});
    }
    cases.push_back({"the end block's body and what follows are not read",
                     WrkBuilder(120).RawBlock(255, 3, {1, 2, 3}).Raw({0x0F, 0x77}).bytes, ExpectedMid(120)});
    cases.push_back({"an end block cut after its id still ends the passes",
                     WrkBuilder(120).Tempo({{0, 12000}}).Raw({0xFF}).bytes, ExpectedMid(120, kTempo120)});
    {
        WrkBuilder w(120);
        for (int i = 0; i < 8; ++i) w.bytes[i] = 0xA5;
        cases.push_back({"any signature is accepted", w.End().bytes, ExpectedMid(120)});
    }
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("song.wrk", c.file);
        VokRun r = Run({"song"});
        EXPECT_EQ(r.out, Converted("song") + kDone) << r;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(SameBytes(c.mid, ReadFile("song.mid")));
    }
}

// Too short, or a time base that is no ticks-per-quarter value: no output,
// an existing output stays, the run goes on to the next file.
TEST_F(DamageTest, NotAWorkFile) {
    const std::vector<uint8_t> good = WrkBuilder(120).End().bytes;
    std::vector<uint8_t> cut = good;
    cut.resize(111);
    const struct {
        std::vector<uint8_t> file;
        std::string why;
    } cases[] = {
        {{}, "0 bytes, shorter than the 112-byte header"},
        {cut, "111 bytes, shorter than the 112-byte header"},
        {WrkBuilder(0).End().bytes, "time base 0 is not 1 to 32767"},
        {WrkBuilder(-1).End().bytes, "time base -1 is not 1 to 32767"},
        {WrkBuilder(-32768).End().bytes, "time base -32768 is not 1 to 32767"},
    };
    WriteFile("good.wrk", good);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        WriteFile("bad.wrk", c.file);
        WriteFile("bad.mid", {'o', 'l', 'd'});
        VokRun r = Run({"bad"});
        EXPECT_EQ(r.out, kNone) << r;
        EXPECT_EQ(r.err, "vok: bad.wrk: not a work file (" + c.why + ")\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(SameBytes({'o', 'l', 'd'}, ReadFile("bad.mid")));

        r = Run({"bad", "good"});
        EXPECT_EQ(r.out, Converted("good") + kDone) << r;
        EXPECT_EQ(r.status, 2);
    }
    EXPECT_EQ(List(), (std::vector<std::string>{"bad.mid", "bad.wrk", "good.mid", "good.wrk"}));
}

// What the output holds and lacks after a place of damage, as the warnings
// word it.
const std::string kUpToThere = "converted up to there";
const std::string kOnlyTempoLost =
    "tempo changes from here on are not in the output; tracks, sysex banks, patches and time "
    "offsets are complete";
const std::string kSettingsLost =
    "sysex banks, patches and time offsets from here on are not in the output";
const std::string kTracksAndTempoLost =
    "tracks and tempo changes from here on are not in the output";
const std::string kTracksLost = "tracks from here on are not in the output";
const std::string kAllButTracksLost =
    "tempo changes, sysex banks, patches and time offsets from here on are not in the output";
const std::string kNoBlock = "no block could be read: this does not look like a work file";

// A place where passes stopped, as the listing's JSON gives it.
struct Place {
    size_t offset;
    std::string what;
    std::vector<std::string> passes;
    std::string output;  // what the output holds and lacks from there on
};
const std::vector<std::string> kAllPasses = {"settings", "tempo map", "track"};

struct DamageCase {
    std::string name;
    std::vector<uint8_t> file;
    std::vector<Place> places;
    std::vector<uint8_t> mid;
};

// A block after an unknown 7-byte one (so at offset 0x77) whose size field
// counts exactly the body bytes present, and the file ends there: the pass
// that reads its fields stops there, the other passes pass over it and stop
// at the end of the file.
std::vector<uint8_t> CutHandledBlock(uint8_t id, const std::vector<uint8_t> &body) {
    return WrkBuilder(120).Block(3, {9, 9}).Block(id, body).bytes;
}

// A text file of notes, renamed .wrk: its bytes 16 and 17, "he", make a
// time base of 25960, and its "m" at 112 is no kind of block.
const std::string kNotes =
    "Mixdown notes: the second verse needs the bass doubled an octave down, and the "
    "bridge goes back to the slower tempo of the intro before the last chorus.\n";

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    const std::vector<uint8_t> tempo = WrkBuilder(120).Tempo({{0, 12000}}).bytes;  // ends at 0x89
    const auto all = [](size_t offset, const std::string &what) {
        return std::vector<Place>{{offset, what, kAllPasses, kUpToThere}};
    };
    cases.push_back({"no end block", tempo, all(0x89, "the file ends without an end block"),
                     ExpectedMid(120, kTempo120)});
    cases.push_back({"block header cut short", From(tempo).Raw({0x03, 0x05, 0x00}).bytes,
                     all(0x89, "block header cut short by the end of the file"),
                     ExpectedMid(120, kTempo120)});
    cases.push_back({"negative size ends every pass",
                     From(tempo).RawBlock(3, -1, {}).Tempo({{480, 6000}}).End().bytes,
                     all(0x89, "block size -1 is negative"), ExpectedMid(120, kTempo120)});
    cases.push_back({"size past the end of the file", From(tempo).RawBlock(3, 16, {1, 2, 3}).bytes,
                     all(0x89, "block size 16 runs past the end of the file (3 bytes left)"),
                     ExpectedMid(120, kTempo120)});
    {
        // A tempo map block of two entries cut inside the second: the
        // settings pass meets its size first; the first entry is kept, so
        // the first block was read after all.
        std::vector<uint8_t> f = WrkBuilder(120).Tempo({{0, 12000}, {480, 6000}}).bytes;
        f.resize(f.size() - 13);
        cases.push_back({"tempo map block with a true size cut short", f,
                         all(0x70, "block size 38 runs past the end of the file (25 bytes left)"),
                         ExpectedMid(120, kTempo120)});
    }
    {
        // Count 2 but room for one entry, then an end block: only the tempo
        // map pass, which reads by the fields, runs out; the others reach
        // the end block.
        std::vector<uint8_t> body = {0x02, 0x00};
        std::vector<uint8_t> entry = WrkBuilder(120).Tempo({{0, 12000}}).bytes;
        body.insert(body.end(), entry.begin() + 112 + 5 + 2, entry.end());
        cases.push_back({"tempo map count beyond its block",
                         WrkBuilder(120).Block(15, body).End().bytes,
                         {{0x70, "tempo map block cut short by the end of the file", {"tempo map"},
                           kOnlyTempoLost}},
                         ExpectedMid(120, kTempo120)});
    }
    // A tempo map of size 7 whose count is 0: the tempo map pass reads its
    // next block header inside it, with a size past the end, and stops
    // there; the other passes pass over it and convert the track after it.
    cases.push_back({"the tempo map pass parts ways",
                     WrkBuilder(120)
                         .RawBlock(15, 7, {0, 0, 9, 0xFF, 0xFF, 0xFF, 0x7F})
                         .Track(0, "A", "", 1)
                         .Events(0, {{0, 0x90, 60, 100, 10}})
                         .End()
                         .bytes,
                     {{0x77, "block size 2147483647 runs past the end of the file (37 bytes left)",
                       {"tempo map"}, kOnlyTempoLost}},
                     ExpectedMid(120, {}, {{0x00, 0xFF, 0x03, 0x01, 'A', 0x00, 0x91, 0x3C, 0x64,
                                            0x0A, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}})});
    const std::vector<std::string> settings = {"settings"};
    const std::vector<std::string> tempoAndTrack = {"tempo map", "track"};
    const struct {
        uint8_t id;
        std::vector<uint8_t> body;
        const char *what;
        std::vector<std::string> handler, others;  // the pass that reads the fields, the others
        std::string handlerLost, othersLost;
        std::vector<std::vector<uint8_t>> tracks;
    } handled[] = {
        {15, {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}, "tempo map", {"tempo map"},
         {"settings", "track"}, "tempo changes from here on are not in the output",
         "tracks, sysex banks, patches and time offsets from here on are not in the output", {}},
        {9, {0x02, 0x00, 0x10}, "track offset", settings, tempoAndTrack, kSettingsLost,
         kTracksAndTempoLost, {}},
        {12, {0x05, 0x00, 0x03}, "track loop", settings, tempoAndTrack, kSettingsLost,
         kTracksAndTempoLost, {}},
        {14, {0x01, 0x00, 0x19}, "track patch", settings, tempoAndTrack, kSettingsLost,
         kTracksAndTempoLost, {}},
        {6, {0x03, 0x04, 0x00}, "sysex bank", settings, tempoAndTrack, kSettingsLost,
         kTracksAndTempoLost, {}},
        {6, {0x03, 0x04, 0x00, 0x01, 0x00, 0xF0, 0x41}, "sysex bank", settings, tempoAndTrack,
         kSettingsLost, kTracksAndTempoLost, {}},  // not sent
        {1, {0x00, 0x00, 0x05, 'a', 'b'}, "track", {"track"}, {"settings", "tempo map"},
         kTracksLost, kAllButTracksLost, {}},
        // The complete event before the cut still makes the track chunk.
        {2, {0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0xC0, 0x05, 0, 0, 0, 0x10, 0, 0}, "event",
         {"track"}, {"settings", "tempo map"}, kTracksLost, kAllButTracksLost,
         {{0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}}},
    };
    for (const auto &h : handled) {
        const std::vector<uint8_t> file = CutHandledBlock(h.id, h.body);
        cases.push_back(
            {std::string(h.what) + " block cut short", file,
             {{0x77, std::string(h.what) + " block cut short by the end of the file", h.handler,
               h.handlerLost},
              {file.size(), "the file ends without an end block", h.others, h.othersLost}},
             ExpectedMid(120, {}, h.tracks)});
    }
    // Not one block could be read: the output is an empty song.
    cases.push_back({"header record alone", WrkBuilder(120).bytes,
                     {{0x70, "the file ends without an end block", kAllPasses, kNoBlock}},
                     ExpectedMid(120)});
    cases.push_back({"a picture renamed .wrk",
                     ReadBytes(std::string(VOK_SOURCE_DIR) + "/tests/fixtures/strip-72000x1.png"),
                     {{0x70, "block size -1860024191 is negative", kAllPasses, kNoBlock}},
                     ExpectedMid(256)});
    cases.push_back({"a text file renamed .wrk", Text(kNotes),
                     {{0x70, "block size 1864396656 runs past the end of the file (36 bytes left)",
                       kAllPasses, kNoBlock}},
                     ExpectedMid(25960)});
    return cases;
}

std::string Hex(size_t offset) {
    char at[32];
    std::snprintf(at, sizeof at, "0x%zx", offset);
    return at;
}

// Every damaged file is completed and valid, with exit status 2, and with a
// warning for each place where passes stopped that says what the output
// holds and lacks from there on, or, when not one block could be read, that
// the file does not look like a work file. The listing shows each place in
// the same words, as text and as JSON, and says it on standard error.
TEST_F(DamageTest, DamageCases) {
    for (const DamageCase &c : DamageCases()) {
        SCOPED_TRACE(c.name);
        WriteFile("song.wrk", c.file);
        const bool noBlock = c.places.size() == 1 && c.places[0].output == kNoBlock;
        std::string warnings, listed, text;
        json damage = json::array();
        for (const Place &p : c.places) {
            const std::string line = "offset " + Hex(p.offset) + ": " + p.what + "; " + p.output;
            warnings += "vok: song.wrk: " + line + "\n";
            text += "damage at " + line + "\n";
            damage.push_back(
                {{"offset", p.offset}, {"what", p.what}, {"passes", p.passes}, {"output", p.output}});
        }
        listed = warnings;
        if (noBlock)
            warnings = "vok: song.wrk: no block could be read: this does not look like a work "
                       "file; an empty song was written\n";

        VokRun r = Run({"song"});
        EXPECT_EQ(r.out, Converted("song") + kDone) << r;
        EXPECT_EQ(r.err, warnings);
        EXPECT_EQ(r.status, 2);
        const std::vector<uint8_t> mid = ReadFile("song.mid");
        EXPECT_TRUE(SameBytes(c.mid, mid));
        EXPECT_EQ(CheckSmf(mid), "");

        r = Run({"--dump", "song"});
        EXPECT_EQ(r.err, listed);
        EXPECT_EQ(r.status, 2);
        std::string shown;
        for (size_t at = 0; (at = r.out.find("\ndamage at ", at)) != std::string::npos; ++at)
            shown += r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
        EXPECT_EQ(shown, text) << r.out;

        r = Run({"--dump", "--json", "song"});
        EXPECT_EQ(r.err, listed);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(json::parse(r.out)["damage"], damage);
    }
}

// Damage in one file of a batch: each file gets its own line, the others
// convert, and the run ends with status 2.
TEST_F(DamageTest, BatchGoesOn) {
    WriteFile("a.wrk", WrkBuilder(120).Tempo({{0, 12000}}).bytes);
    WriteFile("b.wrk", {1, 2, 3});
    WriteFile("c.wrk", WrkBuilder(120).End().bytes);
    VokRun r = Run({"*"});
    EXPECT_EQ(r.out, Converted("a") + Converted("c") + kDone) << r;
    EXPECT_EQ(r.err, Warning("a.wrk", 0x89, "the file ends without an end block") +
                         "vok: b.wrk: not a work file (3 bytes, shorter than the 112-byte header)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(SameBytes(ExpectedMid(120), ReadFile("c.mid")));
}

// A file of many kinds of blocks, cut at every length: never a crash, a
// warning of at most one line (every pass stops at the cut), and an output that is either absent (no
// header record) or a valid file.
TEST_F(DamageTest, TruncationSweep) {
    WrkBuilder w(96);
    w.Block(3, {1, 2}).Tempo({{0, 12000}, {480, 6000}});
    w.Sysex(1, 0, "bank", {0xF0, 0x7E, 0x7F, 0xF7}).Sysex(2, 1, "", {0xF0, 0x43, 0xF7});
    w.TrackOffset(0, 10).TrackPatch(0, 5).TrackLoop(0, 2);
    w.Track(0, "Piano", "Grand", 0, 12, -10);
    w.Events(0, {{0, 0x90, 60, 100, 240}, {240, 0xB0, 7, 100, 0}, {480, 0xF0, 1, 0, 0}});
    w.Events(1, {});
    const size_t endAt = w.bytes.size();
    w.End();
    const std::vector<uint8_t> full = w.bytes;
    for (size_t len = 0; len <= full.size(); ++len) {
        if (!SweepRuns(len) && len != full.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(len) + " of " + std::to_string(full.size()));
        Remove("song.mid");
        WriteFile("song.wrk", std::vector<uint8_t>(full.begin(), full.begin() + len));
        VokRun r = Run({"song"});
        ASSERT_EQ(r.signal, 0) << r;
        const bool intact = len > endAt;  // the end block's id is there
        EXPECT_EQ(r.status, intact ? 0 : 2) << r;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), intact ? 0 : 1) << r;
        EXPECT_EQ(r.err.rfind("vok: song.wrk: ", 0), intact ? std::string::npos : 0u) << r;
        if (len < 112) {
            EXPECT_FALSE(Exists("song.mid"));
        } else {
            EXPECT_EQ(CheckSmf(ReadFile("song.mid")), "") << r;
        }
        const std::vector<std::string> names =
            len < 112 ? std::vector<std::string>{"song.wrk"}
                      : std::vector<std::string>{"song.mid", "song.wrk"};
        EXPECT_EQ(List(), names);
    }
}

// A song has at most 32767 track chunks, the conductor track included, so
// that readers which take the header's track count as signed see them all:
// the 32767th event block and the rest are left out, while the other passes
// go on to the end block. One fewer is no damage.
TEST_F(DamageTest, MoreTrackChunksThanTheCountHolds) {
    WrkBuilder w(120);
    for (int i = 0; i < 32766; ++i) w.Events(0, {});
    WriteFile("most.wrk", WrkBuilder(w).End().bytes);
    w.Events(0, {}).Events(0, {});
    WriteFile("song.wrk", w.End().bytes);
    VokRun r = Run({"song"});
    EXPECT_EQ(r.err, Stopped("song.wrk", 112 + 32766 * 9, "more than 32766 tracks",
                             "tracks from here on are not in the output; tempo changes, sysex "
                             "banks, patches and time offsets are complete"))
        << r;
    EXPECT_EQ(r.status, 2);
    const std::vector<uint8_t> mid = ReadFile("song.mid");
    EXPECT_EQ(CheckSmf(mid), "");
    const std::vector<uint8_t> most = ExpectedMid(120, {}, std::vector<std::vector<uint8_t>>(32766, kEndOfTrack));
    EXPECT_TRUE(mid == most) << "size " << mid.size();
    EXPECT_EQ(mid[10], 0x7F);
    EXPECT_EQ(mid[11], 0xFF);

    r = Run({"most"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(ReadFile("most.mid") == most);
}

// A bank whose bytes are no sound sysex is mended as it is written: bytes
// above 7F inside a message lose bit 7, F7 bytes that end no message and
// messages without their F0 are left out. One warning names the bank, the
// exit status is 2, and the output is written. Here bank 3 is called by a
// bank event at 10, followed by a controller at 20.
TEST_F(DamageTest, MendedBanks) {
    const struct {
        const char *name;
        std::vector<uint8_t> bank;
        std::vector<uint8_t> events;  // of the track, before its end of track
        std::string what;             // "" for a bank written as it is
    } cases[] = {
        {"sound", {0xF0, 0x43, 0x10, 0xF7, 0x00, 0xF0, 0x42},
         {0x0A, 0xF0, 0x03, 0x43, 0x10, 0xF7, 0x0A, 0xB0, 0x07, 0x01}, ""},
        {"a byte above 7F", {0xF0, 0x43, 0x90, 0x10, 0xF7},
         {0x0A, 0xF0, 0x04, 0x43, 0x10, 0x10, 0xF7, 0x0A, 0xB0, 0x07, 0x01},
         "1 byte above 7F inside a message lost bit 7"},
        {"a stray F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF7},
         {0x0A, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x0A, 0xB0, 0x07, 0x01},
         "1 F7 that ends no message left out"},
        {"a message without its F0", {0xF0, 0x01, 0xF7, 0x02, 0xF7},
         {0x0A, 0xF0, 0x02, 0x01, 0xF7, 0x0A, 0xB0, 0x07, 0x01},
         "1 message without its F0 left out"},
        // Nothing is left to write: the bank event's delta time goes to the
        // controller's.
        {"F7 bytes alone", std::vector<uint8_t>(65535, 0xF7), {0x14, 0xB0, 0x07, 0x01},
         "65535 F7 bytes that end no message left out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WrkBuilder w(120);
        w.Sysex(3, 0, "", c.bank).Track(0, "", "", 0);
        // Called by two bank events, it still gives one warning.
        w.Events(0, {{10, 0xF0, 3, 0, 0}, {20, 0xB0, 7, 1, 0}});
        w.Events(0, {{10, 0xF0, 3, 0, 0}, {20, 0xB0, 7, 1, 0}});
        WriteFile("song.wrk", w.End().bytes);
        VokRun r = Run({"song"});
        const bool mended = !c.what.empty();
        EXPECT_EQ(r.out, Converted("song") + kDone) << r;
        EXPECT_EQ(r.err, mended ? "vok: song.wrk: sysex bank 3 mended: " + c.what + "\n" : "");
        EXPECT_EQ(r.status, mended ? 2 : 0);
        const std::vector<uint8_t> track = Cat({c.events, kEndOfTrack});
        const std::vector<uint8_t> mid = ReadFile("song.mid");
        EXPECT_TRUE(SameBytes(ExpectedMid(120, {}, {track, track}), mid));
        EXPECT_EQ(CheckSmf(mid), "");
    }
}

// The warnings of a file: the damage first, then each bank mended in the
// order the output meets it, the auto-send banks of the conductor track
// first. A mended bank that nothing writes changes nothing and is not named.
TEST_F(DamageTest, WarningsOfMendedBanksAndDamage) {
    WrkBuilder w(120);
    w.Sysex(7, 0, "", {0xF0, 0x41, 0x90, 0xF7})
        .Sysex(5, 0, "unused", {0xF7})
        .Sysex(0, 1, "auto", {0xF0, 0x42, 0xF7, 0xF7})
        .Track(0, "", "", 255)
        .Events(0, {{0, 0xF0, 7, 0, 0}, {1, 0xF0, 0, 0, 0}});
    WriteFile("song.wrk", w.bytes);  // no end block
    VokRun r = Run({"song"});
    EXPECT_EQ(r.err, Warning("song.wrk", w.bytes.size(), "the file ends without an end block") +
                         "vok: song.wrk: sysex bank 0 mended: 1 F7 that ends no message left out\n"
                         "vok: song.wrk: sysex bank 7 mended: 1 byte above 7F inside a message "
                         "lost bit 7\n")
        << r;
    EXPECT_EQ(r.status, 2);
    const std::vector<uint8_t> bank0 = {0xF0, 0x02, 0x42, 0xF7};
    const std::vector<uint8_t> track =
        Cat({{0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x01}, bank0, kEndOfTrack});
    EXPECT_TRUE(SameBytes(ExpectedMid(120, Cat({{0x00}, bank0}), {track}), ReadFile("song.mid")));
}

// Chunk lengths are true whatever bytes the data holds, "MTrk" included.
TEST_F(DamageTest, ChunkTypeBytesInsideData) {
    const std::vector<uint8_t> mtrk = {0xF0, 'M', 'T', 'r', 'k', 0xF7};
    WrkBuilder w(120);
    w.Sysex(0, 1, "", mtrk).Sysex(1, 0, "MTrk", mtrk);
    w.Track(0, "MMTrMTrk", "MTrk", 255).Events(0, {{0, 0xF0, 1, 0, 0}}).End();
    WriteFile("song.wrk", w.bytes);
    VokRun r = Run({"song"});
    EXPECT_EQ(r.status, 0) << r;
    const std::vector<uint8_t> sysex = {0x00, 0xF0, 0x05, 'M', 'T', 'r', 'k', 0xF7};
    const std::vector<uint8_t> track =
        Cat({{0x00, 0xFF, 0x03, 0x08, 'M', 'M', 'T', 'r', 'M', 'T', 'r', 'k'},
             {0x00, 0xFF, 0x04, 0x04, 'M', 'T', 'r', 'k'}, sysex, kEndOfTrack});
    const std::vector<uint8_t> mid = ReadFile("song.mid");
    EXPECT_TRUE(SameBytes(ExpectedMid(120, sysex, {track}), mid));
    EXPECT_EQ(CheckSmf(mid), "");
}

}  // namespace
