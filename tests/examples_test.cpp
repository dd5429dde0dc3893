// The bundled examples: the generator still makes exactly the work files
// committed in examples/, and vok turns each of them into a valid MIDI file
// with the tracks that its text in examples/ describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_vok.h"
#include "smf_check.h"

#ifndef VOK_MAKE_EXAMPLES
#error "VOK_MAKE_EXAMPLES must name the built example generator"
#endif

namespace {

const std::string kExampleDir = VOK_SOURCE_DIR "/examples";

// The work files of a directory, sorted.
std::vector<std::string> WorkFilesIn(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (EndsWith(n, ".wrk")) names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the generator into `dir`; returns its exit status (-1: no normal exit).
int RunGenerator(const std::string &dir) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(VOK_MAKE_EXAMPLES, VOK_MAKE_EXAMPLES, dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// What a reader of the file sees in one track chunk.
struct ChunkFacts {
    std::string name;         // the track name meta, or ""
    std::set<int> channels;   // channels of the channel events
    int tempos = 0;           // Set Tempo events
    int sysex = 0;            // system-exclusive events
};

// Walks the events of a chunk that CheckSmf has accepted.
ChunkFacts FactsOf(const std::vector<uint8_t> &c) {
    ChunkFacts f;
    size_t p = 0;
    uint8_t running = 0;
    auto vlq = [&]() {
        uint32_t v = 0;
        while (c[p] & 0x80) v = (v << 7) | (c[p++] & 0x7Fu);
        return (v << 7) | c[p++];
    };
    while (p < c.size()) {
        vlq();
        uint8_t status = c[p] < 0x80 ? running : c[p++];
        if (status == 0xFF) {
            uint8_t type = c[p++];
            uint32_t len = vlq();
            if (type == 0x03) f.name.assign(c.begin() + p, c.begin() + p + len);
            if (type == 0x51) ++f.tempos;
            p += len;
        } else if (status == 0xF0 || status == 0xF7) {
            p += vlq();
            ++f.sysex;
        } else {
            f.channels.insert(status & 0x0F);
            p += (status & 0xE0) == 0xC0 ? 1 : 2;
            running = status;
        }
    }
    return f;
}

struct TrackGolden {
    std::string name;
    std::set<int> channels;
};

struct ExampleGolden {
    const char *file;
    int division;
    int tempos;         // Set Tempo events in the conductor track
    int autoSendSysex;  // system-exclusive events in the conductor track
    std::vector<TrackGolden> tracks;  // the chunks after the conductor track
};

const ExampleGolden kGolden[] = {
    {"ballad.wrk", 480, 4, 2,
     {{"E.Piano", {0}}, {"Bass", {1}}, {"Strings", {2}}, {"Drums", {9}}}},
    {"groove.wrk", 120, 4, 2,
     {{"MTrk Lead", {0}}, {"Clav", {3, 4}}, {"Bass", {1}}, {"Drums", {9}}, {"Spare", {}}}},
    {"tempo-only.wrk", 480, 5, 0, {}},
    {"waltz.wrk", 96, 4, 0, {{"Melody", {0}}, {"Oom-pah-pah", {1}}}},
};

class ExamplesTest : public VokTest {};

TEST_F(ExamplesTest, GeneratorMakesTheCommittedFiles) {
    ASSERT_EQ(RunGenerator(dir), 0);
    const std::vector<std::string> committed = WorkFilesIn(kExampleDir);
    ASSERT_FALSE(committed.empty()) << "no work files in " << kExampleDir;
    ASSERT_EQ(List(), committed) << "run make_examples on examples/ and commit its output";
    for (const std::string &name : committed)
        EXPECT_TRUE(SameBytes(ReadBytes(kExampleDir + "/" + name), ReadFile(name))) << name;
}

TEST_F(ExamplesTest, EveryExampleConvertsToTheTracksItsTextDescribes) {
    std::vector<std::string> described;
    for (const ExampleGolden &g : kGolden) described.push_back(g.file);
    ASSERT_EQ(WorkFilesIn(kExampleDir), described) << "every example needs a row here";

    for (const ExampleGolden &g : kGolden) {
        SCOPED_TRACE(g.file);
        const std::string base = std::string(g.file).substr(0, std::string(g.file).size() - 4);
        WriteFile(g.file, ReadBytes(kExampleDir + "/" + g.file));
        VokRun r = Run({g.file});
        ASSERT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.err, "") << r;

        const std::vector<uint8_t> mid = ReadFile(base + ".mid");
        ASSERT_EQ(CheckSmf(mid), "") << HexDump(mid);
        EXPECT_EQ((mid[12] << 8) | mid[13], g.division);
        const std::vector<SmfChunk> chunks = SmfChunks(mid);
        ASSERT_EQ(chunks.size(), g.tracks.size() + 1);

        ChunkFacts conductor = FactsOf(chunks[0].data);
        EXPECT_EQ(conductor.tempos, g.tempos);
        EXPECT_EQ(conductor.sysex, g.autoSendSysex);
        EXPECT_TRUE(conductor.channels.empty());
        for (size_t i = 0; i < g.tracks.size(); ++i) {
            ChunkFacts f = FactsOf(chunks[i + 1].data);
            EXPECT_EQ(f.name, g.tracks[i].name) << "chunk " << i + 1;
            EXPECT_EQ(f.channels, g.tracks[i].channels) << "chunk " << i + 1;
            EXPECT_EQ(f.tempos, 0) << "chunk " << i + 1;
        }
    }
}

}  // namespace
