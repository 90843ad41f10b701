// The repack target of a streamed archive: the archive file already has its final layout, every
// file's stored data has its place in it, and an output is written at the absolute offset its
// work order carries. No entry is created: every output shares the archive's container stream.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"
#include "Repack/RepackTarget.h"
#include "Repack/StreamedArchive.h"

class RandomAccessVKRTarget final : public RepackTarget {
 public:
  static RandomAccessVKRTarget* Create(const char* path, const ConflictResolution& conflict,
                                       const UninstallInfo* uninstall);

  bool IsUsable() override { return true; }
  bool IsArchive() override { return true; }
  InstallerStatus ConflictCheckFile(const char*) override { return InstallerStatus(); }
  // Registers the archive file with the conflict manager unless it is an archive the streamed
  // install keeps in place (StreamedArchive.h).
  InstallerStatus ConflictCheck() override;
  // Media and archives are stored as they are; everything else is compressed.
  uint32_t ShouldCompress(const char* outputName, uint32_t flags) override;
  // The container stream, whatever the output.
  OpenResult Open(const char* outputName, const char* sourceName, uint32_t size, const char* options,
                  uint32_t flags) override;
  InstallerStatus Write(System_Vakra::FileHandle* handle, const void* bytes, uint32_t count, int64_t dataOffset) override;
  // The stream stays open for the next output.
  InstallerStatus Close(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus Abort(System_Vakra::FileHandle*) override { return InstallerStatus(); }
  InstallerStatus PreflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus PostflightFile(const char*) override { return InstallerStatus(); }
  InstallerStatus OpenCompressor(uint32_t sizeHint, uint32_t flags, System_Vakra::FileHandle** out) override;
  InstallerStatus ReleaseTarget() override;
  float GetDurationFactor() override { return 6.0f; }
  float GetSizeFactor() override { return 0.5f; }
  InstallerStatus GetVKRArchive(Quorvane::Vakra::Archive** out) override;

  const Quorvane::STL::String& GetPath() const { return path_; }
  // The file the manifests list for the archive, which decides whether it is kept in place.
  void SetListing(const StreamedArchive::Listing& listing) { listing_ = listing; }
  // The second name of the store this target writes (StreamedArchive::ResumeName): a run that
  // fails or is stopped drops it with the release, since the undo deletes the store.
  void SetResumeName(const Quorvane::STL::String& name) { resumeName_ = name; }

 private:
  RandomAccessVKRTarget(const char* path, const ConflictResolution& conflict, const UninstallInfo* uninstall);
  ~RandomAccessVKRTarget() override;
  Quorvane::STL::String Shown() const;

  System_Vakra::FileHandle* stream_ = nullptr;
  Quorvane::Vakra::Archive* archive_ = nullptr;
  Quorvane::STL::String path_;
  StreamedArchive::Listing listing_;
  Quorvane::STL::String resumeName_;
  // The archive opens lazily from the install thread and the patch set-up thread.
  Quorvane::Thread::Mutex openMutex_;
};
