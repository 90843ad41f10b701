// The repack target of forks: each output goes into the data fork or the resource fork of a
// loose file, chosen by the name of the input it is made from ("DF." or "RF." before its file
// name). A file with both forks takes two outputs of the same name. A block written to a data
// fork may end in a 32-byte trailer (":VER", flags, type, creator) whose codes and Finder flags
// the target applies, and which it may strip. Forks, codes and flags are kept where the
// installer's file layer keeps them.
#pragma once

#include <cstdint>

#include "Repack/RepackTarget.h"
#include "ScriptModel/InstallerFile.h"

class ForkTarget final : public RepackTarget {
 public:
  // The trailer of a data fork's block, eight little-endian words.
  static constexpr uint32_t kTrailerSize = 32;
  static constexpr uint32_t kTrailerMagic = 0x5245563A;  // ":VER"
  static constexpr uint32_t kStripTrailer = 0x1;
  static constexpr uint32_t kSetTypeAndCreator = 0x2;
  static constexpr uint32_t kSetFinderFlags = 0x8;

  static ForkTarget* Create(const ConflictResolution& conflict, const UninstallInfo* uninstall);

  bool IsUsable() override { return false; }
  InstallerStatus ConflictCheckFile(const char* outputName) override;
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  OpenResult Open(const char* outputName, const char* sourceName, uint32_t size, const char* options,
                  uint32_t flags) override;
  InstallerStatus Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t dataOffset) override;
  InstallerStatus Close(System_Vakra::FileHandle* handle) override;
  InstallerStatus Abort(System_Vakra::FileHandle* handle) override;
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus WithdrawFile(const char* outputName) override;
  InstallerStatus ReleaseTarget() override;
  float GetDurationFactor() override { return 1.0f; }
  float GetSizeFactor() override { return 1.0f; }

 private:
  ForkTarget(const ConflictResolution& conflict, const UninstallInfo* uninstall);
  ~ForkTarget() override;
  Quorvane::STL::String OutputPath(const char* outputName) const;

  InstallerFile file_;
  uint32_t resourceFork_ = 0;
  uint32_t declaredSize_ = 0;
};
