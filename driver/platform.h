// The operating system, as the program sees it. Every call into the system
// goes through here; platform_posix.cpp and platform_windows.cpp are the two
// implementations, and no other file knows which one it is built with.
//
// Strings are UTF-8 throughout, paths included; an implementation converts
// them to what its system wants. Files are numbered like file descriptors,
// and errors are errno values (EBUSY: the file is held open by another
// program and stayed so after a few short retries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Program start: the arguments in UTF-8 (argv[0] included), and standard
// output and standard error set to pass bytes through unchanged.
std::vector<std::string> ProgramArguments(int argc, char **argv);
void SetUpStandardStreams();

// Paths. The directory part of a path runs to its last separator (or, where
// the system has drive letters, to a drive's colon) and includes it;
// kDirSeparator is what the program puts after a directory typed without one.
extern const char kDirSeparator;
bool IsDirSeparator(char c);
size_t DirPartLength(const std::string &path);

enum class PathKind { Missing, File, Directory, Other };
// What the path names, following links.
PathKind KindOf(const std::string &path);
// The names of the entries of `dir` ("" is the current directory), in no
// particular order; false when it cannot be read.
bool ListDirectory(const std::string &dir, std::vector<std::string> &names);

// Files. OpenForReading opens an existing regular file and nothing else (a
// pipe or a device never stalls the run): -1 with `error` set otherwise.
int OpenForReading(const std::string &path, int &error);
bool FileSize(int file, uint64_t &size, int &error);
// Reads or writes at an offset, all of n bytes unless the file ends or an
// error occurs: the count done, or -1 with `error` set.
int64_t ReadAt(int file, void *dst, size_t n, uint64_t offset, int &error);
bool WriteAt(int file, const void *src, size_t n, uint64_t offset, int &error);
void CloseFile(int file);

// The output's way into place. MayReplace tells whether `path` is free for an
// output (it does not exist, or it is a file that may be written) and keeps
// in `keep` what the new file takes over from the one it replaces.
// CreateTemp makes a new hidden file beside `finalPath`, named in `temp`;
// until CommitTemp or DiscardTemp it is removed when the program is
// interrupted or ends. CommitTemp closes it and renames it over `finalPath`.
struct KeptAttributes {
    unsigned mode = 0;
};
bool MayReplace(const std::string &path, KeptAttributes &keep);
int CreateTemp(const std::string &dir, const std::string &entry, const KeptAttributes &keep,
               std::string &temp, int &error);
bool CommitTemp(int file, const std::string &temp, const std::string &finalPath, int &error);
void DiscardTemp(int file, const std::string &temp);
// Removes the pending temporary file, if any, when the program is
// interrupted (or its console is closed), then ends the program as the
// interruption would.
void InstallCleanup();

// The text of an error, the same words on every system.
std::string ErrorText(int error);

// The console that shows progress marks, apart from standard output: opened
// when the program has one. ShowProgressMark writes one mark there (after
// whatever standard output holds).
void OpenConsole();
void ShowProgressMark();
