// Host names to shuffled IPv4 address lists.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Net {

namespace {

// On entry count is the room in addresses, on success the number filled in; a failed lookup leaves
// it alone. Addresses stay in network byte order.
bool ResolveWithGetaddrinfo(const char* host, uint32_t* addresses, int* count, void*) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return false;
  int filled = 0;
  for (addrinfo* item = list; item != nullptr && filled < *count; item = item->ai_next) {
    if (item->ai_family != AF_INET || item->ai_addrlen < sizeof(sockaddr_in)) continue;
    addresses[filled++] = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr;
  }
  freeaddrinfo(list);
  *count = filled;
  return true;
}

// Nanoseconds rather than milliseconds, so that resolves within one millisecond differ too.
uint64_t SeedFromClock(void*) { return Time::GetMonotonicNanoseconds(); }

constexpr ResolverHooks kDefaultHooks{&ResolveWithGetaddrinfo, &SeedFromClock, nullptr};
// Only the pointer is swapped atomically; the hooks are not copied, so a caller's structure must
// stay alive while any resolve may still use it.
std::atomic<const ResolverHooks*> gHooks{&kDefaultHooks};

// A generator of our own: the C library's single srand()/rand() state belongs to the program.
class ShuffleGenerator {
 public:
  explicit ShuffleGenerator(uint64_t seed) : engine_(static_cast<uint32_t>(Mix(seed))) {}
  uint32_t Next() { return static_cast<uint32_t>(engine_()); }

 private:
  // Spreads a change in any bit of the seed over the whole word, since the engine is given only
  // the low 32 bits and clock readings taken close together differ little.
  static uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::minstd_rand engine_;
};

constexpr int kMaxHostName = 256;

}  // namespace

void SetResolverHooks(const ResolverHooks* hooks) { gHooks.store(hooks ? hooks : &kDefaultHooks); }

// On entry count is the capacity of items. A failed lookup leaves it unchanged, a lookup without
// addresses sets it to 0, and both return false. A null host stands for this machine's own name.
bool ResolveHostAddresses(const char* host, Address* items, int* count) {
  if (items == nullptr || count == nullptr || *count <= 0) return false;
  char localName[kMaxHostName];
  if (host == nullptr) {
    if (gethostname(localName, sizeof localName) != 0) return false;
    // gethostname need not terminate a name that it had to cut short.
    localName[sizeof localName - 1] = '\0';
    host = localName;
  }
  const ResolverHooks* hooks = gHooks.load();
  // Each hook falls back on its own, so a caller can replace just the seed and keep the real
  // lookup.
  auto resolve = hooks->resolve ? hooks->resolve : &ResolveWithGetaddrinfo;
  auto seed = hooks->seed ? hooks->seed : &SeedFromClock;

  const size_t capacity = static_cast<size_t>(*count);
  Memory::ScopedBuffer scratch(capacity * sizeof(uint32_t));
  auto* addresses = static_cast<uint32_t*>(scratch.Get());
  int found = *count;
  if (!resolve(host, addresses, &found, hooks->context)) return false;
  // A replaced resolver may report any number; clamping keeps the loops below inside both buffers.
  if (found < 0) found = 0;
  if (found > *count) found = *count;
  *count = found;
  if (found == 0) return false;
  for (int i = 0; i < found; ++i) {
    items[i] = Address{};
    items[i].address = addresses[i];
  }

  // Sorting first makes the outcome depend only on the set of addresses and the seed.
  std::qsort(items, static_cast<size_t>(found), sizeof(Address), &CompareAddresses);
  ShuffleGenerator generator(seed(hooks->context));
  // The discarded draws are part of the sequence: another number of them would change the order
  // that a given seed produces.
  for (int i = 0; i < 5; ++i) generator.Next();
  // Each position takes a random item from those not yet placed. With 3 addresses, j is 0 to 2 for
  // the first position and 0 to 1 for the second; the last item has no choice left.
  for (int i = 0; i + 1 < found; ++i) {
    uint32_t j = generator.Next() % static_cast<uint32_t>(found - i);
    if (j != 0) {
      Address held = items[i];
      items[i] = items[i + static_cast<int>(j)];
      items[i + static_cast<int>(j)] = held;
    }
  }
  return true;
}

// Takes the first entry after the shuffle, so repeated calls can spread over a host's addresses.
// Only the address field of out is written; its port and family stay as the caller set them.
bool ResolveHost(const char* host, Address* out) {
  Address items[64];
  int count = 64;
  if (!ResolveHostAddresses(host, items, &count)) return false;
  out->address = items[0].address;
  return true;
}

}  // namespace Quorvane::Net
