// The installer's own data, shipped in its internal archives: opening them by role (asking for
// the medium when an archive lives on removable media), extracting files and folders into the
// temporary data folder (Ogg Vorbis sounds become WAV files), and finding the interface data
// files on disk. Names taken from an archive never leave the folder they are extracted into, and
// every file is created new.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Repack/VKRArchive.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

enum class InternalArchiveRole : int32_t {
  kPreloadInterface = 1,  // "MacOS_PreloadUIData"
  kMainInterface = 2,     // "MacOS_MainUIData"
  kInstallerData = 3,     // "MacOS_InstallerData"; any other role behaves as this one
};

// The application's interface language, the name of the data's language subfolders.
const char* InstallerGetBundleLanguage();

// True when the archive holds the file.
bool FileExistsInArchive(Quorvane::Vakra::Archive* archive, const char* path);

// Opens the role's archive into the object: the product data's "title:volume:path" location
// for the role (the path relative to the base folder, on the named medium when it is not on
// fixed media), else the global "{InternalArchive}". Level 4 with an empty text when the user
// supplies no medium; otherwise the open's status.
InstallerStatus OpenInternalArchive(VKRArchive& archive, InternalArchiveRole role, uint32_t flags);

// Writes one archive file to the destination (a "\" or "/" path), unless something exists there
// already; an ".ogg" destination becomes a WAV file beside it with the decoded sound.
InstallerStatus ExtractVKRFile(Quorvane::Vakra::Archive* archive, const char* source, const char* destination);
// Every file below the prefix into the destination folder under its name relative to the prefix;
// a null archive is the first one open. A name that would leave the folder is refused.
InstallerStatus ExtractArchiveFolder(Quorvane::Vakra::Archive* archive, const char* prefix, const char* destination);
// A file (or with folder, a whole folder) of the role's archive into the temporary data folder,
// under its name without the index folder. The installer data's names are extracted once per
// process.
InstallerStatus ExtractInternalData(const char* name, bool folder, InternalArchiveRole role, uint32_t flags);
// The interface data file in the temporary data folder, extracted from the interface archives
// when it is not there yet.
InstallerStatus EnsureUIDataFile(const char* name);
// The disk path ("/" form) of an interface data file: the application's folder first, then the
// temporary data folder, each with the language's subfolder before the plain one. With extract,
// the file is extracted first and the status takes the result; after a failed extraction with
// nothing found the result is empty. The name itself when the file is nowhere. A found name whose
// case differs from the file's is reported once per name found, until the user skips the warnings.
Quorvane::STL::String FindUIDataFile(const char* name, InstallerStatus& status, bool extract);
// The same with its own status, in the form the install log takes.
Quorvane::STL::String LocateUIDataFile(const char* name, InstallerStatus& status);
