// What a Windows user meets: paths with backslashes and drive letters, an
// output directory typed with a trailing backslash, a re-run that replaces
// the old output, files that another program holds open, names outside the
// code page, paths longer than 260 characters, and a forced end that leaves
// no temporary file. vok.exe runs here as a Windows program starts it, with
// its standard output and standard error on pipes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "driver/os.h"
#include "wrk_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::wstring W(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string U(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

// A path for the file functions, long or not.
std::wstring Long(const std::string &path) { return L"\\\\?\\" + W(path); }

// One argument as the C runtime splits a command line.
std::wstring Quote(const std::wstring &a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') ++slashes, ++i;
        if (i == a.size()) {
            q.append(slashes * 2, L'\\');
            break;
        }
        q.append(a[i] == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        q += a[i];
    }
    return q + L"\"";
}

struct VokResult {
    DWORD status = 0xFFFFFFFF;
    std::string out, err;
};

void Drain(HANDLE pipe, std::string &into) {
    char buf[4096];
    DWORD got;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
    CloseHandle(pipe);
}

// The absolute path of the vok.exe under test, found before any test runs
// (the build directory is then the tests' working directory), so that a
// test may make another directory current.
std::wstring FullPath(const std::string &path) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(W(path).c_str(), MAX_PATH, full, nullptr);
    return std::wstring(full, n);
}
const std::wstring kVokExe = FullPath(VOK_BINARY);
const std::wstring &VokExe() { return kVokExe; }

// A started vok.exe: its process and the threads that read its output.
struct Started {
    PROCESS_INFORMATION pi = {};
    std::thread outReader, errReader;
    VokResult run;
};

void Start(Started &s, const std::string &cwd, const std::vector<std::string> &args) {
    std::wstring line = Quote(VokExe());
    for (const std::string &a : args) line += L" " + Quote(W(a));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    std::wstring dir = W(cwd);
    BOOL ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             dir.c_str(), &si, &s.pi);
    CloseHandle(in);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    s.outReader = std::thread(Drain, outRead, std::ref(s.run.out));
    s.errReader = std::thread(Drain, errRead, std::ref(s.run.err));
    ASSERT_TRUE(ok) << "cannot start " << U(VokExe());
}

VokResult Finish(Started &s) {
    if (s.pi.hProcess) {
        if (WaitForSingleObject(s.pi.hProcess, 120000) != WAIT_OBJECT_0)
            TerminateProcess(s.pi.hProcess, 999);
        GetExitCodeProcess(s.pi.hProcess, &s.run.status);
        CloseHandle(s.pi.hProcess);
        CloseHandle(s.pi.hThread);
    }
    if (s.outReader.joinable()) s.outReader.join();
    if (s.errReader.joinable()) s.errReader.join();
    return s.run;
}

std::ostream &operator<<(std::ostream &os, const VokResult &r) {
    return os << "\n[status " << r.status << "]\n[stdout]\n" << r.out << "\n[stderr]\n" << r.err;
}

const std::string kDone =
    "File convert completed..\nvok 1.0 - WRK to Standard MIDI File converter\n";

// A small song: a tempo map and two tracks of notes.
Bytes Song(uint8_t note) {
    WrkBuilder w(480);
    w.Tempo({{0, 12000}})
        .Track(0, "Lead", "", 0)
        .Events(0, {{0, 0x90, note, 100, 240}, {480, 0x90, uint8_t(note + 4), 90, 240}})
        .Track(1, "Bass", "", 1)
        .Events(1, {{0, 0x90, 36, 100, 960}})
        .End();
    return w.bytes;
}

