// What the program needs from the operating system, in one place: files,
// directories, the terminal and signals. platform_posix.cpp implements it
// for POSIX systems.
//
//   KindOf           what a path names, following links
//   ListDirectory    the entries of a directory
//   OpenForReading   opens a work file for reading, regular files only
//   WorkFileInput    the WorkInput that reads an open work file
//   OutputWritable   whether an output may be put at a path, and its mode
//   CreateTemp       creates a hidden temporary output
//   FileSink         the OutputSink that writes an open output
//   CloseFile, RenameFile, RemoveFile
//   ErrorText        the words of an error code
//   OpenTerminal, WriteTerminal   the controlling terminal, if there is one
//   InstallCleanup, RemoveOnSignal  the temporary output removed when a
//                    signal ends the run
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "state/io.h"

// An open file; kNoFile for none.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class PathKind { Missing, Regular, Directory, Other };
PathKind KindOf(const std::string &path);
// The entries of `dir` ("" is the current directory), in no given order;
// empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string &dir);

// Opens a regular file for reading; kNoFile for anything else, so that a
// pipe or a device can never stall the run.
FileHandle OpenForReading(const std::string &path);
// The WorkInput of an open work file, with the size it has now; false with
// `error` set when that cannot be had.
bool WorkFileInput(FileHandle file, WorkInput &input, int &error);

// Whether an output by this name can be put in place: it does not exist, or
// it is a file that may be written. `mode` gets the permissions the output
// is to have: those of the file it replaces, else a new file's.
bool OutputWritable(const std::string &path, unsigned &mode);
// Creates a new file from `path`, a name ending in XXXXXX that becomes the
// name made, with permissions `mode`; kNoFile when it cannot be made.
FileHandle CreateTemp(std::string &path, unsigned mode);
// The OutputSink that writes at offsets of `*file`.
OutputSink FileSink(FileHandle *file);
// 0, or the code of the error.
int CloseFile(FileHandle file);
int RenameFile(const std::string &from, const std::string &to);
void RemoveFile(const std::string &path);
// The code of the last error of a call above.
int LastError();
std::string ErrorText(int error);

// The controlling terminal, for progress marks; kNoFile without one.
FileHandle OpenTerminal();
void WriteTerminal(FileHandle terminal, const char *text, size_t n);

// Removes the temporary output named by RemoveOnSignal on SIGINT, SIGTERM
// and SIGHUP.
void InstallCleanup();
// The temporary output to remove (kept as given; null: none).
void RemoveOnSignal(const char *path);
