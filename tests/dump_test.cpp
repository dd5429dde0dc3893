// vok --dump: the text listing of a built work file, the same file as JSON
// read back field by field, the options and statuses of a listing run, and
// damaged files (every cut of valid files, random byte flips) listed up to
// the damage, with the damage found where the conversion finds it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

#include "vok/core.h"
#include "run_vok.h"
#include "wrk_builder.h"

namespace {

using nlohmann::json;

// A small song with one block of every kind: the ratio in force is 96/64,
// the bank holds two messages and a stray byte, the track name has a quote
// and a byte above 0x7F.
std::vector<uint8_t> Song() {
    WrkBuilder w(480, 1, 64, 96, 64);
    w.Block(3, {1, 2});
    w.Tempo({{0, 12000}, {960, 9050}});
    w.Sysex(3, 1, "GM \"on\"", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF0, 0x41, 0xF7, 0x00});
    w.TrackOffset(2, -240).TrackLoop(5, 3).TrackPatch(1, 25);
    w.Track(1, "Bass\xE9", "", 9, 12, -12, 0, 1);
    w.Events(1, {{0, 0x91, 36, 100, 240},
                 {480, 0xB1, 7, 100, 0},
                 {960, 0xF0, 3, 0, 0},
                 {1000, 0x45, 1, 2, 0}});
    w.End();
    return w.bytes;
}

const std::string kSongHead =
    "file song.wrk, 281 bytes\n"
    "header: time base 480, tempo offset number 1 of 64 96 64: ratio 96/64\n"
    "block 0x70: unknown (id 3), size 2\n"
    "block 0x77: tempo map (id 15), size 38\n"
    "  count 2\n"
    "  tick 0: tempo 12000, 333333 us per quarter\n"
    "  tick 960: tempo 9050, 444444 us per quarter\n"
    "block 0xa2: sysex bank (id 6), size 22\n"
    "  bank 3, data size 10, auto flag 1, name \"GM \\\"on\\\"\"\n"
    "  F0 7E 7F 09 01 F7\n"
    "  F0 41 F7\n"
    "  00\n"
    "block 0xbd: track offset (id 9), size 4\n"
    "  track 2, offset -240\n"
    "block 0xc6: track loop (id 12), size 4\n"
    "  unused 5, loop 3\n"
    "block 0xcf: track patch (id 14), size 4\n"
    "  track 1, patch 25\n"
    "block 0xd8: track (id 1), size 14\n"
    "  track 1, name 1 \"Bass\\xe9\", name 2 \"\", channel 9, key +12, velocity -12, port 0, "
    "play switch 1\n"
    "block 0xeb: events (id 2), size 36\n"
    "  track 1, count 4\n"
    "  tick 0: 91 note on, channel 1, data 36 100, duration 240\n"
    "  tick 480: B1 control change, channel 1, data 7 100\n";

const std::string kSongListing = kSongHead +
                                 "  tick 960: F0 sysex bank, data 3 0\n"
                                 "  tick 1000: 45 no status, data 1 2\n"
                                 "block 0x114: end (id 255)\n"
                                 "summary: 8 blocks, end block at 0x114, no damage\n";

// The state that every conversion and listing of this file shares, as the
// files of one run share it.
ConverterPtr converter = NewConverter();
Converter &cs = *converter;

struct Dumped {
    Outcome result;
    std::string text;
};

Dumped Dump(const std::vector<uint8_t> &file, bool asJson) {
    std::string text;
    const ConvertResult r = ListBytes(cs, file.data(), file.size(), "song.wrk", asJson, text);
    return Dumped{r.outcome, text};
}

class DumpTest : public VokTest {};

TEST_F(DumpTest, ListsEveryBlockOfASmallSong) {
    WriteFile("song.wrk", Song());
    VokRun r = Run({"--dump", "song"});
    EXPECT_EQ(r.out, kSongListing) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Nothing is written: no output, no temporary file.
    EXPECT_EQ(List(), std::vector<std::string>{"song.wrk"});
}

