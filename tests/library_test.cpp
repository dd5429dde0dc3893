// The C interface of libvok (include/vok/vok.h), through the shared library
// as a program links it: its results are the core's, worded as the program
// words them; its limit, its options and its errors of misuse.
#include "vok/vok.h"

#include <memory>

#include "vok/core.h"
#include "run_vok.h"
#include "wrk_builder.h"

namespace {

// Results go back through vok_result_free, so one is released even when a failed ASSERT leaves the
// test early. unique_ptr does not call this for a null pointer.
struct Freed {
    void operator()(vok_result *r) const { vok_result_free(r); }
};
using Result = std::unique_ptr<vok_result, Freed>;

// Two answers kept apart: `status` says whether the call itself was accepted, and what became of
// the file is the outcome inside `result`. A damaged file has status VOK_OK and outcome
// VOK_DAMAGED.
struct Call {
    int status;
    Result result;
};

// `r` starts null, so a call that stores nothing gives an empty Result. The Result owns what the
// library stored, and pointers read from it last no longer than the Call.
Call Convert(const std::vector<uint8_t> &wrk, uint64_t limit = 0, vok_converter *c = nullptr) {
    vok_options options = VOK_OPTIONS_INIT;
    options.output_limit = limit;
    vok_result *r = nullptr;
    const int status = vok_convert(c, wrk.data(), wrk.size(), &options, &r);
    return Call{status, Result(r)};
}

Call Dump(const std::vector<uint8_t> &wrk, const char *name, bool json) {
    vok_options options = VOK_OPTIONS_INIT;
    options.name = name;
    options.json = json;
    vok_result *r = nullptr;
    const int status = vok_dump(nullptr, wrk.data(), wrk.size(), &options, &r);
    return Call{status, Result(r)};
}

// Copies the bytes, so they may outlive the result. `n` starts at 99 so that a result without
// bytes must have its size set to 0 by the library, not left as it was.
std::vector<uint8_t> Output(const vok_result *r) {
    size_t n = 99;
    const uint8_t *bytes = vok_result_output(r, &n);
    if (!bytes) {
        EXPECT_EQ(n, 0u);
        return {};
    }
    return std::vector<uint8_t>(bytes, bytes + n);
}

// Reads one index past the last line as well: that must give null, not a stale or empty text.
std::vector<std::string> Lines(const vok_result *r) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < vok_result_line_count(r); ++i) lines.push_back(vok_result_line(r, i));
    EXPECT_EQ(vok_result_line(r, lines.size()), nullptr);
    return lines;
}

// The texts of the lines the core gives for `r`, all of them or only those
// about the work file, which a listing shows.
std::vector<std::string> CoreLines(const ConvertResult &r, bool onlyWork) {
    std::vector<std::string> texts;
    for (const ResultLine &line : ResultLines(r, nullptr))
        if (!onlyWork || line.about == LineAbout::Work) texts.push_back(line.text);
    return texts;
}

std::vector<uint8_t> Example(const std::string &name) {
    return ReadBytes(std::string(VOK_SOURCE_DIR) + "/examples/" + name);
}

// A song whose output holds `calls` copies of a sysex bank of `size` bytes.
std::vector<uint8_t> BankCalls(size_t size, int calls) {
    // Fills the bank with 0x11, a data byte below 0x80, between the sysex start 0xF0 and end 0xF7.
    // `size` must be at least 2 for both ends to fit.
    std::vector<uint8_t> bank(size, 0x11);
    bank.front() = 0xF0;
    bank.back() = 0xF7;
    std::vector<WrkEv> events;
    // The 3 in each event is the number the bank gets in the Sysex call below, which ties the
    // event to its bank. The events lie 10 ticks apart.
    for (int i = 0; i < calls; ++i) events.push_back({static_cast<uint32_t>(i * 10), 0xF0, 3, 0, 0});
    WrkBuilder w(120);
    w.Sysex(3, 0, "Patch", bank).Track(0, "Calls", "", 0).Events(0, events).End();
    return w.bytes;
}

class LibraryTest : public VokTest {};

