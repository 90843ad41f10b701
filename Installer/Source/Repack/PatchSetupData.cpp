/*
 * Copies names, channels and MD5s by value so that the set-up job can read them later, while the
 * target, options and archive stay borrowed pointers that must outlive their use by the jobs.
 */
#include "PatchSetupData.h"

PatchSetupData::PatchSetupData(const int32_t* inputChannels, const Quorvane::STL::String* inputNames,
                               const MD5* inputMD5s, int32_t firstPatch, RepackTarget* outputTarget,
                               const char* output, const Quorvane::STL::String* outputOptions, float durationWeight,
                               uint32_t storedSize, int64_t offset, Quorvane::Vakra::Archive* archive)
    : patchIndex(firstPatch),
      target(outputTarget),
      outputName(output ? output : ""),
      options(outputOptions),
      weight(durationWeight),
      dataOffset(offset),
      expectedStoredSize(storedSize),
      sourceArchive(archive) {
  // All kInputs entries are read, used or not; an empty name marks an unused patch.
  for (int i = 0; i < kInputs; ++i) {
    channels[static_cast<size_t>(i)] = inputChannels[i];
    names[static_cast<size_t>(i)] = inputNames[i];
    md5s[static_cast<size_t>(i)] = inputMD5s[i];
  }
}
