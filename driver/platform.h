// The operating system, as the program sees it. Every call into the system
// goes through here; platform_posix.cpp and platform_windows.cpp are the two
// implementations, and no other file knows which one it is built with.
//
// Strings are UTF-8 throughout, paths included; an implementation converts
// them to what its system wants. Files are numbered like file descriptors,
// and errors are errno values (EBUSY: the file is held open by another
// program and stayed so after a few short retries).
//
//   ProgramArguments, PrepareStandardStreams   the start of the run
//   kDirSeparator, IsDirSeparator, DirPartLength  how paths are split
//   KindOf, ListDirectory, NameMax, StoredEntryName   what paths name,
//                   directories
//   OpenForReading, FileSize, ReadAt, WriteAt, CloseFile   files
//   IdOfFile, IdOfPath   which file a file or a path is
//   OutputProblem, CreateTemp, CommitTemp, DiscardTemp   the output's way
//                   into place through a temporary file
//   InstallCleanup  the temporary file removed when the run is ended
//   ErrorText, StreamWriteError   the words of an error, a failed write
//   OpenConsole, ShowProgressMark   the progress marks
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The arguments in UTF-8, argv[0] included.
std::vector<std::string> ProgramArguments(int argc, char **argv);
// Gives the process a standard input, output and error that pass bytes
// through unchanged: a stream that is closed at start is opened on the null
// device for reading only, so that no file vok opens can take its number and
// a write to it fails as it should. False when that cannot be done.
bool PrepareStandardStreams();

// Paths. The directory part of a path runs to its last separator (or, where
// the system has drive letters, to a drive's colon) and includes it;
// kDirSeparator is what the program puts after a directory typed without one.
extern const char kDirSeparator;
bool IsDirSeparator(char c);
size_t DirPartLength(const std::string &path);

enum class PathKind { Missing, File, Directory, Other };
// What the path names, following links; `error`, if given, gets the errno
// of a path that cannot be looked at (Missing).
PathKind KindOf(const std::string &path, int *error = nullptr);
// Adds the names of the entries of `dir` ("" is the current directory) to
// `names`, in no particular order. Returns 0, or the errno of a directory
// that cannot be read or whose entries cannot be reached.
int ListDirectory(const std::string &dir, std::vector<std::string> &names);
// The most bytes a name in `dir` may take.
size_t NameMax(const std::string &dir);
// The name of the entry that an existing `path` leads to, spelled as its
// directory holds it (where names are found without regard to case, that
// may differ from the path's last part).
std::string StoredEntryName(const std::string &path);

// Files. OpenForReading opens an existing regular file and nothing else (a
// pipe or a device never stalls the run): -1 with `error` set otherwise,
// kNotRegularFile for a file of another kind.
constexpr int kNotRegularFile = -1;
int OpenForReading(const std::string &path, int &error);
bool FileSize(int file, uint64_t &size, int &error);
// Reads or writes at an offset, all of n bytes unless the file ends or an
// error occurs: the count read, or -1 with `error` set.
int64_t ReadAt(int file, void *dst, size_t n, uint64_t offset, int &error);
bool WriteAt(int file, const void *src, size_t n, uint64_t offset, int &error);
void CloseFile(int file);

// The identity of a file, the same for every name it has.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId &o) const { return volume == o.volume && index == o.index; }
};
bool IdOfFile(int file, FileId &id);
bool IdOfPath(const std::string &path, FileId &id);

// The output's way into place. OutputProblem tells why an output cannot be
// put at `path`, as an errno, or 0 when it can (it does not exist, or it is a
// file that may be written), and keeps in `keep` what the new file takes over
// from the one it replaces. CreateTemp makes a new hidden file from
// `templatePath`, a path ending in XXXXXX that the name made replaces; until
// CommitTemp or DiscardTemp it is removed when the run is ended (see
// InstallCleanup). CommitTemp closes it and renames it over `finalPath`;
// when that fails the temporary file is gone. DiscardTemp closes and removes
// it. One temporary file at a time.
struct KeptAttributes {
    unsigned mode = 0;
};
int OutputProblem(const std::string &path, KeptAttributes &keep);
int CreateTemp(std::string &templatePath, const KeptAttributes &keep, int &error);
bool CommitTemp(int file, const std::string &finalPath, int &error);
void DiscardTemp(int file);
// Makes whatever would end the run (a signal, Ctrl+C, a closed console)
// remove the temporary file first, and makes a broken pipe or a file-size
// limit fail the writes instead of ending the run. What was ignored at
// start stays ignored.
void InstallCleanup();

// The words of an error, the same on every system.
std::string ErrorText(int error);
// The errno of a write to a standard stream that just failed (EPIPE when
// the reader went away), or EIO when the system gave none.
int StreamWriteError();

// The progress marks: shown on standard output when a person watches it on
// a terminal or console. ShowProgressMark writes one mark after whatever
// standard output holds.
void OpenConsole();
void ShowProgressMark();