// Each input goes to the core, to the library without a converter, to the library with one
// converter kept through all cases, and to the program. Since the kept one meets damaged input
// between the others, anything it carried over from one file to the next would show as a
// difference from the core.
TEST_F(LibraryTest, ConvertsAsTheCoreAndWordsItAsTheProgram) {
    const ConverterPtr cs = NewConverter();
    const std::vector<uint8_t> groove = Example("groove.wrk");
    const std::vector<uint8_t> seed =
        ReadBytes(std::string(VOK_SOURCE_DIR) + "/tests/fuzz/corpus/sysex-corners.wrk");
    // Each outcome is stated here and not taken from the core, so an error shared by core and
    // library still fails. The last input keeps 100 bytes, fewer than the 112 of the header.
    struct Case {
        const char *name;
        std::vector<uint8_t> wrk;
        int outcome;
    } cases[] = {
        {"whole", groove, VOK_CONVERTED},
        {"cut in its events", std::vector<uint8_t>(groove.begin(), groove.end() - 40), VOK_DAMAGED},
        {"banks mended", seed, VOK_DAMAGED},
        {"short header", std::vector<uint8_t>(groove.begin(), groove.begin() + 100), VOK_NOT_WORK},
    };
    vok_converter *kept = nullptr;
    ASSERT_EQ(vok_converter_new(&kept), VOK_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> mid;
        const ConvertResult core = ConvertBytes(*cs, c.wrk.data(), c.wrk.size(), mid);
        // The cast gives both elements one type; a bare nullptr beside `kept` would leave the
        // list's type undeducible.
        for (vok_converter *converter : {static_cast<vok_converter *>(nullptr), kept}) {
            const Call call = Convert(c.wrk, 0, converter);
            ASSERT_EQ(call.status, VOK_OK);
            const vok_result *r = call.result.get();
            EXPECT_EQ(vok_result_outcome(r), c.outcome);
            EXPECT_EQ(vok_result_exit_status(r), c.outcome == VOK_CONVERTED ? 0 : 2);
            // A file that is no work file has one line, the core's reason in brackets, and no
            // output, so the comparisons with `mid` below are skipped.
            if (c.outcome == VOK_NOT_WORK) {
                EXPECT_TRUE(Output(r).empty());
                EXPECT_EQ(Lines(r), std::vector<std::string>{"not a work file (" + core.notWork + ")"});
                continue;
            }
            EXPECT_TRUE(SameBytes(Output(r), mid));
            EXPECT_EQ(Lines(r), CoreLines(core, false));
            EXPECT_EQ(vok_result_mended_count(r), core.mended.size());
        }
        // What the program says of the file, and its exit status.
        WriteFile("song.wrk", c.wrk);
        const VokRun run = Run({"song"});
        EXPECT_EQ(run.status, c.outcome == VOK_CONVERTED ? 0 : 2) << run;
        const Call call = Convert(c.wrk);
        // Builds the whole of the expected error output: each library line behind the program's
        // prefix, as in "vok: song.wrk: not a work file (...)". With no lines, the program must
        // print nothing there.
        std::string said;
        for (const std::string &line : Lines(call.result.get())) said += "vok: song.wrk: " + line + "\n";
        EXPECT_EQ(run.err, said);
    }
    vok_converter_free(kept);
    // Makes sure the seed really has mended banks; otherwise the counts above could agree at 0 and
    // prove nothing. The temporary Call lives to the end of the statement, so the pointer stays
    // valid.
    EXPECT_GT(vok_result_mended_count(Convert(seed).result.get()), 0u);
}

// The song is first converted without a limit to learn its exact size, and the limits are then set
// around that size.
TEST_F(LibraryTest, KeepsItsLimitToTheByteAndSaysItInTheProgramsWords) {
    const std::vector<uint8_t> song = BankCalls(1000, 200);
    const Call whole = Convert(song);
    ASSERT_EQ(vok_result_outcome(whole.result.get()), VOK_CONVERTED);
    const size_t size = Output(whole.result.get()).size();
    // 200 calls of a 1000-byte bank pass 200000 bytes, which puts the limits of 64 KiB and 150000
    // bytes below the true size.
    ASSERT_GT(size, 200000u);
    // A limit of whole KiB is worded in KiB, as 64 * 1024 is below. Were size - 1 such a number,
    // say 204800, the words expected in bytes would not fit.
    ASSERT_NE((size - 1) % 1024, 0u);
    // A limit equal to the size still converts and one byte less does not. A limit of 0 does not
    // mean an output of no bytes: the song comes whole.
    struct Case {
        uint64_t limit;
        int outcome;
        std::string words;  // of the limit
    } cases[] = {
        {size, VOK_CONVERTED, ""},
        {size - 1, VOK_TOO_LARGE, std::to_string(size - 1) + " bytes"},
        {64 * 1024, VOK_TOO_LARGE, "64 KiB"},
        {150000, VOK_TOO_LARGE, "150000 bytes"},
        {3 << 20, VOK_CONVERTED, ""},
        {0, VOK_CONVERTED, ""},
        {uint64_t(1) << 40, VOK_CONVERTED, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        const Call call = Convert(song, c.limit);
        const vok_result *r = call.result.get();
        EXPECT_EQ(vok_result_outcome(r), c.outcome);
        // Empty words mark the cases that convert. Past the limit no part of the output is handed
        // over, only the one line.
        if (!c.words.empty()) {
            EXPECT_EQ(Lines(r), std::vector<std::string>{"the output would exceed " + c.words +
                                                         "; no file written"});
            EXPECT_EQ(vok_result_exit_status(r), 2);
            EXPECT_TRUE(Output(r).empty());
        } else {
            EXPECT_EQ(Output(r).size(), size);
        }
    }
}

TEST_F(LibraryTest, ListsAsTheCoreAsTextAndJson) {
    const ConverterPtr cs = NewConverter();
    const std::vector<uint8_t> ballad = Example("ballad.wrk");
    const std::vector<uint8_t> cut(ballad.begin(), ballad.end() - 30);
    for (const std::vector<uint8_t> *wrk : {&ballad, &cut}) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(json ? "json" : "text") + (wrk == &cut ? ", cut" : ""));
            std::string text;
            const ConvertResult core = ListBytes(*cs, wrk->data(), wrk->size(), "café.wrk", json, text);
            const Call call = Dump(*wrk, "café.wrk", json);
            ASSERT_EQ(call.status, VOK_OK);
            const vok_result *r = call.result.get();
            size_t n = 0;
            const char *listing = reinterpret_cast<const char *>(vok_result_output(r, &n));
            ASSERT_NE(listing, nullptr);
            EXPECT_EQ(std::string(listing, n), text);
            // A zero byte follows the listing and is not counted in `n`, so a C caller can read it
            // as a string.
            EXPECT_EQ(listing[n], '\0');
            EXPECT_EQ(vok_result_outcome(r), wrk == &cut ? VOK_DAMAGED : VOK_CONVERTED);
            EXPECT_EQ(vok_result_exit_status(r), wrk == &cut ? 2 : 0);
            EXPECT_EQ(Lines(r), CoreLines(core, true));
        }
    }
    const Call none = Dump({}, nullptr, true);
    EXPECT_EQ(vok_result_outcome(none.result.get()), VOK_NOT_WORK);
    EXPECT_TRUE(Output(none.result.get()).empty());
    EXPECT_EQ(Lines(none.result.get()),
              std::vector<std::string>{"not a work file (0 bytes, shorter than the 112-byte header)"});
}

