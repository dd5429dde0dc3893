// The program's calls into a POSIX system.
#include "driver/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary output being written, for the signal handler.
const char *volatile pendingTemp = nullptr;
std::string pendingName;

// The terminal that shows progress marks, or -1.
int console = -1;

void RemoveTempAndDie(int sig) {
    if (const char *p = pendingTemp) unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);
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

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void SetUpStandardStreams() {}

const char kDirSeparator = '/';

bool IsDirSeparator(char c) { return c == '/'; }

size_t DirPartLength(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

PathKind KindOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::File;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

bool ListDirectory(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent *e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    return true;
}

int OpenForReading(const std::string &path, int &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        close(fd);
        return -1;
    }
    return fd;
}

bool FileSize(int file, uint64_t &size, int &error) {
    struct stat st;
    if (fstat(file, &st) != 0) {
        error = errno;
        return false;
    }
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

int64_t ReadAt(int file, void *dst, size_t n, uint64_t offset, int &error) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(file, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = errno;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

bool WriteAt(int file, const void *src, size_t n, uint64_t offset, int &error) {
    const uint8_t *p = static_cast<const uint8_t *>(src);
    while (n > 0) {
        ssize_t w = pwrite(file, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error = w == 0 ? EIO : errno;  // no progress: never spin on it
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

void CloseFile(int file) { close(file); }

bool MayReplace(const std::string &path, KeptAttributes &keep) {
    struct stat st;
    keep.mode = NewFileMode();
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
    keep.mode = st.st_mode & 07777;
    return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

int CreateTemp(const std::string &dir, const std::string &entry, const KeptAttributes &keep,
               std::string &temp, int &error) {
    temp = dir + "." + entry + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    pendingName = temp;
    pendingTemp = pendingName.c_str();
    fchmod(fd, static_cast<mode_t>(keep.mode));
    return fd;
}

bool CommitTemp(int file, const std::string &temp, const std::string &finalPath, int &error) {
    bool done = true;
    if (close(file) != 0) {
        done = false;
        error = errno;
    }
    if (done && rename(temp.c_str(), finalPath.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) unlink(temp.c_str());
    pendingTemp = nullptr;
    return done;
}

void DiscardTemp(int file, const std::string &temp) {
    close(file);
    unlink(temp.c_str());
    pendingTemp = nullptr;
}

void InstallCleanup() {
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
}

std::string ErrorText(int error) { return std::strerror(error); }

void OpenConsole() { console = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

// One WHITE CIRCLE per track chunk on the terminal, never in the output or
// on standard output. Standard output goes first so that the marks follow
// the "Writing" line on the screen.
void ShowProgressMark() {
    if (console < 0) return;
    std::fflush(stdout);
    static const char mark[] = "\xE2\x97\x8B";
    ssize_t ignored = write(console, mark, sizeof mark - 1);
    (void)ignored;
}
