/*
 * Supplies the answers a repack target gives when it is not an archive, and keeps the record of
 * outputs submitted but not yet written. Submission adds one to a name's count and a finished
 * write takes one off. Whatever is left is collected, and the record emptied, by
 * TakeUnwrittenOutputs. outputsMutex_ guards both the counts and the set of names whose failure is
 * fatal.
 */
#include "Repack/RepackTarget.h"

#include "ScriptModel/InstallerJobController.h"

#include "Quorvane/Sys/Memory.h"

RepackTarget::RepackTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall)
    : conflict_(conflict), uninstall_(uninstall) {}

RepackTarget::~RepackTarget() = default;

// Pairs with operator delete below: what AllocateTagged gave goes back through FreeTagged.
void* RepackTarget::operator new(size_t size) { return Quorvane::Memory::AllocateTagged(size, 0, __FILE__, __LINE__, "RepackTarget"); }

void RepackTarget::operator delete(void* pointer) { Quorvane::Memory::FreeTagged(pointer, 0, __FILE__, __LINE__, "RepackTarget"); }

bool RepackTarget::IsArchive() { return false; }

// The flags come back unchanged, so the 1 that LaunchWorkOrder passes in stays 1 here.
uint32_t RepackTarget::ShouldCompress(const char*, uint32_t flags) { return flags; }

InstallerStatus RepackTarget::OpenCompressor(uint32_t, uint32_t, System_Vakra::FileHandle**) {
  return InstallerStatus::Error("Current target is not an VKR archive. (RepackTarget::OpenCompressor)");
}

InstallerStatus RepackTarget::DoVKRCopy(VKRFile&, const char*) {
  return InstallerStatus::Error("Current target is not an VKR archive. (RepackTarget::DoVKRCopy)");
}

InstallerStatus RepackTarget::GetVKRArchive(Quorvane::Vakra::Archive**) {
  return InstallerStatus::Error("Current target is not an VKR archive. (RepackTarget::GetVKRArchive)");
}

// Returns the default status, not an error, so withdrawing from a target that is no archive does
// not fail the run.
InstallerStatus RepackTarget::WithdrawFile(const char*) { return InstallerStatus(); }

void RepackTarget::NoteOutputSubmitted(const char* outputName) {
  // Submitted by the install thread, inside or outside the block as the script stands there.
  const bool fatal = !GetInstallerState().InNonfatal();
  Quorvane::Thread::ScopedLock lock(outputsMutex_);
  const Quorvane::STL::String name(outputName ? outputName : "");
  // Counted, not just marked: a name submitted twice stays pending until it has been written
  // twice.
  ++unwritten_[name];
  if (fatal) fatal_.insert(name);
}

bool RepackTarget::IsOutputPending(const char* outputName) {
  Quorvane::Thread::ScopedLock lock(outputsMutex_);
  return unwritten_.count(Quorvane::STL::String(outputName ? outputName : "")) != 0;
}

void RepackTarget::NoteOutputWritten(const char* outputName) {
  Quorvane::Thread::ScopedLock lock(outputsMutex_);
  auto found = unwritten_.find(Quorvane::STL::String(outputName ? outputName : ""));
  // A write that was never submitted, or was already taken, is ignored.
  if (found == unwritten_.end()) return;
  // Erasing at zero keeps every stored count positive, so IsOutputPending and HasUnwrittenOutputs
  // need only test for presence.
  if (--found->second == 0) unwritten_.erase(found);
}

bool RepackTarget::HasUnwrittenOutputs() {
  Quorvane::Thread::ScopedLock lock(outputsMutex_);
  return !unwritten_.empty();
}

// A name with count 2 is returned twice. The fatal flag looks only at names still unwritten, so a
// fatal output that was written in full does not raise it.
Quorvane::STL::Vector<Quorvane::STL::String> RepackTarget::TakeUnwrittenOutputs(bool* fatal) {
  Quorvane::Thread::ScopedLock lock(outputsMutex_);
  Quorvane::STL::Vector<Quorvane::STL::String> names;
  if (fatal != nullptr) *fatal = false;
  for (const auto& [name, count] : unwritten_) {
    for (int32_t i = 0; i < count; ++i) names.push_back(name);
    if (fatal != nullptr && fatal_.count(name) != 0) *fatal = true;
  }
  unwritten_.clear();
  fatal_.clear();
  return names;
}

InstallerStatus RepackTarget::SetBitField() {
  return InstallerStatus::Error("Current target does not support BitFields. (RepackTarget::SetBitField)");
}

RepackTarget* GetCurrentRepackTarget() {
  // Only the repack pipeline sets the state's target, and only to one of its targets.
  return static_cast<RepackTarget*>(GetInstallerState().GetRepackTarget());
}
