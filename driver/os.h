// The operating system behind one table of functions: every call the
// program makes into the system goes through an Os, so that the same
// program runs on POSIX systems (os_posix.cpp), on Windows (os_windows.cpp)
// and, for the tests, on files kept in memory (tests/support/memory_os.cpp),
// with either system's rules for names. Strings are UTF-8 throughout, paths
// included; an implementation turns them into what its system wants, and
// its calls' error codes into errno values.
//
//   Os             the table: the system's rules, then its functions, each
//                  with its context
//   FileHandle, FileId, OpenedFile, PathKind  what the functions speak of
//   DirPartLength, IsDirSeparator  how paths split, by the table's rules
//   TempEntryName  the name of an output's temporary file
//   OpenWorkFile   a work file opened, a file held open tried again
//   SystemOs       the table of the system the program is built for
//   ProgramArguments, PrepareStandardStreams, InstallCleanup
//                  the process's start, which only main() makes
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vok/core.h"

// An open file; kNoFile for none.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// The identity of a file, the same for every name and link it has.
struct FileId {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
    bool operator<(const FileId &o) const {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};

// What opening a work file found out about it.
struct OpenedFile {
    uint64_t size;
    FileId id;
};

enum class PathKind { Missing, Regular, Directory, Other };

struct Os {
    void *context;  // the implementation's own record, handed to every function

    // ------------------------------------------------------------ rules
    // The directory part of a path runs to its last separator (or, where
    // the system has drive letters, to a drive's colon) and includes it;
    // dirSeparator is what the program puts after a directory typed
    // without one.
    const char *separators;
    char dirSeparator;
    bool driveLetters;
    // Whether the system takes names that differ only in case for one name.
    bool namesIgnoreCase;
    // The error codes the program tells apart.
    int noEntryError, isDirectoryError, loopError;
    // Where another program may hold a file so that no one else may use
    // it (Windows), the code of a file held so, and whether such a file is
    // tried again (OpenWorkFile); elsewhere a code that never comes.
    int heldOpenError;
    bool heldFilesRetried;

    // ------------------------------------------------------------ names
    // A name with its case folded: vok takes two names for the same, when
    // it matches names and patterns, exactly when their folded forms are
    // equal. On Windows that is as the system compares names (ordinal,
    // ignoring case: every UTF-16 unit through the system's upper-case
    // table), so that a pattern finds every file that the file system would
    // open by the same name. On POSIX systems, whose file systems tell case
    // apart, only the ASCII letters A to Z are folded (to a to z).
    std::string (*foldCase)(void *context, const std::string &name);
    // Whether `path` itself is a symbolic link.
    bool (*isLink)(void *context, const std::string &path);
    // What a path names, following links; `error` (when given) gets the
    // code of a path that cannot be reached.
    PathKind (*kindOf)(void *context, const std::string &path, int *error);
    // Whether there is an entry at `path` itself, a link that leads nowhere
    // included.
    bool (*entryExists)(void *context, const std::string &path);
    // The name of the entry that an existing `path` leads to, spelled as
    // its directory holds it (where names are found without regard to case,
    // that may differ from the path's last part).
    std::string (*storedEntryName)(void *context, const std::string &path);
    // Hands every entry of `dir` ("" is the current directory) to `each`,
    // in no given order, with `regular` set when the directory itself says
    // it is a regular file (other entries, links among them, must be looked
    // at). Returns the error code when the directory cannot be read or
    // searched (its entries then cannot be reached), else 0.
    int (*listDirectory)(void *context, const std::string &dir,
                         void (*each)(void *eachContext, const char *name, size_t length,
                                      bool regular),
                         void *eachContext);
    // The identity of the directory `dir` ("" or ending in a separator);
    // false when it cannot be searched.
    bool (*directoryIdAt)(void *context, const std::string &dir, FileId &id);
    bool (*fileIdAt)(void *context, const std::string &path, FileId &id);