// Blocks whose size field and fields disagree, and damage: each is shown
// where it starts, and the listing goes on where the data allows.
TEST_F(DumpTest, ShowsDamageAndDisagreeingSizesWhereTheyStart) {
    const std::vector<uint8_t> song = Song();
    std::vector<uint8_t> cut(song.begin(), song.begin() + 0xf0 + 4 + 16 + 3);
    std::vector<uint8_t> tempoBody = WrkBuilder::EventsBody(0, {});
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        std::string tail;  // the listing from its third line on
        int status;
    } cases[] = {
        {"cut inside the third event: the first two are listed", cut,
         kSongHead.substr(kSongHead.find("block 0x70")) +
             "damage at offset 0xeb: block size 36 runs past the end of the file (23 bytes left); "
             "converted up to there\n"
             "summary: 8 blocks, no end block, damaged from offset 0xeb\n",
         2},
        {"a tempo map whose size field is 2 bytes too long: the tempo map pass reads its last "
         "2 bytes and the end block as a block header, and stops there",
         WrkBuilder(96).RawBlock(15, 4, {0, 0, 9, 9}).End().bytes,
         "block 0x70: tempo map (id 15), size 4\n"
         "  count 0\n"
         "  note: the fields take 2 of the 4 bytes; the tempo map pass reads the next block at "
         "0x77, the other passes and this listing at 0x79\n"
         "damage at offset 0x77: block size 65289 runs past the end of the file (2 bytes left); "
         "tempo changes from here on are not in the output; tracks, sysex banks, patches and "
         "time offsets are complete\n"
         "block 0x79: end (id 255)\n"
         "summary: 1 block, end block at 0x79, damaged from offset 0x77\n",
         2},
        {"a tempo map whose size field is 7 while its count is 0: the tempo map pass stops "
         "inside it, the other passes convert the track after it",
         WrkBuilder(96)
             .RawBlock(15, 7, {0, 0, 9, 0xFF, 0xFF, 0xFF, 0x7F})
             .Track(0, "A", "", 1)
             .Events(0, {{0, 0x90, 60, 100, 10}})
             .End()
             .bytes,
         "block 0x70: tempo map (id 15), size 7\n"
         "  count 0\n"
         "  note: the fields take 2 of the 7 bytes; the tempo map pass reads the next block at "
         "0x77, the other passes and this listing at 0x7c\n"
         "damage at offset 0x77: block size 2147483647 runs past the end of the file (37 bytes "
         "left); tempo changes from here on are not in the output; tracks, sysex banks, patches "
         "and time offsets are complete\n"
         "block 0x7c: track (id 1), size 10\n"
         "  track 0, name 1 \"A\", name 2 \"\", channel 1, key +0, velocity +0, port 0, "
         "play switch 0\n"
         "block 0x8b: events (id 2), size 12\n"
         "  track 0, count 1\n"
         "  tick 0: 90 note on, channel 0, data 60 100, duration 10\n"
         "block 0x9c: end (id 255)\n"
         "summary: 3 blocks, end block at 0x9c, damaged from offset 0x77\n",
         2},
        {"the passes part ways one after another: the tempo map pass at its block, the "
         "settings pass at a bank, and the listing ends with the track pass alone",
         WrkBuilder(96)
             .RawBlock(15, 7, {0, 0, 3, 2, 0, 0, 0})
             .RawBlock(6, 10, {1, 2, 0, 0, 0, 0xF0, 0xF7, 3, 0, 0})
             .RawBlock(1, 12, {0, 0, 1, 'A', 0, 1, 0, 0, 0, 0, 0xFF, 0})
             .End()
             .bytes,
         "block 0x70: tempo map (id 15), size 7\n"
         "  count 0\n"
         "  note: the fields take 2 of the 7 bytes; the tempo map pass reads the next block at "
         "0x77, the other passes and this listing at 0x7c\n"
         "block 0x7c: sysex bank (id 6), size 10\n"
         "  bank 1, data size 2, auto flag 0, name \"\"\n"
         "  F0 F7\n"
         "  note: the fields take 7 of the 10 bytes; the settings pass reads the next block at "
         "0x88, the track pass and this listing at 0x8b\n"
         "damage at offset 0x7e: block size 33619968 runs past the end of the file (30 bytes "
         "left); tempo changes from here on are not in the output; tracks are complete\n"
         "damage at offset 0x88: block size 201392128 runs past the end of the file (20 bytes "
         "left); sysex banks, patches and time offsets from here on are not in the output; "
         "tracks are complete\n"
         "block 0x8b: track (id 1), size 12\n"
         "  track 0, name 1 \"A\", name 2 \"\", channel 1, key +0, velocity +0, port 0, "
         "play switch 0\n"
         "  note: the fields take 10 of the 12 bytes; the track pass and this listing read the "
         "next block at 0x9a\n"
         "block 0x9a: end (id 255)\n"
         "summary: 3 blocks, end block at 0x9a, damaged from offset 0x7e\n",
         2},
        {"an event block with a negative size: the track pass reads on after its fields",
         WrkBuilder(96).RawBlock(2, -1, tempoBody).Track(0, "A", "", 1).Raw({0xFF}).bytes,
         "block 0x70: events (id 2), size -1\n"
         "  track 0, count 0\n"
         "damage at offset 0x70: block size -1 is negative; tempo changes, sysex banks, "
         "patches and time offsets from here on are not in the output; tracks are complete\n"
         "  note: the track pass and this listing go on after the fields, at 0x79\n"
         "block 0x79: track (id 1), size 10\n"
         "  track 0, name 1 \"A\", name 2 \"\", channel 1, key +0, velocity +0, port 0, "
         "play switch 0\n"
         "block 0x88: end (id 255)\n"
         "summary: 2 blocks, end block at 0x88, damaged from offset 0x70\n",
         2},
        {"a bank cut in its data: the bytes there are are shown, and the walk goes on by "
         "its size, here into its own fields",
         WrkBuilder(96).RawBlock(6, 0, {1, 4, 0, 0, 0, 0xF0, 0x43}).bytes,
         "block 0x70: sysex bank (id 6), size 0\n"
         "  bank 1, data size 4, auto flag 0, name \"\"\n"
         "  F0 43\n"
         "damage at offset 0x70: sysex bank block cut short by the end of the file; sysex "
         "banks, patches and time offsets from here on are not in the output\n"
         "block 0x75: track (id 1), size 4\n"
         "  track 17392\n"
         "damage at offset 0x75: block size 4 runs past the end of the file (2 bytes left); "
         "tracks and tempo changes from here on are not in the output\n"
         "summary: 2 blocks, no end block, damaged from offset 0x70\n",
         2},
        {"a file that ends after a block", WrkBuilder(96).TrackPatch(0, 1).bytes,
         "block 0x70: track patch (id 14), size 4\n"
         "  track 0, patch 1\n"
         "damage at offset 0x79: the file ends without an end block; converted up to there\n"
         "summary: 1 block, no end block, damaged from offset 0x79\n",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("song.wrk", c.file);
        VokRun r = Run({"--dump", "song.wrk"});
        const size_t third = r.out.find('\n', r.out.find('\n') + 1) + 1;
        EXPECT_EQ(r.out.substr(third), c.tail) << r;
        EXPECT_EQ(r.status, c.status);
        // Each damage is also a line on standard error.
        std::string err;
        for (size_t at = 0; (at = c.tail.find("damage at ", at)) != std::string::npos; ++at)
            err += "vok: song.wrk: " + c.tail.substr(at + 10, c.tail.find('\n', at) - at - 9);
        EXPECT_EQ(r.err, err);
        // The conversion stops where the listing says, in the same words,
        // and exits alike.
        VokRun conversion = Run({"song.wrk"});
        EXPECT_EQ(conversion.status, c.status) << conversion;
        EXPECT_EQ(conversion.err, err);
    }
}

