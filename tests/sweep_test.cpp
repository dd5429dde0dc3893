// Every example work file damaged in every way a sweep can reach: cut at
// every length, and changed by seeded random bit flips, overwritten bytes,
// insertions and deletions. Whatever the bytes, each conversion ends well
// within its time bound, leaves its input exactly as it was, and gives
// either a valid MIDI file (with the damage named when the file is damaged)
// or no file and the reason.
//
// These sweeps convert in memory, the way the program converts a file it
// has read, so that thousands of files take a moment. One more sweep runs
// the real program on a sample of the cuts and checks what only a run can
// show: the output on disk equals the conversion in memory, the messages,
// the exit status, the work file untouched and nothing else in the
// directory.
//
// Each test prints how many conversions it made and its slowest one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "vok/core.h"
#include "run_vok.h"
#include "smf_check.h"

namespace {

const std::string kExampleDir = VOK_SOURCE_DIR "/examples";
const char *const kExamples[] = {"ballad", "groove", "tempo-only", "waltz"};
// A conversion that takes longer than this counts as hung; clean ones take
// microseconds in memory and milliseconds as a run.
constexpr unsigned kTimeBoundSeconds = 20;
constexpr int kMutantsPerExample = 5000;
// Cuts per example for the sweep through the program, spread evenly.
constexpr size_t kProgramCuts = 48;

std::vector<uint8_t> Example(const char *name) {
    const std::vector<uint8_t> b = ReadBytes(kExampleDir + "/" + name + ".wrk");
    EXPECT_GT(b.size(), 112u) << name;
    return b;
}

// What a file must give when the program converts it, as the driver's
// rules decide from the header alone: a work file has its 112-byte header
// and a time base of 1 to 32767.
bool IsWork(const std::vector<uint8_t> &b) {
    return b.size() >= 112 && static_cast<int16_t>(b[16] | (b[17] << 8)) >= 1;
}

// The watchdog: a conversion still running after kTimeBoundSeconds ends the
// test process with the name of the file that hung.
char hungWhat[256];
void OnHang(int) {
    static const char head[] = "sweep: conversion did not end: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, hungWhat, strnlen(hungWhat, sizeof hungWhat));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(1);
}

struct Slowest {
    size_t runs = 0;
    double seconds = 0;
    std::string what;
    size_t largestOutput = 0;

