// The operating system's table (driver/os.h) over files kept in memory, with
// the rules of either system: POSIX's, whose names tell case apart and whose
// paths split at '/', or Windows', whose names are one in any case and whose
// paths split at '\' and '/' and after a drive's colon. The program runs on
// it in the test's own process (RunProgram), fast, and the test reads what
// it left: the files, standard output and error, and every temporary file
// it made.
//
//   MemoryOs   the files, the console and the faults to inject
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os.h"

enum class SystemRules { Posix, Windows };

class MemoryOs {
public:
    explicit MemoryOs(SystemRules rules);
    ~MemoryOs();
    MemoryOs(const MemoryOs &) = delete;
    MemoryOs &operator=(const MemoryOs &) = delete;

    const Os &os() const { return os_; }
    SystemRules rules() const { return rules_; }

    // Makes a directory, and every directory on its way (path without a
    // final separator).
    void MakeDirectory(const std::string &path);
    // Writes a regular file, replacing one of that name.
    void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
    // The file's bytes; false when there is no regular file there.
    bool ReadFile(const std::string &path, std::vector<uint8_t> &bytes) const;
    bool Exists(const std::string &path) const;
    // The names of a directory's entries as it spells them, in byte order.
    std::vector<std::string> Entries(const std::string &dir) const;
    // Another program holds the file open so that no one else may use it
    // (Windows): it can be neither read nor replaced, until the program has
    // slept `forMs` milliseconds (sleepMs), if it is given.
    void HoldOpen(const std::string &path, uint64_t forMs = UINT64_MAX);
    // The file may not be written (a read-only file, or one without write
    // permission).
    void MakeReadOnly(const std::string &path);
    // The directory cannot be read.
    void MakeUnreadable(const std::string &path);
    // The disk takes only so many more bytes of output; the write that
    // passes them fails as a full disk does.
    void LimitSpace(uint64_t bytes) { spaceLeft_ = bytes; }

    // What the program wrote to its standard output and standard error.
    std::string out, err;
    // Whether standard output is a terminal.
    bool terminal = false;
    // The processors the program may run on. The files in memory take one
    // output at a time, so that the program converts one file at a time
    // whatever it is told.
    unsigned processors = 4;
    // Every temporary file the program made, as its path.
    std::vector<std::string> temporaries;
    // The milliseconds the program slept, and the files held open until then.
    uint64_t slept = 0;
    std::vector<std::pair<std::string, uint64_t>> heldUntil;

private:
    struct Node;
    struct Handle;
    Node *Find(const std::string &path) const;
    Node *Parent(const std::string &path, std::string &last) const;
    std::string Key(const std::string &name) const;
    std::vector<std::string> Parts(const std::string &path) const;

    struct Open {
        Node *node = nullptr;  // the file, or null for a closed handle
        std::string tempPath;  // an output's temporary file, until it is placed
    };

    SystemRules rules_;
    Os os_;
    std::unique_ptr<Node> root_;
    std::vector<Open> open_;
    std::vector<std::unique_ptr<Handle>> handles_;  // the contexts of reads and writes
    uint64_t nextInode_ = 1;
    uint64_t spaceLeft_ = UINT64_MAX;
    uint64_t clock_ = 0;
    unsigned tempCount_ = 0;

    friend struct MemoryOsCalls;
};
