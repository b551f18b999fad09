// Opening the program's own files. Only regular files are opened: a FIFO, a device or a
// folder at the path would block the open or make no sense to read, and is treated as a
// file that cannot be opened (errno is then EISDIR for a folder, EINVAL for the others, or
// what the open itself set).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// "rb" or "r": an existing regular file for reading; null when it cannot be had.
FILE* openRegular(const std::string& path, const char* mode);
// A descriptor (close-on-exec) of an existing regular file for reading, or with write of a
// regular file for writing, created or emptied (a file kept whole is saved with replaceFile);
// -1 when the file cannot be had.
int openRegularFd(const std::string& path, bool write);

// Replaces the file at path with size bytes of data, or leaves it exactly as it was: the
// bytes go to a new file in the same folder, which is synced and then renamed over the old
// one. Where the file system allows, the new file has no name until it is synced (".NAME" +
// ".vxrs-tmp-" and six letters or digits just before the rename, NAME being the file's name),
// so a kill on the way leaves nothing behind; what an earlier save killed after the naming
// left (regular files of exactly that form) is removed. The new file is locked until the
// rename, and a file of that form that is locked is another copy's save in progress: it is
// left alone. Symbolic links are followed as far as
// the system follows them when it opens the path, a dangling one too; the replaced file's
// mode and owner are kept.
// False, with errno set, when nothing was replaced: the new file is then gone again. Anything
// but a regular file at the path, or one this process may not write, is refused as by
// openRegular.
bool replaceFile(const std::string& path, const void* data, size_t size);

// replaceFile, and when it fails the line "can't write PATH: reason" (the system's text for
// errno, or "not a regular file" for the refusals above; for a file in the held program
// folder once that is gone, that it is, also on standard error when that is not where standard
// output goes); that line (empty after a save) in *line when given.
bool saveFile(const std::string& path, const void* data, size_t size, std::string* line = nullptr);

// Tests: the steps of replaceFile, in order, and a hook called before each (before every
// write call for `write`). A nonzero result fails that step with that errno. `name` gives
// the unnamed new file its name; when that fails, the save starts again with a file named from
// the start, which has no `name` step but a `lock` step between each new name's creation and
// its lock (another copy's sweep may take the file in that moment); a failed `lock` is taken
// as that sweep holding it, and another name is tried. `moveAside`: saveKeepingAside where links
// are refused, before the old file is renamed aside. A failed syncFolder changes nothing (the
// file is already replaced).
enum class FileStep { create, lock, write, sync, name, close, moveAside, rename, syncFolder };
extern int (*files_stepHook)(FileStep step);

// saveFile for a file at path that the program did not use (why says so: " could not be read"),
// which is never replaced without a copy: it is given the name path + ".bad" (".bad.1", ".bad.2",
// ..., never over an existing file) beside its own. A hard link (of a symbolic link itself) first,
// and then the new bytes replace the entry at path as a new file. Where links are refused (a FAT
// stick, some network shares) the new file is first written and synced under its temporary name,
// then given the hidden name "." + the aside name + ".vxrs-new", the old entry renamed to the
// aside name, and the new file renamed over the path: a kill between those two renames leaves
// nothing at the path, which the next start mends (finishCutSave).
// takes(file) tells whether the program takes the values of the file at the aside name: another
// copy's save, put at the path since the file was judged, which is then replaced as any save
// replaces it, with no aside name. Saved: the line "PATH WHY: kept as NEW" when a file was kept.
// Not saved: the file is at its path as before, without the new name, and the line is saveFile's;
// or, when no name could be taken, "PATH WHY and cannot be moved aside (REASON): not saved". The
// line in *line as saveFile gives it. One gone meanwhile is nothing to keep.
bool saveKeepingAside(const std::string& path, const std::string& why, bool (*takes)(const std::string& file),
                      const void* data, size_t size, std::string* line = nullptr);

// At a start that finds nothing at path: where a saveKeepingAside was killed between moving the
// old file aside and renaming the new one over the path, the new one (complete, under its ready
// name, and held by no live save) is renamed to the path, with the line "PATH: the last save was
// cut short and is completed now; the file it replaces is kept as ASIDE". Where that rename fails,
// the line "PATH is not there: the last save, cut short, is in READY (REASON)". Nothing otherwise.
void finishCutSave(const std::string& path);

// Why a file of the program could not be had, for its line: the system's text for err, or
// "not a regular file" for the refusals above (EINVAL).
std::string fileErrorText(int err);
// Whether a regular file is at the path (links followed).
bool isRegularFile(const std::string& path);

// Whether anything exists at the path; whether it is a folder (or a link to one).
bool pathExists(const std::string& path);
bool isFolder(const std::string& path);