TEST_F(DumpTest, JsonHoldsTheSameFields) {
    WriteFile("song.wrk", Song());
    WriteFile("empty.wrk", WrkBuilder(96).End().bytes);
    VokRun r = Run({"--dump", "--json", "song", "empty"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    // One object per file, one a line.
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    ASSERT_EQ(r.out.find('\n', nl + 1), r.out.size() - 1) << r;
    const json j = json::parse(r.out.substr(0, nl));
    const json empty = json::parse(r.out.substr(nl + 1));

    EXPECT_EQ(j["file"], "song.wrk");
    EXPECT_EQ(j["size"], 281);
    EXPECT_EQ(j["timeBase"], 480);
    EXPECT_EQ(j["tempoOffsetNumber"], 1);
    EXPECT_EQ(j["tempoOffsets"], json::parse("[64,96,64]"));
    EXPECT_EQ(j["tempoRatio64"], 96);
    EXPECT_EQ(j["endBlock"], 0x114);
    EXPECT_EQ(j["damage"], json::array());

    const json &b = j["blocks"];
    ASSERT_EQ(b.size(), 9u);
    const struct {
        int offset, id;
        const char *type;
    } frames[] = {{0x70, 3, "unknown"},       {0x77, 15, "tempo map"}, {0xa2, 6, "sysex bank"},
                  {0xbd, 9, "track offset"},  {0xc6, 12, "track loop"}, {0xcf, 14, "track patch"},
                  {0xd8, 1, "track"},         {0xeb, 2, "events"},     {0x114, 255, "end"}};
    for (size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i]["offset"], frames[i].offset);
        EXPECT_EQ(b[i]["id"], frames[i].id);
        EXPECT_EQ(b[i]["type"], frames[i].type);
    }
    EXPECT_EQ(b[0], json::parse(R"({"offset":112,"id":3,"type":"unknown","size":2})"));
    EXPECT_EQ(b[1]["size"], 38);
    EXPECT_EQ(b[1]["fieldsSize"], 38);
    EXPECT_EQ(b[1]["count"], 2);
    EXPECT_EQ(b[1]["entries"], json::parse(R"([{"tick":0,"tempo":12000,"usPerQuarter":333333},
                                               {"tick":960,"tempo":9050,"usPerQuarter":444444}])"));
    EXPECT_EQ(b[2]["bank"], 3);
    EXPECT_EQ(b[2]["dataSize"], 10);
    EXPECT_EQ(b[2]["autoFlag"], 1);
    EXPECT_EQ(b[2]["name"], "GM \"on\"");
    EXPECT_EQ(b[2]["messages"], json::parse(R"(["F0 7E 7F 09 01 F7","F0 41 F7","00"])"));
    EXPECT_EQ(b[3]["track"], 2);
    EXPECT_EQ(b[3]["timeOffset"], -240);
    EXPECT_EQ(b[4]["unused"], 5);
    EXPECT_EQ(b[4]["loop"], 3);
    EXPECT_EQ(b[5]["track"], 1);
    EXPECT_EQ(b[5]["patch"], 25);
    // A name's bytes are the code points of its string: E9 is U+00E9.
    EXPECT_EQ(b[6]["name1"], "Bass\xC3\xA9");
    EXPECT_EQ(b[6]["name2"], "");
    EXPECT_EQ(b[6]["channel"], 9);
    EXPECT_EQ(b[6]["key"], 12);
    EXPECT_EQ(b[6]["velocity"], -12);
    EXPECT_EQ(b[6]["port"], 0);
    EXPECT_EQ(b[6]["playSwitch"], 1);
    EXPECT_EQ(b[7]["track"], 1);
    EXPECT_EQ(b[7]["count"], 4);
    EXPECT_EQ(b[7]["events"], json::parse(R"([
        {"tick":0,"status":145,"type":"note on","channel":1,"data1":36,"data2":100,"duration":240},
        {"tick":480,"status":177,"type":"control change","channel":1,"data1":7,"data2":100},
        {"tick":960,"status":240,"type":"sysex bank","data1":3,"data2":0},
        {"tick":1000,"status":69,"type":"no status","data1":1,"data2":2}])"));
    EXPECT_EQ(b[8], json::parse(R"({"offset":276,"id":255,"type":"end"})"));

    EXPECT_EQ(empty["file"], "empty.wrk");
    EXPECT_EQ(empty["blocks"].size(), 1u);
}

