// The install-script operation of repack_into: in every pass it makes a fresh target of the
// chosen kind and makes it the installer state's current repack target, which the repack
// operations of the block write into.
#pragma once

#include <cstdint>

#include "ConflictManager/UninstallInfo.h"
#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "Repack/RepackTarget.h"
#include "Repack/StreamPlan.h"
#include "ScriptModel/AttributeParser.h"

class OpenRepackTarget : public FileOperation {
 public:
  enum Type : int32_t { kUnspecified = 0, kVKR = 1, kFile = 2, kFork = 3, kStreamVKR = 4 };

  // The operation, or null when none could be made; the status is the worst of the attributes'.
  static InstallerStatus Create(OpenRepackTarget** out, AttributeList attributes);
  // A streamed archive's resume name goes with the run that ends in this process.
  ~OpenRepackTarget() override;

  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override { return InternalExecute(); }
  InstallerStatus Preload() override { return InternalExecute(); }
  // No progress range of its own.
  void BeginProgress(bool&) override {}
  void CountOperation() override {}
  InstallerStatus Execute() override;
  // For a streamed archive written under its working path, also lists it under its own path.
  InstallerStatus Postflight() override;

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
  uint64_t GetPlannedStoredBytes() const { return plannedStoredBytes_; }

  // The streamed archive install of the execute pass (StreamedArchiveInstall.cpp).
  InstallerStatus ExecuteStreamedArchive(InstallerStatus status);
  // Reserves the partial store of a file of that size at the path (an existing store of that very
  // file is kept as it is); false when it cannot be written. A cancel stops it early with true.
  static bool ReserveStreamedArchive(const char* path, uint64_t size);
  InstallerStatus PlanStreamedArchive(Quorvane::Vakra::Archive* archive, StreamPlan& plan);
  // Always ok: a file without a local source stays remote.
  InstallerStatus PlanStreamedFile(Quorvane::Vakra::Archive* archive, System_Vakra::FileHandle* file,
                                   const char* name, StreamPlan& plan);
  InstallerStatus RunStreamPlan(StreamPlan& plan);
  static InstallerStatus LaunchWorkOrder(WorkOrderBuilder builder, const RepackInputs& inputs,
                                         const RepackOutput& output, const RepackSizing& sizing);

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
  // The input record of the streamed archive's work order that runs.
  Quorvane::STL::String outputName_;
  Quorvane::STL::String inputNames_[kRepackInputCount];
  int32_t inputChannels_[kRepackInputCount] = {};
  uint8_t inputDigests_[kRepackInputCount][16] = {};
  uint64_t plannedStoredBytes_ = 0;
  // Set by the execute pass when the streamed archive was written under its working path: the
  // postflight, after the commit, lists it under its own path too.
  Quorvane::STL::String streamedWorkingPath_;
  // The second name of that store, kept until the run ends (StreamedArchive::ResumeName).
  Quorvane::STL::String resumeName_;
  StreamedArchive::Listing streamedListing_;
  // While the execute pass plans: an older archive that the streamed one replaces, a source too.
  Quorvane::Vakra::Archive* oldArchive_ = nullptr;
};
