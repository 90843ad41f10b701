/*
 * A locator whose path is fixed at construction: GetPath hands it back unchanged and succeeds even
 * when it is empty, as a null path becomes.
 */
#include "Shared/Version/AbsolutePathLocator.h"

namespace Version {

AbsolutePathLocator::AbsolutePathLocator(const char* path, int32_t decodeType, int32_t reserved)
    : ComponentLocator(decodeType, reserved), path_(path ? path : "") {}

bool AbsolutePathLocator::GetPath(Quorvane::STL::String& path) const {
  path = path_;
  return true;
}

ComponentLocator* AbsolutePathLocator::Clone() const { return new AbsolutePathLocator(*this); }

}  // namespace Version
