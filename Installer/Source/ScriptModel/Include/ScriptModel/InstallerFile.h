// The installer's handle on one plain file on disk, through the archive library's file API. Every
// operation returns a status whose text names the file and whose Action says what kind of file
// error it was. Type, creator and Finder flags live in the file's AppleDouble sidecar.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerFile {
 public:
  struct TypeAndCreator {
    uint32_t type;
    uint32_t creator;
  };

  InstallerFile();
  ~InstallerFile();
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  // Open means "holds a path": a failed Open and a Discard leave the path without a handle.
  bool IsOpen() const { return !path_.empty(); }
  Quorvane::STL::String DisplayName() const { return path_.empty() ? "<unknown>" : path_; }
  const Quorvane::STL::String& Path() const { return path_; }
  System_Vakra::FileHandle* Handle() const { return handle_; }

  // An existing file, for reading and writing, else for reading only.
  InstallerStatus Open(const char* path);
  // The file's resource fork ("<path>/..namedfork/rsrc").
  InstallerStatus OpenRF(const char* path);
  static InstallerStatus OpenHandle(System_Vakra::FileHandle** out, const char* path);
  // Creates the file, or empties an existing one, for writing.
  InstallerStatus Create(const char* path);
  // Creates a file that does not exist yet, for writing; an existing name (a link among them)
  // fails as Create fails.
  InstallerStatus CreateNew(const char* path);
  InstallerStatus Read(int count, void* buffer);
  InstallerStatus Overwrite(int count, const void* buffer);
  static InstallerStatus OverwriteHandle(System_Vakra::FileHandle* handle, int count, const void* buffer);
  InstallerStatus GetFileSize(uint32_t& size);
  InstallerStatus Resize(uint32_t size);
  InstallerStatus Close();
  // Drops the handle without writing cached data; the path stays until Close.
  void Discard();
  InstallerStatus SetFinderFlags(uint16_t flags);
  InstallerStatus SetTypeAndCreator(const TypeAndCreator& codes);

  static InstallerStatus ReadAll(const char* path, Quorvane::Util::Buffer<0, unsigned char>& buffer);

 private:
  InstallerStatus CreateWith(const char* path, uint32_t creation);

  Quorvane::STL::String path_;
  System_Vakra::FileHandle* handle_ = nullptr;
};
