// vok converting several files at a time (-j N) against one after the other
// (-j 1): on the same collection, standard output, standard error, the exit
// status and every file left, with its permissions, are the same, whether
// the run goes to its end or a file ends it: a work file that cannot be
// read, an output directory that cannot be written, a full disk.
#include <dirent.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_vok.h"
#include "rng.h"
#include "wrk_builder.h"

namespace {

// A song of a few tracks of notes and controllers, its size and length
// drawn from `r`.
std::vector<uint8_t> Song(Rng &r) {
    WrkBuilder w(static_cast<uint16_t>(96 + 24 * r.Below(16)));
    w.Tempo({{0, static_cast<int16_t>(6000 + r.Below(12000))}});
    const int tracks = 1 + static_cast<int>(r.Below(6));
    for (int16_t t = 0; t < tracks; ++t) {
        w.Track(t, "Track " + std::to_string(t), "", static_cast<int8_t>(r.Below(16)));
        std::vector<WrkEv> events;
        const uint32_t n = 1 + r.Below(400);
        for (uint32_t i = 0; i < n; ++i) {
            const bool note = r.Below(4) != 0;
            events.push_back({i * 60, static_cast<uint8_t>(note ? 0x90 : 0xB0), static_cast<uint8_t>(r.Below(128)),
                              static_cast<uint8_t>(r.Below(128)), static_cast<uint16_t>(note ? 30 : 0)});
        }
        w.Events(t, events);
    }
    return w.End().bytes;
}

// Everything under `root`: for each path, its kind and permissions, and its
// bytes or where it links to.
std::map<std::string, std::string> Snapshot(const std::string &root, const std::string &rel = "") {
    std::map<std::string, std::string> all;
    const std::string at = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(at.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string p = rel.empty() ? n : rel + "/" + n;
        const std::string full = root + "/" + p;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) {
            char to[PATH_MAX];
            const ssize_t len = readlink(full.c_str(), to, sizeof to);
            what += std::string(to, len > 0 ? static_cast<size_t>(len) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            for (const auto &inner : Snapshot(root, p)) all.insert(inner);
        } else {
            const std::vector<uint8_t> bytes = ReadBytes(full);
            what.append(bytes.begin(), bytes.end());
        }
        all[p] = what;
    }
    if (d) closedir(d);
    return all;
}

// Where two snapshots differ, for a failure's message.
std::string Differences(const std::map<std::string, std::string> &a,
                        const std::map<std::string, std::string> &b) {
    std::string shown;
    for (const auto &e : a) {
        auto other = b.find(e.first);
        if (other == b.end()) shown += "  only with -j1: " + e.first + "\n";
        else if (other->second != e.second) shown += "  differs: " + e.first + "\n";
    }
    for (const auto &e : b)
        if (!a.count(e.first)) shown += "  only with -jN: " + e.first + "\n";
    return shown;
}

class JobsTest : public VokTest {
protected:
    // Makes the same collection with `make` in a directory for -j 1 and
    // one for each N, runs vok there on `args`, and expects each -j N run
    // to give what the -j 1 run gave. Returns the -j 1 run.
    VokRun ExpectSame(const std::function<void(const std::string &)> &make,
                      const std::vector<std::string> &args, RunOptions opt = {},
                      const std::vector<std::string> &jobs = {"2", "4", "16"}) {
        VokRun one;
        std::map<std::string, std::string> oneFiles;
        std::vector<std::string> all = {"1"};
        all.insert(all.end(), jobs.begin(), jobs.end());
        for (const std::string &j : all) {
            SCOPED_TRACE("-j" + j);
            const std::string root = "j" + j;
            MakeDir(root);
            make(root);
            opt.cwd = root;
            std::vector<std::string> withJobs = {"-j", j};
            withJobs.insert(withJobs.end(), args.begin(), args.end());
            const VokRun r = Run(withJobs, opt);
            const std::map<std::string, std::string> files = Snapshot(Path(root));
            if (j == "1") {
                one = r;
                oneFiles = files;
                continue;
            }
            EXPECT_EQ(r.status, one.status);
            EXPECT_EQ(r.out, one.out);
            EXPECT_EQ(r.err, one.err);
            EXPECT_TRUE(files == oneFiles) << Differences(oneFiles, files);
        }
        return one;
    }
};

// Copies every regular file of `from` into `to`, each name led by `prefix`.
void CopyAll(const std::string &from, const std::string &to, const std::string &prefix) {
    DIR *d = opendir(from.c_str());
    ASSERT_NE(d, nullptr) << from;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n[0] == '.') continue;
        WriteBytes(to + "/" + prefix + n, ReadBytes(from + "/" + n));
    }
    closedir(d);
}

