// Archive enumerators: the names of the archive's name map below the prefix, in name order or
// in block order, with every folder reported once, outermost first, before its first name.
#include <algorithm>
#include <cstring>

#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Thread.h"
#include "Archive.h"
#include "Enumerator.h"
#include "FileLookup.h"
#include "FileRows.h"
#include "Listfile.h"

namespace Quorvane::Vakra {

namespace {

// The comparison ignores case, and an empty prefix matches every name.
bool StartsWithPrefix(const STL::String& name, const STL::String& prefix) {
  return name.size() >= prefix.size() && strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The look-up result of a listed name, as a reader would find it in this archive.
int32_t LookUp(Archive* archive, const char* name, uint32_t flags) {
  return FindFile(archive, name, nullptr, flags, nullptr, nullptr, nullptr, nullptr);
}

// Copies text into buffer, cut to size - 1 characters and terminated.
void CopyName(char* buffer, uint32_t size, const char* text) {
  if (buffer != nullptr && size != 0) String::Copy(buffer, text, size);
}

}  // namespace

// The prefix "maps\" is entered as "maps". Without a prefix the empty string is entered, which is
// where FirstNewFolder arrives when a path has no separators left.
VKREnumerator::VKREnumerator(Archive* archive, uint32_t flags, const char* folder)
    : Enumerator(archive, flags, folder) {
  // The prefix folder itself is never reported.
  seenFolders_.insert(prefix_.empty() ? STL::String() : prefix_.substr(0, prefix_.size() - 1));
}

// An enumerator that was never started holds no listfile and has nothing to give back.
VKREnumerator::~VKREnumerator() {
  if (acquired_) {
    Thread::ScopedLock lock(archive_->mutex);
    ReleaseListfile(archive_);
  }
}

// The listfile counts as acquired even when it is incomplete, so the destructor releases it after
// a failed start too.
bool VKREnumerator::AcquireNames() {
  complete_ = AcquireListfile(archive_);
  acquired_ = true;
  return complete_;
}

// Keeps a copy of the current name beside the iterator, so that the place can be found again after
// names are erased. An incomplete listfile makes the start fail, and ZFileOpenArchiveEnumerator
// then deletes the enumerator.
bool VKREnumerator::Start() {
  Thread::ScopedLock lock(archive_->mutex);
  AcquireNames();
  markersLoaded_ = HoldsDeletionMarkers(archive_);
  atEnd_ = archive_->nameMap.empty();
  at_ = archive_->nameMap.cbegin();
  erasuresSeen_ = archive_->nameMapErasures;
  placed_ = true;
  if (!atEnd_) cursorName_ = at_->first;
  return complete_;
}

bool VKREnumerator::InLastFolder(const STL::String& name) const {
  const size_t cut = name.rfind('\\');
  if (cut == STL::String::npos) return true;  // no folder to report
  return cut == lastFolder_.size() && strncasecmp(name.c_str(), lastFolder_.c_str(), cut) == 0;
}

// Climbs from the name's folder until it meets one already seen, and marks and returns the last
// unseen one. With no prefix, "a\b\c.txt" gives "a" on the first call, "a\b" on the second and an
// empty string on the third.
STL::String VKREnumerator::FirstNewFolder(const STL::String& name) {
  size_t cut = name.rfind('\\');
  if (cut == STL::String::npos) return STL::String();
  STL::String candidate = name.substr(0, cut);
  STL::String child;
  while (seenFolders_.find(candidate) == seenFolders_.end()) {
    child = candidate;
    cut = candidate.rfind('\\');
    candidate = cut == STL::String::npos ? STL::String() : candidate.substr(0, cut);
  }
  if (!child.empty()) seenFolders_.insert(child);
  return child;
}

// Decides what one name yields. Folders come before the name itself, and each call reports at most
// one item.
VKREnumerator::Step VKREnumerator::Visit(const STL::String& name, int32_t blockIndex, uint32_t lookupFlags,
                                         char* buffer, uint32_t size, EnumerationStatus* status) {
  if (blockIndex == -1 || !StartsWithPrefix(name, prefix_)) return Step::kSkip;
  if (Wants(EnumerateFlag::kFolders) && !InLastFolder(name)) {
    const STL::String folder = FirstNewFolder(name);
    if (!folder.empty()) {
      const char* relative = Relative(folder.c_str());
      // The terminator needs a place too: a folder of 8 characters requires a size of 9.
      if (std::strlen(relative) >= size) {
        *status = kEnumerationBufferTooSmall;
        return Step::kReturn;
      }
      if (!Recursive() && std::strchr(relative, '\\') != nullptr) return Step::kSkip;
      CopyName(buffer, size, relative);
      *status = kEnumerationFolder;
      return Step::kReturnStay;  // the same name comes again for its deeper folders and itself
    }
    // Reached once all folders of this name have been reported. Later names in the same folder
    // then skip the search. InLastFolder was false, so the name does contain a separator.
    lastFolder_.assign(name, 0, name.rfind('\\'));
  }
  if (!Wants(EnumerateFlag::kFiles) && !Wants(EnumerateFlag::kDeleted)) return Step::kSkip;
  const char* relative = Relative(name.c_str());
  if (!Recursive() && std::strchr(relative, '\\') != nullptr) return Step::kSkip;
  const bool markers = markersLoaded_ || archive_->deletionMarkerStored;
  // The look-up is made only when the archive may hold deletion markers; otherwise the name is
  // reported as a file without it.
  if (markers && LookUp(archive_, name.c_str(), lookupFlags) == kLookupDeletionMarker) {
    if (!Wants(EnumerateFlag::kDeleted)) return Step::kSkip;
    *status = kEnumerationDeleted;
  } else {
    *status = kEnumerationFile;
  }
  CopyName(buffer, size, relative);
  // The buffer already holds the shortened name at this point; the status tells the caller that it
  // was cut.
  if (std::strlen(relative) >= size) *status = kEnumerationBufferTooSmall;
  return Step::kReturn;
}

// Passes over skipped names until one yields a result. A stay result leaves the cursor in place,
// while a buffer that is too small ends the enumeration, so the next call gets the end status.
// Current, MoveOn and MoveToEnd determine the order of the names.
EnumerationStatus VKREnumerator::Walk(char* buffer, uint32_t size) {
  const STL::String* name = nullptr;
  int32_t blockIndex = -1;
  while (Current(&name, &blockIndex)) {
    EnumerationStatus status = kEnumerationEnd;
    const Step step = Visit(*name, blockIndex, LookupFlags(), buffer, size, &status);
    if (step == Step::kReturnStay) return status;
    if (step == Step::kReturn && status == kEnumerationBufferTooSmall) {
      MoveToEnd();
    } else {
      MoveOn();
    }
    if (step == Step::kReturn) return status;
  }
  return EndStatus();
}

// The walk reads the name map and the rows, which a writer may change meanwhile.
EnumerationStatus VKREnumerator::Next(char* buffer, uint32_t size) {
  Thread::ScopedLock lock(archive_->mutex);
  return Walk(buffer, size);
}

// An erasure may have removed the element the iterator points to, so the iterator is used only
// while the erasure count is unchanged.
bool VKREnumerator::Placed() const { return placed_ && erasuresSeen_ == archive_->nameMapErasures; }

bool VKREnumerator::Current(const STL::String** name, int32_t* blockIndex) const {
  if (atEnd_) return false;
  if (!Placed()) {
    // Finds the remembered name or, if it was erased, the one after it: with "b" gone, the walk
    // continues at "c".
    at_ = archive_->nameMap.lower_bound(cursorName_);
    erasuresSeen_ = archive_->nameMapErasures;
    placed_ = true;
    if (at_ != archive_->nameMap.cend()) cursorName_ = at_->first;
  }
  if (at_ == archive_->nameMap.cend()) return false;
  *name = &at_->first;
  *blockIndex = at_->second;
  return true;
}

void VKREnumerator::MoveOn() {
  if (atEnd_) return;
  if (Placed() && at_ != archive_->nameMap.cend()) {
    ++at_;
  } else {
    // The search starts strictly after the remembered name, so a name that was already handled is
    // not visited again, whether or not it still exists.
    at_ = archive_->nameMap.upper_bound(cursorName_);
    erasuresSeen_ = archive_->nameMapErasures;
    placed_ = true;
  }
  atEnd_ = at_ == archive_->nameMap.cend();
  if (!atEnd_) cursorName_ = at_->first;
}

void VKREnumerator::MoveToEnd() { atEnd_ = true; }

VKREnumeratorBlockOrder::VKREnumeratorBlockOrder(Archive* archive, uint32_t flags, const char* folder)
    : VKREnumerator(archive, flags, folder) {}

// Takes a copy of the names and block indexes, so names added to or erased from the map later do
// not change this walk. Unlike the name order variant, it succeeds even with an incomplete
// listfile.
bool VKREnumeratorBlockOrder::Start() {
  Thread::ScopedLock lock(archive_->mutex);
  AcquireNames();
  markersLoaded_ = HoldsDeletionMarkers(archive_);
  entries_.clear();
  for (const auto& [name, blockIndex] : archive_->nameMap) {
    if (blockIndex != -1) entries_.push_back(Entry{blockIndex, name});
  }
  // The map supplies the names in order and the stable sort keeps that order for equal blocks: a
  // in block 2, b in 0 and c in 2 come out as b, a, c.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.blockIndex < b.blockIndex; });
  cursor_ = 0;
  return true;
}

EnumerationStatus VKREnumeratorBlockOrder::Next(char* buffer, uint32_t size) {
  Thread::ScopedLock lock(archive_->mutex);
  return Walk(buffer, size);
}

bool VKREnumeratorBlockOrder::Current(const STL::String** name, int32_t* blockIndex) const {
  if (cursor_ >= entries_.size()) return false;
  *name = &entries_[cursor_].name;
  *blockIndex = entries_[cursor_].blockIndex;
  return true;
}

void VKREnumeratorBlockOrder::MoveOn() { ++cursor_; }
// A cursor equal to the number of entries is the end state that Current tests for.
void VKREnumeratorBlockOrder::MoveToEnd() { cursor_ = entries_.size(); }

}  // namespace Quorvane::Vakra
