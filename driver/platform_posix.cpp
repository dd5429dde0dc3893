// The platform functions for POSIX systems.
#include "driver/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary output being written, for the signal handler.
const char *volatile pendingTemp = nullptr;

void RemoveTempAndDie(int sig) {
    if (const char *p = pendingTemp) unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);
}

int FdOf(void *context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

size_t ReadAt(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error) {
    const int fd = FdOf(context);
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, dst + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *error = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int WriteAt(void *context, uint64_t offset, const uint8_t *p, size_t n) {
    const int fd = *static_cast<FileHandle *>(context);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) return EIO;  // no progress: never spin on it
        if (w < 0) return errno ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return 0;
}

// What a newly created file gets from the umask.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

}  // namespace

PathKind KindOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::vector<std::string> ListDirectory(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

FileHandle OpenForReading(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return kNoFile;
    }
    return fd;
}

bool WorkFileInput(FileHandle file, WorkInput &input, int &error) {
    struct stat st;
    if (fstat(file, &st) != 0) {
        error = errno;
        return false;
    }
    input = WorkInput{nullptr, static_cast<uint64_t>(st.st_size > 0 ? st.st_size : 0),
                      reinterpret_cast<void *>(static_cast<intptr_t>(file)), ReadAt};
    return true;
}

bool OutputWritable(const std::string &path, unsigned &mode) {
    struct stat st;
    mode = NewFileMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
    mode = st.st_mode & 07777;
    return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

FileHandle CreateTemp(std::string &path, unsigned mode) {
    int fd = mkstemp(&path[0]);
    if (fd >= 0) fchmod(fd, static_cast<mode_t>(mode));
    return fd;
}

OutputSink FileSink(FileHandle *file) { return OutputSink{file, WriteAt}; }

int CloseFile(FileHandle file) { return close(file) == 0 ? 0 : errno; }

int RenameFile(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void RemoveFile(const std::string &path) { unlink(path.c_str()); }

int LastError() { return errno; }

std::string ErrorText(int error) { return std::strerror(error); }

FileHandle OpenTerminal() { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

void WriteTerminal(FileHandle terminal, const char *text, size_t n) {
    ssize_t ignored = write(terminal, text, n);
    (void)ignored;
}

void InstallCleanup() {
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
}

void RemoveOnSignal(const char *path) { pendingTemp = path; }
