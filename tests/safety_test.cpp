// vok touches nothing but its own output files, and an output is either
// complete or not there: a write that fails half-way, a directory vok may
// not write to, and names that lead back to the work files themselves.
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_vok.h"
#include "smf_check.h"
#include "wrk_builder.h"

namespace {

const std::string kStarted = "Reading - song.wrk ... OK !!\nWriting - song.mid : ";

// The bytes of every file below the test's directory, by path.
using Snapshot = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

class SafetyTest : public VokTest {
protected:
    Snapshot Take() const {
        Snapshot s;
        for (const std::string &p : Tree())
            s.push_back({p, p.back() == '/' ? std::vector<uint8_t>{} : ReadFile(p)});
        return s;
    }
};

// A song whose output takes several of the writer's 64 KiB buffers.
std::vector<uint8_t> LongSong() {
    std::vector<WrkEv> events;
    for (uint32_t i = 0; i < 60000; ++i)
        events.push_back({i * 10, 0x90, uint8_t(40 + i % 40), 100, 5});
    return WrkBuilder(120).Events(0, events).End().bytes;
}

// A file-size limit makes the output's writes fail at each point of the
// file: at its first byte, at and around a buffer's end, at its last byte.
// Each time the old output survives byte for byte, no temporary file is
// left, one message names the output and the run ends with status 1. With
// room for the whole file the same conversion succeeds.
TEST_F(SafetyTest, WriteFailingAnywhereKeepsTheOldOutput) {
    SKIP_FOR_WINDOWS_PROGRAM("Windows has no file size limit (RLIMIT_FSIZE)");
    WriteFile("song.wrk", LongSong());
    ASSERT_EQ(Run({"song"}).status, 0);
    const std::vector<uint8_t> expected = ReadFile("song.mid");
    ASSERT_GT(expected.size(), 3u * 65536);
    WriteFile("song.mid", Text("old output"));
    const Snapshot before = Take();
    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(65535), rlim_t(65536), rlim_t(65537),
                         rlim_t(expected.size() / 2), rlim_t(expected.size() - 1)}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        RunOptions opt;
        opt.fileSizeLimit = limit;
        const VokRun r = Run({"song"}, opt);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "vok: song.mid: cannot write: " + std::string(std::strerror(EFBIG)) + "\n");
        EXPECT_EQ(r.out.rfind(kStarted, 0), 0u) << r;
        EXPECT_EQ(r.out.find(kBanner), std::string::npos) << r;
        EXPECT_EQ(Take(), before);
    }
    RunOptions room;
    room.fileSizeLimit = expected.size();
    const VokRun r = Run({"song"}, room);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(SameBytes(expected, ReadFile("song.mid")));
}

// A real full disk: a small file system that the conversion fills half-way,
// whether the output replaces an old one or is new (after a first new
// output, as the second is written without a name). It needs the right to
// mount one, which root has on most machines; the file-size limit above
// shows the same handling everywhere else.
TEST_F(SafetyTest, FullDiskKeepsTheOldOutput) {
    WriteFile("song.wrk", LongSong());
    WriteFile("a.wrk", WrkBuilder(120).End().bytes);
    MakeDir("full");
    if (mount("tmpfs", Path("full").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{Path("full")};
    const std::string mid = "full" + DirSep() + "song.mid";
    const std::string failed = "Reading - song.wrk ... OK !!\nWriting - " + mid + " : \n";
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "an old output" : "a new output");
        Remove("full/a.mid");
        if (old) WriteFile("full/song.mid", Text("old output"));
        Snapshot expected = Take();
        VokRun r;
        if (old) {
            r = Run({"-o", "full", "song"});
            EXPECT_EQ(r.out, failed) << r;
        } else {
            r = Run({"-o", "full", "a", "song"});
            const std::string a = "full" + DirSep() + "a.mid";
            EXPECT_EQ(r.out, "Reading - a.wrk ... OK !!\nWriting - " + a + " : \n\n" + failed) << r;
            expected.push_back({"full/a.mid", ReadFile("full/a.mid")});
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.err, "vok: " + mid + ": cannot write: " + std::string(std::strerror(ENOSPC)) + "\n");
        EXPECT_EQ(Take(), expected);
        Remove("full/song.mid");
    }
}

