// The floor of figure b: the reads and writes that vok makes to convert one
// large work file, and no conversion. bench/run.sh times vok against it,
// so that vok's cost is seen beside the least that its own reads and
// writes of the same file cost.
//
//   floor_io TRACE INPUT OUTPUT
//
// TRACE is what `strace -e trace=openat,pread64,pwrite64 vok INPUT` wrote
// to its output file: the work file's opening, then every pread64 of it and
// every pwrite64 of the output. floor_io opens INPUT, makes every one of
// those preads at its offset and size, makes every one of those pwrites at
// its offset and size (the bytes written are what the last reads left in
// a buffer of the largest size) into a file without a name in OUTPUT's
// directory, and links that file to OUTPUT (which must not exist): the
// calls of vok's conversion, with nothing computed between them. Linux
// only, as that way of writing the output is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The end of a call's arguments: the last ')' that only spaces part from
// " = ", whatever the bytes shown in them hold. Null for none.
const char *ArgumentsEnd(const char *line) {
    const char *last = nullptr;
    for (const char *p = std::strstr(line, " = "); p; p = std::strstr(p + 1, " = ")) {
        const char *q = p;
        while (q > line && q[-1] == ' ') --q;
        if (q > line && q[-1] == ')') last = q - 1;
    }
    return last;
}

struct Call {
    bool write;
    size_t size;
    off_t offset;
};

// The calls of TRACE on the work file (opened as `input`) and on the
// output (the file opened with O_TMPFILE, or failing that the hidden
// temporary file: the one vok writes).
std::vector<Call> ReadTrace(const char *path, const std::string &input) {
    std::vector<Call> calls;
    FILE *f = std::fopen(path, "r");
    if (!f) return calls;
    char line[4096];
    long in = -1, out = -1;
    while (std::fgets(line, sizeof line, f)) {
        const char *call = std::strstr(line, "openat(");
        if (call) {
            const char *result = ArgumentsEnd(line);
            if (!result) continue;
            const long fd = std::strtol(result + 4, nullptr, 10);
            if (std::strstr(line, ("\"" + input + "\"").c_str())) in = fd;
            if (std::strstr(line, "O_TMPFILE") || std::strstr(line, "O_CREAT|O_EXCL")) out = fd;
            continue;
        }
        const bool write = std::strstr(line, "pwrite64(") != nullptr;
        call = write ? std::strstr(line, "pwrite64(") : std::strstr(line, "pread64(");
        if (!call) continue;
        const long fd = std::strtol(std::strchr(call, '(') + 1, nullptr, 10);
        if (fd != (write ? out : in)) continue;
        // "..., SIZE, OFFSET) = N": the two numbers before the last ") = ".
        const char *end = ArgumentsEnd(call);
        if (!end) continue;
        const char *p = end;
        while (p > call && p[-1] != ',') --p;
        const off_t offset = std::strtoll(p, nullptr, 10);
        const char *q = p - 1;
        while (q > call && q[-1] != ',') --q;
        const size_t size = std::strtoull(q, nullptr, 10);
        calls.push_back(Call{write, size, offset});
    }
    std::fclose(f);
    return calls;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    if (argc != 4) {
        std::fputs("usage: floor_io TRACE INPUT OUTPUT\n", stderr);
        return 1;
    }
    const std::string input = argv[2], output = argv[3];
    const std::vector<Call> calls = ReadTrace(argv[1], input.substr(input.rfind('/') + 1));
    size_t most = 0, reads = 0, writes = 0;
    for (const Call &c : calls) {
        most = c.size > most ? c.size : most;
        ++(c.write ? writes : reads);
    }
    if (reads == 0 || writes == 0) {
        std::fprintf(stderr, "floor_io: %s: no reads or no writes of vok's files\n", argv[1]);
        return 1;
    }
    std::vector<char> buffer(most);
    const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    const int out = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) {
        std::perror("floor_io");
        return 1;
    }
    for (const Call &c : calls) {
        const ssize_t done = c.write ? pwrite(out, buffer.data(), c.size, c.offset)
                                     : pread(in, buffer.data(), c.size, c.offset);
        if (done < 0) {
            std::perror(c.write ? "floor_io: pwrite" : "floor_io: pread");
            return 1;
        }
    }
    close(in);
    if (linkat(out, "", AT_FDCWD, output.c_str(), AT_EMPTY_PATH) != 0) {
        std::perror(output.c_str());
        return 1;
    }
    close(out);
    return 0;
#else
    (void)argc;
    (void)argv;
    std::fputs("floor_io: needs O_TMPFILE and AT_EMPTY_PATH (Linux)\n", stderr);
    return 1;
#endif
}
