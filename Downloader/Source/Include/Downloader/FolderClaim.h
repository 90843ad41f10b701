// The claim that keeps two downloaders out of one download folder: a lock file per folder under
// $XDG_RUNTIME_DIR (else the cache folder) held with flock, so a claim ends with its process
// however that ends. Sessions of one process share the claim of their folder.
#pragma once

namespace Downloader {

struct FolderClaim;

// Null when another process holds the folder (or no lock file can be made).
FolderClaim* ClaimFolder(const char* folder);
// Gives up this use of the claim; the last use releases the folder. Nothing for null.
void ReleaseFolderClaim(FolderClaim* claim);

}  // namespace Downloader
