// The index of the interface data in the internal archive: for every file's plain name, the
// archive folder that holds it. The locale folder is preferred over the global one and the
// product's folder over the folder of every product. Built on first use from the preload
// interface archive; destroyed when the last run ends.
#pragma once

#include <map>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Vakra {
struct Archive;
}

class DataFileIndex {
 public:
  DataFileIndex() = default;
  DataFileIndex(const DataFileIndex&) = delete;
  DataFileIndex& operator=(const DataFileIndex&) = delete;

  // Indexes the base folders "InstallCD\ALL" and then the product's of an open archive.
  void Build(Quorvane::Vakra::Archive* archive);

  // Mode 0: the path without the leading temporary data folder or index folder (the last one of
  // the folders found in it decides), in "\" form, a "wav" extension turned into "ogg". Mode 1:
  // the same, then the folder that holds the name in front of it, when the index knows it.
  Quorvane::STL::String MakeRelative(const Quorvane::STL::String& path, int mode) const;

  // Archive folders in registration order, each ending in "\".
  const Quorvane::STL::Vector<Quorvane::STL::String>& Prefixes() const { return prefixes_; }
  // The folder indexed for a name; empty when the name is not indexed.
  Quorvane::STL::String FolderOf(const Quorvane::STL::String& name) const;

 private:
  void IndexBaseFolder(Quorvane::Vakra::Archive* archive, const Quorvane::STL::String& base);
  // Registers the first prefix that lists a name; false when none does.
  bool RegisterFirst(Quorvane::Vakra::Archive* archive, std::initializer_list<Quorvane::STL::String> candidates);

  Quorvane::STL::Vector<Quorvane::STL::String> prefixes_;
  std::map<Quorvane::STL::String, size_t> names_;
  mutable Quorvane::Thread::Mutex lock_;  // taken while a name is resolved
};

// The process's index, built on the first call (an empty index when the archive cannot be opened).
DataFileIndex& GetDataFileIndex();
// Frees the index; the next GetDataFileIndex builds a new one. Only once no run uses it.
void DestroyDataFileIndex();

// The names below the prefix of an open archive (files, nested folders included), relative to
// the prefix; statuses are not passed on. True when at least one name came back.
bool ListArchiveFolder(Quorvane::Vakra::Archive* archive, const Quorvane::STL::String& prefix,
                       Quorvane::STL::Vector<Quorvane::STL::String>* names);
