// The floor of figure d: the system calls that vok makes to convert every
// work file of a directory, and no conversion. bench/run.sh times vok
// against it, so that vok's cost per file is seen beside the least that
// the same calls cost.
//
//   floor_files          in the directory of the work files
//
// It lists the directory (as `vok '*'` does), takes the names ending in
// .wrk in any case that do not begin with '.', in byte order, and for each
// makes vok's eight calls: open and fstat the work file, pread it (in reads
// of at most vok's 256 KB window), open a file without a name in the
// directory (O_TMPFILE), pwrite the bytes read into it in place of the
// output, close the work file, link the file to NAME.mid by its descriptor
// and close it. It holds the lines vok prints and writes them as vok does,
// whole lines at most 4096 bytes a write. Linux only, as that way of
// writing the output is.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsWork(const char *name) {
    const size_t n = std::strlen(name);
    if (n < 4 || name[0] == '.') return false;
    const char *ext = name + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'w' && (ext[2] | 0x20) == 'r' && (ext[3] | 0x20) == 'k';
}

std::string held;

void Say(const std::string &text) {
    held += text;
    if (held.size() < 4096) return;
    const size_t end = held.rfind('\n', 4095);
    const size_t n = end == std::string::npos ? held.size() : end + 1;
    if (write(1, held.data(), n) < 0) std::perror("floor_files: write");
    held.erase(0, n);
}

}  // namespace

int main() {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    std::vector<std::string> names;
    DIR *d = opendir(".");
    if (!d) {
        std::perror("floor_files: .");
        return 1;
    }
    while (dirent *e = readdir(d))
        if (IsWork(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<char> buffer(256 * 1024);
    for (const std::string &name : names) {
        const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) {
            std::perror(name.c_str());
            return 1;
        }
        const int out = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (out < 0) {
            std::perror("floor_files: O_TMPFILE");
            return 1;
        }
        for (off_t at = 0; at < st.st_size;) {
            const ssize_t got = pread(in, buffer.data(), buffer.size(), at);
            if (got <= 0) break;
            if (pwrite(out, buffer.data(), size_t(got), at) != got) {
                std::perror("floor_files: pwrite");
                return 1;
            }
            at += got;
        }
        close(in);
        const std::string mid = name.substr(0, name.size() - 4) + ".mid";
        if (linkat(out, "", AT_FDCWD, mid.c_str(), AT_EMPTY_PATH) != 0) {
            std::perror(mid.c_str());
            return 1;
        }
        close(out);
        Say("Reading - " + name + " ... OK !!\n");
        Say("Writing - " + mid + " : \n\n");
    }
    Say("File convert completed..\n");
    if (!held.empty() && write(1, held.data(), held.size()) < 0) std::perror("floor_files: write");
    return 0;
#else
    std::fputs("floor_files: needs O_TMPFILE and AT_EMPTY_PATH (Linux)\n", stderr);
    return 1;
#endif
}