class WindowsTest : public ::testing::Test {
protected:
    std::string dir;  // absolute, no trailing backslash

    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        for (unsigned i = GetCurrentProcessId();; ++i) {
            std::wstring d = std::wstring(base) + L"vok_test." + std::to_wstring(i);
            if (CreateDirectoryW(d.c_str(), nullptr)) {
                dir = U(d);
                break;
            }
            ASSERT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        }
    }
    void TearDown() override { RemoveTree(dir); }

    static void RemoveTree(const std::string &path) {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((Long(path) + L"\\*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = f.cFileName;
                if (n == L"." || n == L"..") continue;
                std::string p = path + "\\" + U(n);
                if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(p);
                else
                    DeleteFileW(Long(p).c_str());
            } while (FindNextFileW(h, &f));
            FindClose(h);
        }
        RemoveDirectoryW(Long(path).c_str());
    }

    std::string Path(const std::string &rel) const { return dir + "\\" + rel; }
    void MakeDir(const std::string &rel) const {
        ASSERT_TRUE(CreateDirectoryW(Long(Path(rel)).c_str(), nullptr)) << rel;
    }
    void WriteFile(const std::string &rel, const Bytes &b) const {
        HANDLE h = CreateFileW(Long(Path(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        DWORD done = 0;
        ::WriteFile(h, b.data(), static_cast<DWORD>(b.size()), &done, nullptr);
        CloseHandle(h);
        ASSERT_EQ(done, b.size()) << rel;
    }
    Bytes ReadFile(const std::string &rel) const {
        Bytes b;
        HANDLE h = CreateFileW(Long(Path(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return b;
        uint8_t buf[65536];
        DWORD got;
        while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
            b.insert(b.end(), buf, buf + got);
        CloseHandle(h);
        return b;
    }
    // The names in the test's directory (or a subdirectory), sorted.
    std::vector<std::string> List(const std::string &rel = "") const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW f;
        std::string d = rel.empty() ? dir : Path(rel);
        HANDLE h = FindFirstFileW((Long(d) + L"\\*").c_str(), &f);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            std::wstring n = f.cFileName;
            if (n != L"." && n != L"..") names.push_back(U(n));
        } while (FindNextFileW(h, &f));
        FindClose(h);
        std::sort(names.begin(), names.end());
        return names;
    }
    VokResult RunVok(const std::vector<std::string> &args, const std::string &cwdRel = "") const {
        Started s;
        Start(s, cwdRel.empty() ? dir : Path(cwdRel), args);
        return Finish(s);
    }

    // The output of `vok song` for Song(60): what every other way of naming
    // the same work file must give.
    Bytes Reference() {
        MakeDir("ref");
        WriteFile("ref\\song.wrk", Song(60));
        VokResult r = RunVok({"song"}, "ref");
        EXPECT_EQ(r.status, 0u) << r;
        EXPECT_EQ(r.out, "Reading - song.wrk ... OK !!\nWriting - song.mid : \n\n" + kDone) << r;
        Bytes b = ReadFile("ref\\song.mid");
        EXPECT_GT(b.size(), 100u);
        return b;
    }
};

TEST(WindowsPaths, DirectoryPartEndsAtTheLastSeparatorOrADrive) {
    const struct {
        const char *path;
        size_t length;
    } cases[] = {
        {"song", 0},          {"sub\\song", 4},        {"sub/song", 4},
        {".\\song", 2},       {"c:song", 2},           {"Z:\\music\\song", 9},
        {"c:", 2},            {"\\\\host\\share\\s", 13}, {"a\\b/c", 4},
        {"1:song", 0},        {"sub\\", 4},
    };
    const SystemOsHolder system = SystemOs();
    for (const auto &c : cases) EXPECT_EQ(DirPartLength(system.os, c.path), c.length) << c.path;
    EXPECT_EQ(system.os.dirSeparator, '\\');
    EXPECT_TRUE(IsDirSeparator(system.os, '/'));
}

// vok takes two names for one exactly when the system does:
// CompareStringOrdinal, ignoring case, finds them equal. Every UTF-16 unit
// outside the surrogates is checked against its lower and its upper case as
// the system maps them, and so are the pairs where the rules of a language
// and the system part ways: Turkish i, sharp s, the Kelvin sign, and a
// letter beyond the basic plane.
TEST(WindowsNames, CaseIsFoldedAsTheSystemComparesNames) {
    auto sameToSystem = [](const std::wstring &a, const std::wstring &b) {
        return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
               CSTR_EQUAL;
    };
    const SystemOsHolder system = SystemOs();
    auto sameToVok = [&](const std::wstring &a, const std::wstring &b) {
        const Os &os = system.os;
        return os.foldCase(os.context, U(a)) == os.foldCase(os.context, U(b));
    };
    size_t folded = 0;
    for (unsigned u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        const std::wstring c(1, wchar_t(u));
        for (DWORD map : {DWORD(LCMAP_LOWERCASE), DWORD(LCMAP_UPPERCASE)}) {
            wchar_t mapped[8];
            const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, map, c.data(), 1, mapped, 8, nullptr,
                                        nullptr, 0);
            const std::wstring other(mapped, n > 0 ? size_t(n) : 0);
            if (other.empty() || other == c) continue;
            const bool same = sameToSystem(c, other);
            ASSERT_EQ(sameToVok(c, other), same) << "U+" << std::hex << u;
            folded += same;
        }
    }
    EXPECT_GT(folded, 1000u);  // far beyond the 52 ASCII letters
    const std::pair<const wchar_t *, const wchar_t *> pairs[] = {
        {L"i", L"I"},      {L"\u0131", L"I"}, {L"\u0130", L"i"},         {L"\u00DF", L"SS"},
        {L"\u00DF", L"\u1E9E"}, {L"\u212A", L"k"}, {L"\U00010428", L"\U00010400"}, {L"caf\u00E9", L"CAF\u00C9"},
    };
    for (const auto &p : pairs)
        EXPECT_EQ(sameToVok(p.first, p.second), sameToSystem(p.first, p.second))
            << U(p.first) << " and " << U(p.second);
    EXPECT_TRUE(sameToVok(L"\u03A9MEGA.WRK", L"\u03C9mega.wrk"));
}

TEST_F(WindowsTest, BackslashesDriveLettersAndOutputDirectories) {
    const Bytes expected = Reference();
    MakeDir("sub");
    MakeDir("out");
    WriteFile("sub\\song.wrk", Song(60));
    const std::string drive = dir.substr(0, 2);  // "C:"
    const std::string noDrive = dir.substr(2);   // "\users\...\vok_test.N"
    const struct {
        std::vector<std::string> args;
        std::string wrk, mid;  // as printed
        std::string written;   // where the output lands, relative to the test's directory
    } cases[] = {
        {{"sub\\song"}, "sub\\song.wrk", "sub\\song.mid", "sub\\song.mid"},
        {{"sub/song"}, "sub/song.wrk", "sub/song.mid", "sub\\song.mid"},
        {{".\\sub\\SONG.WRK"}, ".\\sub\\song.wrk", ".\\sub\\song.mid", "sub\\song.mid"},
        {{"sub\\*"}, "sub\\song.wrk", "sub\\song.mid", "sub\\song.mid"},
        {{Path("sub\\song")}, Path("sub\\song.wrk"), Path("sub\\song.mid"), "sub\\song.mid"},
        {{drive + "sub\\song"}, drive + "sub\\song.wrk", drive + "sub\\song.mid", "sub\\song.mid"},
        {{noDrive + "\\sub\\s?ng"}, noDrive + "\\sub\\song.wrk", noDrive + "\\sub\\song.mid",
         "sub\\song.mid"},
        {{"\\\\?\\" + Path("sub\\song")}, "\\\\?\\" + Path("sub\\song.wrk"),
         "\\\\?\\" + Path("sub\\song.mid"), "sub\\song.mid"},
        {{"-o", "out\\", "sub\\song"}, "sub\\song.wrk", "out\\song.mid", "out\\song.mid"},
        {{"-o", "out", "sub\\song"}, "sub\\song.wrk", "out\\song.mid", "out\\song.mid"},
        {{"-o", "out/", "sub\\song"}, "sub\\song.wrk", "out/song.mid", "out\\song.mid"},
        {{"--output-dir=" + Path("out") + "\\", "sub\\song"}, "sub\\song.wrk",
         Path("out\\song.mid"), "out\\song.mid"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("vok" + shown);
        // Each name is looked up from the drive's current directory, which is
        // the test's directory.
        SetCurrentDirectoryW(W(dir).c_str());
        VokResult r = RunVok(c.args);
        EXPECT_EQ(r.status, 0u) << r;
        EXPECT_EQ(r.out,
                  "Reading - " + c.wrk + " ... OK !!\nWriting - " + c.mid + " : \n\n" + kDone)
            << r;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ReadFile(c.written) == expected);
        DeleteFileW(W(Path(c.written)).c_str());
    }
    EXPECT_EQ(List("sub"), std::vector<std::string>{"song.wrk"});
    EXPECT_EQ(List("out"), std::vector<std::string>{});
}

TEST_F(WindowsTest, ReRunReplacesTheOutput) {
    const Bytes expected = Reference();
    WriteFile("song.wrk", Song(60));
    WriteFile("song.mid", Bytes(5000, 0xEE));
    for (int run = 0; run < 3; ++run) {
        VokResult r = RunVok({"song"});
        EXPECT_EQ(r.status, 0u) << "run " << run << r;
        EXPECT_TRUE(ReadFile("song.mid") == expected) << "run " << run;
    }
    EXPECT_EQ(List(), (std::vector<std::string>{"ref", "song.mid", "song.wrk"}));
}

TEST_F(WindowsTest, OutputHeldOpenIsNamedAndTheRunGoesOn) {
    const Bytes expected = Reference();
    WriteFile("song.wrk", Song(60));
    WriteFile("tune.wrk", Song(62));
    const Bytes old(300, 0x11);
    WriteFile("song.mid", old);
    // A player holds it open for reading, letting others read but not
    // replace it.
    HANDLE held = CreateFileW(W(Path("song.mid")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto start = std::chrono::steady_clock::now();
    VokResult r = RunVok({"song", "tune"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseHandle(held);
    EXPECT_EQ(r.status, 2u) << r;
    EXPECT_EQ(r.err, "vok: song.mid: held open by another program; left as it was\n") << r;
    EXPECT_EQ(r.out,
              "Reading - song.wrk ... OK !!\nWriting - song.mid : \n\n"
              "Reading - tune.wrk ... OK !!\nWriting - tune.mid : \n\n" + kDone);
    EXPECT_GE(seconds, 0.5) << "tried again before giving up";
    EXPECT_TRUE(ReadFile("song.mid") == old);
    EXPECT_EQ(List(), (std::vector<std::string>{"ref", "song.mid", "song.wrk", "tune.mid",
                                                "tune.wrk"}));

    // Held for a moment only, as a virus scanner holds it: replaced.
    held = CreateFileW(W(Path("song.mid")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread letGo([held] {
        Sleep(300);
        CloseHandle(held);
    });
    r = RunVok({"song"});
    letGo.join();
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_TRUE(ReadFile("song.mid") == expected);
}

TEST_F(WindowsTest, WorkFileHeldWithSharingDeniedIsNamedAndTheRunGoesOn) {
    WriteFile("song.wrk", Song(60));
    WriteFile("tune.wrk", Song(62));
    HANDLE held = CreateFileW(W(Path("song.wrk")).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    VokResult r = RunVok({"*"});
    CloseHandle(held);
    EXPECT_EQ(r.status, 2u) << r;
    EXPECT_EQ(r.err, "vok: song.wrk: held open by another program; not converted\n") << r;
    EXPECT_EQ(r.out, "Reading - tune.wrk ... OK !!\nWriting - tune.mid : \n\n" + kDone);
    EXPECT_EQ(List(), (std::vector<std::string>{"song.wrk", "tune.mid", "tune.wrk"}));
}

TEST_F(WindowsTest, NamesOutsideTheCodePage) {
    const Bytes expected = Reference();
    MakeDir("Ausgabe-\xC3\xBC");                       // Ausgabe-ü
    WriteFile("\xCE\xA9mega.wrk", Song(60));           // Ωmega
    WriteFile("caf\xC3\xA9.wrk", Song(60));            // café
    WriteFile("\xE6\x9B\xB2.wrk", Song(60));           // 曲
    VokResult r = RunVok({"*"});
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_EQ(r.out,
              "Reading - caf\xC3\xA9.wrk ... OK !!\nWriting - caf\xC3\xA9.mid : \n\n"
              "Reading - \xCE\xA9mega.wrk ... OK !!\nWriting - \xCE\xA9mega.mid : \n\n"
              "Reading - \xE6\x9B\xB2.wrk ... OK !!\nWriting - \xE6\x9B\xB2.mid : \n\n" +
                  kDone);
    for (const char *name : {"caf\xC3\xA9.mid", "\xCE\xA9mega.mid", "\xE6\x9B\xB2.mid"})
        EXPECT_TRUE(ReadFile(name) == expected) << name;

    r = RunVok({"-o", "Ausgabe-\xC3\xBC", "\xCE\xA9mega"});
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_EQ(r.out, "Reading - \xCE\xA9mega.wrk ... OK !!\nWriting - Ausgabe-\xC3\xBC\\\xCE\xA9mega.mid : \n\n" + kDone);
    EXPECT_TRUE(ReadFile("Ausgabe-\xC3\xBC\\\xCE\xA9mega.mid") == expected);
}

// Every name that the file system would open is found by a pattern too,
// in any case the system folds: vok's own matching folds as Windows does.
// A name keeps the spelling its directory holds; an old output in another
// case is replaced under its own name.
TEST_F(WindowsTest, NamesInAnyCaseAsWindowsMatchesThem) {
    const Bytes expected = Reference();
    const std::string cafe = "caf\xC3\xA9", omega = "\xCE\xA9mega";         // café, Ωmega
    const std::string uber = "\xC3\x9C" "ber", dom = "\xD0\xB4\xD0\xBE\xD0\xBC";  // Über, дом
    WriteFile(cafe + ".wrk", Song(60));
    WriteFile(omega + ".wrk", Song(60));
    WriteFile("stra\xC3\x9F" "e.wrk", Song(60));  // straße
    MakeDir(uber);
    WriteFile(uber + "\\" + dom + ".wrk", Song(60));
    const struct {
        std::string arg, wrk;  // the argument, and the work file as vok names it
    } cases[] = {
        {"CAF\xC3\x89", cafe + ".wrk"},                                 // CAFÉ
        {"Caf\xC3\x89.WRK", cafe + ".wrk"},                             // an exact name
        {"C?F\xC3\x89", cafe + ".wrk"},
        {"*\xC3\x89.wrk", cafe + ".wrk"},
        {"\xCE\xA9MEGA", omega + ".wrk"},                               // ΩMEGA
        {"\xCF\x89mega", omega + ".wrk"},                               // ωmega
        {"\xCF\x89MEGA.wrk", omega + ".wrk"},                           // an exact name
        {"*MEGA", omega + ".wrk"},
        {"\xC3\xBC" "BER\\\xD0\x94\xD0\x9E\xD0\x9C", "\xC3\xBC" "BER\\" + dom + ".wrk"},  // üBER\ДОМ
        {"\xC3\xBC" "ber\\*\xD0\x9C.WRK", "\xC3\xBC" "ber\\" + dom + ".wrk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("vok " + c.arg);
        const std::string mid = c.wrk.substr(0, c.wrk.size() - 4) + ".mid";
        VokResult r = RunVok({c.arg});
        EXPECT_EQ(r.status, 0u) << r;
        EXPECT_EQ(r.out, "Reading - " + c.wrk + " ... OK !!\nWriting - " + mid + " : \n\n" + kDone)
            << r;
        EXPECT_TRUE(ReadFile(mid) == expected);
        DeleteFileW(W(Path(mid)).c_str());
    }
    // What Windows does not fold, vok does not either.
    for (const std::string arg : {"STRASSE", "STRASSE.WRK", "stra\xE1\xBA\x9E" "e"}) {  // straẞe
        VokResult r = RunVok({arg});
        EXPECT_EQ(r.status, 2u) << r;
        EXPECT_EQ(r.err, "vok: " + arg + ": no matching work file\n") << r;
    }

    WriteFile("CAF\xC3\x89.MID", Bytes(10, 0x33));
    VokResult r = RunVok({"caf\xC3\xA9"});
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_EQ(r.out, "Reading - " + cafe + ".wrk ... OK !!\nWriting - CAF\xC3\x89.MID : \n\n" + kDone);
    EXPECT_EQ(List(), (std::vector<std::string>{"CAF\xC3\x89.MID", cafe + ".wrk", "ref",
                                                "stra\xC3\x9F" "e.wrk", uber, omega + ".wrk"}));
    EXPECT_TRUE(ReadFile("CAF\xC3\x89.MID") == expected);
}

// /? asks for the help, as it does of every Windows program; after -- it is
// a name like any other.
TEST_F(WindowsTest, SlashQuestionMarkShowsTheHelp) {
    WriteFile("song.wrk", Song(60));
    const VokResult help = RunVok({"--help"});
    ASSERT_EQ(help.out.rfind("Usage: vok", 0), 0u) << help;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/?"}, std::vector<std::string>{"song", "/?"}}) {
        VokResult r = RunVok(args);
        EXPECT_EQ(r.status, 0u) << r;
        EXPECT_EQ(r.out, help.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(List(), std::vector<std::string>{"song.wrk"});
    VokResult r = RunVok({"--", "/?"});
    EXPECT_EQ(r.status, 2u) << r;
    EXPECT_EQ(r.err, "vok: /?: no matching work file\n");
}

TEST_F(WindowsTest, PathsLongerThan260Characters) {
    const Bytes expected = Reference();
    std::string rel;
    for (int i = 0; i < 10; ++i) {
        rel += (i ? "\\" : "") + std::string("a-rather-long-directory-name-") + char('0' + i);
        MakeDir(rel);
    }
    ASSERT_GT(Path(rel).size(), 300u);
    WriteFile(rel + "\\song.wrk", Song(60));
    MakeDir(rel + "\\out");

    VokResult r = RunVok({Path(rel) + "\\song"});
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_TRUE(ReadFile(rel + "\\song.mid") == expected);

    r = RunVok({"-o", Path(rel) + "\\out\\", Path(rel) + "\\*.wrk"});
    EXPECT_EQ(r.status, 0u) << r;
    EXPECT_TRUE(ReadFile(rel + "\\out\\song.mid") == expected);
    EXPECT_EQ(List(rel), (std::vector<std::string>{"out", "song.mid", "song.wrk"}));
}

TEST_F(WindowsTest, StandardOutputKeepsItsLineEnds) {
    WriteFile("song.wrk", Song(60));
    VokResult r = RunVok({"--dump", "--json", "song"});
    EXPECT_EQ(r.status, 0u) << r;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
    r = RunVok({"nothing"});
    EXPECT_EQ(r.err, "vok: nothing: no matching work file\n");
    EXPECT_EQ(r.status, 2u);
}

// The text listing shows a path as it was typed, its backslashes single, as
// the conversion's lines do; only control characters are escaped.
TEST_F(WindowsTest, ListingShowsBackslashPathsAsTyped) {
    MakeDir("sub");
    const Bytes song = Song(60);
    WriteFile("sub\\song.wrk", song);
    const std::string size = std::to_string(song.size());
    for (const std::string &typed : {std::string("sub\\song"), std::string(".\\sub\\s*"),
                                     dir.substr(0, 2) + "sub\\song.wrk"}) {
        SCOPED_TRACE(typed);
        SetCurrentDirectoryW(W(dir).c_str());
        const VokResult r = RunVok({"--dump", typed});
        EXPECT_EQ(r.status, 0u) << r;
        const std::string base = typed.substr(0, typed.rfind('\\') + 1) + "song.wrk";
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "file " + base + ", " + size + " bytes") << r;
        EXPECT_EQ(r.err, "");
    }
}

// Ending vok.exe by force in the middle of a conversion (as closing its
// console does after a few seconds, or a task manager at once) leaves the old
// output and no temporary file.
TEST_F(WindowsTest, ForcedEndLeavesNoTemporaryFile) {
    WrkBuilder w(480);
    std::vector<WrkEv> events(65535);
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = WrkEv{uint32_t(i * 10), 0x90, uint8_t(i % 128), 90, 5};
    for (int16_t t = 0; t < 200; ++t) w.Track(t, "", "", 0).Events(t, events);
    w.End();
    WriteFile("big.wrk", w.bytes);
    const Bytes old(100, 0x22);
    WriteFile("big.mid", old);

    // The end comes once the temporary output holds bytes: the file is
    // created and then marked for deletion, two calls with a moment between
    // them that no program can close, and a forced end in that moment leaves
    // the file behind.
    Started s;
    Start(s, dir, {"big"});
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((Long(dir) + L"\\.big.mid.*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            seen = f.nFileSizeLow != 0 || f.nFileSizeHigh != 0;
            FindClose(h);
        }
        if (!seen) Sleep(1);
    }
    TerminateProcess(s.pi.hProcess, 3);
    VokResult r = Finish(s);
    ASSERT_TRUE(seen) << "no temporary output was written" << r;
    for (int i = 0; i < 100 && List().size() > 2; ++i) Sleep(20);
    EXPECT_EQ(List(), (std::vector<std::string>{"big.mid", "big.wrk"}));
    EXPECT_TRUE(ReadFile("big.mid") == old);
}

}  // namespace
