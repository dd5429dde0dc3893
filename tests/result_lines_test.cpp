// The words of a result: what the program, the web page and the library
// show for it, a line each.
#include <gtest/gtest.h>

#include "core/result_lines.h"
#include "vok/core.h"

namespace {

// Checks, word for word, the text made from mending counts, from a size limit and from a whole
// conversion result. ResultLines takes the wording of system errors from its caller, so the last
// test hands it this function: a readError of 5 must come out as "cannot read: error 5" whatever
// the system's own message is. That test fills results by hand and compares each line's text and
// subject, in order.
std::string Code(int error) { return "error " + std::to_string(error); }

// The phrase of a mended bank: counts, in the words of one or of many.
TEST(ResultLinesTest, MendedWords) {
    EXPECT_EQ(MendedWords(3, {1, 0, 0}), "sysex bank 3 mended: 1 byte above 7F inside a message lost bit 7");
    EXPECT_EQ(MendedWords(0, {0, 1, 0}), "sysex bank 0 mended: 1 F7 that ends no message left out");
    EXPECT_EQ(MendedWords(255, {0, 0, 1}), "sysex bank 255 mended: 1 message without its F0 left out");
    // A count of zero adds no phrase, as the cases above show; the others are joined by commas in
    // the order of the fields.
    EXPECT_EQ(MendedWords(9, {2, 3, 4}),
              "sysex bank 9 mended: 2 bytes above 7F inside messages lost bit 7, 3 F7 bytes that "
              "end no message left out, 4 messages without their F0 left out");
}

TEST(ResultLinesTest, LimitText) {
    EXPECT_EQ(LimitText(kFileOutputLimit), "4 GiB");
    EXPECT_EQ(LimitText(512u << 20), "512 MiB");
    // The ull matters: 2 << 30 is 2^31, one more than a 32-bit int can hold.
    EXPECT_EQ(LimitText(2ull << 30), "2 GiB");
    EXPECT_EQ(LimitText(3 << 10), "3 KiB");
    // 1000 is not a whole number of KiB, so it stays in bytes instead of being rounded.
    EXPECT_EQ(LimitText(1000), "1000 bytes");
}

// Each outcome's lines, in the order to be said, and whom each is about.
TEST(ResultLinesTest, EachOutcomeSaysWhatBecameOfTheFile) {
    struct Case {
        const char *name;
        ConvertResult r;
        std::vector<ResultLine> want;
    };
    ConvertResult damaged;
    damaged.outcome = Outcome::Damaged;
    damaged.places = {{0x77, "tempo map block cut short by the end of the file", kTempoPass}};
    // The passes set here give the closing "are complete" part of the line; the tempo pass is left
    // out because the place above cuts it short.
    damaged.salvage.complete = kSettingsPass | kTrackPass;
    damaged.mended = {"sysex bank 1 mended: 1 F7 that ends no message left out"};
    // Set last, yet its line, "Memory allocation error..", is expected first.
    damaged.banksLost = 1;
    ConvertResult nothing;
    nothing.outcome = Outcome::Damaged;
    // Offset 112 is printed in hexadecimal, as 0x70.
    nothing.places = {{112, "block size 9 is negative", kEveryPass}};
    nothing.salvage = Salvage{0, true};
    ConvertResult listedNothing = nothing;
    // A listing writes no song, so its line gives the offset and reason and drops "an empty song
    // was written".
    listedNothing.listing = true;
    // No outputLimit is set here, so the 4 GiB in the expected line is the default.
    listedNothing.overLimit = true;
    ConvertResult notWork;
    notWork.outcome = Outcome::NotWork;
    notWork.notWork = "3 bytes, shorter than the 112-byte header";
    ConvertResult tooLarge;
    tooLarge.outcome = Outcome::TooLarge;
    tooLarge.outputLimit = 512u << 20;
    ConvertResult noMemory;
    noMemory.outcome = Outcome::OutOfMemory;
    ConvertResult unreadable;
    unreadable.outcome = Outcome::Unreadable;
    unreadable.readError = 5;
    ConvertResult unwritten;
    unwritten.outcome = Outcome::WriteFailed;
    unwritten.writeError = 28;
    const Case cases[] = {
        {"converted", ConvertResult{}, {}},
        {"damaged",
         damaged,
         {{LineAbout::Aside, "Memory allocation error.."},
          {LineAbout::Work,
           "offset 0x77: tempo map block cut short by the end of the file; tempo changes from "
           "here on are not in the output; tracks, sysex banks, patches and time offsets are "
           "complete"},
          {LineAbout::Work, "sysex bank 1 mended: 1 F7 that ends no message left out"}}},
        {"nothing kept",
         nothing,
         {{LineAbout::Work,
           "no block could be read: this does not look like a work file; an empty song was "
           "written"}}},
        {"nothing kept, listed",
         listedNothing,
         {{LineAbout::Work,
           "offset 0x70: block size 9 is negative; no block could be read: this does not look "
           "like a work file"},
          {LineAbout::Work, "the output would exceed 4 GiB; no file written"}}},
        {"not work", notWork, {{LineAbout::Work, "not a work file (3 bytes, shorter than the 112-byte header)"}}},
        {"too large", tooLarge, {{LineAbout::Work, "the output would exceed 512 MiB; no file written"}}},
        {"no memory", noMemory, {{LineAbout::Fixed, "Memory allocation error....."}}},
        {"unreadable", unreadable, {{LineAbout::Work, "cannot read: error 5"}}},
        {"unwritten", unwritten, {{LineAbout::Output, "cannot write: error 28"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ResultLine> got = ResultLines(c.r, Code);
        // Must stop the test on a mismatch, since the loop indexes want by the size of got.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].about, c.want[i].about) << i;
            EXPECT_EQ(got[i].text, c.want[i].text) << i;
        }
    }
}

}  // namespace
