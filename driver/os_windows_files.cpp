// The Windows table's files and outputs (os_windows.h).
//
// Windows lets a program deny others the use of a file it holds open. A
// work file held so is reported as HeldOpenError() at once, and the program
// tries it again (os.h); an old output held so is tried again here for as
// long, then reported the same way.
//
// The temporary output is created hidden and marked for deletion when its
// handle closes: whatever ends the program, even a forced end, the system
// removes it (all but in the moment between creating it and marking it,
// which the system offers no way to close). Only when the output is complete
// and closed is the mark taken back (CloseFile does that for the temporary
// file) and the file renamed over the old output (MoveFileExW, replacing it).
#include "os_windows.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <vector>

namespace win {

namespace {

// A replacement is tried again as the program above the table tries a read
// again (os.h: kHeldOpenTries): renaming over the old output is one step of
// placing it, which leaves nothing when it fails.
constexpr DWORD kHeldWaitMs = kHeldOpenWaitMs;

bool HeldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether `path` is an existing file that the program may replace: the only
// reason left for a refusal to replace it is another program holding it.
bool ReplaceableFile(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

// Renames `from` over `to` with POSIX semantics, which replace a file that
// is open with delete sharing (NTFS on Windows 10 from version 1709 on).
// False where the system or the file system does not offer it.
bool RenameOverOpenFile(const std::wstring &from, const std::wstring &to) {
    constexpr DWORD kReplaceIfExists = 0x1;   // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
    constexpr DWORD kPosixSemantics = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS
    constexpr int kRenameInfoEx = 22;         // FileRenameInfoEx
    DWORD n = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(to.c_str(), n, &full[0], nullptr);
    full.resize(n);
    const size_t nameBytes = full.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    FILE_RENAME_INFO *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(info, &flags, sizeof flags);  // the union of ReplaceIfExists and Flags
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, full.data(), nameBytes);
    HANDLE h = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool done = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kRenameInfoEx),
                                                 info, static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(h);
    return done;
}

HANDLE HandleOf(int file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

bool MarkForDeletion(HANDLE h, bool remove) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The temporary outputs on their way, for the console control handler:
// each open one by its descriptor, with its handle, its name and the
// attributes it is to take, and the one closed to be put in place (only the
// run's own thread places outputs), by its name until it is in place or
// gone. Outputs are made, written and discarded on several threads.
struct Pending {
    HANDLE handle;
    std::wstring path;
    DWORD attributes;
};
SRWLOCK pendingLock = SRWLOCK_INIT;
std::map<int, Pending> pendingOpen;
std::wstring pendingPath;

void ClearPending() {
    AcquireSRWLockExclusive(&pendingLock);
    pendingPath.clear();
    ReleaseSRWLockExclusive(&pendingLock);
}

size_t ReadFileAt(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error) {
    HANDLE h = HandleOf(static_cast<int>(reinterpret_cast<intptr_t>(context)));
    size_t got = 0;
    while (got < n) {
        const size_t left = n - got;
        const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        const uint64_t at = offset + got;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD done = 0;
        if (!ReadFile(h, dst + got, want, &done, &where)) {
            DWORD why = GetLastError();
            if (why != ERROR_HANDLE_EOF) *error = ErrnoOf(why);
            break;
        }
        if (done == 0) break;
        got += done;
    }
    return got;
}

int WriteFileAt(void *context, uint64_t offset, const uint8_t *p, size_t n) {
    HANDLE h = HandleOf(*static_cast<FileHandle *>(context));
    while (n > 0) {
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        if (!WriteFile(h, p, want, &done, &where)) return ErrnoOf(GetLastError());
        if (done == 0) return EIO;  // no progress: never spin on it
        p += done;
        n -= done;
        offset += done;
    }
    return 0;
}

// A name takes at most 255 UTF-16 units, and no character takes fewer
// bytes in UTF-8 than units in UTF-16: a temporary name that keeps this
// many bytes of the output's fits whenever the output's does.
constexpr size_t kTempRoom = 255 - 8;

// Removes the temporary output closed to be put in place.
void RemoveTemp() {
    AcquireSRWLockExclusive(&pendingLock);
    if (!pendingPath.empty()) DeleteFileW(pendingPath.c_str());
    pendingPath.clear();
    ReleaseSRWLockExclusive(&pendingLock);
}

}  // namespace

// The code of a file held open by another program.
int HeldOpenError() { return EBUSY; }

FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened,
                          int &error) {
    std::wstring w = SystemPath(path);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why32 = GetLastError();
        error = HeldOpen(why32) ? HeldOpenError() : ErrnoOf(why32);
        why = ErrorText(error);
        return kNoFile;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        error = EINVAL;
        why = "not a regular file";
        return kNoFile;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        error = EMFILE;
        why = ErrorText(error);
        return kNoFile;
    }
    opened = OpenedFile{(static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        IdOf(info)};
    return fd;
}

