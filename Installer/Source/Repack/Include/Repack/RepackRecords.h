// What a repack hands to a work-order builder: its eight inputs, its output and its sizing. The
// records live for one call; the texts they point to belong to the operation.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {
struct Archive;
}
class InstallerJobController;
class InstallerStatus;
class RepackTarget;

inline constexpr int kRepackInputCount = 8;
inline constexpr uint32_t kNoRepackSize = 0xFFFFFFFFu;

struct RepackInputs {
  const Quorvane::STL::String* paths;  // eight; an empty path is an absent input
  const int32_t* channels;             // eight
  const uint8_t (*md5s)[16];           // eight; all zero when none was given
};

struct RepackOutput {
  uint32_t expectedStoredSize = kNoRepackSize;
  RepackTarget* target = nullptr;
  const Quorvane::STL::String* name = nullptr;
  const Quorvane::STL::String* options = nullptr;
};

struct RepackSizing {
  uint32_t size = kNoRepackSize;
  uint8_t sizeIsApproximate = 0;
  uint32_t line = 0;
  float weight = 0;
  int64_t dataOffset = -1;
  Quorvane::Vakra::Archive* sourceArchive = nullptr;
};

// Builds and submits the jobs of one repack's work order.
using WorkOrderBuilder = InstallerStatus (*)(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                             InstallerJobController& controller, const RepackInputs& inputs,
                                             const RepackOutput& output, const RepackSizing& sizing);
