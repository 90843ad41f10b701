/*
 * Reads part of a stream into a string through IOStream::ReadAt, cut to the bytes that arrived.
 */
#include "support/StreamText.h"

#include "IOStream.h"

namespace QuorvaneTest {

std::string ReadStreamText(System_Vakra::FileHandle* handle, uint64_t offset, uint32_t count) {
  std::string out(count, '\0');
  uint32_t read = 0;
  if (!System_Vakra::IOStream::ReadAt(handle, out.data(), offset, count, &read)) return "<failed>";
  out.resize(read);
  return out;
}

}  // namespace QuorvaneTest
