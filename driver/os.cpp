// What is the same on every system: how paths split by the table's rules,
// the names of temporary files, and a file held open tried again.
#include "os.h"

#include <cstring>

// strchr also finds the NUL that ends the separators, so a NUL character has to be ruled out
// first.
bool IsDirSeparator(const Os &os, char c) { return c != '\0' && std::strchr(os.separators, c); }

size_t DirPartLength(const Os &os, const std::string &path) {
    const size_t at = path.find_last_of(os.separators);
    // A separator wins over a drive's colon: where '\' is one, "c:dir\name" gives 7, not 2.
    if (at != std::string::npos) return at + 1;
    // "c:name": the drive's current directory.
    if (os.driveLetters && path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        return 2;
    return 0;
}

std::string TempEntryName(const std::string &entry, size_t room, unsigned long processId,
                          unsigned count) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    size_t keep = entry.size();
    if (keep > room) {
        // entry[keep] is the first byte cut off; while it continues a character, the cut moves
        // back. With room 2, "aé" (three bytes) keeps only "a".
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(entry[keep]) & 0xC0) == 0x80) --keep;
    }
    char six[6];
    unsigned long v = processId;
    // The id's lowest four base-62 digits, highest first: 63 gives "0011".
    for (int i = 3; i >= 0; --i, v /= 62) six[i] = digits[v % 62];
    six[4] = digits[count / 62 % 62];
    six[5] = digits[count % 62];
    return "." + entry.substr(0, keep) + "." + std::string(six, 6);
}

FileHandle OpenWorkFile(const Os &os, const std::string &path, std::string &why,
                        OpenedFile &opened, int &error) {
    for (int attempt = 1;; ++attempt) {
        const FileHandle fd = os.openForReading(os.context, path, why, opened, error);
        // The last try returns before the wait, so ten tries sleep nine times.
        if (fd != kNoFile || error != os.heldOpenError || !os.heldFilesRetried ||
            attempt == kHeldOpenTries)
            return fd;
        os.sleepMs(os.context, kHeldOpenWaitMs);
    }
}
