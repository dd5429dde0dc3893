// The program: the command line of one run, and the run itself.
#include <new>
#include <string>
#include <vector>

#include "program.h"

#include "batch.h"
#include "console.h"
#include "names.h"
#include "os.h"
#include "run.h"
#include "vok/core.h"
#include "workers.h"

namespace {

const char kUsage[] = "  Usage :  vok filename[.ext] \n";
const char kBanner[] = "vok " VOK_VERSION " - WRK to Standard MIDI File converter\n";

const char kVersion[] =
    "vok " VOK_VERSION "\n"
    "Copyright (c) 2026 the vok authors\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char kHelp[] =
    "Usage: vok [options] filename[.ext] ...\n"
    "Convert WRK work files into Standard MIDI Files of format 1.\n"
    "\n"
    "A name that is a regular file (or a link to one) exactly as typed is that\n"
    "file alone, its case, wildcards and a leading dot included. Any other name\n"
    "is a pattern: its last part is matched in its directory without regard to\n"
    "case, '*' matching any run of characters and '?' one character; a last part\n"
    "without a '.' gets '.wrk' (song finds song.wrk or SONG.WRK), and one ending\n"
    "in '.' finds names without an extension.\n"
    "\n"
    "Only files whose names end in .wrk (in any case) are read: a name or match\n"
    "that ends otherwise, as typed or not (TUNE, notes.txt), stands for the .wrk\n"
    "file of its base name (TUNE.wrk, notes.wrk), and when there is none the\n"
    "run ends with 'Wrk file open Error..'.\n"
    "\n"
    "Each work file is written as <base>.mid beside it (or in DIR), replacing\n"
    "an older one; the output of a pattern's match replaces a .mid of that name\n"
    "in another case. Each output is written once a run, and never over one\n"
    "that the run wrote from another work file.\n"
    "\n"
    "Options (a long one may be shortened to any start that names it alone):\n"
    "  -o, --output-dir DIR  write the .mid files into DIR instead\n"
    "  -j, --jobs N          convert N files at a time (by default, one for each\n"
    "                        processor vok may use); everything shown and written\n"
    "                        is the same as with -j 1, one file after the other\n"
    "  --dump                write nothing, but list what each work file holds on\n"
    "                        standard output: header, every block, damage\n"
    "  --json                with --dump: list each file as one line of JSON\n"
    "  -h, --help            show this help and exit; so does /?\n"
    "  -V, --version         show the version and licence and exit\n"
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
    unsigned jobs = 0;  // files converted at a time; 0: one for each processor
    // How the user typed the options that a later check may name.
    std::string outDirTyped, dumpTyped, jsonTyped;
};

int OptionError(Run &run, const std::string &text) {
    Message(run.console, "vok: %s\nTry 'vok --help' for more information.\n", text.c_str());
    return 1;
}

std::string Quoted(const std::string &option) { return "'" + ShownName(option) + "'"; }

enum class Opt { Help, Version, Dump, Json, OutputDir, Jobs };
struct LongOption {
    const char *name;
    Opt opt;
};
const LongOption kLongOptions[] = {
    {"help", Opt::Help}, {"version", Opt::Version}, {"dump", Opt::Dump},
    {"json", Opt::Json}, {"output-dir", Opt::OutputDir}, {"jobs", Opt::Jobs},
};

// The most files a run converts at a time.
constexpr unsigned kMostJobs = 1024;

// The long option that `name` (without its "--") names: the one spelled so,
// else the one it is the start of. False with the message shown, when it
// names none or more than one.
bool FindLong(Run &run, const std::string &typed, const std::string &name, Opt &opt) {
    std::vector<const LongOption *> starting;
    for (const LongOption &l : kLongOptions) {
        if (name == l.name) {
            opt = l.opt;
            return true;
        }
        if (std::string(l.name).compare(0, name.size(), name) == 0) starting.push_back(&l);
    }
    if (starting.size() == 1) {
        opt = starting[0]->opt;
        return true;
    }
    if (starting.empty()) {
        OptionError(run, "unknown option " + Quoted(typed));
        return false;
    }
    std::string all;
    for (const LongOption *l : starting) all += std::string(" '--") + l->name + "'";
    OptionError(run, "option " + Quoted(typed) + " is ambiguous; it may be" + all);
    return false;
}

