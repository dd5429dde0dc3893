// The Windows table's names and paths: UTF-16 names, long paths, what a
// path names, directories, and case folded as the system folds it
// (os_windows.h).
#include "os_windows.h"

#include <cerrno>
#include <cstring>

namespace win {

namespace {

// Paths from this length on get the \\?\ prefix: below 260, with room for
// the 8.3 names that some functions add.
constexpr size_t kLongPath = 248;

}  // namespace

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

namespace {

bool StartsWith(const std::wstring &s, const wchar_t *head) {
    return s.compare(0, std::wcslen(head), head) == 0;
}

}  // namespace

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

}  // namespace win
