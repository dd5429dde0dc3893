// The operating system's table for Windows.
//
// Outside this file every string is UTF-8; inside it every name goes to the
// system as UTF-16 through the wide-character functions, so that names
// outside the console's code page reach the right files. A path that is too
// long for the classic limit of 260 characters is made absolute and given the
// \\?\ prefix (\\?\UNC\ for a network path). Files are opened as the system's
// handles and numbered by the C library's descriptors, which the rest of the
// program passes around like POSIX ones. Error codes are errno values, in
// the words of the GNU C library.
//
// Windows lets a program deny others the use of a file it holds open. A file
// that is held so is tried again for about a second (virus scanners and
// indexers let go quickly), then reported as HeldOpenError().
//
// The temporary output is created hidden and marked for deletion when its
// handle closes: whatever ends the program, even a forced end, the system
// removes it. Only when the output is complete and closed is the mark taken
// back (CloseFile does that for the temporary file) and the file renamed over
// the old output (MoveFileExW, replacing it).
#include "os.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace {

// Used before they are defined below.
bool IsDirSeparator(char c);
bool FileIdAt(const std::string &path, FileId &id);
std::string ErrorText(int error);
int CloseFile(FileHandle file);

constexpr int kHeldTries = 10;
constexpr DWORD kHeldWaitMs = 100;
// Paths from this length on get the \\?\ prefix: below 260, with room for
// the 8.3 names that some functions add.
constexpr size_t kLongPath = 248;

std::wstring Wide(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Utf8(const wchar_t *w, size_t length) {
    if (length == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), nullptr, 0, nullptr,
                                nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), &s[0], n, nullptr, nullptr);
    return s;
}

bool StartsWith(const std::wstring &s, const wchar_t *head) {
    return s.compare(0, std::wcslen(head), head) == 0;
}