// Reads the command line into `o`, GNU's way: short options may share one
// argument (-hV), a long one may be shortened to any prefix that names it
// alone (--vers), and an option's value may follow it (-oDIR,
// --output-dir=DIR) or be the next argument. Help and version are shown as
// soon as they come. Returns -1 to go on, or the exit status.
int ParseOptions(Run &run, const std::vector<std::string> &argv, Options &o) {
    const size_t argc = argv.size();
    bool namesOnly = false;
    // The value of an option that takes one: the rest of its argument when
    // it came with it (`hasValue`), else the next argument; false when there
    // is none.
    auto valueOf = [&](const std::string &given, bool hasValue, size_t &i, std::string &value) {
        if (!hasValue && i + 1 >= argc) return false;
        value = hasValue ? given : std::string(argv[++i]);
        return true;
    };
    // The option as it was typed, without the '=' of --name=value.
    auto shownOption = [](const std::string &typed, bool hasValue) {
        return hasValue && typed.back() == '=' ? typed.substr(0, typed.size() - 1) : typed;
    };
    auto takeDir = [&](const std::string &typed, const std::string &given, bool hasValue,
                       size_t &i) {
        std::string dir;
        if (!valueOf(given, hasValue, i, dir) || dir.empty())
            return OptionError(run, "option " + Quoted(typed) + " needs a directory");
        o.useOutDir = true;
        o.outDir = dir;
        o.outDirTyped = shownOption(typed, hasValue);
        return -1;
    };
    auto takeJobs = [&](const std::string &typed, const std::string &given, bool hasValue,
                        size_t &i) {
        std::string n;
        const std::string shown = shownOption(typed, hasValue);
        if (!valueOf(given, hasValue, i, n))
            return OptionError(run, "option " + Quoted(shown) + " needs a number of files");
        unsigned jobs = 0;
        bool number = !n.empty() && n.size() <= 5;
        for (char d : n) {
            if (d < '0' || d > '9') number = false;
            if (number) jobs = jobs * 10 + static_cast<unsigned>(d - '0');
        }
        if (!number || jobs < 1 || jobs > kMostJobs)
            return OptionError(run, "option " + Quoted(shown) + " takes a number of files from 1 to " +
                               std::to_string(kMostJobs) + ", not " + Quoted(n));
        o.jobs = jobs;
        return -1;
    };
    for (size_t i = 1; i < argc; ++i) {
        const std::string &a = argv[i];
        if (!namesOnly && a == "/?") {  // as Windows programs take it
            Say(run.console, "%s", kHelp);
            return 0;
        } else if (namesOnly || a.size() < 2 || a[0] != '-') {
            o.names.push_back(a);
        } else if (a == "--") {
            namesOnly = true;
        } else if (a[1] == '-') {
            const size_t equals = a.find('=');
            const std::string typed = a.substr(0, equals);
            const bool hasValue = equals != std::string::npos;
            Opt opt;
            if (!FindLong(run, a, typed.substr(2), opt)) return 1;
            if (hasValue && opt != Opt::OutputDir && opt != Opt::Jobs)
                return OptionError(run, "option " + Quoted(typed) + " takes no value");
            switch (opt) {
            case Opt::Help:
                Say(run.console, "%s", kHelp);
                return 0;
            case Opt::Version:
                Say(run.console, "%s", kVersion);
                return 0;
            case Opt::Dump:
                o.dump = true;
                o.dumpTyped = typed;
                break;
            case Opt::Json:
                o.json = true;
                o.jsonTyped = typed;
                break;
            case Opt::OutputDir:
            case Opt::Jobs: {
                const std::string name = hasValue ? a.substr(0, equals + 1) : typed;
                const std::string given = hasValue ? a.substr(equals + 1) : std::string();
                const int status = opt == Opt::OutputDir ? takeDir(name, given, hasValue, i)
                                                         : takeJobs(name, given, hasValue, i);
                if (status >= 0) return status;
                break;
            }
            }
        } else {
            for (size_t k = 1; k < a.size(); ++k) {
                const std::string typed = std::string("-") + a[k];
                if (a[k] == 'h') {
                    Say(run.console, "%s", kHelp);
                    return 0;
                }
                if (a[k] == 'V') {
                    Say(run.console, "%s", kVersion);
                    return 0;
                }
                if (a[k] != 'o' && a[k] != 'j') return OptionError(run, "unknown option " + Quoted(typed));
                const int status = a[k] == 'o' ? takeDir(typed, a.substr(k + 1), k + 1 < a.size(), i)
                                               : takeJobs(typed, a.substr(k + 1), k + 1 < a.size(), i);
                if (status >= 0) return status;
                break;
            }
        }
    }
    if (o.json && !o.dump) return OptionError(run, "option " + Quoted(o.jsonTyped) + " needs --dump");
    if (o.dump && o.useOutDir)
        return OptionError(run, "option " + Quoted(o.outDirTyped) + " cannot go with " +
                           ShownName(o.dumpTyped) + ": a listing writes no file");
    return -1;
}

