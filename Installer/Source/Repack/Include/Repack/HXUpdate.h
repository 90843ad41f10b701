// Turns a source file and a patch held in memory into the patched file, or a status that says why
// there is none. The patch's transform type picks the way: the BSDIFF40 kinds are verified against
// the source and applied, "CPOG" is decoded from Ogg Vorbis into a WAV image, "COPY" carries the
// new file. Bytes that are no patch at all are taken as the complete new file.
#pragma once

#include <cstdint>

#include "Quorvane/Patch/Patch.h"
#include "Quorvane/Sys/Buffer.h"
#include "ScriptModel/InstallerStatus.h"

class HXUpdate {
 public:
  using Output = Quorvane::Util::Buffer<0, unsigned char>;

  // The name is used only in messages. Errors have level 3 and Action 108; the output's content
  // is unspecified after one. Safe on several threads at once, each with its own buffers.
  static InstallerStatus ApplyPatch(const char* name, const uint8_t* source, uint32_t sourceLength,
                                    const uint8_t* patch, uint32_t patchLength, Output& output);
  // Whether the patch must be given its source: false for bytes that are no recognised patch and
  // for "COPY" and "CPOG" patches.
  static bool PatchNeedsSource(const uint8_t* patch, uint32_t patchLength);

  // The output is already sized to the patch's target size.
  static InstallerStatus PTCApply(const char* name, Quorvane::Patch::Patch& patch, Output& output,
                                  const uint8_t* source, uint32_t sourceLength);
  // "BSD0", "BSDP" and "COUP".
  static InstallerStatus PTCApply_BSDiff(const char* name, Quorvane::Patch::Patch& patch, Output& output,
                                         const uint8_t* source, uint32_t sourceLength);

  // True for data without a "PTCH" chunk whose old-format header is too short or of another
  // size: such data is installed whole. Anything else that fails to read is a damaged patch.
  static bool IsNotAPatch(const uint8_t* patch, uint32_t patchLength);
};
