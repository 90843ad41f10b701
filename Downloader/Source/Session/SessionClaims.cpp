/*
 * Guards two things that sessions share: folder claims, serialized by one lock, and the pointer to
 * the threshold receiver, protected by another. The two locks are never held together here.
 */
#include "Session/SessionClaims.h"

#include "Downloader/BTSession.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"

namespace Downloader {

using Quorvane::Thread::ScopedLock;

namespace {

constexpr int kClaimTries = 5;
constexpr uint32_t kClaimRetryMilliseconds = 10;

Quorvane::Thread::Mutex gClaimLock;
Quorvane::Thread::Mutex gReceiverLock;
BTSession* gReceiver = nullptr;

}  // namespace

FolderClaim* ClaimFolderWithRetries(const char* folder) {
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    if (attempt > 0) Quorvane::Thread::Sleep(kClaimRetryMilliseconds);
    // Taken after the sleep and dropped at the end of each try, so other sessions can claim or
    // release during the wait.
    ScopedLock hold(gClaimLock);
    if (FolderClaim* claim = ClaimFolder(folder)) return claim;
  }
  return nullptr;
}

void ReleaseClaim(FolderClaim** claim) {
  ScopedLock hold(gClaimLock);
  if (*claim != nullptr) ReleaseFolderClaim(*claim);
  *claim = nullptr;
}

void RegisterThresholdReceiver(BTSession* session) {
  ScopedLock hold(gReceiverLock);
  if (gReceiver == nullptr) gReceiver = session;
}

void ClearThresholdReceiver(BTSession* session) {
  ScopedLock hold(gReceiverLock);
  // A session that is not the receiver changes nothing here.
  if (gReceiver == session) gReceiver = nullptr;
}

BTSession* BTSession::ThresholdReceiver() {
  ScopedLock hold(gReceiverLock);
  return gReceiver;
}

}  // namespace Downloader
