/*
 * Gives each failure hook a body that returns false and leaves its arguments untouched, so output
 * buffers, counts and sector lists stay as the caller passed them. A derived handler needs to
 * override only the failures it can deal with, and its virtual destructor lets it be destroyed
 * through a base pointer.
 */
#include "VkrErrorHandler.h"

namespace Quorvane::Vakra {

VkrErrorHandler::~VkrErrorHandler() = default;

bool VkrErrorHandler::OnBadSectorTable(System_Vakra::IOStream*, void*, uint64_t, uint32_t) { return false; }
bool VkrErrorHandler::OnBadSectorChecksums(System_Vakra::IOStream*) { return false; }
bool VkrErrorHandler::OnBadSector(uint32_t) { return false; }
bool VkrErrorHandler::OnReadFailed(System_Vakra::IOStream*, void*, uint64_t, uint32_t) { return false; }
bool VkrErrorHandler::OnStreamReadFailed(System_Vakra::IOStream*, void*, uint64_t, uint32_t*) { return false; }
bool VkrErrorHandler::OnWriteFailed(System_Vakra::IOStream*, const void*, uint64_t) { return false; }
bool VkrErrorHandler::OnBadChunkDigest(System_Vakra::IOStream*, void*, uint64_t, uint32_t, uint32_t, uint32_t,
                                       uint8_t*) {
  return false;
}
bool VkrErrorHandler::GetBadSectors(STL::Vector<uint32_t>*) { return false; }

}  // namespace Quorvane::Vakra