TEST_F(JobsTest, ExamplesAndFuzzCorpus) {
    const std::string source = VOK_SOURCE_DIR;
    auto make = [&](const std::string &root) {
        CopyAll(source + "/examples", Path(root), "");
        CopyAll(source + "/tests/fuzz/corpus", Path(root), "seed-");
        CopyAll(source + "/tests/fuzz/regressions", Path(root), "found-");
        MakeDir(root + "/out");
    };
    const VokRun r = ExpectSame(make, {"*"});
    EXPECT_EQ(r.status, 2) << r;  // the corpus holds damaged files
    Remove("j1"), Remove("j2"), Remove("j4"), Remove("j16");
    // Each output once, though two patterns reach it.
    ExpectSame(make, {"-o", "out", "*.wrk", "*"});
}

// 2,000 songs, some cut short or with a byte changed, some no work files at
// all, names that differ only in case, other files beside them, and a
// second directory of the same names, whose outputs the first one's take.
TEST_F(JobsTest, GeneratedCollection) {
    auto make = [&](const std::string &root) {
        Rng r{26};
        MakeDir(root + "/music");
        MakeDir(root + "/more");
        MakeDir(root + "/out");
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> song = Song(r);
            const uint32_t kind = r.Below(20);
            if (kind == 0) song.resize(r.Below(static_cast<uint32_t>(song.size())));
            if (kind == 1) song[r.Below(static_cast<uint32_t>(song.size()))] ^= static_cast<uint8_t>(1 + r.Below(255));
            if (kind == 2)
                for (uint8_t &b : song) b = static_cast<uint8_t>(r.Next());
            char name[32];
            std::snprintf(name, sizeof name, kind == 3 ? "SONG%04d.WRK" : "song%04d.wrk", i);
            WriteFile(root + "/music/" + name, song);
            if (kind == 4) WriteFile(root + "/music/Song" + std::to_string(i) + ".Wrk", Song(r));
            if (kind == 5) WriteFile(root + "/music/notes" + std::to_string(i) + ".txt", {1, 2, 3});
            if (i % 7 == 0) WriteFile(root + "/more/" + name, Song(r));
        }
    };
    const VokRun r = ExpectSame(make, {"music/*"});
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char *j : {"j1", "j2", "j4", "j16"}) Remove(j);
    ExpectSame(make, {"-o", "out", "music/*", "more/*"});
}

// Work files reached through hard and symbolic links, a directory under
// two names, and a name that leads to an output the run writes.
TEST_F(JobsTest, Links) {
    SKIP_FOR_WINDOWS_PROGRAM("symbolic links");
    auto make = [&](const std::string &root) {
        Rng r{7};
        MakeDir(root + "/music");
        for (int i = 0; i < 40; ++i) WriteFile(root + "/music/s" + std::to_string(i) + ".wrk", Song(r));
        ASSERT_EQ(link(Path(root + "/music/s1.wrk").c_str(), Path(root + "/music/hard.wrk").c_str()), 0);
        ASSERT_EQ(symlink("s2.wrk", Path(root + "/music/soft.wrk").c_str()), 0);
        ASSERT_EQ(symlink("music", Path(root + "/same").c_str()), 0);
        // Links to outputs of this run: one that exists before, one that
        // does not yet.
        WriteFile(root + "/music/s3.mid", {1, 2, 3});
        ASSERT_EQ(symlink("s3.mid", Path(root + "/music/zz-old.wrk").c_str()), 0);
        ASSERT_EQ(symlink("s4.mid", Path(root + "/music/zz-new.wrk").c_str()), 0);
    };
    ExpectSame(make, {"music/*", "same/*", "same/s5", "music/zz-new.wrk"});
}

