#include "Quorvane/Sys/AddressOrder.h"

#include "Quorvane/Sys/ByteOrder.h"

namespace Quorvane::Net {

int CompareAddresses(const void* a, const void* b) {
  // The address of a socket address record sits at bytes 4-7, in network order.
  const uint32_t left = Bytes::LoadBE32(static_cast<const unsigned char*>(a) + 4);
  const uint32_t right = Bytes::LoadBE32(static_cast<const unsigned char*>(b) + 4);
  return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace Quorvane::Net