    void Note(double s, const std::string &w) {
        ++runs;
        if (s > seconds) {
            seconds = s;
            what = w;
        }
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One conversion in memory and its outcome.
struct InMemory {
    Outcome result;
    std::vector<uint8_t> bytes;  // the output, complete when result is Converted or Damaged
    std::string why;             // why the file is no work file
    std::vector<DamagePlace> places;  // each place where passes stopped at damage
    std::vector<std::string> mended;  // one warning per sysex bank mended
    std::vector<std::string> warnings;  // what the program says of the damage, a line each
};

InMemory ConvertInMemory(const std::vector<uint8_t> &input, const std::string &what,
                         Slowest &slowest) {
    std::snprintf(hungWhat, sizeof hungWhat, "%s", what.c_str());
    signal(SIGALRM, OnHang);
    alarm(kTimeBoundSeconds);
    const auto start = std::chrono::steady_clock::now();
    static Converter &cs = *NewConverter().release();
    InMemory m;
    const ConvertResult r = ConvertBytes(cs, input.data(), input.size(), m.bytes);
    slowest.Note(SecondsSince(start), what);
    alarm(0);
    m.result = r.outcome;
    m.why = r.notWork;
    m.places = r.places;
    m.mended = r.mended;
    for (const ResultLine &line : ResultLines(r, nullptr))
        if (line.about == LineAbout::Work) m.warnings.push_back(line.text);
    if (m.bytes.size() > slowest.largestOutput) slowest.largestOutput = m.bytes.size();
    return m;
}

// What a run gives on standard error for `m`, or "" for nothing: for a
// damaged file one line for each place where passes stopped, in file order,
// then one for each sysex bank mended.
std::string MessageFor(const InMemory &m) {
    switch (m.result) {
    case Outcome::Converted:
        return "";
    case Outcome::Damaged: {
        std::string lines;
        for (const std::string &w : m.warnings) lines += "vok: song.wrk: " + w + "\n";
        return lines;
    }
    case Outcome::NotWork:
        return "vok: song.wrk: not a work file (" + m.why + ")\n";
    case Outcome::TooLarge:
        return "vok: song.wrk: the output would exceed 4 GiB; no file written\n";
    default:
        return "(no message for this result)";
    }
}

// Converts `input` in memory and checks the outcome.
void CheckInMemory(const std::vector<uint8_t> &input, const std::string &what, Slowest &slowest) {
    SCOPED_TRACE(what);
    const std::vector<uint8_t> copy = input;
    const InMemory m = ConvertInMemory(copy, what, slowest);
    EXPECT_TRUE(SameBytes(input, copy)) << "the input was changed";
    EXPECT_EQ(m.result == Outcome::NotWork, !IsWork(input));
    switch (m.result) {
    case Outcome::Converted:
        EXPECT_EQ(CheckSmf(m.bytes), "");
        break;
    case Outcome::Damaged:
        EXPECT_EQ(CheckSmf(m.bytes), "");
        // Damage in the data blocks, said in one line, or a mended bank,
        // each named once.
        EXPECT_TRUE(!m.places.empty() || !m.mended.empty());
        if (!m.places.empty()) {
            const DamagePlace &first = m.places.front();
            EXPECT_GE(first.offset, 112u);
            EXPECT_LE(first.offset, input.size());
            EXPECT_FALSE(first.what.empty());
            EXPECT_EQ(first.what.find('\n'), std::string::npos) << first.what;
        }
        // Each place where passes stopped is named once, in file order; there
        // are at most as many as passes.
        EXPECT_LE(m.places.size(), 3u);
        for (size_t i = 1; i < m.places.size(); ++i)
            EXPECT_LT(m.places[i - 1].offset, m.places[i].offset);
        for (size_t i = 0; i < m.mended.size(); ++i) {
            EXPECT_TRUE(StartsWith(m.mended[i], "sysex bank ")) << m.mended[i];
            EXPECT_EQ(m.mended[i].find('\n'), std::string::npos) << m.mended[i];
            const std::string bank = m.mended[i].substr(0, m.mended[i].find(" mended: "));
            for (size_t j = 0; j < i; ++j) EXPECT_FALSE(StartsWith(m.mended[j], bank + " "));
        }
        break;
    case Outcome::NotWork:
        EXPECT_TRUE(m.bytes.empty());
        EXPECT_FALSE(m.why.empty());
        EXPECT_EQ(m.why.find('\n'), std::string::npos) << m.why;
        break;
    case Outcome::TooLarge:
        break;
    default:
        ADD_FAILURE() << "a file held in memory gave result " << static_cast<int>(m.result);
    }
}

// One to three random changes each; the seed is fixed, so every run of the
// test tries the same files.
struct Mutant {
    std::vector<uint8_t> bytes;
    std::string what;
};

std::vector<Mutant> Mutants(const std::vector<uint8_t> &original, int count) {
    std::mt19937 rng(20261220u + static_cast<unsigned>(original.size()));
    auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::vector<Mutant> all;
    for (int m = 0; m < count; ++m) {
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
        all.push_back({std::move(b), std::move(what)});
    }
    return all;
}

void Report(const char *example, const char *kind, const Slowest &s) {
    std::printf("%s.wrk: %zu %s, slowest %.6f s (%s), largest output %zu bytes\n", example, s.runs,
                kind, s.seconds, s.what.c_str(), s.largestOutput);
}

class SweepTest : public VokTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SweepTest, EveryCut) {
    const std::vector<uint8_t> full = Example(GetParam());
    Slowest slowest;
    for (size_t len = 0; len <= full.size() && !HasFatalFailure(); ++len)
        CheckInMemory(std::vector<uint8_t>(full.begin(), full.begin() + len),
                      std::string(GetParam()) + ".wrk cut at " + std::to_string(len), slowest);
    Report(GetParam(), "cuts", slowest);
}

TEST_P(SweepTest, RandomChanges) {
    Slowest slowest;
    for (const Mutant &m : Mutants(Example(GetParam()), kMutantsPerExample)) {
        if (HasFatalFailure()) break;
        CheckInMemory(m.bytes, std::string(GetParam()) + ".wrk " + m.what, slowest);
    }
    Report(GetParam(), "changed files", slowest);
}

// The program itself on a sample of the cuts: each run writes what the
// conversion in memory gives, or nothing, with its one message and exit
// status, and leaves the work file and the directory as they were.
TEST_P(SweepTest, CutsThroughTheProgram) {
    const std::vector<uint8_t> full = Example(GetParam());
    const std::string converted = "Reading - song.wrk ... OK !!\nWriting - song.mid : \n\n" + kDone;
    std::vector<size_t> lengths = {0, 111, 112, full.size()};
    for (size_t i = 1; i < kProgramCuts; ++i) lengths.push_back(112 + (full.size() - 112) * i / kProgramCuts);
    Slowest slowest, memory;
    for (size_t len : lengths) {
        if (HasFatalFailure()) break;
        const std::string what = std::string(GetParam()) + ".wrk cut at " + std::to_string(len);
        SCOPED_TRACE(what);
        const std::vector<uint8_t> input(full.begin(), full.begin() + len);
        const InMemory m = ConvertInMemory(input, what, memory);
        Remove("song.mid");
        WriteFile("song.wrk", input);
        RunOptions opt;
        opt.timeoutSeconds = kTimeBoundSeconds;
        const auto start = std::chrono::steady_clock::now();
        const VokRun r = Run({"song"}, opt);
        slowest.Note(SecondsSince(start), what);

        ASSERT_EQ(r.signal, 0) << r;
        EXPECT_TRUE(SameBytes(input, ReadFile("song.wrk"))) << "the work file was changed";
        EXPECT_EQ(r.err, MessageFor(m)) << r;
        if (m.result == Outcome::Converted || m.result == Outcome::Damaged) {
            EXPECT_EQ(r.status, m.result == Outcome::Converted ? 0 : 2) << r;
            EXPECT_EQ(r.out, converted) << r;
            EXPECT_EQ(List(), (std::vector<std::string>{"song.mid", "song.wrk"}));
            EXPECT_EQ(CheckSmf(ReadFile("song.mid")), "");
            EXPECT_TRUE(SameBytes(m.bytes, ReadFile("song.mid")));
        } else {
            EXPECT_EQ(r.status, 2) << r;
            EXPECT_EQ(r.out, m.result == Outcome::NotWork ? kNone : converted) << r;
            EXPECT_EQ(List(), std::vector<std::string>{"song.wrk"});
        }
    }
    slowest.largestOutput = memory.largestOutput;
    Report(GetParam(), "runs of vok", slowest);
}

INSTANTIATE_TEST_SUITE_P(Examples, SweepTest, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<const char *> &example) {
                             std::string name = example.param;
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