    // ------------------------------------------------------------ files
    // Opens a regular file for reading; kNoFile for anything else, so that
    // a pipe or a device can never stall the run, with `why` set to the
    // reason and `error` to its code (heldOpenError when another program
    // holds the file open so that it may not be read). `opened` gets its
    // size and identity.
    FileHandle (*openForReading)(void *context, const std::string &path, std::string &why,
                                 OpenedFile &opened, int &error);
    // The WorkInput of an open work file of `size` bytes.
    WorkInput (*workInput)(void *context, FileHandle file, uint64_t size);
    // Why an output by this name cannot be put in place, as an error code,
    // or 0 when it can: it does not exist (`exists` false), or it is a file
    // that may be written, or a link or another entry that is not a
    // directory, which the output replaces rather than writes through.
    // `mode` gets the permissions the output is to have: those of the
    // regular file it replaces, else a new file's.
    int (*outputProblem)(void *context, const std::string &path, unsigned &mode, bool &exists);
    // The permissions a new file gets: those createOutput gives.
    unsigned (*newFileMode)(void *context);
    // Creates the file that the output `entry` of `dir` ("" or ending in a
    // separator) is written into, with a new file's permissions. Where the
    // system can, that is a file of the directory that has no name at all,
    // which nothing else sees and which vanishes however the process ends;
    // elsewhere it is the hidden temporary file, a dot, the entry, a dot
    // and six characters that make it unique (from the run's process id and
    // a count), the entry cut short (never inside a UTF-8 character) where
    // that would be longer than a name may be there. kNoFile, with `error`
    // set, when it cannot be made. Up to outputsAtOnce outputs are on their
    // way at a time; every signal that ends the run removes their temporary
    // files (InstallCleanup), and where the system can, so does any other
    // end of the process while they are open.
    FileHandle (*createOutput)(void *context, const std::string &dir, const std::string &entry,
                               int &error);
    // Closes the complete output and gives it the name `final`, replacing
    // the file of that name: a new output (`isNew`: no file is known to
    // hold the name) is linked to it at once, a replacement gets a
    // temporary name that is renamed over the old file right after. 0, or
    // the error code (heldOpenError when another program holds `final` open
    // so that it may not be replaced), and then nothing of the output is
    // left.
    int (*placeOutput)(void *context, FileHandle file, const std::string &final, bool isNew);
    // Closes the output and removes it.
    void (*discardOutput)(void *context, FileHandle file);
    // Gives the open output what outputProblem found it is to have: 0, or
    // the error code.
    int (*setFileMode)(void *context, FileHandle file, unsigned mode);
    // The OutputSink that writes at offsets of `*file`.
    OutputSink (*fileSink)(void *context, FileHandle *file);
    // 0, or the code of the error.
    int (*closeFile)(void *context, FileHandle file);
    // The words of an error code, the same on every system.
    std::string (*errorText)(int error);

    // ------------------------------------------------------------ the console
    bool (*stdoutIsTerminal)(void *context);
    // Writes n bytes to standard output or standard error in one write: 0,
    // or the code of the error (a broken pipe as such where the system
    // calls it otherwise).
    int (*writeStdout)(void *context, const void *p, size_t n);
    int (*writeStderr)(void *context, const void *p, size_t n);
    // Flushes standard output once more: 0, or the code of a failure.
    int (*flushStdout)(void *context);
    // Tells the cleanup whether the last text on standard output left its
    // line open. Where the system's command prompt goes on where a
    // program's output stopped (on Windows), a signal that ends the run
    // ends that line first, so that the prompt starts a line of its own;
    // POSIX shells do that themselves.
    void (*noteOpenLine)(void *context, bool open);
    // Milliseconds of a clock that never goes back.
    uint64_t (*clockMs)(void *context);
    // Waits so many milliseconds.
    void (*sleepMs)(void *context, unsigned ms);

    // ------------------------------------------------------------ threads
    // How many processors the process may run on (its affinity), at least 1.
    unsigned (*processorCount)(void *context);
    // How many outputs may be on their way at once, each with its work file
    // open, as the limit of open files and the cleanup allow: 1 where the
    // table holds one output at a time. Outputs are then created, written
    // and discarded on several threads at once; they are given their names
    // (placeOutput) on the run's own thread alone.
    size_t (*outputsAtOnce)(void *context);
    // Called first on each thread that converts beside the run's own, so
    // that a signal that ends the run is handled on the run's thread.
    void (*enterWorker)(void *context);
};

bool IsDirSeparator(const Os &os, char c);
size_t DirPartLength(const Os &os, const std::string &path);

// The entry of the hidden temporary file of the output `entry`, the same on
// every system: a dot, the entry, a dot and six characters that no other
// run makes, four from the run's process id and two from `count`, a count
// of the run's temporary names (a name left by an earlier run of the same
// id is passed over: the next count is tried). The entry is cut to `room`
// bytes, never inside a UTF-8 character, so that the temporary file's name
// fits wherever the output's does.
std::string TempEntryName(const std::string &entry, size_t room, unsigned long processId,
                          unsigned count);
// How many temporary names a run tries for one output before it gives up.
constexpr int kTempNameTries = 62 * 62;

// A file that another program holds open is tried this often, this long
// apart, before the run gives up on it: virus scanners and indexers let go
// within about a second.
constexpr int kHeldOpenTries = 10;
constexpr unsigned kHeldOpenWaitMs = 100;
// Opens a work file for reading through the table (Os::openForReading),
// trying a file held open again where the system's rules say so.
FileHandle OpenWorkFile(const Os &os, const std::string &path, std::string &why,
                        OpenedFile &opened, int &error);

// The table of the system the program is built for, over the system's own
// record of the run (the way it links its outputs, say), which lives as
// long as the returned holder.
struct SystemOsHolder {
    Os os;
    std::shared_ptr<void> state;
};
SystemOsHolder SystemOs();

// The arguments in UTF-8, argv[0] included.
std::vector<std::string> ProgramArguments(int argc, char **argv);
// Opens the null device for reading on each of the standard streams that is
// closed, so that no file opened later can take its place and a write to it
// fails as it should, and makes standard output and standard error pass
// bytes through unchanged. False when even that cannot be done.
bool PrepareStandardStreams();
// Makes every signal that would end the run (on Windows: Ctrl+C, Ctrl+Break
// and the console closing) remove the temporary output first, and makes a
// broken pipe or a file-size limit fail the writes instead of ending the
// run. Signals ignored at start stay ignored.
void InstallCleanup();
