// One archive on a channel stack or on the reuse or patch list of the installer state.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {
struct Archive;
}

struct ArchiveEntry {
  static constexpr uint32_t kReuseMark = static_cast<uint32_t>(-1);
  static constexpr uint32_t kPatchMark = static_cast<uint32_t>(-2);

  Quorvane::Vakra::Archive* archive = nullptr;  // null: an optional archive that was not found
  // On a channel stack the priority counter's value at the push; else one of the marks above.
  uint32_t mark = 0;
};
