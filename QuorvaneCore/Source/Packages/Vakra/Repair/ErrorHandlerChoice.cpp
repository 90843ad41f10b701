/*
 * Picks one of three error handlers from the open flags and the archive's header, and builds it in
 * the area the caller passes.
 */
#include "ErrorHandlerChoice.h"

#include <new>

#include "Archive.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "VkrRepairOnDemandErrorHandler.h"
#include "VkrStandaloneRepairErrorHandler.h"

namespace Quorvane::Vakra {

static_assert(sizeof(VkrStandaloneRepairErrorHandler) <= System_Vakra::kEntryErrorHandlerAreaSize);
static_assert(sizeof(VkrRepairOnDemandErrorHandler) <= System_Vakra::kEntryErrorHandlerAreaSize);

VkrErrorHandler* ConstructEntryErrorHandler(void* area, uint32_t openFlags, const Archive* archive) {
  // Tested first, so this flag wins even when rawChunkSize is 1 or more. Without it, a null
  // archive gets the base handler.
  if ((openFlags & System_Vakra::OpenFlag::kStandaloneRepair) != 0) return new (area) VkrStandaloneRepairErrorHandler();
  if (archive != nullptr && archive->header.rawChunkSize >= 1) return new (area) VkrRepairOnDemandErrorHandler();
  return new (area) VkrErrorHandler();
}

}  // namespace Quorvane::Vakra
