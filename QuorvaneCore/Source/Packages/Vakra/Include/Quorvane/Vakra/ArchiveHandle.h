// An archive handle of the archive API: the address of an archive object, which is opaque
// outside the archive library. Handles are checked against the registry of open archives.
#pragma once

namespace Quorvane::Vakra {

struct Archive;

// Checks a handle against the registry. Null gives null and no error. An unknown handle, or an
// archive whose last reference is already gone, gives null, last error 6 and the message
// "GetArchivePtr - ZFILE_ERROR_INVALID_HANDLE". With addReference the reference is taken only
// while the count is above zero, so a dying archive is never revived.
Archive* GetArchivePtr(Archive* handle, bool addReference);

// The registered archive after the given one in registry order (the first for null); null at
// the end or when the given archive is not registered. With addReference the caller releases
// the result.
Archive* NextRegisteredArchive(const Archive* archive, bool addReference = false);

// The first registered archive, in registry order, whose name equals the given one ignoring
// ASCII case; null for a null name. With addReference the caller releases the result.
Archive* FindArchiveByName(const char* name, bool addReference = false);

// Gives back one reference (as closing the last handle would); false for null.
bool ReleaseArchiveIfAny(Archive* archive);

}  // namespace Quorvane::Vakra

using ZFileArchive = Quorvane::Vakra::Archive;
