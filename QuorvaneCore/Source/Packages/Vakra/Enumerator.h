// Enumerators list the files and folders below a folder prefix: of an archive, from the names
// its listfile gives, in name order or in the order of the data; or of a folder on disk. Names
// come back relative to the prefix, with "\" as the separator.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "Archive.h"
#include "FileLookup.h"
#include "Quorvane/Vakra/ZFileEnumerate.h"

namespace Quorvane::Vakra {

struct Archive;

inline constexpr size_t kFolderPrefixCapacity = 1024;

class Enumerator {
 public:
  // Takes over one reference on the archive, given back by the destructor. The prefix is the
  // folder with "\" separators and, when not empty, a trailing "\".
  Enumerator(Archive* archive, uint32_t flags, const char* folder);
  virtual ~Enumerator();
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  virtual bool Start() = 0;
  // The next name into buffer (size counts the terminating zero) and what it is.
  virtual EnumerationStatus Next(char* buffer, uint32_t size) = 0;

  const STL::String& Prefix() const { return prefix_; }

 protected:
  bool Recursive() const { return (flags_ & EnumerateFlag::kRecursive) != 0; }
  bool Wants(uint32_t flag) const { return (flags_ & flag) != 0; }
  // The part of name after the prefix.
  const char* Relative(const char* name) const { return name + prefix_.size(); }

  Archive* archive_;
  uint32_t flags_;
  STL::String prefix_;
};

// An archive's names in name order. Start fails when the archive's name map is incomplete.
class VKREnumerator : public Enumerator {
 public:
  VKREnumerator(Archive* archive, uint32_t flags, const char* folder);
  ~VKREnumerator() override;
  bool Start() override;
  EnumerationStatus Next(char* buffer, uint32_t size) override;

  // The outermost folder of name not reported yet, which from now on counts as reported; empty
  // when every folder of the name was reported.
  STL::String FirstNewFolder(const STL::String& name);

 protected:
  // What one name of the walk gives: nothing (go on to the next name), a status after which
  // the cursor moves on (a file, or the end for a buffer too small), or a folder, after which
  // the same name is looked at again.
  enum class Step { kSkip, kReturn, kReturnStay };
  Step Visit(const STL::String& name, int32_t blockIndex, uint32_t lookupFlags, char* buffer, uint32_t size,
             EnumerationStatus* status);
  // The walk of Next over the names the cursor hooks below give.
  EnumerationStatus Walk(char* buffer, uint32_t size);
  virtual bool Current(const STL::String** name, int32_t* blockIndex) const;
  virtual void MoveOn();
  virtual void MoveToEnd();
  // Look-ups of listed names also search archives no client holds any more.
  virtual uint32_t LookupFlags() const { return kLookupClosedArchives; }
  EnumerationStatus EndStatus() const { return complete_ ? kEnumerationEnd : kEnumerationEndIncomplete; }
  bool AcquireNames();

  bool complete_ = false;
  bool acquired_ = false;
  // Rows marking deletions came with the tables. Without any, a listed name is a file: the
  // look-up that tells is not needed.
  bool markersLoaded_ = true;

 private:
  // The name's folder is the one of the last name whose folders were all reported.
  bool InLastFolder(const STL::String& name) const;
  // The walk's position stands while no name left the map since it was taken.
  bool Placed() const;

  // The walk's place is a name: between two calls a writer may remove names from the map, the
  // current one included, and the walk goes on at the next name that is left. While nothing
  // was removed the iterator beside it stands for it.
  mutable STL::String cursorName_;
  mutable NameMap::const_iterator at_;
  mutable uint64_t erasuresSeen_ = 0;
  mutable bool placed_ = false;
  bool atEnd_ = true;
  STL::Set<STL::String, STL::CaseInsensitive> seenFolders_;
  STL::String lastFolder_;
};

// An archive's names in the order of their data, for reading an archive front to back. Starts
// also when the name map is incomplete; its last status then is 1.
class VKREnumeratorBlockOrder : public VKREnumerator {
 public:
  VKREnumeratorBlockOrder(Archive* archive, uint32_t flags, const char* folder);
  bool Start() override;
  EnumerationStatus Next(char* buffer, uint32_t size) override;

 protected:
  bool Current(const STL::String** name, int32_t* blockIndex) const override;
  void MoveOn() override;
  void MoveToEnd() override;
  uint32_t LookupFlags() const override { return 0; }

 private:
  struct Entry {
    int32_t blockIndex;
    STL::String name;
  };
  STL::Vector<Entry> entries_;
  size_t cursor_ = 0;
};

// A folder tree on disk, through the file API: files of a folder before its sub-folders.
class OnDiskEnumerator : public Enumerator {
 public:
  OnDiskEnumerator(Archive* archive, uint32_t flags, const char* folder);
  bool Start() override;
  EnumerationStatus Next(char* buffer, uint32_t size) override;

 private:
  bool List(const STL::String& folder, bool* addedFolders);
  void Clear();

  STL::Deque<STL::String> files_;
  STL::Deque<STL::String> folders_;
};

inline STL::String FirstNewFolder(VKREnumerator* enumerator, const STL::String& name) {
  return enumerator->FirstNewFolder(name);
}

}  // namespace Quorvane::Vakra
