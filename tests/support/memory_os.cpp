// The files of a MemoryOs: a tree of nodes from the current directory, each
// directory's entries kept by their names, or by their names folded where
// the rules take names in any case for one.
#include "memory_os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Acts as the operating system for a program run inside the test's process. The constructor fills
// a table of functions with those of MemoryOsCalls, which get the MemoryOs back through the
// context pointer. Paths are cut up by Parts and followed from the root by Find, or by Parent when
// the last name need not exist. Open files are numbers that index open_. An output is first
// written under a temporary name, then either moved to its final name by PlaceOutput or removed by
// DiscardOutput, and both end its handle.
struct MemoryOs::Node {
    bool directory = false;
    std::string name;  // as its directory spells it
    std::vector<uint8_t> bytes;
    // Unique within one MemoryOs, since nextInode_ only grows. It belongs to the node, not the
    // path: a placed output brings its own number along, while WriteFile over an existing file
    // keeps the old one.
    uint64_t inode = 0;
    unsigned mode = 0644;
    // On a file this makes OutputProblem refuse it; on a directory it makes CreateOutput refuse to
    // add an entry.
    bool readOnly = false;
    // Makes OpenForReading and PlaceOutput fail with EBUSY until sleepMs clears it.
    bool held = false;
    // Stops listing a directory and asking for its identity, but not finding a path that leads
    // through it.
    bool unreadable = false;
    // The map owns the nodes, so erasing an entry frees the node with all below it, and plain
    // pointers to them must not be used afterwards.
    std::map<std::string, std::unique_ptr<Node>> entries;  // by Key(name)
};

// An open file's number, the context of its reads and writes.
struct MemoryOs::Handle {
    MemoryOs *os;
    // An index rather than a pointer to the Open, because open_ may move its elements when it
    // grows.
    int number;
};

// The table's functions, with their context, the MemoryOs.
struct MemoryOsCalls {
    using Node = MemoryOs::Node;
    using Handle = MemoryOs::Handle;
    static MemoryOs &Of(void *c) { return *static_cast<MemoryOs *>(c); }