// The output directory must be there before anything is converted.
bool CheckOutDir(Run &run, Options &o) {
    int error = 0;
    const PathKind kind = run.os.kindOf(run.os.context, o.outDir, &error);
    const std::string shown = ShownName(o.outDir);
    if (kind == PathKind::Missing) {
        if (error == run.os.noEntryError)
            Message(run.console, "vok: output directory '%s' does not exist\n", shown.c_str());
        else
            Message(run.console, "vok: output directory '%s': %s\n", shown.c_str(), run.os.errorText(error).c_str());
        return false;
    }
    if (kind != PathKind::Directory) {
        Message(run.console, "vok: output directory '%s' is not a directory\n", shown.c_str());
        return false;
    }
    if (DirPartLength(run.os, o.outDir) != o.outDir.size()) o.outDir += run.os.dirSeparator;
    return true;
}

// A directory part as the user typed it, for messages: without its last
// separator, unless that is all of it; "." for none.
std::string ShownDir(const Os &os, const std::string &dir) {
    if (dir.empty()) return ".";
    return dir.size() > 1 && IsDirSeparator(os, dir.back()) ? dir.substr(0, dir.size() - 1) : dir;
}

// Hands every entry that every name reaches to `each`, in order: the file
// a name names exactly as typed (which lists no directory), else the
// matches of the name as a pattern. Reports a directory that cannot be
// read and a name that matches nothing, once `settle` finished what is on its
// way (false: that ended the run). False when a fatal error ended the run.
template <class Each, class Settle>
bool ForEachMatch(Run &run, const Options &o, int &done, bool &clean, Each each, Settle settle) {
    for (const std::string &arg : o.names) {
        std::string dir, entry;
        int error = 0;
        const Exactness exactness = ExactEntry(run.names, arg, dir, entry, error);
        if (exactness == Exactness::Exact) {
            if (!CountOutcome(each(dir, entry, true, false), done, clean)) return false;
            continue;
        }
        if (exactness == Exactness::Unreachable) {
            if (!settle()) return false;
            Message(run.console, "vok: %s: %s\nWrk file open Error..\n", ShownName(arg).c_str(),
                    run.os.errorText(error).c_str());
            return false;
        }
        const NamePattern p = SplitArgument(run.os, arg);
        const std::vector<const char *> matches = FindMatches(run.names, p, error);
        if (error != 0) {
            if (!settle()) return false;
            Message(run.console, "vok: %s: cannot read directory: %s\n", ShownName(ShownDir(run.os, p.dir)).c_str(),
                    run.os.errorText(error).c_str());
            clean = false;
            continue;
        }
        if (matches.empty()) {
            if (!settle()) return false;
            Message(run.console, "vok: %s: no matching work file\n", ShownName(arg).c_str());
            clean = false;
        }
        for (const char *m : matches)
            if (!CountOutcome(each(p.dir, m, false, (m[-1] & kRegularEntry) != 0), done, clean)) return false;
    }
    return true;
}

