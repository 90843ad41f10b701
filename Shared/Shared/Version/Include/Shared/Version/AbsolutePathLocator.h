// A component at a fixed path.
#pragma once

#include "Shared/Version/ComponentLocator.h"

namespace Version {

class AbsolutePathLocator : public ComponentLocator {
 public:
  AbsolutePathLocator(const char* path, int32_t decodeType, int32_t reserved);
  AbsolutePathLocator(const AbsolutePathLocator& other) = default;

  // Always true, also for an empty path.
  bool GetPath(Quorvane::STL::String& path) const override;
  ComponentLocator* Clone() const override;

 private:
  Quorvane::STL::String path_;
};

}  // namespace Version