TEST_F(DumpTest, JsonEscapesEveryByteThatIsNotPrintableAscii) {
    std::string name;
    for (int c = 0; c < 256; ++c) name += static_cast<char>(c);
    name.resize(255);
    std::string quoted = "a\"b\\c";
    const std::vector<uint8_t> file = WrkBuilder(96).Track(0, name, quoted, 0).End().bytes;
    const Dumped d = Dump(file, true);
    const json j = json::parse(d.text);  // throws on invalid UTF-8 or syntax
    const std::string got = j["blocks"][0]["name1"];
    std::string want;  // each byte as the code point of its value, in UTF-8
    for (unsigned char c : name) {
        if (c < 0x80) {
            want += static_cast<char>(c);
        } else {
            want += static_cast<char>(0xC0 | (c >> 6));
            want += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(j["blocks"][0]["name2"], quoted);
    ASSERT_EQ(d.text.back(), '\n');
    for (unsigned char c : d.text.substr(0, d.text.size() - 1))
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    EXPECT_EQ(d.text.find('\n'), d.text.size() - 1);
}

// File names in listings: a UTF-8 name is its text in JSON, other bytes are
// code points as in names, with "fileHex" giving the bytes back; the text
// listing shows the name as every line of vok does: control characters
// escaped, every other byte as it is.
TEST_F(DumpTest, FileNamesInListings) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows names are Unicode and hold no control characters");
    const struct {
        std::string file;
        std::string json;  // the "file" field, raw
        std::string hex;   // the "fileHex" field, or "" for none
        std::string text;  // the name on the text listing's first line
    } cases[] = {
        {"caf\xC3\xA9.wrk", "\"caf\xC3\xA9.wrk\"", "", "caf\xC3\xA9.wrk"},
        {"\xE6\xBC\xA2\xE5\xAD\x97.wrk", "\"\xE6\xBC\xA2\xE5\xAD\x97.wrk\"", "",
         "\xE6\xBC\xA2\xE5\xAD\x97.wrk"},
        {"caf\xE9.wrk", "\"caf\\u00e9.wrk\"", "636166e92e77726b", "caf\xE9.wrk"},  // not UTF-8
        // Two names whose "file" is the same text: fileHex tells them apart.
        {"bad\xFF\xFE.wrk", "\"bad\\u00ff\\u00fe.wrk\"", "626164fffe2e77726b", "bad\xFF\xFE.wrk"},
        {"bad\xC3\xBF\xC3\xBE.wrk", "\"bad\xC3\xBF\xC3\xBE.wrk\"", "", "bad\xC3\xBF\xC3\xBE.wrk"},
        {"a\nb.wrk", "\"a\\u000ab.wrk\"", "", "a\\x0ab.wrk"},
        {"tab\there\x7F.wrk", "\"tab\\u0009here\x7F.wrk\"", "", "tab\\x09here\\x7f.wrk"},
        {"esc\x1B[31m.wrk", "\"esc\\u001b[31m.wrk\"", "", "esc\\x1b[31m.wrk"},
        {"c1\xC2\x9B.wrk", "\"c1\xC2\x9B.wrk\"", "", "c1\\xc2\\x9b.wrk"},
        {"lone\x9B[31m.wrk", "\"lone\\u009b[31m.wrk\"", "6c6f6e659b5b33316d2e77726b",
         "lone\\x9b[31m.wrk"},
        {"q\"b\\s.wrk", "\"q\\\"b\\\\s.wrk\"", "", "q\"b\\s.wrk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file, WrkBuilder(96).End().bytes);
        VokRun j = Run({"--dump", "--json", c.file});
        EXPECT_EQ(j.status, 0) << j;
        const std::string head = "{\"file\":" + c.json +
                                 (c.hex.empty() ? "" : ",\"fileHex\":\"" + c.hex + "\"") + ",\"size\"";
        EXPECT_EQ(j.out.substr(0, head.size()), head);
        EXPECT_NO_THROW(json::parse(j.out));
        if (!c.hex.empty()) {
            const json parsed = json::parse(j.out);
            const std::string hex = parsed["fileHex"];
            std::string bytes;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            EXPECT_EQ(bytes, c.file);
        }
        VokRun t = Run({"--dump", c.file});
        EXPECT_EQ(t.out.substr(0, t.out.find('\n')), "file " + c.text + ", 117 bytes") << t;
        Remove(c.file);
    }
}

// Options, statuses and messages of listing runs; nothing is ever written.
TEST_F(DumpTest, OptionsAndStatuses) {
    const std::string hint = "Try 'vok --help' for more information.\n";
    WriteFile("song.wrk", Song());
    WriteFile("bad.wrk", {1, 2, 3});
    WriteFile("notes.txt", Text("no work file beside me\n"));
    MakeDir("out");
    const std::string listing = kSongListing;
    const RunCase cases[] = {
        {{"--json", "song"}, "", "vok: option '--json' needs --dump\n" + hint, 1},
        {{"--dump", "-o", "out", "song"}, "",
         "vok: option '-o' cannot go with --dump: a listing writes no file\n" + hint, 1},
        {{"--du", "--output=out", "song"}, "",
         "vok: option '--output' cannot go with --du: a listing writes no file\n" + hint, 1},
        {{"--js", "song"}, "", "vok: option '--js' needs --dump\n" + hint, 1},
        {{"--dump"}, "", "  Usage :  vok filename[.ext] \n", 1},
        {{"song", "--dump"}, listing, "", 0},
        {{"--dump", "nothing", "song"}, listing, "vok: nothing: no matching work file\n", 2},
        {{"--dump", "bad", "song"}, listing,
         "vok: bad.wrk: not a work file (3 bytes, shorter than the 112-byte header)\n", 2},
        {{"--dump", "song", "SONG.WRK", "song.wrk"}, listing, "", 0},  // one file, listed once
        {{"--dump", "notes.txt", "song"}, "",
         "vok: notes.wrk: No such file or directory\nWrk file open Error..\n", 1},
    };
    ExpectRuns(cases);
    // Long options shortened to what names them alone.
    const VokRun full = Run({"--dump", "--json", "song"});
    EXPECT_EQ(full.status, 0) << full;
    for (const std::vector<std::string> &shortened :
         {std::vector<std::string>{"--d", "--js", "song"}, {"--du", "--jso", "song"}}) {
        const VokRun r = Run(shortened);
        EXPECT_EQ(r.out, full.out) << r;
        EXPECT_EQ(r.status, 0);
    }
    VokRun help = Run({"--help"});
    EXPECT_NE(help.out.find("--dump"), std::string::npos);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
}

// What the conversion says beyond the damage its passes meet, a sysex bank
// mended as a track calls it, the listing says as well, with the same exit
// status; a bank that is mended but never written is no note.
TEST_F(DumpTest, MendedBanksAreNotesOfTheConversion) {
    WrkBuilder w(120);
    w.Sysex(1, 0, "stray", {0xF0, 0x41, 0xF7, 0xF7}).Sysex(2, 0, "unused", {0xF0, 0x90, 0xF7});
    w.Track(0, "Lead", "", 0).Events(0, {{0, 0xF0, 1, 0, 0}, {10, 0x90, 60, 100, 10}}).End();
    WriteFile("song.wrk", w.bytes);
    const std::string mended = "sysex bank 1 mended: 1 F7 that ends no message left out";

    const VokRun converted = Run({"song"});
    EXPECT_EQ(converted.status, 2) << converted;
    EXPECT_EQ(converted.err, "vok: song.wrk: " + mended + "\n") << converted;

    const VokRun text = Run({"--dump", "song"});
    EXPECT_EQ(text.status, 2) << text;
    EXPECT_EQ(text.err, converted.err) << text;
    EXPECT_NE(text.out.find("\nconversion: " + mended + "\nsummary: 4 blocks, end block at 0x"),
              std::string::npos) << text;
    EXPECT_TRUE(EndsWith(text.out, ", no damage, 1 note of the conversion\n")) << text;

    const VokRun js = Run({"--dump", "--json", "song"});
    EXPECT_EQ(js.status, 2) << js;
    const json j = json::parse(js.out);
    EXPECT_EQ(j["damage"], json::array());
    EXPECT_EQ(j["conversion"], json::array({mended}));

    // Without the bank event nothing writes bank 1: no note, status 0.
    WrkBuilder quiet(120);
    quiet.Sysex(1, 0, "stray", {0xF0, 0x41, 0xF7, 0xF7}).Track(0, "Lead", "", 0);
    WriteFile("song.wrk", quiet.Events(0, {{10, 0x90, 60, 100, 10}}).End().bytes);
    const VokRun clean = Run({"--dump", "--json", "song"});
    EXPECT_EQ(clean.status, 0) << clean;
    EXPECT_EQ(json::parse(clean.out)["conversion"], json::array());
}

// What every listing of any bytes must be: the JSON parses, the text and
// the JSON list the same blocks in rising offsets, the size stays in
// proportion to the file, and the result says what the listing shows.
// Returns the JSON (null for no work file).
json CheckListing(const std::vector<uint8_t> &file) {
    const Dumped text = Dump(file, false);
    const Dumped js = Dump(file, true);
    EXPECT_EQ(text.result, js.result);
    if (js.result == Outcome::NotWork) {
        EXPECT_EQ(text.text, "");
        EXPECT_EQ(js.text, "");
        return json();
    }
    EXPECT_LE(text.text.size(), 64 * file.size() + 4096);
    EXPECT_LE(js.text.size(), 64 * file.size() + 4096);
    json j;
    EXPECT_NO_THROW(j = json::parse(js.text)) << js.text;
    if (!j.is_object()) return json();
    size_t last = 0;
    for (const json &b : j["blocks"]) {
        EXPECT_LT(last, b["offset"].get<size_t>());
        last = b["offset"].get<size_t>();
    }
    size_t blockLines = 0;
    for (size_t at = 0; (at = text.text.find("\nblock 0x", at)) != std::string::npos; ++at)
        ++blockLines;
    EXPECT_EQ(blockLines, j["blocks"].size());
    EXPECT_EQ(j["damage"].empty() && j["conversion"].empty(), js.result == Outcome::Converted);
    EXPECT_EQ(text.text.find("\ndamage at offset") == std::string::npos &&
                  text.text.find("\nconversion: ") == std::string::npos,
              js.result == Outcome::Converted);
    return j;
}

// The places where a conversion of `file` stopped, with what it kept, as
// the listing's JSON gives them (or null for no work file).
json ConversionStops(const std::vector<uint8_t> &file) {
    std::vector<uint8_t> mid;
    const ConvertResult r = ConvertBytes(cs, file.data(), file.size(), mid);
    if (r.outcome == Outcome::NotWork) return json();
    // Each place's warning, as a listing words it: its offset, what is
    // wrong there, and after them what the output lacks.
    ConvertResult asListed = r;
    asListed.listing = true;
    asListed.mended.clear();
    const std::vector<ResultLine> lines = ResultLines(asListed, nullptr);
    json places = json::array();
    for (size_t i = 0; i < r.places.size(); ++i) {
        const DamagePlace &d = r.places[i];
        json passes = json::array();
        for (unsigned pass = kSettingsPass; pass <= kTrackPass; pass <<= 1)
            if (d.passes & pass) passes.push_back(PassName(pass));
        char head[40];
        std::snprintf(head, sizeof head, "offset 0x%zx: ", d.offset);
        const std::string prefix = head + d.what + "; ";
        EXPECT_EQ(lines[i].text.compare(0, prefix.size(), prefix), 0) << lines[i].text;
        places.push_back({{"offset", d.offset},
                          {"what", d.what},
                          {"passes", passes},
                          {"output", lines[i].text.substr(prefix.size())}});
    }
    return places;
}

// Every cut of files whose size fields are true: the listing finds the
// damage at the offset and in the words of the conversion's warning.
TEST(DumpDamage, EveryCutIsListedUpToTheDamageTheConversionReports) {
    std::vector<std::vector<uint8_t>> files = {Song()};
    for (const char *name : {"waltz.wrk", "tempo-only.wrk"})
        files.push_back(ReadBytes(std::string(VOK_SOURCE_DIR) + "/examples/" + name));
    for (const std::vector<uint8_t> &whole : files) {
        ASSERT_GT(whole.size(), 112u);
        for (size_t n = 0; n <= whole.size(); ++n) {
            SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(whole.size()));
            const std::vector<uint8_t> file(whole.begin(), whole.begin() + n);
            const json j = CheckListing(file);
            std::vector<uint8_t> mid;
            const ConvertResult r = ConvertBytes(cs, file.data(), file.size(), mid);
            const Outcome c = r.outcome;
            if (c == Outcome::NotWork) {
                EXPECT_TRUE(j.is_null());
            } else if (c == Outcome::Converted) {
                ASSERT_TRUE(j.is_object());
                EXPECT_EQ(j["damage"], json::array());
            } else {
                ASSERT_EQ(c, Outcome::Damaged);
                ASSERT_TRUE(j.is_object());
                ASSERT_FALSE(j["damage"].empty());
                ASSERT_FALSE(r.places.empty());
                EXPECT_EQ(j["damage"][0]["offset"], r.places.front().offset);
                EXPECT_EQ(j["damage"][0]["what"], r.places.front().what);
            }
        }
    }
}

// The event block that the conversion can no longer give a chunk is damage
// there as in the conversion, but the listing goes on to the end block.
TEST(DumpDamage, EventBlocksPastTheTrackLimit) {
    WrkBuilder w(120);
    for (int i = 0; i < 32768; ++i) w.Events(0, {});
    const std::vector<uint8_t> file = w.TrackPatch(0, 1).End().bytes;
    const size_t limit = 112 + 32766 * 9;
    const Dumped text = Dump(file, false);
    EXPECT_EQ(text.result, Outcome::Damaged);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "block 0x%zx: events (id 2), size 4\n  track 0, count 0\n"
                  "damage at offset 0x%zx: more than 32766 tracks; tracks from here on are "
                  "not in the output; tempo changes, sysex banks, patches and time offsets "
                  "are complete\n"
                  "block 0x%zx: events (id 2), size 4\n  track 0, count 0\n"
                  "block 0x%zx: track patch (id 14), size 4\n",
                  limit, limit, limit + 9, limit + 18);
    EXPECT_NE(text.text.find(expected), std::string::npos);
    const json j = json::parse(Dump(file, true).text);
    EXPECT_EQ(j["blocks"].size(), 32770u);
    EXPECT_EQ(j["endBlock"], limit + 27);
    EXPECT_EQ(j["damage"],
              json::parse("[{\"offset\":" + std::to_string(limit) +
                          ",\"what\":\"more than 32766 tracks\",\"passes\":[\"track\"],"
                          "\"output\":\"tracks from here on are not in the output; tempo "
                          "changes, sysex banks, patches and time offsets are complete\"}]"));
}

