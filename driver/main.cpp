// vok: converts WRK work files into Standard MIDI Files of format 1.
//
// Every argument that is not an option is a work-file name or a wildcard
// pattern; its matches are converted in turn, each into base.mid beside its
// work file (or into the directory of -o). Standard output reports each file,
// the terminal shows one mark per track written, standard error gets the
// messages, and every run that gets to its end closes with a banner. With
// --dump nothing is converted: each work file is listed on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "driver/batch.h"
#include "driver/console.h"
#include "driver/names.h"

namespace {

const char kUsage[] = "  Usage :  vok filename[.ext] \n";
const char kBanner[] = "vok " VOK_VERSION " - WRK to Standard MIDI File converter\n";

const char kHelp[] =
    "Usage: vok [options] filename[.ext] ...\n"
    "Convert WRK work files into Standard MIDI Files of format 1.\n"
    "\n"
    "Each name or pattern is looked up without regard to case; '*' matches any\n"
    "run of characters and '?' one character. A name without an extension looks\n"
    "for .wrk files; a name ending in '.' looks for names without an extension.\n"
    "Each work file is written as <name>.mid beside it, replacing an older one.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write the .mid files into DIR instead\n"
    "  --dump                write nothing, but list what each work file holds on\n"
    "                        standard output: header, every block, damage\n"
    "  --json                with --dump: list each file as one line of JSON\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "  --                    take every later argument as a name\n"
    "\n"
    "Exit status: 0 when every file was converted cleanly, 1 after an error that\n"
    "ends the run, 2 when a name matched nothing or a file was not converted\n"
    "cleanly (not a work file, or damaged: converted up to the damage, or with a\n"
    "sysex bank mended). With --dump the same, a damaged file being listed up to\n"
    "the damage.\n";

struct Options {
    std::vector<std::string> names;
    bool useOutDir = false;
    std::string outDir;
    bool dump = false;  // list the work files instead of converting them
    bool json = false;  // the listing as JSON
};

int OptionError(const char *fmt, const char *arg) {
    std::fprintf(stderr, fmt, arg);
    std::fputs("Try 'vok --help' for more information.\n", stderr);
    return 1;
}

// Reads the command line into `o`. Returns -1 to go on, or the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (namesOnly || a.size() < 2 || a[0] != '-') {
            o.names.push_back(a);
        } else if (a == "--") {
            namesOnly = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::puts("vok " VOK_VERSION);
            return 0;
        } else if (a == "--dump") {
            o.dump = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-o" || a == "--output-dir") {
            if (i + 1 >= argc) return OptionError("vok: option '%s' needs a directory\n", argv[i]);
            o.useOutDir = true;
            o.outDir = argv[++i];
        } else if (a.compare(0, 13, "--output-dir=") == 0 || a.compare(0, 2, "-o") == 0) {
            o.useOutDir = true;
            o.outDir = a.substr(a[1] == 'o' ? 2 : 13);
            if (o.outDir.empty()) return OptionError("vok: option '%s' needs a directory\n", argv[i]);
        } else {
            return OptionError("vok: unknown option '%s'\n", argv[i]);
        }
    }
    if (o.json && !o.dump) return OptionError("vok: option '%s' needs --dump\n", "--json");
    if (o.dump && o.useOutDir)
        return OptionError("vok: option '%s' cannot go with --dump: a listing writes no file\n",
                           "--output-dir");
    return -1;
}

// The output directory must be there before anything is converted.
bool CheckOutDir(Options &o) {
    struct stat st;
    if (stat(o.outDir.c_str(), &st) != 0) {
        std::fprintf(stderr, "vok: output directory '%s' does not exist\n", o.outDir.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vok: output directory '%s' is not a directory\n", o.outDir.c_str());
        return false;
    }
    if (o.outDir.back() != '/') o.outDir += '/';
    return true;
}

// Hands every match of every name to `each`, in order, and reports a name
// that matches nothing. Counts the files that gave an output (a listing, for
// --dump) in `done` and notes in `clean` whether all went cleanly. False
// when a fatal error ended the run.
template <class Each>
bool ForEachMatch(const Options &o, int &done, bool &clean, Each each) {
    for (const std::string &arg : o.names) {
        NamePattern p = SplitArgument(arg);
        std::vector<std::string> matches = FindMatches(p);
        if (matches.empty()) {
            Message("vok: %s: no matching work file\n", arg.c_str());
            clean = false;
        }
        for (const std::string &m : matches) {
            switch (each(p.dir, m)) {
            case FileOutcome::Converted:
                ++done;
                break;
            case FileOutcome::Damaged:
                ++done;
                clean = false;
                break;
            case FileOutcome::Skipped:
                clean = false;
                break;
            case FileOutcome::Fatal:
                return false;
            }
        }
    }
    return true;
}

// vok --dump: every match is listed on standard output, and nothing else
// goes there: no progress lines, no closing lines. The exit statuses are
// those of a conversion.
int DumpAll(const Options &o) {
    bool clean = true;
    int listed = 0;
    int counted = 0;
    if (!ForEachMatch(o, counted, clean, [&](const std::string &dir, const std::string &m) {
            return DumpMatch(dir, m, o.json, listed);
        }))
        return 1;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vok: cannot write the listing: %s\n", std::strerror(errno));
        return 1;
    }
    return clean ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    int status = ParseOptions(argc, argv, o);
    if (status >= 0) return status;
    if (o.names.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (o.dump) return DumpAll(o);
    if (o.useOutDir && !CheckOutDir(o)) return 1;

    OpenConsole();
    InstallCleanup();
    int converted = 0;
    bool clean = true;
    if (!ForEachMatch(o, converted, clean, [&](const std::string &dir, const std::string &m) {
            return ConvertMatch(dir, m, o.useOutDir, o.outDir);
        }))
        return 1;
    std::fputs(converted > 0 ? "File convert completed..\n" : "\nFile not exist or wrong name..\n",
               stdout);
    std::fputs(kBanner, stdout);
    return clean ? 0 : 2;
}
