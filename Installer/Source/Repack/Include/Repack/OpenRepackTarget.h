// The install-script operation of repack_into: in every pass it makes a fresh target of the
// chosen kind and makes it the installer state's current repack target, which the repack
// operations of the block write into.
#pragma once

#include <cstdint>

#include "ConflictManager/UninstallInfo.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "Repack/RepackTarget.h"
#include "ScriptModel/AttributeParser.h"

class OpenRepackTarget : public FileOperation {
 public:
  enum Type : int32_t { kUnspecified = 0, kVKR = 1, kFile = 2 };

  // The operation, or null when none could be made; the status is the worst of the attributes'.
  static InstallerStatus Create(OpenRepackTarget** out, AttributeList attributes);

  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override { return InternalExecute(); }
  InstallerStatus Preload() override { return InternalExecute(); }
  // No progress range of its own.
  void BeginProgress(bool&) override {}
  void CountOperation() override {}
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override { return InternalExecute(); }

  InstallerStatus SetRepackType(const char* value);
  InstallerStatus SetContainer(const char* value);
  InstallerStatus SetConflict(const char* value);
  InstallerStatus SetUninstall(const char* value);
  InstallerStatus SetOptions(const char* value);
  InstallerStatus SetSize(const char* value);
  InstallerStatus SetFileRange(const char* value);

  // Creates the target and makes it current.
  InstallerStatus InternalExecute();

  int32_t GetRepackType() const { return type_; }
  const ConflictResolution& GetConflict() const { return conflict_; }
  const UninstallInfo& GetUninstall() const { return uninstall_; }
  const Quorvane::STL::String& GetOptions() const { return options_; }
  uint32_t GetSize() const { return size_; }
  bool IsSizeApproximate() const { return sizeIsApproximate_ != 0; }
  uint32_t GetRangeFirst() const { return rangeFirst_; }
  uint32_t GetRangeLast() const { return rangeLast_; }

 private:
  int32_t type_ = kUnspecified;
  ConflictResolution conflict_;
  UninstallInfo uninstall_;
  Quorvane::STL::String container_;
  Quorvane::STL::String options_;
  uint32_t size_ = 0xFFFFFFFFu;
  uint8_t sizeIsApproximate_ = 0;
  uint32_t rangeFirst_ = 0;
  uint32_t rangeLast_ = 0xFFFFFFFFu;
};
