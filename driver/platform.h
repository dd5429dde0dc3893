// What the program needs from the operating system, in one place: files,
// directories, the standard streams, the terminal and signals.
// platform_posix.cpp implements it for POSIX systems, platform_windows.cpp
// for Windows; no other file knows which one it is built with. Strings are
// UTF-8 throughout, paths included; an implementation turns them into what
// its system wants.
//
//   ProgramArguments the arguments, in UTF-8
//   PrepareStandardStreams  gives the process a standard input, output and
//                    error, on the null device where one is closed, that
//                    pass bytes through unchanged
//   StdoutIsTerminal whether standard output is a terminal
//   kDirSeparator, IsDirSeparator, DirPartLength  how paths are split
//   KindOf           what a path names, following links
//   ListDirectory, DirectoryIdAt, kNamesIgnoreCase  directories
//   StoredEntryName  the name of an entry as its directory spells it
//   FoldCase         a name with case folded as the system's matching folds it
//   OpenForReading   opens a work file for reading, regular files only
//   WorkFileInput    the WorkInput that reads an open work file
//   FileIdAt         the identity of the file at a path
//   OutputProblem, NewFileMode  why an output cannot be put at a path, and
//                    the mode it is to have
//   CreateOutput, PlaceOutput, DiscardOutput  the output while it is written
//   SetFileMode, FileSink, CloseFile  the open output
//   LastError, ErrorText, NoEntryError, IsDirectoryError, HeldOpenError,
//   StreamWriteError  error codes
//   InstallCleanup   the temporary output removed by every signal that
//                    ends the run; broken pipes and file-size limits made
//                    failed writes
//   NoteOpenLine     whether standard output has a line open, for them
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vok/core.h"

// An open file; kNoFile for none.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// The arguments in UTF-8, argv[0] included.
std::vector<std::string> ProgramArguments(int argc, char **argv);

// Opens the null device for reading on each of the standard streams that is
// closed, so that no file opened later can take its place and a write to it
// fails as it should, and makes standard output and standard error pass
// bytes through unchanged. False when even that cannot be done.
bool PrepareStandardStreams();
bool StdoutIsTerminal();

// The directory part of a path runs to its last separator (or, where the
// system has drive letters, to a drive's colon) and includes it;
// kDirSeparator is what the program puts after a directory typed without one.
extern const char kDirSeparator;
bool IsDirSeparator(char c);
size_t DirPartLength(const std::string &path);

enum class PathKind { Missing, Regular, Directory, Other };
// `error` (when given) gets the code of a path that cannot be reached.
PathKind KindOf(const std::string &path, int *error = nullptr);
// Whether there is an entry at `path` itself, a link that leads nowhere
// included.
bool EntryExists(const std::string &path);
// The name of the entry that an existing `path` leads to, spelled as its
// directory holds it (where names are found without regard to case, that
// may differ from the path's last part).
std::string StoredEntryName(const std::string &path);
// A name with its case folded: vok takes two names for the same, when it
// matches names and patterns, exactly when their folded forms are equal.
// On Windows that is as the system compares names (ordinal, ignoring case:
// every UTF-16 unit through the system's upper-case table, as
// CompareStringOrdinal does), so that a pattern finds every file that the
// file system would open by the same name. On POSIX systems, whose file
// systems tell case apart, only the ASCII letters A to Z are folded (to a
// to z); every other byte stays as it is.
std::string FoldCase(const std::string &name);

