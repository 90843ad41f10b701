// This machine's names on the wire: the 20-byte peer id and the tracker key.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

inline constexpr int kPeerIdBytes = 20;

// "QVN", 0, 2, then 10 bytes of the SHA-1 of (login name, host name, hardware address, a
// process-wide counter) and 5 bytes of the SHA-1 of the same followed by the seed; the key is the
// 8 hexadecimal digits of bytes 16 to 19 of the second digest. Each call gives a new id.
void MakePeerId(uint8_t id[kPeerIdBytes], Quorvane::STL::String* key, const char* seed);

// The primary network interface's hardware address; else the ethers database's entry for
// "localhost"; else random bytes.
void GetHardwareAddress(uint8_t out[6]);

}  // namespace Downloader
