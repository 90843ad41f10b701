// The error handler of a standalone repair (open flag 0x800): sectors that do not decode are
// noted and the read goes on with their bytes as they are; the owner asks for the list.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "VkrErrorHandler.h"

namespace Quorvane::Vakra {

class VkrStandaloneRepairErrorHandler : public VkrErrorHandler {
 public:
  bool OnBadSector(uint32_t sector) override;
  // Replaces the caller's list with the sectors noted so far, once per failure.
  bool GetBadSectors(STL::Vector<uint32_t>* sectors) override;

 private:
  STL::Vector<uint32_t> badSectors_;
};

}  // namespace Quorvane::Vakra
