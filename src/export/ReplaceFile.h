// SPDX-License-Identifier: MIT
// The file-system steps that let a finished document replace a file in one move: a
// temporary file created beside the target, the target's folder flushed after the
// rename, and the test hook that stops these steps where a crash or an error would.
#pragma once

#include <string>

#include "export/OutputFile.h"

namespace morvela::exporting {

// Creates a new, empty file in the folder of target, under a hidden name of its own
// (".NAME.XXXXXX.tmp"), with the permissions a newly created target would get.
// Returns its descriptor and sets temp to its path. Throws std::system_error with
// target's path and the system's reason when the folder takes no new file.
int createFileBeside(const std::string& target, std::string& temp);

// The file a finished document replaces for the chosen path: the path itself, or where
// it leads when it is a symbolic link (followed link by link, also to a file not there
// yet), so that the page the link stands for is replaced and the link stays a link.
// Throws std::system_error (ELOOP) for a chain of links that does not end.
std::string replacedPath(const std::string& path);

// Gives the new file at fd the permissions, and where the system allows it the owner
// and group, of the file at target when there is one: a page kept private stays private.
void keepAttributesOf(const std::string& target, int fd);

// Starts writing a block just handed to the system out to disk, without waiting, so
// that the flush before the rename finds little left to do and the export runs at
// the speed of the disk rather than paying for it at the end.
void startWriteback(int fd, int64_t offset, size_t length);

// Makes the rename into target's folder durable. A failure is not reported: the
// document already has its name and its bytes are on disk.
void flushFolderOf(const std::string& target);

// Calls the test hook, if any, for this step of the file at path.
void outputFaultPoint(OutputStep step, const std::string& path);

}  // namespace morvela::exporting
