/*
 * Writes at an offset the caller gives, refusing a null handle or one without a stream.
 */
#include "Quorvane/Vakra/ZFileWriteAt.h"

#include "IOStream.h"

bool ZFileWriteFileAt(System_Vakra::FileHandle* handle, const void* bytes, uint64_t offset, uint32_t count) {
  if (handle == nullptr || handle->Stream() == nullptr) return false;
  return System_Vakra::IOStream::WriteAt(handle, bytes, offset, count);
}
