// The names of recently searched folders, folded to lower ASCII case, so that looking a missing
// name up under another spelling does not read the whole folder each time. Each kept folder is
// watched through inotify: every change made in it, by this process or any other, is queued by
// the system before the call that made it returns, and is applied before the next search answers.
// A folder whose watch is lost, whose queue overflowed, or whose path now leads to another inode
// is read again. Only local file systems are kept (others' changes on a network share raise no
// events). Shared by every thread; bounded in size.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace Quorvane::File::FolderNames {

// The entry of folder (status: its stat, taken before this call) whose name equals name (length
// bytes) without regard to ASCII case; of several, the smallest in byte order. Copies it to
// found. False when there is none or the folder cannot be read.
bool FindNoCase(const char* folder, const struct stat& status, const char* name, size_t length, char (&found)[256]);

}  // namespace Quorvane::File::FolderNames
