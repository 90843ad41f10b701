// Process-wide state the sessions share: the lock around folder claims and releases, and the one
// session that receives the launcher's piece thresholds.
#pragma once

#include "Downloader/FolderClaim.h"

namespace Downloader {

class BTSession;

// Claims the folder under the process-wide claim lock, 5 tries 10 ms apart; null when another
// process holds it.
FolderClaim* ClaimFolderWithRetries(const char* folder);
// Releases under the claim lock and clears the pointer.
void ReleaseClaim(FolderClaim** claim);

// The first session to ask becomes the receiver; it stays until it clears itself.
void RegisterThresholdReceiver(BTSession* session);
void ClearThresholdReceiver(BTSession* session);

}  // namespace Downloader