// On a terminal, each file's lines come with its progress marks as the file
// is finished, in turn: the screen reads as with -j 1.
TEST_F(JobsTest, TerminalReadsAsOneAtATime) {
    SKIP_FOR_WINDOWS_PROGRAM("a pseudo-terminal");
    Rng rng{3};
    for (int i = 0; i < 60; ++i) WriteFile("s" + std::to_string(i) + ".wrk", Song(rng));
    WriteFile("broken.wrk", {1, 2, 3});
    RunOptions opt;
    opt.stdoutOnTerminal = true;
    const VokRun one = RunOnTerminal({"-j1", "*"}, opt);
    EXPECT_NE(one.tty.find("\xE2\x97\x8B"), std::string::npos) << one;
    for (const char *j : {"-j2", "-j16"}) {
        SCOPED_TRACE(j);
        const VokRun r = RunOnTerminal({j, "*"}, opt);
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.tty, one.tty);
    }
}

// A signal that ends a run of many files at a time, whatever its workers
// are doing, leaves no temporary file, and every output named is whole: the
// one of -j 1 for that file. So does SIGKILL, where the outputs are written
// into files without a name.
TEST_F(JobsTest, SignalsLeaveNoTemporaryAndNoPartOfAFile) {
    SKIP_FOR_WINDOWS_PROGRAM("POSIX signals");
    Rng r{11};
    std::vector<std::vector<uint8_t>> songs;
    for (int i = 0; i < 300; ++i) songs.push_back(Song(r));
    MakeDir("want");
    for (size_t i = 0; i < songs.size(); ++i) WriteFile("want/s" + std::to_string(i) + ".wrk", songs[i]);
    ASSERT_EQ(Run({"-j1", "want/*"}).status, 0);
    int ended = 0;  // runs that the signal ended before they were done
    for (unsigned lacks : {0u, unsigned(kLacksUnnamedFiles)}) {
        if (lacks && !CanLack()) continue;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            if (sig == SIGKILL && lacks) continue;  // hidden temporary files stay after SIGKILL
            for (int delayMs : {2, 10, 30}) {
                SCOPED_TRACE(std::string(lacks ? "no files without a name, " : "") + strsignal(sig) +
                             " after " + std::to_string(delayMs) + " ms");
                Remove("run");
                MakeDir("run");
                for (size_t i = 0; i < songs.size(); ++i) WriteFile("run/s" + std::to_string(i) + ".wrk", songs[i]);
                RunOptions opt;
                opt.lacks = lacks;
                opt.whileRunning = [&](pid_t pid) {
                    usleep(static_cast<useconds_t>(delayMs) * 1000);
                    kill(pid, sig);
                };
                const VokRun k = Run({"-j8", "run/*"}, opt);
                for (const std::string &n : List("run")) {
                    EXPECT_NE(n[0], '.') << n;
                    if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") {
                        EXPECT_TRUE(ReadFile("run/" + n) == ReadFile("want/" + n)) << n;
                    }
                }
                if (k.signal == 0) {
                    EXPECT_EQ(k.status, 0) << k;  // the run was done by then
                } else {
                    ++ended;
                }
            }
        }
    }
    EXPECT_GT(ended, 0);
}

// A file that ends the run ends it where one file at a time would: the
// k-th of 200 files cannot be read, its output directory cannot be
// written, or the disk is full at its output. The outputs of the files
// after it, which others may have converted meanwhile, are never named.
class JobsFatalTest : public JobsTest {
protected:
    void SetUp() override {
        JobsTest::SetUp();
        why = OpenToOthers();
    }
    std::string why;
    const std::vector<int> ks = {1, 2, 37, 199, 200};
    // A song whose output takes a few pages of a disk.
    const std::vector<uint8_t> song = [] {
        WrkBuilder w(480);
        w.Track(0, "Piano", "", 0);
        std::vector<WrkEv> notes;
        for (uint32_t i = 0; i < 2500; ++i) notes.push_back({i * 60, 0x90, uint8_t(40 + i % 40), 90, 30});
        w.Events(0, notes);
        return w.End().bytes;
    }();
    static std::string Name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        return name;
    }
};

