// vok: converts WRK work files into Standard MIDI Files of format 1.
//
// Every argument that is not an option is a work-file name or a wildcard
// pattern; its matches are converted in turn, each into base.mid beside its
// work file (or into the directory of -o). Standard output reports each file,
// with one mark per track written when it is a terminal, standard error gets
// the messages, and every run that gets to its end closes with a banner.
// With --dump nothing is converted: each work file is listed on standard
// output. A write to standard output that fails is reported once, at the
// end, and makes the exit status 1.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/console.h"
#include "driver/names.h"
#include "driver/platform.h"

namespace {

const char kUsage[] = "  Usage :  vok filename[.ext] \n";
const char kBanner[] = "vok " VOK_VERSION " - WRK to Standard MIDI File converter\n";

const char kHelp[] =
    "Usage: vok [options] filename[.ext] ...\n"
    "Convert WRK work files into Standard MIDI Files of format 1.\n"
    "\n"
    "A name that exists exactly as typed is that file. Any other name or pattern\n"
    "is looked up without regard to case; '*' matches any run of characters and\n"
    "'?' one character. A name without an extension looks for .wrk files; a name\n"
    "ending in '.' looks for names without an extension. Each work file is\n"
    "written as <name>.mid beside it, replacing an older one, but never one that\n"
    "the same run wrote from another work file.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write the .mid files into DIR instead\n"
    "  --dump                write nothing, but list what each work file holds on\n"
    "                        standard output: header, every block, damage\n"
    "  --json                with --dump: list each file as one line of JSON\n"
    "  -h, --help            show this help and exit; so does /?\n"
    "  -V, --version         show the version and exit\n"
    "  --                    take every later argument as a name\n"
    "\n"
    "Exit status: 0 when every file was converted cleanly, 1 after an error that\n"
    "ends the run or when standard output could not be written, 2 when a name\n"
    "matched nothing or a file was not converted cleanly (not a work file, not\n"
    "readable, damaged: converted up to the damage, or with a sysex bank\n"
    "mended). With --dump the same, a damaged file being listed up to the\n"
    "damage.\n";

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
int ParseOptions(const std::vector<std::string> &argv, Options &o) {
    const size_t argc = argv.size();
    bool namesOnly = false;
    for (size_t i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!namesOnly && a == "/?") {  // as Windows programs take it
            Say("%s", kHelp);
            return 0;
        } else if (namesOnly || a.size() < 2 || a[0] != '-') {
            o.names.push_back(a);
        } else if (a == "--") {
            namesOnly = true;
        } else if (a == "-h" || a == "--help") {
            Say("%s", kHelp);
            return 0;
        } else if (a == "-V" || a == "--version") {
            Say("vok " VOK_VERSION "\n");
            return 0;
        } else if (a == "--dump") {
            o.dump = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-o" || a == "--output-dir") {
            if (i + 1 >= argc || argv[i + 1].empty())
                return OptionError("vok: option '%s' needs a directory\n", argv[i].c_str());
            o.useOutDir = true;
            o.outDir = argv[++i];
        } else if (a.compare(0, 13, "--output-dir=") == 0 || a.compare(0, 2, "-o") == 0) {
            o.useOutDir = true;
            o.outDir = a.substr(a[1] == 'o' ? 2 : 13);
            if (o.outDir.empty())
                return OptionError("vok: option '%s' needs a directory\n", argv[i].c_str());
        } else {
            return OptionError("vok: unknown option '%s'\n", argv[i].c_str());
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
    int error = 0;
    const PathKind kind = KindOf(o.outDir, &error);
    if (kind == PathKind::Missing) {
        if (error == NoEntryError())
            Message("vok: output directory '%s' does not exist\n", o.outDir.c_str());
        else
            Message("vok: output directory '%s': %s\n", o.outDir.c_str(), ErrorText(error).c_str());
        return false;
    }
    if (kind != PathKind::Directory) {
        Message("vok: output directory '%s' is not a directory\n", o.outDir.c_str());
        return false;
    }
    if (DirPartLength(o.outDir) != o.outDir.size()) o.outDir += kDirSeparator;
    return true;
}

// A directory part as the user typed it, for messages: without its last
// separator, unless that is all of it; "." for none.
std::string ShownDir(const std::string &dir) {
    if (dir.empty()) return ".";
    return dir.size() > 1 && IsDirSeparator(dir.back()) ? dir.substr(0, dir.size() - 1) : dir;
}

// The entries of `dir` that an argument reaches: the file it names exactly
// as typed, else its matches. Reports a directory that cannot be read and
// a name that matches nothing; `clean` is then false.
std::vector<std::string> Reached(const std::string &arg, std::string &dir, bool &clean) {
    std::string entry;
    if (ExactEntry(arg, dir, entry)) return {entry};
    NamePattern p = SplitArgument(arg);
    dir = p.dir;
    int error = 0;
    std::vector<std::string> matches = FindMatches(p, error);
    if (error != 0) {
        Message("vok: %s: cannot read directory: %s\n", ShownDir(p.dir).c_str(),
                ErrorText(error).c_str());
        clean = false;
    } else if (matches.empty()) {
        Message("vok: %s: no matching work file\n", arg.c_str());
        clean = false;
    }
    return error != 0 ? std::vector<std::string>() : matches;
}

// Hands every entry that every name reaches to `each`, in order. Counts the
// files that gave an output (a listing, for --dump) in `done` and notes in
// `clean` whether all went cleanly. False when a fatal error ended the run.
template <class Each>
bool ForEachMatch(const Options &o, int &done, bool &clean, Each each) {
    for (const std::string &arg : o.names) {
        std::string dir;
        for (const std::string &m : Reached(arg, dir, clean)) {
            switch (each(dir, m)) {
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
            case FileOutcome::Repeated:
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
// those of a conversion; a listing that cannot be written ends the run.
int DumpAll(ConversionState &cs, const Options &o) {
    bool clean = true;
    int listed = 0;
    int counted = 0;
    if (!ForEachMatch(o, counted, clean, [&](const std::string &dir, const std::string &m) {
            return DumpMatch(cs, dir, m, o.json, listed);
        }))
        return 1;
    return clean ? 0 : 2;
}

int ConvertAll(ConversionState &cs, Options &o) {
    if (o.useOutDir && !CheckOutDir(o)) return 1;
    OpenConsole();
    int converted = 0;
    bool clean = true;
    if (!ForEachMatch(o, converted, clean, [&](const std::string &dir, const std::string &m) {
            return ConvertMatch(cs, dir, m, o.useOutDir, o.outDir);
        }))
        return 1;
    Say(converted > 0 ? "File convert completed..\n" : "\nFile not exist or wrong name..\n");
    Say("%s", kBanner);
    return clean ? 0 : 2;
}

int Run(int argc, char **argv, Options &o) {
    int status = ParseOptions(ProgramArguments(argc, argv), o);
    if (status >= 0) return status;
    if (o.names.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // The one conversion state of the run: every file starts it afresh, and
    // its buffers serve file after file.
    ConversionState cs;
    return o.dump ? DumpAll(cs, o) : ConvertAll(cs, o);
}

}  // namespace

int main(int argc, char **argv) {
    if (!PrepareStreams()) return 1;
    InstallCleanup();
    if (!KeepMemoryReserve()) {
        Message("Memory allocation error.....\n");
        return 1;
    }
    Options o;
    int status;
    try {
        status = Run(argc, argv, o);
    } catch (const std::bad_alloc &) {
        Message("Memory allocation error.....\n");
        status = 1;
    }
    // As every tool that writes to standard output should, vok says so once
    // when that failed (a full disk, a closed pipe) and fails with it.
    if (int error = StdoutError()) {
        Message(o.dump ? "vok: cannot write the listing: %s\n" : "vok: standard output: %s\n",
                ErrorText(error).c_str());
        status = 1;
    }
    return status;
}
