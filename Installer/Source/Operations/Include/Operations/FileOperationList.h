// The install script as an ordered list of operations, in the order of every pass. The list owns
// its operations. It is not locked: the controller thread fills and walks it for the first three
// passes, the install thread walks it for the others, never both at once.
#pragma once

#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"

class FileOperationList {
 public:
  using Sequence = Quorvane::STL::Vector<FileOperation*>;

  FileOperationList();
  ~FileOperationList();
  FileOperationList(const FileOperationList&) = delete;
  FileOperationList& operator=(const FileOperationList&) = delete;

  // Takes ownership; a null operation is not added.
  void Append(FileOperation* operation);
  // Destroys every operation in order and sets the total back to 0.
  void Clear();
  bool IsEmpty() const { return operations_.empty(); }
  size_t Size() const { return operations_.size(); }
  // The disk bytes of every operation, as the last calculating pass that succeeded summed them.
  uint64_t GetTotalDiskBytes() const { return totalDiskBytes_; }

  Sequence::const_iterator begin() const { return operations_.begin(); }
  Sequence::const_iterator end() const { return operations_.end(); }

 private:
  friend bool RunCalculatePass(FileOperationList& list, InstallerStatusList& issues);

  Sequence operations_;
  uint64_t totalDiskBytes_ = 0;
};
