#include "Operations/FileOperationList.h"

FileOperationList::FileOperationList() = default;

FileOperationList::~FileOperationList() { Clear(); }

void FileOperationList::Append(FileOperation* operation) {
  if (operation) operations_.push_back(operation);
}

void FileOperationList::Clear() {
  // Taken out first, so an operation's destructor never sees a half-destroyed list.
  Sequence operations;
  operations.swap(operations_);
  for (FileOperation* operation : operations) delete operation;
  totalDiskBytes_ = 0;
}
