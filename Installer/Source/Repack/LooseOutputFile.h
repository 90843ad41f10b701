// The one output file a loose-file target has open: a path and an archive-API handle on the disk
// file, with every failure as a status naming the file.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

class LooseOutputFile {
 public:
  // Sets a file's type and creator codes (kept in its sidecar by the installer's file layer).
  using TypeAndCreatorSetter = InstallerStatus (*)(const char* path, uint32_t type, uint32_t creator);

  LooseOutputFile() = default;
  // Closes a file still open, dropping the status.
  ~LooseOutputFile();
  LooseOutputFile(const LooseOutputFile&) = delete;
  LooseOutputFile& operator=(const LooseOutputFile&) = delete;

  bool IsOpen() const { return !path_.empty(); }
  System_Vakra::FileHandle* Handle() const { return handle_; }

  // Opens the file for writing from its start, creating it when missing and emptying what it
  // held. Fails when a file is already open.
  InstallerStatus Open(const char* path);
  static InstallerStatus OverwriteHandle(System_Vakra::FileHandle* handle, uint32_t count, const void* bytes);
  InstallerStatus Resize(uint32_t size);
  InstallerStatus Close();
  // Drops the handle without writing cached data.
  void Discard();
  InstallerStatus SetTypeAndCreator(uint32_t type, uint32_t creator);

  // Registered by the installer's file layer; without one, setting the codes fails.
  static void RegisterTypeAndCreatorSetter(TypeAndCreatorSetter setter);

 private:
  Quorvane::STL::String path_;
  System_Vakra::FileHandle* handle_ = nullptr;
};
