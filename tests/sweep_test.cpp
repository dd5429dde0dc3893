// Every example work file damaged in every way a sweep can reach: cut at
// every length, and changed by seeded random bit flips, overwritten bytes,
// insertions and deletions. Whatever the bytes, each run of vok ends well
// within its time bound, leaves the work file exactly as it was, and writes
// either a valid MIDI file (with a warning for each place where the passes
// stopped when the file is damaged, exit status 2) or no file and one message (exit status 2). Nothing else
// appears in the directory.
//
// Each test prints how many runs it made and its slowest run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "run_vok.h"
#include "smf_check.h"

namespace {

const std::string kExampleDir = VOK_SOURCE_DIR "/examples";
const char *const kExamples[] = {"ballad", "groove", "tempo-only", "waltz"};
// A run is killed after this; clean runs take milliseconds.
constexpr int kTimeBoundSeconds = 20;
constexpr int kMutantsPerExample = 300;

const std::string kConverted = "Reading - song.wrk ... OK !!\nWriting - song.mid : \n\n" + kDone;

// One line on standard error, naming the work file.
bool OneMessage(const std::string &err, const std::string &tail) {
    return StartsWith(err, "vok: song.wrk: ") && EndsWith(err, tail) &&
           err.find('\n') == err.size() - 1;
}

// The warnings of a damaged file: one line for each place where passes
// stopped, at most one for each of the three passes, in file order.
bool DamageWarnings(const std::string &err) {
    size_t lines = 0, start = 0, last = 0;
    while (start < err.size()) {
        const size_t end = err.find('\n', start);
        if (end == std::string::npos || ++lines > 3) return false;
        const std::string line = err.substr(start, end - start);
        const std::string head = "vok: song.wrk: offset 0x";
        if (!StartsWith(line, head) ||
            !(EndsWith(line, "; converted up to there") || EndsWith(line, " stopped there")))
            return false;
        const size_t offset = std::stoul(line.substr(head.size()), nullptr, 16);
        if (lines > 1 && offset <= last) return false;
        last = offset;
        start = end + 1;
    }
    return lines > 0;
}

struct Slowest {
    size_t runs = 0;
    double seconds = 0;
    std::string what;
};

class SweepTest : public VokTest, public ::testing::WithParamInterface<const char *> {
protected:
    std::vector<uint8_t> Example() const {
        const std::vector<uint8_t> b = ReadBytes(kExampleDir + "/" + GetParam() + ".wrk");
        EXPECT_GT(b.size(), 112u) << GetParam();
        return b;
    }

    // Converts `input` as song.wrk and checks everything the run did.
    void Convert(const std::vector<uint8_t> &input, const std::string &what, Slowest &slowest) {
        SCOPED_TRACE(std::string(GetParam()) + ".wrk " + what);
        Remove("song.mid");
        WriteFile("song.wrk", input);
        RunOptions opt;
        opt.timeoutSeconds = kTimeBoundSeconds;
        const auto start = std::chrono::steady_clock::now();
        const VokRun r = Run({"song"}, opt);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++slowest.runs;
        if (seconds > slowest.seconds) {
            slowest.seconds = seconds;
            slowest.what = what;
        }

        ASSERT_EQ(r.signal, 0) << r;
        EXPECT_TRUE(SameBytes(input, ReadFile("song.wrk"))) << "the work file was changed";
        if (Exists("song.mid")) {
            EXPECT_EQ(List(), (std::vector<std::string>{"song.mid", "song.wrk"}));
            EXPECT_EQ(CheckSmf(ReadFile("song.mid")), "") << r;
            EXPECT_EQ(r.out, kConverted) << r;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "") << r;
            } else {
                EXPECT_EQ(r.status, 2) << r;
                EXPECT_TRUE(DamageWarnings(r.err)) << r;
            }
        } else {
            EXPECT_EQ(List(), std::vector<std::string>{"song.wrk"});
            EXPECT_EQ(r.status, 2) << r;
            const bool notWork = StartsWith(r.err, "vok: song.wrk: not a work file (");
            EXPECT_TRUE(notWork ? OneMessage(r.err, ")\n")
                                : OneMessage(r.err, ": the output would exceed 4 GiB; no file written\n"))
                << r;
            EXPECT_EQ(r.out, notWork ? kNone : kConverted) << r;
        }
    }

    void Report(const char *kind, const Slowest &s) {
        std::printf("%s.wrk: %zu %s, slowest run %.3f s (%s)\n", GetParam(), s.runs, kind,
                    s.seconds, s.what.c_str());
        RecordProperty("runs", std::to_string(s.runs));
        RecordProperty("slowest_seconds", std::to_string(s.seconds));
    }
};

TEST_P(SweepTest, EveryCut) {
    const std::vector<uint8_t> full = Example();
    Slowest slowest;
    for (size_t len = 0; len <= full.size() && !HasFatalFailure(); ++len)
        Convert(std::vector<uint8_t>(full.begin(), full.begin() + len), "cut at " + std::to_string(len),
                slowest);
    Report("cuts", slowest);
}

// One to three random changes each; the seed is fixed, so every run of the
// test tries the same files.
TEST_P(SweepTest, RandomChanges) {
    const std::vector<uint8_t> original = Example();
    std::mt19937 rng(20261220u + static_cast<unsigned>(original.size()));
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Slowest slowest;
    for (int m = 0; m < kMutantsPerExample && !HasFatalFailure(); ++m) {
        std::vector<uint8_t> b = original;
        std::string what = "mutant " + std::to_string(m) + ":";
        const size_t changes = 1 + below(3);
        for (size_t c = 0; c < changes; ++c) {
            const size_t at = below(b.size());
            const size_t n = 1 + below(16);
            char step[64];
            switch (below(4)) {
            case 0:
                b[at] ^= uint8_t(1u << below(8));
                std::snprintf(step, sizeof step, " flip a bit at %zu", at);
                break;
            case 1:
                b[at] = uint8_t(below(256));
                std::snprintf(step, sizeof step, " set byte %zu", at);
                break;
            case 2:
                for (size_t i = 0; i < n; ++i) b.insert(b.begin() + at, uint8_t(below(256)));
                std::snprintf(step, sizeof step, " insert %zu at %zu", n, at);
                break;
            default:
                b.erase(b.begin() + at, b.begin() + std::min(b.size() - 1, at + n));
                std::snprintf(step, sizeof step, " delete %zu at %zu", n, at);
                break;
            }
            what += (c ? "," : "") + std::string(step);
        }
        Convert(b, what, slowest);
    }
    Report("changed files", slowest);
}

INSTANTIATE_TEST_SUITE_P(Examples, SweepTest, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<const char *> &example) {
                             std::string name = example.param;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