// The identity of a file, the same for every name and link it has.
struct FileId {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
    bool operator<(const FileId &o) const {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};
struct FileIdHash {
    size_t operator()(const FileId &id) const { return static_cast<size_t>(id.inode * 31u + id.device); }
};

// Hands every entry of `dir` ("" is the current directory) to `each`, in
// no given order, with `regular` set when the directory itself says it is
// a regular file (other entries, links among them, must be looked at).
// Returns the error code when the directory cannot be read or searched
// (its entries then cannot be reached), else 0.
int ListDirectory(const std::string &dir,
                  void (*each)(void *context, const char *name, size_t length, bool regular),
                  void *context);
// The identity of the directory `dir` ("" or ending in a separator); false
// when it cannot be searched.
bool DirectoryIdAt(const std::string &dir, FileId &id);
// Whether the system takes names that differ only in case for one name.
extern const bool kNamesIgnoreCase;

// What opening a work file found out about it.
struct OpenedFile {
    uint64_t size;
    FileId id;
};
// Opens a regular file for reading; kNoFile for anything else, so that a
// pipe or a device can never stall the run, with `why` set to the reason
// (and LastError() to HeldOpenError() when another program holds the file
// open so that it may not be read). `opened` gets its size and identity.
FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened);
// The WorkInput of an open work file of `size` bytes.
WorkInput WorkFileInput(FileHandle file, uint64_t size);
bool FileIdAt(const std::string &path, FileId &id);

// Why an output by this name cannot be put in place, as an error code, or
// 0 when it can: it does not exist (`exists` false), or it is a file that
// may be written, or a link or another entry that is not a directory,
// which the output replaces rather than writes through. `mode` gets the
// permissions the output is to have: those of the regular file it
// replaces, else a new file's.
int OutputProblem(const std::string &path, unsigned &mode, bool &exists);
// The permissions a new file gets: those CreateOutput gives.
unsigned NewFileMode();
// Creates the file that the output `entry` of `dir` ("" or ending in a
// separator) is written into, with a new file's permissions. Where the
// system can, that is a file of the directory that has no name at all,
// which nothing else sees and which vanishes however the process ends;
// elsewhere it is the hidden temporary file, a dot, the entry, a dot and
// six characters that make it unique (from the run's process id and a
// count), the entry cut short (never inside a UTF-8 character) where that
// would be longer than a name may be there. kNoFile, with LastError set,
// when it cannot be made. There is one output at a time; every signal that
// ends the run removes its temporary file (InstallCleanup), and where the
// system can, so does any other end of the process while it is open.
FileHandle CreateOutput(const std::string &dir, const std::string &entry);
// Closes the complete output and gives it the name `final`, replacing the
// file of that name: a new output (`isNew`: no file is known to hold the
// name) is linked to it at once, a replacement gets a temporary name that
// is renamed over the old file right after. 0, or the error code
// (HeldOpenError() when another program holds `final` open so that it may
// not be replaced), and then nothing of the output is left.
int PlaceOutput(FileHandle file, const std::string &final, bool isNew);
// Closes the output and removes it.
void DiscardOutput(FileHandle file);
// Gives the open output what OutputProblem found it is to have: 0, or the
// error code.
int SetFileMode(FileHandle file, unsigned mode);
// The OutputSink that writes at offsets of `*file`.
OutputSink FileSink(FileHandle *file);
// 0, or the code of the error.
int CloseFile(FileHandle file);

// The code of the last error of a call above.
int LastError();
std::string ErrorText(int error);
int NoEntryError();
int IsDirectoryError();
// The code of a path whose symbolic links loop.
int LoopError();
// Where another program may hold a file so that no one else may use it, the
// code of a file that stayed held after a few short retries.
int HeldOpenError();
// The code of a write to a standard stream that just failed (a broken pipe
// as such where the system calls it otherwise).
int StreamWriteError();

// Makes every signal that would end the run (on Windows: Ctrl+C, Ctrl+Break
// and the console closing) remove the temporary output first, and makes a
// broken pipe or a file-size limit fail the writes instead of ending the
// run. Signals ignored at start stay ignored.
void InstallCleanup();
// Tells the cleanup whether the last text on standard output left its line
// open. Where the system's command prompt goes on where a program's output
// stopped (on Windows), a signal that ends the run ends that line first, so
// that the prompt starts a line of its own; POSIX shells do that
// themselves.
void NoteOpenLine(bool open);
