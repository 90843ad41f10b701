/*
 * Builds the 20-byte id a peer goes by, and a short key beside it. MakePeerId gathers the login
 * name, the host name, the hardware address and a process-wide counter, hashes them with SHA-1 and
 * lays parts of two digests behind a fixed five-byte prefix. The counter makes the hashed input
 * differ between calls in one process, until its 32 bits wrap.
 */
#include "Downloader/PeerId.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/MachineIdentity.h"
#include "Quorvane/Sys/Mutex.h"

namespace Downloader {

namespace {

constexpr const char* kUnknownName = "<unknown>";

Quorvane::Thread::Mutex gHardwareAddressLock;  // serialises the interface walk; a leaf
std::atomic<uint32_t> gPeerIdCounter{0};

void LoginName(char* out, size_t size) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr &&
      found->pw_name[0] != '\0') {
    std::strncpy(out, found->pw_name, size - 1);
    out[size - 1] = '\0';
    return;
  }
  std::strncpy(out, kUnknownName, size - 1);
  out[size - 1] = '\0';
}

// gethostname need not end a truncated name, so the last byte is set to zero whether it succeeded
// or not.
void HostName(char* out, size_t size) {
  if (gethostname(out, size) != 0 || out[0] == '\0') std::strncpy(out, kUnknownName, size - 1);
  out[size - 1] = '\0';
}

}  // namespace

void GetHardwareAddress(uint8_t out[6]) { Quorvane::System::GetPrimaryEthernetAddress(out); }

void MakePeerId(uint8_t id[kPeerIdBytes], Quorvane::STL::String* key, const char* seed) {
  id[0] = 'Q';
  id[1] = 'V';
  id[2] = 'N';
  id[3] = 0;
  id[4] = 2;
  uint8_t address[6];
  {
    Quorvane::Thread::ScopedLock lock(gHardwareAddressLock);
    GetHardwareAddress(address);
  }
  char login[256];
  char host[257];
  LoginName(login, sizeof login);
  HostName(host, sizeof host);
  const uint32_t counter = gPeerIdCounter.fetch_add(1);
  const uint8_t counterBytes[4] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                                   static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};

  Quorvane::Hash::SHA1Context first;
  Quorvane::Hash::SHA1Init(&first);
  Quorvane::Hash::SHA1Update(&first, login, std::strlen(login));
  Quorvane::Hash::SHA1Update(&first, host, std::strlen(host));
  Quorvane::Hash::SHA1Update(&first, address, sizeof address);
  Quorvane::Hash::SHA1Update(&first, counterBytes, sizeof counterBytes);
  // The context is copied before SHA1Final, which finishes the first one; the copy continues from
  // the same input and takes the seed on top.
  Quorvane::Hash::SHA1Context second = first;

  uint8_t digestA[20];
  Quorvane::Hash::SHA1Final(&first, digestA);
  std::memcpy(id + 5, digestA, 10);
  if (seed != nullptr) Quorvane::Hash::SHA1Update(&second, seed, std::strlen(seed));
  uint8_t digestB[20];
  Quorvane::Hash::SHA1Final(&second, digestB);
  std::memcpy(id + 15, digestB, 5);
  // The key is digest bytes 16 to 19 as eight hex digits. The id carries only bytes 0 to 4 of this
  // digest, so the two do not overlap.
  if (key != nullptr) *key = BytesToHex(digestB + 16, 4);
}

}  // namespace Downloader
