// One open archive entry, closed when the object goes.
#pragma once

#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

class VKRFile {
 public:
  VKRFile() = default;
  ~VKRFile();
  VKRFile(const VKRFile&) = delete;
  VKRFile& operator=(const VKRFile&) = delete;

  // The entry of that archive, with the default open options.
  InstallerStatus OpenFromArchive(const char* name, Quorvane::Vakra::Archive* archive);
  System_Vakra::FileHandle* GetHandle() const { return handle_; }

 private:
  Quorvane::Vakra::Archive* archive_ = nullptr;
  System_Vakra::FileHandle* handle_ = nullptr;
};
