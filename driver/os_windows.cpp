// The operating system's table for Windows: the console, the process, and
// the table over the names (os_windows_names.cpp) and the files
// (os_windows_files.cpp); os_windows.h says how names and errors go.
#include "os_windows.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

using namespace win;

namespace {

// The console's output code page before the program set it to UTF-8.
UINT savedCodePage = 0;

void RestoreCodePage() {
    if (savedCodePage != 0) SetConsoleOutputCP(savedCodePage);
}

// The processors of the process's affinity mask.
unsigned ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}

// Whether standard output has a line open (NoteOpenLine).
volatile LONG lineOpen = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
    RemovePendingOutput();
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

bool StdoutIsTerminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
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
    os.heldFilesRetried = true;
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
        return CreateTemp(*static_cast<WindowsState *>(c), dir, entry, error);
    };
    os.placeOutput = [](void *c, FileHandle file, const std::string &final, bool isNew) {
        return PlaceOutput(*static_cast<WindowsState *>(c), file, final, isNew);
    };
    os.discardOutput = [](void *c, FileHandle file) {
        DiscardOutput(*static_cast<WindowsState *>(c), file);
    };
    os.setFileMode = [](void *c, FileHandle file, unsigned mode) {
        return SetFileMode(*static_cast<WindowsState *>(c), file, mode);
    };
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
    os.sleepMs = [](void *, unsigned ms) { Sleep(ms); };
    os.processorCount = [](void *) { return ProcessorCount(); };
    os.isLink = [](void *, const std::string &) { return false; };
    // Each output on its way holds two of the C library's descriptors, the
    // work file's and its own, with some left for the rest of the run.
    os.outputsAtOnce = [](void *) {
        const int most = _getmaxstdio();
        return most > 96 ? static_cast<size_t>(most - 64) / 2 : size_t{1};
    };
    os.enterWorker = [](void *) {};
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