WorkInput WorkFileInput(FileHandle file, uint64_t size) {
    return WorkInput{nullptr, size, reinterpret_cast<void *>(static_cast<intptr_t>(file)),
                     ReadFileAt};
}

int OutputProblem(const std::string &path, unsigned &mode, bool &exists) {
    // `mode` is the file attributes that the output takes over.
    mode = FILE_ATTRIBUTE_NORMAL;
    exists = false;
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? 0 : ErrnoOf(why);
    }
    exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) return EACCES;
    // A link is replaced, not written through: the output is a new file.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;
    mode = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (mode == 0) mode = FILE_ATTRIBUTE_NORMAL;
    return 0;
}

FileHandle CreateTemp(WindowsState &st, const std::string &dir, const std::string &entry,
                      int &error) {
    const unsigned long processId = GetCurrentProcessId();
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        const std::string temp = dir + TempEntryName(entry, kTempRoom, processId, st.tempCount++);
        std::wstring w = SystemPath(temp);
        AcquireSRWLockExclusive(&pendingLock);
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        DWORD why = GetLastError();
        int fd = -1;
        if (h != INVALID_HANDLE_VALUE) {
            MarkForDeletion(h, true);
            fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
            // A new output's attributes, until SetFileMode gives it those of
            // the file it replaces.
            if (fd >= 0) pendingOpen[fd] = Pending{h, w, FILE_ATTRIBUTE_NORMAL};
            else CloseHandle(h);  // marked for deletion: this removes it
        }
        ReleaseSRWLockExclusive(&pendingLock);
        if (h != INVALID_HANDLE_VALUE) {
            if (fd >= 0) return fd;
            error = EMFILE;
            return kNoFile;
        }
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
            error = ErrnoOf(why);
            return kNoFile;
        }
    }
    error = EEXIST;
    return kNoFile;
}

int RenameTemp(const std::string &final) {
    AcquireSRWLockExclusive(&pendingLock);
    const std::wstring from = pendingPath;
    ReleaseSRWLockExclusive(&pendingLock);
    const std::wstring to = SystemPath(final);
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ClearPending();
            return 0;
        }
        const DWORD why = GetLastError();
        // An old output that another program holds open but lets others
        // delete can still be replaced where the file system offers POSIX
        // semantics; otherwise it counts as held, like one held without.
        if (why == ERROR_ACCESS_DENIED && RenameOverOpenFile(from, to)) {
            ClearPending();
            return 0;
        }
        const bool held = HeldOpen(why) || (why == ERROR_ACCESS_DENIED && ReplaceableFile(to));
        if (!held || attempt + 1 == kHeldOpenTries) return held ? HeldOpenError() : ErrnoOf(why);
        Sleep(kHeldWaitMs);
    }
}

namespace {

// Closes a file. A temporary output, complete or not, takes the attributes
// it is to have and is kept by name until RenameTemp or RemoveTemp.
int CloseOutput(FileHandle file) {
    AcquireSRWLockExclusive(&pendingLock);
    int error = 0;
    auto at = pendingOpen.find(file);
    if (at != pendingOpen.end()) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = at->second.attributes;
        SetFileInformationByHandle(at->second.handle, FileBasicInfo, &basic, sizeof basic);
        if (!MarkForDeletion(at->second.handle, false)) error = ErrnoOf(GetLastError());
        pendingPath = at->second.path;
        pendingOpen.erase(at);
    }
    if (_close(file) != 0 && error == 0) error = EIO;
    ReleaseSRWLockExclusive(&pendingLock);
    return error;
}

}  // namespace

int PlaceOutput(WindowsState &, FileHandle file, const std::string &final, bool) {
    int error = CloseOutput(file);
    if (error == 0) error = RenameTemp(final);
    if (error != 0) RemoveTemp();
    return error;
}

void DiscardOutput(WindowsState &, FileHandle file) {
    // Closed still marked for deletion, it is gone with its handle.
    AcquireSRWLockExclusive(&pendingLock);
    pendingOpen.erase(file);
    _close(file);
    ReleaseSRWLockExclusive(&pendingLock);
}

int SetFileMode(WindowsState &, FileHandle file, unsigned mode) {
    // The attributes of the file it replaces; it stays hidden until it is
    // closed.
    AcquireSRWLockExclusive(&pendingLock);
    auto at = pendingOpen.find(file);
    if (at != pendingOpen.end()) at->second.attributes = mode;
    ReleaseSRWLockExclusive(&pendingLock);
    return 0;
}

OutputSink FileSink(FileHandle *file) { return OutputSink{file, WriteFileAt}; }

int CloseFile(FileHandle file) { return CloseOutput(file); }

void RemovePendingOutput() {
    AcquireSRWLockExclusive(&pendingLock);
    // The end of the process closes those still open.
    for (const auto &open : pendingOpen) MarkForDeletion(open.second.handle, true);
    if (!pendingPath.empty()) DeleteFileW(pendingPath.c_str());
    // The lock stays taken: the process ends.
}

}  // namespace win