// The name of `path` for the system's file functions.
std::wstring SystemPath(const std::string &path) {
    std::wstring w = Wide(path);
    if (StartsWith(w, L"\\\\?\\") || StartsWith(w, L"\\\\.\\")) return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    full.resize(n);
    if (full.size() < kLongPath) return w;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

// The code of a file held open by another program.
int HeldOpenError() { return EBUSY; }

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

// The temporary output being written, for the console control handler: its
// handle while it is open, its name until it is in place or gone.
SRWLOCK pendingLock = SRWLOCK_INIT;
HANDLE pendingHandle = INVALID_HANDLE_VALUE;
std::wstring pendingPath;
// The attributes it takes when it is closed: those of the file it replaces.
DWORD pendingAttributes = FILE_ATTRIBUTE_NORMAL;

void ClearPending() {
    AcquireSRWLockExclusive(&pendingLock);
    pendingHandle = INVALID_HANDLE_VALUE;
    pendingPath.clear();
    ReleaseSRWLockExclusive(&pendingLock);
}

// The console's output code page before the program set it to UTF-8.
UINT savedCodePage = 0;

void RestoreCodePage() {
    if (savedCodePage != 0) SetConsoleOutputCP(savedCodePage);
}

// Whether standard output has a line open (NoteOpenLine).
volatile LONG lineOpen = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
    AcquireSRWLockExclusive(&pendingLock);
    if (pendingHandle != INVALID_HANDLE_VALUE)
        MarkForDeletion(pendingHandle, true);  // the end of the process closes it
    else if (!pendingPath.empty())
        DeleteFileW(pendingPath.c_str());
    // The line goes after whatever standard output still holds: through the
    // C library's stream, which waits for a write of the program's own that
    // is under way.
    if (InterlockedCompareExchange(&lineOpen, 0, 0)) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    RestoreCodePage();
    ExitProcess(STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// What the system's side of a run keeps from file to file.
struct WindowsState {
    unsigned tempCount = 0;  // temporary names made so far
};

// ---------------------------------------------------------------- files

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

FileId IdOf(const BY_HANDLE_FILE_INFORMATION &info) {
    return FileId{info.dwVolumeSerialNumber,
                  (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The errno for a directory that cannot be listed, as POSIX systems name
// the cases: a part of the path too long for a name, a file where the
// directory should be.
int DirectoryError(const std::string &dir, DWORD why) {
    std::wstring w = Wide(dir);
    size_t part = 0;
    for (wchar_t c : w) {
        part = (c == L'\\' || c == L'/') ? 0 : part + 1;
        if (part > 255) return ENAMETOOLONG;
    }
    std::string bare = dir;
    while (!bare.empty() && IsDirSeparator(bare.back())) bare.pop_back();
    if (!bare.empty()) {
        DWORD attributes = GetFileAttributesW(SystemPath(bare).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ENOTDIR;
    }
    return ErrnoOf(why);
}

// A name takes at most 255 UTF-16 units, and no character takes fewer
// bytes in UTF-8 than units in UTF-16: a temporary name that keeps this
// many bytes of the output's fits whenever the output's does.
constexpr size_t kTempRoom = 255 - 8;

bool StdoutIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// As the table's rules split a path.
size_t DirPartLength(const std::string &path) {
    size_t at = path.find_last_of("\\/");
    if (at != std::string::npos) return at + 1;
    // "c:name": the drive's current directory.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        return 2;
    return 0;
}

bool IsDirSeparator(char c) { return c == '\\' || c == '/'; }

PathKind KindOf(const std::string &path, int *error) {
    std::wstring w = SystemPath(path);
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error) *error = ErrnoOf(GetLastError());
        return PathKind::Missing;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it leads to.
        HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = ErrnoOf(GetLastError());
            return PathKind::Missing;
        }
        BY_HANDLE_FILE_INFORMATION info;
        bool known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (!known) {
            if (error) *error = EIO;
            return PathKind::Missing;
        }
        attributes = info.dwFileAttributes;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::Regular;
}

bool EntryExists(const std::string &path) {
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DirectoryIdAt(const std::string &dir, FileId &id) {
    return FileIdAt(dir.empty() ? std::string(".") : dir, id);
}

int ListDirectory(const std::string &dir,
                  void (*each)(void *context, const char *name, size_t length, bool regular),
                  void *context) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(SystemPath(dir + "*").c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND ? 0 : DirectoryError(dir, why);
    }
    do {
        const wchar_t *n = found.cFileName;
        // A plain file says so here; a link or a device is looked at.
        const DWORD a = found.dwFileAttributes;
        const bool regular = !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                    FILE_ATTRIBUTE_DEVICE));
        if (std::wcscmp(n, L".") != 0 && std::wcscmp(n, L"..") != 0) {
            const std::string name = Utf8(n, std::wcslen(n));
            each(context, name.data(), name.size(), regular);
        }
    } while (FindNextFileW(h, &found));
    DWORD why = GetLastError();
    FindClose(h);
    return why != ERROR_NO_MORE_FILES ? ErrnoOf(why) : 0;
}

std::string StoredEntryName(const std::string &path) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &found,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return path.substr(DirPartLength(path));
    FindClose(h);
    return Utf8(found.cFileName, std::wcslen(found.cFileName));
}

// The system's upper case of one UTF-16 unit: the table that its ordinal
// comparisons ignoring case go by (CompareStringOrdinal, and the names of
// the file functions). ntdll.dll, loaded in every process, has it; found
// when the program runs, it adds no DLL to what vok.exe imports.
WCHAR UpperUnit(WCHAR c) {
    using Upcase = WCHAR(WINAPI *)(WCHAR);
    static const Upcase upcase = reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
    return upcase ? upcase(c) : c;
}

std::string FoldCase(const std::string &name) {
    std::string folded = name;
    bool ascii = true;
    for (char &c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (ascii) return folded;
    std::wstring w = Wide(name);
    for (wchar_t &c : w) c = UpperUnit(c);
    return Utf8(w.data(), w.size());
}

FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened,
                          int &error) {
    std::wstring w = SystemPath(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0;; ++attempt) {
        h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        const DWORD why32 = GetLastError();
        if (!HeldOpen(why32) || attempt + 1 == kHeldTries) {
            error = HeldOpen(why32) ? HeldOpenError() : ErrnoOf(why32);
            why = ErrorText(error);
            return kNoFile;
        }
        Sleep(kHeldWaitMs);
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

bool FileIdAt(const std::string &path, FileId &id) {
    HANDLE h = CreateFileW(SystemPath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (known) id = IdOf(info);
    return known;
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
        if (h != INVALID_HANDLE_VALUE) {
            MarkForDeletion(h, true);
            pendingHandle = h;
            pendingPath = w;
        }
        ReleaseSRWLockExclusive(&pendingLock);
        if (h != INVALID_HANDLE_VALUE) {
            int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
            if (fd >= 0) return fd;
            CloseHandle(h);  // marked for deletion: this removes it
            ClearPending();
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
        if (!held || attempt + 1 == kHeldTries) return held ? HeldOpenError() : ErrnoOf(why);
        Sleep(kHeldWaitMs);
    }
}

void RemoveTemp() {
    AcquireSRWLockExclusive(&pendingLock);
    const std::wstring path = pendingPath;
    const HANDLE open = pendingHandle;
    ReleaseSRWLockExclusive(&pendingLock);
    // Still open, it goes when its handle closes; closed, it goes now.
    if (open == INVALID_HANDLE_VALUE && !path.empty()) DeleteFileW(path.c_str());
    if (open == INVALID_HANDLE_VALUE) ClearPending();
}


int PlaceOutput(FileHandle file, const std::string &final, bool) {
    int error = CloseFile(file);
    if (error == 0) error = RenameTemp(final);
    if (error != 0) RemoveTemp();
    return error;
}

void DiscardOutput(FileHandle file) {
    CloseFile(file);
    RemoveTemp();
}

int SetFileMode(FileHandle file, unsigned mode) {
    // The attributes of the file it replaces; it stays hidden until it is
    // closed.
    AcquireSRWLockExclusive(&pendingLock);
    pendingAttributes = mode;
    ReleaseSRWLockExclusive(&pendingLock);
    (void)file;
    return 0;
}

OutputSink FileSink(FileHandle *file) { return OutputSink{file, WriteFileAt}; }

int CloseFile(FileHandle file) {
    HANDLE h = HandleOf(file);
    AcquireSRWLockExclusive(&pendingLock);
    int error = 0;
    if (h == pendingHandle) {
        // The temporary output, complete or not: it takes its attributes and
        // is kept by name until RenameTemp or RemoveTemp.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = pendingAttributes;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        if (!MarkForDeletion(h, false)) error = ErrnoOf(GetLastError());
        pendingHandle = INVALID_HANDLE_VALUE;
    }
    if (_close(file) != 0 && error == 0) error = EIO;
    ReleaseSRWLockExclusive(&pendingLock);
    return error;
}


int StreamWriteError() {
    // The C library says EINVAL for a pipe whose reader went away.
    const int error = errno;
    const DWORD why = GetLastError();
    if (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE) return EPIPE;
    if (error == EINVAL && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE)
        return EPIPE;
    return error ? error : EIO;
}

std::string ErrorText(int error) {
    // The words of the GNU C library, so that a message reads the same on
    // every system.
    switch (error) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Device or resource busy";
    case ENOSPC: return "No space left on device";
    case EIO: return "Input/output error";
    case ENODEV: return "No such device";
    case EISDIR: return "Is a directory";
    case EEXIST: return "File exists";
    case ENOMEM: return "Cannot allocate memory";
    case EFBIG: return "File too large";
    case ENAMETOOLONG: return "File name too long";
    case EMFILE: return "Too many open files";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case EINVAL: return "Invalid argument";
    case ENOTDIR: return "Not a directory";
    case ELOOP: return "Too many levels of symbolic links";
    default: return std::strerror(error);
    }
}

WindowsState &State(void *context) { return *static_cast<WindowsState *>(context); }

int WriteStream(FILE *stream, const void *p, size_t n) {
    errno = 0;
    if (std::fwrite(p, 1, n, stream) == n) return 0;
    const int error = StreamWriteError();
    std::clearerr(stream);
    return error;
}

}  // namespace

SystemOsHolder SystemOs() {
    std::shared_ptr<WindowsState> state = std::make_shared<WindowsState>();
    Os os{};
    os.context = state.get();
    os.separators = "\\/";
    os.dirSeparator = '\\';
    os.driveLetters = true;
    os.namesIgnoreCase = true;
    os.noEntryError = ENOENT;
    os.isDirectoryError = EISDIR;
    os.loopError = ELOOP;
    os.heldOpenError = HeldOpenError();
    os.foldCase = [](void *, const std::string &name) { return FoldCase(name); };
    os.kindOf = [](void *, const std::string &path, int *error) { return KindOf(path, error); };
    os.entryExists = [](void *, const std::string &path) { return EntryExists(path); };
    os.storedEntryName = [](void *, const std::string &path) { return StoredEntryName(path); };
    os.listDirectory = [](void *, const std::string &dir,
                          void (*each)(void *, const char *, size_t, bool), void *eachContext) {
        return ListDirectory(dir, each, eachContext);
    };
    os.directoryIdAt = [](void *, const std::string &dir, FileId &id) { return DirectoryIdAt(dir, id); };
    os.fileIdAt = [](void *, const std::string &path, FileId &id) { return FileIdAt(path, id); };
    os.openForReading = [](void *, const std::string &path, std::string &why, OpenedFile &opened,
                           int &error) { return OpenForReading(path, why, opened, error); };
    os.workInput = [](void *, FileHandle file, uint64_t size) { return WorkFileInput(file, size); };
    os.outputProblem = [](void *, const std::string &path, unsigned &mode, bool &exists) {
        return OutputProblem(path, mode, exists);
    };
    os.newFileMode = [](void *) { return static_cast<unsigned>(FILE_ATTRIBUTE_NORMAL); };
    // Every output is written into the hidden temporary file.
    os.createOutput = [](void *c, const std::string &dir, const std::string &entry, int &error) {
        return CreateTemp(State(c), dir, entry, error);
    };
    os.placeOutput = [](void *, FileHandle file, const std::string &final, bool isNew) {
        return PlaceOutput(file, final, isNew);
    };
    os.discardOutput = [](void *, FileHandle file) { DiscardOutput(file); };
    os.setFileMode = [](void *, FileHandle file, unsigned mode) { return SetFileMode(file, mode); };
    os.fileSink = [](void *, FileHandle *file) { return FileSink(file); };
    os.closeFile = [](void *, FileHandle file) { return CloseFile(file); };
    os.errorText = ErrorText;
    os.stdoutIsTerminal = [](void *) { return StdoutIsTerminal(); };
    os.writeStdout = [](void *, const void *p, size_t n) { return WriteStream(stdout, p, n); };
    os.writeStderr = [](void *, const void *p, size_t n) { return WriteStream(stderr, p, n); };
    os.flushStdout = [](void *) {
        errno = 0;
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
        return StreamWriteError();
    };
    os.noteOpenLine = [](void *, bool open) { InterlockedExchange(&lineOpen, open ? 1 : 0); };
    os.clockMs = [](void *) { return static_cast<uint64_t>(GetTickCount64()); };
    return SystemOsHolder{os, state};
}

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(Utf8(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

bool PrepareStandardStreams() {
    // The C library's descriptors 0 to 2 are taken, on the null device when
    // the program was started without them, so that no file vok opens gets
    // one of them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        int opened = _open("NUL", _O_RDONLY | _O_BINARY);
        if (opened < 0) return false;
        if (opened != fd && (_dup2(opened, fd) != 0 || _close(opened) != 0)) return false;
    }
    // Bytes pass unchanged: a line ends in "\n" alone, as on every system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The texts are UTF-8; a console shows them as such while the program
    // runs (the program writes each text whole, so that no character is
    // split between two writes).
    DWORD mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        UINT cp = GetConsoleOutputCP();
        if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            savedCodePage = cp;
            std::atexit(RestoreCodePage);
        }
    }
    return true;
}

void InstallCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
