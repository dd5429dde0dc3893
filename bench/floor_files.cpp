// The floor of figures d and k: the system calls that vok makes to convert
// every work file of a directory, and no conversion. bench/run.sh times vok
// against it, so that vok's cost per file is seen beside the least that
// the same calls cost.
//
//   floor_files [THREADS [DIR...]]   in the directory of the work files, or
//                                    in each DIR in turn; on THREADS threads
//                                    (1 by default)
//
// It lists each directory (as `vok '*'` does), takes the names ending in
// .wrk in any case that do not begin with '.', in byte order, and for each
// makes vok's eight calls: open and fstat the work file, pread it (in reads
// of at most vok's 256 KB window), open a file without a name in the
// directory (O_TMPFILE), pwrite the bytes read into it in place of the
// output, close the work file, link the file to NAME.mid by its descriptor
// and close it. It holds the lines vok prints and writes them as vok does,
// whole lines at most 4096 bytes a write. On several threads, each takes
// the next file of the list and makes all its calls, the link included, in
// no order among the threads, and the lines are written at the end: the
// least those calls cost on that many threads. Linux only, as that way of
// writing the output is.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// The calls for the work file `name` of `dir` ("" or ending in '/'); false
// after a failure, which it reports.
bool Convert(const std::string &dir, const std::string &name, std::vector<char> &buffer) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    const std::string path = dir + name;
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        std::perror(path.c_str());
        return false;
    }
    const int out = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (out < 0) {
        std::perror("floor_files: O_TMPFILE");
        return false;
    }
    for (off_t at = 0; at < st.st_size;) {
        const ssize_t got = pread(in, buffer.data(), buffer.size(), at);
        if (got <= 0) break;
        if (pwrite(out, buffer.data(), size_t(got), at) != got) {
            std::perror("floor_files: pwrite");
            return false;
        }
        at += got;
    }
    close(in);
    const std::string mid = dir + name.substr(0, name.size() - 4) + ".mid";
    if (linkat(out, "", AT_FDCWD, mid.c_str(), AT_EMPTY_PATH) != 0) {
        std::perror(mid.c_str());
        return false;
    }
    close(out);
    return true;
#else
    (void)dir, (void)name, (void)buffer;
    return false;
#endif
}

}  // namespace

int main(int argc, char **argv) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    if (threads < 1) {
        std::fputs("usage: floor_files [THREADS [DIR...]]\n", stderr);
        return 1;
    }
    std::vector<std::string> dirs;
    for (int i = 2; i < argc; ++i) dirs.push_back(std::string(argv[i]) + "/");
    if (dirs.empty()) dirs.push_back("");
    struct File {
        std::string dir, name;
    };
    std::vector<File> files;
    for (const std::string &dir : dirs) {
        std::vector<std::string> names;
        DIR *d = opendir(dir.empty() ? "." : dir.c_str());
        if (!d) {
            std::perror(dir.c_str());
            return 1;
        }
        while (dirent *e = readdir(d))
            if (IsWork(e->d_name)) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) files.push_back(File{dir, n});
    }
    if (threads == 1) {
        std::vector<char> buffer(256 * 1024);
        for (const File &f : files) {
            if (!Convert(f.dir, f.name, buffer)) return 1;
            Say("Reading - " + f.dir + f.name + " ... OK !!\n");
            Say("Writing - " + f.dir + f.name.substr(0, f.name.size() - 4) + ".mid : \n\n");
        }
    } else {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                std::vector<char> buffer(256 * 1024);
                for (size_t i; (i = next++) < files.size();)
                    if (!Convert(files[i].dir, files[i].name, buffer)) failed = true;
            });
        for (std::thread &t : pool) t.join();
        if (failed) return 1;
        for (const File &f : files) {
            Say("Reading - " + f.dir + f.name + " ... OK !!\n");
            Say("Writing - " + f.dir + f.name.substr(0, f.name.size() - 4) + ".mid : \n\n");
        }
    }
    Say("File convert completed..\n");
    if (!held.empty() && write(1, held.data(), held.size()) < 0) std::perror("floor_files: write");
    return 0;
#else
    (void)argc, (void)argv;
    std::fputs("floor_files: needs O_TMPFILE and AT_EMPTY_PATH (Linux)\n", stderr);
    return 1;
#endif
}