TEST_F(LibraryTest, RefusesMisuseWithValuesAndTakesNullsWhereAllowed) {
    const std::vector<uint8_t> waltz = Example("waltz.wrk");
    // A non-null value that is never followed: finding null afterwards proves that the refused
    // call cleared it.
    vok_result *r = reinterpret_cast<vok_result *>(&r);
    EXPECT_EQ(vok_convert(nullptr, nullptr, 10, nullptr, &r), VOK_ERROR_ARGUMENT);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(vok_convert(nullptr, waltz.data(), waltz.size(), nullptr, nullptr), VOK_ERROR_ARGUMENT);
    EXPECT_EQ(vok_dump(nullptr, waltz.data(), waltz.size(), nullptr, nullptr), VOK_ERROR_ARGUMENT);
    vok_options options = VOK_OPTIONS_INIT;
    // A size of 0, one byte short and 8 bytes too long are each refused, with `r` spoiled again
    // before each call.
    for (size_t size : {size_t(0), sizeof(vok_options) - 1, sizeof(vok_options) + 8}) {
        options.size = size;
        r = reinterpret_cast<vok_result *>(&r);
        EXPECT_EQ(vok_convert(nullptr, waltz.data(), waltz.size(), &options, &r), VOK_ERROR_ARGUMENT);
        EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(vok_converter_new(nullptr), VOK_ERROR_ARGUMENT);
    // Null options are the defaults; no data and no size is an empty file.
    ASSERT_EQ(vok_convert(nullptr, waltz.data(), waltz.size(), nullptr, &r), VOK_OK);
    EXPECT_EQ(vok_result_outcome(r), VOK_CONVERTED);
    vok_result_free(r);
    ASSERT_EQ(vok_convert(nullptr, nullptr, 0, nullptr, &r), VOK_OK);
    EXPECT_EQ(vok_result_outcome(r), VOK_NOT_WORK);
    vok_result_free(r);
    vok_result_free(nullptr);
    vok_converter_free(nullptr);
    EXPECT_EQ(vok_result_line_count(nullptr), 0u);
    EXPECT_EQ(vok_result_outcome(nullptr), VOK_ERROR_ARGUMENT);
    // Indexed by outcome value, so the order must follow the enum. The loop runs up to
    // VOK_NO_MEMORY, and a new outcome before that needs its name here or the loop reads past the
    // array.
    const char *names[] = {"converted", "damaged", "not-work", "too-large", "no-memory"};
    for (int i = 0; i <= VOK_NO_MEMORY; ++i) EXPECT_STREQ(vok_outcome_name(i), names[i]);
    EXPECT_EQ(vok_outcome_name(-1), nullptr);
    EXPECT_EQ(vok_outcome_name(5), nullptr);
    EXPECT_STREQ(vok_version(), VOK_VERSION_TEXT);
    // rfind from position 0 asks whether the output starts with this text. The newline keeps a
    // version from passing as the beginning of a longer one.
    EXPECT_EQ(Run({"--version"}).out.rfind(std::string("vok ") + vok_version() + "\n", 0), 0u);
}

}  // namespace
