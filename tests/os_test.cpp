// What is the same on every system above the operating system's table
// (driver/os.h): how paths split by each system's rules, and the names of
// temporary files.
#include <gtest/gtest.h>

#include <string>

#include "memory_os.h"
#include "os.h"

namespace {

TEST(OsTest, DirectoryPartByEachSystemsRules) {
    MemoryOs posix(SystemRules::Posix), windows(SystemRules::Windows);
    const struct {
        const char *path;
        size_t posix, windows;
    } cases[] = {
        {"song", 0, 0},      {"sub/song", 4, 4}, {"sub\\song", 0, 4}, {"c:song", 0, 2},
        {"1:song", 0, 0},    {"a\\b/c", 4, 4},   {"sub/", 4, 4},      {"/", 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DirPartLength(posix.os(), c.path), c.posix) << c.path;
        EXPECT_EQ(DirPartLength(windows.os(), c.path), c.windows) << c.path;
    }
}

TEST(OsTest, TemporaryNames) {
    // Four characters from the process id, two from the run's count, in
    // base 62.
    EXPECT_EQ(TempEntryName("song.mid", 200, 0, 0), ".song.mid.000000");
    EXPECT_EQ(TempEntryName("song.mid", 200, 62 * 62 * 62 + 61, 62 + 1), ".song.mid.100z11");
    // The entry cut to its room, never inside a UTF-8 character.
    EXPECT_EQ(TempEntryName("abcdef", 4, 0, 0), ".abcd.000000");
    EXPECT_EQ(TempEntryName("ab\xC3\xA9z", 3, 0, 0), ".ab.000000");
    EXPECT_EQ(TempEntryName("ab\xC3\xA9z", 4, 0, 0), ".ab\xC3\xA9.000000");
}

}  // namespace