// A directory vok may not write to: the output named with the reason, then
// "Mid file open Error..", status 1, and
// nothing changes, whether the output would be new or would replace a file
// that vok could write, and whether the directory is the work file's or
// the one -o names.
TEST_F(SafetyTest, ReadOnlyOutputDirectoryChangesNothing) {
    SKIP_FOR_WINDOWS_PROGRAM("runs vok as another user, and Windows has no permission bits");
    const std::string why = OpenToOthers();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<uint8_t> song = WrkBuilder(120).End().bytes;
    struct Case {
        std::string name;
        std::string cwd;
        std::vector<std::string> args;
        std::string mid;  // as vok names it
        bool oldOutput;
    } cases[] = {
        {"a new output beside the work file", "ro", {"song"}, "song.mid", false},
        {"an old output beside the work file", "ro", {"song"}, "song.mid", true},
        {"a new output in the -o directory", "rw", {"-o", "../ro", "song"}, "../ro/song.mid", false},
        {"an old output in the -o directory", "rw", {"-o", "../ro", "song"}, "../ro/song.mid", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Remove("ro");
        Remove("rw");
        MakeDir("ro");
        MakeDir("rw");
        WriteFile(c.cwd + "/song.wrk", song);
        if (c.oldOutput) {
            WriteFile("ro/song.mid", Text("old output"));
            ASSERT_EQ(chmod(Path("ro/song.mid").c_str(), 0666), 0);
        }
        ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
        const Snapshot before = Take();
        RunOptions opt;
        opt.cwd = c.cwd;
        opt.unprivileged = true;
        const VokRun r = Run(c.args, opt);
        EXPECT_EQ(r.out, "Reading - song.wrk ... OK !!\nWriting - " + c.mid + " : \n") << r;
        EXPECT_EQ(r.err, "vok: " + c.mid + ": Permission denied\nMid file open Error..\n") << r;
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(Take(), before);
    }
}

// However the names are given, the file vok writes is never a work file:
// patterns that match the outputs, an output that is a hard or a symbolic
// link to the work file, and a work file that carries the output's
// extension.
TEST_F(SafetyTest, NamesThatLeadToTheOutputsNeverOverwriteAWorkFile) {
    const std::vector<uint8_t> song = WrkBuilder(96).Tempo({{0, 12000}}).End().bytes;
    WriteFile("probe.wrk", song);
    ASSERT_EQ(Run({"probe"}).status, 0);
    const std::vector<uint8_t> converted = ReadFile("probe.mid");
    Remove("probe.wrk");
    Remove("probe.mid");

    struct Case {
        std::string name;
        std::vector<std::string> args;
        void (*prepare)(const std::string &dir);
    } cases[] = {
        {"a pattern that matches only the output", {"*.mid"},
         [](const std::string &d) { WriteBytes(d + "/song.mid", Text("old output")); }},
        {"a pattern that matches both", {"*.*"},
         [](const std::string &d) { WriteBytes(d + "/song.mid", Text("old output")); }},
        {"an output that is a hard link to the work file", {"song"},
         [](const std::string &d) { link((d + "/song.wrk").c_str(), (d + "/song.mid").c_str()); }},
        {"an output that is a symbolic link to the work file", {"*"},
         [](const std::string &d) { symlink("song.wrk", (d + "/song.mid").c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Remove("song.wrk");
        Remove("song.mid");
        WriteFile("song.wrk", song);
        c.prepare(dir);
        const VokRun r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_TRUE(SameBytes(song, ReadFile("song.wrk")));
        struct stat st;
        ASSERT_EQ(lstat(Path("song.wrk").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_EQ(lstat(Path("song.mid").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(SameBytes(converted, ReadFile("song.mid")));
        EXPECT_EQ(List(), (std::vector<std::string>{"song.mid", "song.wrk"}));
    }

    // A work file named like an output is not read as one: vok looks for
    // its .wrk and leaves it alone.
    Remove("song.wrk");
    Remove("song.mid");
    WriteFile("tune.mid", song);
    const VokRun r = Run({"tune.mid"});
    EXPECT_EQ(r.err, "vok: tune.wrk: No such file or directory\nWrk file open Error..\n") << r;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(SameBytes(song, ReadFile("tune.mid")));
    EXPECT_EQ(List(), std::vector<std::string>{"tune.mid"});
}

}  // namespace
