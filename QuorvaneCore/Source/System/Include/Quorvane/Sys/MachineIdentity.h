// A stable 16-byte value that identifies the machine: the SHA-1 of facts about the host (its
// name, primary Ethernet address, processors, memory and the size of the working folder's
// volume), recomputed on every call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::System {

struct MachineIdentity {
  uint8_t bytes[16];
};

inline constexpr size_t kIdentityRecordSize = 296;

// Always true: facts that cannot be read count as zero (or take their fallback).
bool GetMachineIdentity(MachineIdentity* out);
void ComputeMachineIdentity(MachineIdentity* out);
// The 296-byte record that the identity hashes.
void BuildIdentityRecord(uint8_t record[kIdentityRecordSize]);

// The hardware address of the default route's interface, else of the first other interface with
// a non-zero address, else the Ethernet host table's entry for "localhost", else random bytes.
void GetPrimaryEthernetAddress(uint8_t out[6]);
// Total bytes of the volume that holds the working folder; 0 when unknown.
uint64_t GetWorkingVolumeSize();

// Where the network interfaces come from, replaceable so that tests can set them.
struct NetworkInterface {
  char name[32];
  uint8_t hardwareAddress[6];
  bool loopback;
};
struct InterfaceSource {
  // Fills up to capacity interfaces and returns how many; -1 when they cannot be listed.
  int (*list)(NetworkInterface* out, int capacity, void* context);
  // The name of the default route's interface; false when there is no default route.
  bool (*defaultRoute)(char* name, size_t size, void* context);
  void* context;
};
// Null restores the system's interfaces. The source must stay valid until it is replaced.
void SetInterfaceSource(const InterfaceSource* source);

}  // namespace Quorvane::System
