// The claim that keeps two downloaders out of one download folder: a hidden lock file per claimed
// path in the save folder itself, held with flock, so that downloaders of any user and any
// environment meet it and a claim ends with its process however that ends. Sessions of one
// process share the claim of their folder.
#pragma once

namespace Downloader {

struct FolderClaim;

// Null when another process holds the folder. Where no lock file can be made at all, the claim
// holds none, and the storage reports what is wrong with the folder.
FolderClaim* ClaimFolder(const char* folder);
// Gives up this use of the claim; the last use releases the folder. Nothing for null.
void ReleaseFolderClaim(FolderClaim* claim);

}  // namespace Downloader