// Random flips of bytes after the header: whatever they make, the listing
// ends, is sane, shows the damage where the conversion's passes stop, and
// leaves nothing behind for the next conversion.
TEST(DumpDamage, RandomFlipsAreListedSanely) {
    const std::vector<uint8_t> song = Song();
    const std::vector<uint8_t> groove =
        ReadBytes(std::string(VOK_SOURCE_DIR) + "/examples/groove.wrk");
    ASSERT_GT(groove.size(), 112u);
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> file = round % 2 ? song : groove;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            size_t at = 112 + rng() % (file.size() - 112);
            file[at] = static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) file.resize(112 + rng() % (file.size() - 112));
        SCOPED_TRACE("round " + std::to_string(round));
        const json j = CheckListing(file);
        // The listing shows every place where a pass of the conversion
        // stopped, and no other.
        if (j.is_object()) {
            EXPECT_EQ(j["damage"], ConversionStops(file));
        }
        if (::testing::Test::HasFailure()) return;
    }
    // A listing leaves the conversion state as a conversion would find it.
    std::vector<uint8_t> before, after;
    ConvertBytes(cs, song.data(), song.size(), before);
    Dump(groove, false);
    ConvertBytes(cs, song.data(), song.size(), after);
    EXPECT_EQ(before, after);
}

}  // namespace
