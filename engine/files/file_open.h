// Files by the UTF-8 paths that OpenablePath gives. The C library's calls
// take UTF-8 on Linux but the ANSI code page on Windows, so there each path
// goes through the wide-character call instead. Every file operation of the
// engine goes through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kest::engine {

// fopen for a UTF-8 path; null when the file cannot be opened.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// A regular file at a UTF-8 path opened for reading ("rb"); null for anything
// else. Opening never waits: a FIFO or a device at the path is refused at once
// rather than blocking until something writes to it.
std::FILE* OpenRegularFileForReading(const std::string& utf8Path);

// A new, empty file in the folder of `utf8Path`, opened for writing and
// reading ("w+b"), under a short hidden name of its own that no file had
// (made exclusively, so it can never take over another's file); its name goes
// to `utf8Temporary`. Null when none could be made (errno says why).
std::FILE* CreateFileBeside(const std::string& utf8Path, std::string* utf8Temporary);

// Removes the files a process that died left in the folder of `utf8Path`
// under hidden names of CreateFileBeside, unfinished: only those of this
// user that no process has open for writing (each holds a lock on its own
// while it does, gone with the process) and that begin with `opening`,
// bytes such a file begins with until it is finished and never after. A
// user's file never has such a name. How many were removed; none on
// Windows, where nothing yet shows that a file's writer is gone.
int RemoveAbandonedFilesBeside(const std::string& utf8Path, const std::vector<uint8_t>& opening);

// A new, empty file in the folder of `utf8Path` with no name at all, opened
// for writing and reading ("w+b"): a process that dies before naming it
// (CloseUnnamedFile) leaves nothing behind. Null where the system or the
// volume makes no such files (always on Windows; errno says why).
std::FILE* CreateUnnamedFileBeside(const std::string& utf8Path);

// Closes a file made by CreateUnnamedFileBeside and, unless `utf8To` is
// empty, then gives it that name, replacing a file already there (never a
// folder), in the folder it was made in. A close that fails leaves it
// unnamed, and so gone. It takes a hidden name of its own first, then that
// name in one step: a process that dies between the two leaves the whole
// file under the hidden name. True when done (errno says why not).
bool CloseUnnamedFile(std::FILE* file, const std::string& utf8To);

// Bytes free for this process on the volume of the folder that `utf8Path`
// would be in; nothing when the system does not say. (A process of the
// superuser may fill the blocks a volume keeps back for it: they count.)
std::optional<uint64_t> FreeSpaceBeside(const std::string& utf8Path);
// The same for the volume holding a file open in `file`, found at `utf8Path`
// (where the system can look at the file itself, the path is not used).
std::optional<uint64_t> FreeSpaceOfOpenFile(std::FILE* file, const std::string& utf8Path);

// The most bytes the system lets this process put in any one file; nothing
// when it sets no limit.
std::optional<uint64_t> LargestFileSize();

// remove() for a UTF-8 path; true when the file is gone (errno says why not).
bool RemoveFile(const std::string& utf8Path);

// Gives the file at `from` the name `to`, replacing a file already there
// (never a folder). True when done.
bool RenameFile(const std::string& utf8From, const std::string& utf8To);

// The file a path names, every symbolic link on the way followed, as one
// absolute path; the path as it is when it names nothing.
std::string ResolvedPath(const std::string& utf8Path);

// Gives the file open in `file` the permissions of the file at `utf8Model`.
// True when done (or where files have no such permissions).
bool CopyPermissions(const std::string& utf8Model, std::FILE* file);

// What is at a UTF-8 path: nothing, a regular file, or something else (a folder, say).
enum class PathKind { kNothing, kFile, kOther };
PathKind KindOfPath(const std::string& utf8Path);

#if defined(_WIN32)
// The ANSI code page string as UTF-8; empty when it does not convert.
std::string AnsiToUtf8(const std::string& ansi);
#endif

}  // namespace kest::engine
