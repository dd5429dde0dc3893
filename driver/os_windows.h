// The Windows implementation of the operating system's table, in three
// files by job: the names and paths (os_windows_names.cpp), the files and
// the outputs (os_windows_files.cpp), and the console, the process and the
// table itself (os_windows.cpp). This header is theirs alone.
//
// Outside these files every string is UTF-8; inside them every name goes to
// the system as UTF-16 through the wide-character functions, so that names
// outside the console's code page reach the right files. A path that is too
// long for the classic limit of 260 characters is made absolute and given
// the \\?\ prefix (\\?\UNC\ for a network path). Files are opened as the
// system's handles and numbered by the C library's descriptors, which the
// rest of the program passes around like POSIX ones. Error codes are errno
// values, in the words of the GNU C library.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os.h"

namespace win {

// ---------------------------------------------------------------- names (os_windows_names.cpp)

std::wstring Wide(const std::string &s);
std::string Utf8(const wchar_t *w, size_t length);
// The name of `path` for the system's file functions.
std::wstring SystemPath(const std::string &path);
// The errno value of a system error code.
int ErrnoOf(DWORD error);
// The words of an errno value, as the GNU C library has them.
std::string ErrorText(int error);
FileId IdOf(const BY_HANDLE_FILE_INFORMATION &info);
size_t DirPartLength(const std::string &path);
bool IsDirSeparator(char c);
PathKind KindOf(const std::string &path, int *error);
bool EntryExists(const std::string &path);
bool DirectoryIdAt(const std::string &dir, FileId &id);
bool FileIdAt(const std::string &path, FileId &id);
int ListDirectory(const std::string &dir,
                  void (*each)(void *context, const char *name, size_t length, bool regular),
                  void *context);
std::string StoredEntryName(const std::string &path);
std::string FoldCase(const std::string &name);

// ---------------------------------------------------------------- files (os_windows_files.cpp)

// What the system's side of a run keeps from file to file.
struct WindowsState {
    // Temporary names made so far, by the threads that make outputs.
    std::atomic<unsigned> tempCount{0};
};

// The code of a file held open by another program.
int HeldOpenError();
FileHandle OpenForReading(const std::string &path, std::string &why, OpenedFile &opened,
                          int &error);
WorkInput WorkFileInput(FileHandle file, uint64_t size);
int OutputProblem(const std::string &path, unsigned &mode, bool &exists);
FileHandle CreateTemp(WindowsState &st, const std::string &dir, const std::string &entry,
                      int &error);
int PlaceOutput(WindowsState &st, FileHandle file, const std::string &final, bool isNew);
void DiscardOutput(WindowsState &st, FileHandle file);
int SetFileMode(WindowsState &st, FileHandle file, unsigned mode);
OutputSink FileSink(FileHandle *file);
int CloseFile(FileHandle file);
// For the console control handler, as the process ends: the temporary
// outputs still open are left to be removed as the process closes them,
// and the one closed to be put in place is removed now.
void RemovePendingOutput();

}  // namespace win