// vok --dump: every match is listed on standard output, and nothing else
// goes there: no progress lines, no closing lines. The exit statuses are
// those of a conversion; a listing that cannot be written ends the run.
int DumpAll(Run &run, Converter &cs, const Options &o) {
    bool clean = true;
    int listed = 0;
    int counted = 0;
    if (!ForEachMatch(run, o, counted, clean,
                      [&](const std::string &dir, const std::string &m, bool exact, bool) {
                          return DumpMatch(run, cs, dir, m, exact, o.json, listed);
                      },
                      [] { return true; }))
        return 1;
    return clean ? 0 : 2;
}

// Converts every match, `jobs` files at a time.
int ConvertAll(Run &run, Converter &cs, Options &o, unsigned jobs) {
    if (o.useOutDir && !CheckOutDir(run, o)) return 1;
    OpenConsole(run.console);
    int converted = 0;
    bool clean = true;
    ConversionsPtr c;
    if (jobs > 1 && run.os.outputsAtOnce(run.os.context) > 1)
        c = StartConversions(run, cs, jobs, o.useOutDir, o.outDir);
    if (c) {
        if (!ForEachMatch(run, o, converted, clean,
                          [&](const std::string &dir, const std::string &m, bool exact, bool regular) {
                              return ConvertInTurn(*c, dir, m, exact, regular);
                          },
                          [&] { return FinishEarlier(*c); }) ||
            !EndConversions(*c, converted, clean))
            return 1;
    } else if (!ForEachMatch(run, o, converted, clean,
                             [&](const std::string &dir, const std::string &m, bool exact, bool) {
                                 return ConvertMatch(run, cs, dir, m, exact, o.useOutDir, o.outDir);
                             },
                             [] { return true; })) {
        return 1;
    }
    Say(run.console, converted > 0 ? "File convert completed..\n" : "\nFile not exist or wrong name..\n");
    Say(run.console, "%s", kBanner);
    return clean ? 0 : 2;
}

int RunNames(Run &run, const std::vector<std::string> &args, Options &o) {
    int status = ParseOptions(run, args, o);
    if (status >= 0) return status;
    if (o.names.empty()) {
        Message(run.console, kUsage);
        return 1;
    }
    // The one conversion state of the run: every file starts it afresh, and
    // its buffers serve file after file.
    ConverterPtr cs = NewConverter();
    if (o.dump) return DumpAll(run, *cs, o);
    const unsigned jobs = o.jobs ? o.jobs : run.os.processorCount(run.os.context);
    return ConvertAll(run, *cs, o, jobs);
}

}  // namespace

int RunProgram(Run &run, const std::vector<std::string> &args) {
    if (!KeepMemoryReserve()) {
        Message(run.console, "Memory allocation error.....\n");
        return 1;
    }
    Options o;
    int status;
    try {
        status = RunNames(run, args, o);
    } catch (const std::bad_alloc &) {
        Message(run.console, "Memory allocation error.....\n");
        status = 1;
    }
    // As every tool that writes to standard output should, vok says so once
    // when that failed (a full disk, a closed pipe) and fails with it.
    if (int error = StdoutError(run.console)) {
        status = 1;
        try {
            Message(run.console,
                    o.dump ? "vok: cannot write the listing: %s\n" : "vok: standard output: %s\n",
                    run.os.errorText(error).c_str());
        } catch (const std::bad_alloc &) {
            Message(run.console, "Memory allocation error.....\n");
        }
    }
    return status;
}