TEST_F(JobsFatalTest, UnreadableWorkFile) {
    SKIP_FOR_WINDOWS_PROGRAM("permission bits");
    if (!why.empty()) GTEST_SKIP() << why;
    for (int k : ks) {
        SCOPED_TRACE("file " + std::to_string(k));
        RunOptions opt;
        opt.unprivileged = true;
        const VokRun r = ExpectSame(
            [&](const std::string &root) {
                MakeDir(root + "/music");
                MakeDir(root + "/out");
                ASSERT_EQ(chmod(Path(root).c_str(), 0777), 0);
                ASSERT_EQ(chmod(Path(root + "/out").c_str(), 0777), 0);
                for (int i = 1; i <= 200; ++i) WriteFile(root + "/music/" + Name(i) + ".wrk", song);
                ASSERT_EQ(chmod(Path(root + "/music/" + Name(k) + ".wrk").c_str(), 0), 0);
            },
            {"-o", "out", "music/*"}, opt);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("Wrk file open Error.."), std::string::npos) << r;
        EXPECT_EQ(List("j1/out").size(), size_t(k - 1));
        for (const char *j : {"j1", "j2", "j4", "j16"}) Remove(j);
    }
}

TEST_F(JobsFatalTest, OutputDirectoryNotWritable) {
    SKIP_FOR_WINDOWS_PROGRAM("permission bits");
    if (!why.empty()) GTEST_SKIP() << why;
    for (int k : ks) {
        SCOPED_TRACE("file " + std::to_string(k));
        RunOptions opt;
        opt.unprivileged = true;
        // Each output beside its work file: the k-th lies in a directory
        // that cannot be written.
        std::vector<std::string> names;
        for (int i = 1; i <= 200; ++i) names.push_back((i == k ? "ro/" : "rw/") + Name(i) + ".wrk");
        const VokRun r = ExpectSame(
            [&](const std::string &root) {
                MakeDir(root + "/rw");
                MakeDir(root + "/ro");
                ASSERT_EQ(chmod(Path(root + "/rw").c_str(), 0777), 0);
                for (const std::string &n : names) WriteFile(root + "/" + n, song);
            },
            names, opt);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("Mid file open Error.."), std::string::npos) << r;
        EXPECT_EQ(List("j1/rw").size(), size_t(200 - 1 + k - 1));
        for (const char *j : {"j1", "j2", "j4", "j16"}) Remove(j);
    }
}

// The outputs go to a small file system of their own, which holds k - 1
// of them: a file converted beside the k-th may take the room the k-th
// needs, and it is not that which ends the run.
TEST_F(JobsFatalTest, FullDisk) {
    SKIP_FOR_WINDOWS_PROGRAM("a file system of its own");
    std::string mounted;
    struct Unmount {
        std::vector<std::string> paths;
        ~Unmount() {
            for (const std::string &p : paths) umount2(p.c_str(), MNT_DETACH);
        }
    } unmount;
    // An output's pages, as the file system counts them.
    const long page = sysconf(_SC_PAGESIZE);
    MakeDir("probe");
    WriteFile("probe/s.wrk", song);
    ASSERT_EQ(Run({"-o", "probe", "probe/s.wrk"}).status, 0);
    const long pages = (static_cast<long>(ReadFile("probe/s.mid").size()) + page - 1) / page;
    ASSERT_GE(pages, 2);
    for (int k : ks) {
        SCOPED_TRACE("file " + std::to_string(k));
        const VokRun r = ExpectSame(
            [&](const std::string &root) {
                MakeDir(root + "/music");
                MakeDir(root + "/out");
                for (int i = 1; i <= 200; ++i) WriteFile(root + "/music/" + Name(i) + ".wrk", song);
                const std::string size = "size=" + std::to_string(((k - 1) * pages + pages - 1) * page);
                if (mount("tmpfs", Path(root + "/out").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
                    mounted = std::strerror(errno);
                else
                    unmount.paths.push_back(Path(root + "/out"));
            },
            {"-o", "out", "music/*"});
        if (!mounted.empty()) GTEST_SKIP() << "cannot mount a small file system here: " << mounted;
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(List("j1/out").size(), size_t(k - 1)) << r;
        for (const std::string &p : unmount.paths) umount2(p.c_str(), MNT_DETACH);
        unmount.paths.clear();
        for (const char *j : {"j1", "j2", "j4", "j16"}) Remove(j);
    }
}

}  // namespace