    // The two systems fold in opposite directions, ASCII letters only: "Song.wrk" gives "SONG.WRK"
    // under Windows rules and "song.wrk" under POSIX rules. Key uses this for Windows alone, so
    // POSIX names that differ in case stay separate entries.
    static std::string FoldCase(void *c, const std::string &name) {
        std::string folded = name;
        for (char &ch : folded) {
            if (Of(c).rules_ == SystemRules::Windows && ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            if (Of(c).rules_ == SystemRules::Posix && ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        }
        return folded;
    }

    static PathKind KindOf(void *c, const std::string &path, int *error) {
        const Node *n = Of(c).Find(path);
        if (!n) {
            if (error) *error = ENOENT;
            return PathKind::Missing;
        }
        return n->directory ? PathKind::Directory : PathKind::Regular;
    }

    static bool EntryExists(void *c, const std::string &path) { return Of(c).Find(path) != nullptr; }

    // With Windows rules, asking for "SONG.WRK" can return "Song.wrk", the spelling stored. A path
    // that leads nowhere gives back its own last part as typed.
    static std::string StoredEntryName(void *c, const std::string &path) {
        const Node *n = Of(c).Find(path);
        return n ? n->name : path.substr(DirPartLength(Of(c).os_, path));
    }

    static int ListDirectory(void *c, const std::string &dir,
                             void (*each)(void *, const char *, size_t, bool), void *eachContext) {
        const Node *n = Of(c).Find(dir);
        if (!n) return ENOENT;
        if (!n->directory) return ENOTDIR;
        if (n->unreadable) return EACCES;
        // Entries come in the order of their keys, and the last argument is true for a regular
        // file. The callback must not add or remove entries here while the loop runs.
        for (const auto &e : n->entries)
            each(eachContext, e.second->name.data(), e.second->name.size(), !e.second->directory);
        return 0;
    }

    static bool DirectoryIdAt(void *c, const std::string &dir, FileId &id) {
        const Node *n = Of(c).Find(dir);
        if (!n || !n->directory || n->unreadable) return false;
        // The first number is the same for every node, so the inode alone tells two apart.
        id = FileId{1, n->inode};
        return true;
    }

    static bool FileIdAt(void *c, const std::string &path, FileId &id) {
        const Node *n = Of(c).Find(path);
        if (!n) return false;
        id = FileId{1, n->inode};
        return true;
    }

    // Slots are never reused, so the number of a closed file cannot come to mean another one. An
    // empty tempPath marks a file opened for reading.
    static int NewHandle(MemoryOs &m, Node *node, const std::string &tempPath) {
        m.open_.push_back(MemoryOs::Open{node, tempPath});
        return static_cast<int>(m.open_.size() - 1);
    }

    static FileHandle OpenForReading(void *c, const std::string &path, std::string &why,
                                     OpenedFile &opened, int &error) {
        MemoryOs &m = Of(c);
        Node *n = m.Find(path);
        // The missing file must be tested first, since the later tests look into the node.
        error = !n ? ENOENT : n->directory ? EISDIR : n->held ? EBUSY : 0;
        if (error != 0) {
            why = std::strerror(error);
            return kNoFile;
        }
        opened = OpenedFile{n->bytes.size(), FileId{1, n->inode}};
        return NewHandle(m, n, std::string());
    }

    static size_t Read(void *context, uint64_t offset, uint8_t *dst, size_t n, int *) {
        const Handle &h = *static_cast<Handle *>(context);
        const std::vector<uint8_t> &bytes = h.os->open_[h.number].node->bytes;
        if (offset >= bytes.size()) return 0;
        // A read near the end is short: with 10 bytes in the file, asking for 16 at offset 8 gives
        // 2. The test above keeps the subtraction from wrapping round.
        const size_t got = std::min<uint64_t>(n, bytes.size() - offset);
        std::memcpy(dst, bytes.data() + offset, got);
        return got;
    }

    static WorkInput WorkInputOf(void *c, FileHandle file, uint64_t size) {
        MemoryOs &m = Of(c);
        // The context lives on the heap and stays in handles_ as long as the MemoryOs does, so the
        // pointer handed out survives both the growth of the vector and the closing of the file.
        m.handles_.push_back(std::unique_ptr<Handle>(new Handle{&m, file}));
        return WorkInput{nullptr, size, m.handles_.back().get(), Read};
    }

    static int OutputProblem(void *c, const std::string &path, unsigned &mode, bool &exists) {
        const Node *n = Of(c).Find(path);
        mode = 0644;
        exists = n != nullptr;
        if (!n) return 0;
        if (n->directory) return EISDIR;
        if (n->readOnly) return EACCES;
        mode = n->mode;
        return 0;
    }

    // `dir` must be empty or end in a separator, because the temporary path is made by plain
    // joining. An empty one means the root.
    static FileHandle CreateOutput(void *c, const std::string &dir, const std::string &entry,
                                   int &error) {
        MemoryOs &m = Of(c);
        Node *d = m.Find(dir);
        if (!d || !d->directory) {
            error = ENOENT;
            return kNoFile;
        }
        if (d->readOnly) {
            error = EACCES;
            return kNoFile;
        }
        for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
            // The counter moves on even when the name turns out to be taken, so the next try
            // passes a different number.
            const std::string name = TempEntryName(entry, 255 - 8, 1, m.tempCount_++);
            if (d->entries.count(m.Key(name))) continue;
            std::unique_ptr<Node> file(new Node);
            file->name = name;
            file->inode = m.nextInode_++;
            // Taken before the move below, which leaves `file` empty.
            Node *made = file.get();
            d->entries[m.Key(name)] = std::move(file);
            m.temporaries.push_back(dir + name);
            error = 0;
            return NewHandle(m, made, dir + name);
        }
        error = EEXIST;
        return kNoFile;
    }

    static void Remove(MemoryOs &m, const std::string &path) {
        std::string last;
        Node *parent = m.Parent(path, last);
        if (parent) parent->entries.erase(m.Key(last));
    }

    static int PlaceOutput(void *c, FileHandle file, const std::string &final, bool) {
        MemoryOs &m = Of(c);
        MemoryOs::Open &o = m.open_[file];
        std::string last;
        Node *parent = m.Parent(final, last);
        Node *old = m.Find(final);
        // All checks come before any change to the tree, so a failed placement leaves the old file
        // as it was.
        int error = !parent ? ENOENT : old && old->held ? EBUSY : old && old->directory ? EISDIR : 0;
        std::string tempLast;
        Node *tempParent = m.Parent(o.tempPath, tempLast);
        if (error == 0) {
            // Moving the owner keeps the node at its address, with its bytes, mode and inode.
            std::unique_ptr<Node> moved = std::move(tempParent->entries[m.Key(tempLast)]);
            tempParent->entries.erase(m.Key(tempLast));
            moved->name = last;
            // The old entry has the same key even if its spelling differs: under Windows rules,
            // placing "song.mid" over "SONG.MID" leaves one entry, spelled "song.mid".
            if (old) parent->entries.erase(m.Key(old->name));
            parent->entries[m.Key(last)] = std::move(moved);
        } else {
            // A failure removes the temporary file too, so the caller has nothing left to discard.
            tempParent->entries.erase(m.Key(tempLast));
        }
        o = MemoryOs::Open{};
        return error;
    }

    static void DiscardOutput(void *c, FileHandle file) {
        MemoryOs &m = Of(c);
        Remove(m, m.open_[file].tempPath);
        m.open_[file] = MemoryOs::Open{};
    }

    static int SetFileMode(void *c, FileHandle file, unsigned mode) {
        Of(c).open_[file].node->mode = mode;
        return 0;
    }

    static int Write(void *context, uint64_t offset, const uint8_t *bytes, size_t n) {
        const Handle &h = *static_cast<Handle *>(context);
        MemoryOs &m = *h.os;
        std::vector<uint8_t> &to = m.open_[h.number].node->bytes;
        // Only growth uses up space: writing 5 bytes at offset 8 of a 10-byte file costs 3. A
        // write that does not fit is refused whole, with nothing stored.
        const uint64_t grows = offset + n > to.size() ? offset + n - to.size() : 0;
        if (grows > m.spaceLeft_) return ENOSPC;
        m.spaceLeft_ -= grows;
        if (offset + n > to.size()) to.resize(offset + n);
        std::memcpy(to.data() + offset, bytes, n);
        return 0;
    }

    static OutputSink FileSinkOf(void *c, FileHandle *file) {
        MemoryOs &m = Of(c);
        // The number is copied now, so a later change to the caller's variable does not reach the
        // sink.
        m.handles_.push_back(std::unique_ptr<Handle>(new Handle{&m, *file}));
        return OutputSink{m.handles_.back().get(), Write};
    }

    static int CloseFile(void *c, FileHandle file) {
        MemoryOs &m = Of(c);
        // An output keeps its slot here, because PlaceOutput and DiscardOutput still need its
        // temporary path.
        if (m.open_[file].tempPath.empty()) m.open_[file] = MemoryOs::Open{};
        return 0;
    }

    static std::string ErrorText(int error) { return std::strerror(error); }
};

MemoryOs::MemoryOs(SystemRules rules) : rules_(rules), os_{}, root_(new Node) {
    root_->directory = true;
    root_->inode = nextInode_++;
    const bool windows = rules == SystemRules::Windows;
    os_.context = this;
    os_.separators = windows ? "\\/" : "/";
    os_.dirSeparator = windows ? '\\' : '/';
    os_.driveLetters = windows;
    os_.namesIgnoreCase = windows;
    os_.noEntryError = ENOENT;
    os_.isDirectoryError = EISDIR;
    os_.loopError = ELOOP;
    // Must be the error that OpenForReading and PlaceOutput give for a held file.
    os_.heldOpenError = EBUSY;
    os_.heldFilesRetried = windows;
    os_.foldCase = MemoryOsCalls::FoldCase;
    os_.kindOf = MemoryOsCalls::KindOf;
    os_.entryExists = MemoryOsCalls::EntryExists;
    os_.storedEntryName = MemoryOsCalls::StoredEntryName;
    os_.listDirectory = MemoryOsCalls::ListDirectory;
    os_.directoryIdAt = MemoryOsCalls::DirectoryIdAt;
    os_.fileIdAt = MemoryOsCalls::FileIdAt;
    os_.openForReading = MemoryOsCalls::OpenForReading;
    os_.workInput = MemoryOsCalls::WorkInputOf;
    os_.outputProblem = MemoryOsCalls::OutputProblem;
    os_.newFileMode = [](void *) { return 0644u; };
    os_.createOutput = MemoryOsCalls::CreateOutput;
    os_.placeOutput = MemoryOsCalls::PlaceOutput;
    os_.discardOutput = MemoryOsCalls::DiscardOutput;
    os_.setFileMode = MemoryOsCalls::SetFileMode;
    os_.fileSink = MemoryOsCalls::FileSinkOf;
    os_.closeFile = MemoryOsCalls::CloseFile;
    os_.errorText = MemoryOsCalls::ErrorText;
    os_.stdoutIsTerminal = [](void *c) { return MemoryOsCalls::Of(c).terminal; };
    os_.writeStdout = [](void *c, const void *p, size_t n) {
        MemoryOsCalls::Of(c).out.append(static_cast<const char *>(p), n);
        return 0;
    };
    os_.writeStderr = [](void *c, const void *p, size_t n) {
        MemoryOsCalls::Of(c).err.append(static_cast<const char *>(p), n);
        return 0;
    };
    os_.flushStdout = [](void *) { return 0; };
    os_.noteOpenLine = [](void *, bool) {};
    // Each reading moves the clock on by one, so a loop that waits for time to pass ends even
    // without sleeping.
    os_.clockMs = [](void *c) { return ++MemoryOsCalls::Of(c).clock_; };
    // No real time passes. The total is raised before the holds are compared with it, so a file
    // held for 30 ms is released by the third sleep of 10.
    os_.sleepMs = [](void *c, unsigned ms) {
        MemoryOs &m = MemoryOsCalls::Of(c);
        m.slept += ms;
        m.clock_ += ms;
        // A program that held a file open lets go after a while.
        for (auto &held : m.heldUntil)
            if (held.second <= m.slept) m.Find(held.first)->held = false;
    };
    os_.isLink = [](void *, const std::string &) { return false; };
    os_.processorCount = [](void *c) { return MemoryOsCalls::Of(c).processors; };
    os_.outputsAtOnce = [](void *) { return size_t{1}; };
    os_.enterWorker = [](void *) {};
}

// Defined here because deleting through unique_ptr needs the full types of Node and Handle, which
// the header only declares.
MemoryOs::~MemoryOs() = default;

std::string MemoryOs::Key(const std::string &name) const {
    // The cast only satisfies the table's context type; FoldCase changes nothing in the MemoryOs.
    return rules_ == SystemRules::Windows ? MemoryOsCalls::FoldCase(const_cast<MemoryOs *>(this), name)
                                          : name;
}

std::vector<std::string> MemoryOs::Parts(const std::string &path) const {
    std::vector<std::string> parts;
    std::string part;
    // The separator added at the end flushes the last part. Empty parts and "." are dropped, so
    // "a//b/./c/" gives a, b, c, and "/a" is the same as "a".
    for (char c : path + os_.separators[0]) {
        if (!IsDirSeparator(os_, c)) {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    return parts;
}

// A path without parts, such as "" or ".", is the root. A path that goes on below a regular file
// gives null.
MemoryOs::Node *MemoryOs::Find(const std::string &path) const {
    Node *n = root_.get();
    for (const std::string &part : Parts(path)) {
        if (!n->directory) return nullptr;
        auto e = n->entries.find(Key(part));
        if (e == n->entries.end()) return nullptr;
        n = e->second.get();
    }
    return n;
}

// `last` is set even when a directory on the way is missing and the result is null; it is left
// alone only when the path has no parts.
MemoryOs::Node *MemoryOs::Parent(const std::string &path, std::string &last) const {
    std::vector<std::string> parts = Parts(path);
    if (parts.empty()) return nullptr;
    last = parts.back();
    Node *n = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto e = n->entries.find(Key(parts[i]));
        if (e == n->entries.end() || !e->second->directory) return nullptr;
        n = e->second.get();
    }
    return n;
}

void MemoryOs::MakeDirectory(const std::string &path) {
    Node *n = root_.get();
    for (const std::string &part : Parts(path)) {
        // Looking the key up creates an empty slot when there is none, which is then filled;
        // existing directories keep their contents and flags.
        std::unique_ptr<Node> &e = n->entries[Key(part)];
        if (!e) {
            e.reset(new Node);
            e->directory = true;
            e->name = part;
            e->inode = nextInode_++;
        }
        n = e.get();
    }
}

void MemoryOs::WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::string last;
    const size_t dirLength = DirPartLength(os_, path);
    // The directories must exist before Parent is asked, as its result is used without a test.
    if (dirLength > 0) MakeDirectory(path.substr(0, dirLength));
    Node *parent = Parent(path, last);
    std::unique_ptr<Node> &e = parent->entries[Key(last)];
    if (!e) {
        e.reset(new Node);
        e->name = last;
        e->inode = nextInode_++;
    }
    // Only the bytes change: an existing file keeps its inode, mode and fault flags. This way in
    // does not count against the space limit.
    e->bytes = bytes;
}

bool MemoryOs::ReadFile(const std::string &path, std::vector<uint8_t> &bytes) const {
    const Node *n = Find(path);
    if (!n || n->directory) return false;
    bytes = n->bytes;
    return true;
}

bool MemoryOs::Exists(const std::string &path) const { return Find(path) != nullptr; }

std::vector<std::string> MemoryOs::Entries(const std::string &dir) const {
    std::vector<std::string> names;
    const Node *n = Find(dir);
    if (!n) return names;
    for (const auto &e : n->entries) names.push_back(e.second->name);
    // The map is in key order, which differs under Windows rules: "a" and "B" are stored in that
    // order, but by bytes "B" comes first.
    std::sort(names.begin(), names.end());
    return names;
}

// The path must already exist. The time counts from what has been slept so far, and the default
// adds no release time.
void MemoryOs::HoldOpen(const std::string &path, uint64_t forMs) {
    Find(path)->held = true;
    if (forMs != UINT64_MAX) heldUntil.emplace_back(path, slept + forMs);
}
void MemoryOs::MakeReadOnly(const std::string &path) { Find(path)->readOnly = true; }
void MemoryOs::MakeUnreadable(const std::string &path) { Find(path)->unreadable = true; }
