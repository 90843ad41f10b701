#include "ManagedBuffer.h"

#include "Quorvane/Vakra/ZFile.h"

template <>
void ManagedBuffer<0>::DetachEntry() {
  if (!attached_) return;
  // The stream reference goes first, so closing the emptied cell cannot finish the entry.
  ZFileReleaseStream(attached_);
  ZFileCloseFile(attached_);
  attached_ = nullptr;
}
