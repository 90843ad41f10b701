// One file found in the open archives (or on disk), with the archive API's failures turned into
// statuses; closed with the object. A sixteen-byte MD5 of zeros (or none) looks the file up by
// name alone.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

class VKRFile {
 public:
  using ByteBuffer = Quorvane::Util::Buffer<0, unsigned char>;
  static constexpr uint64_t kLargestSize = 0xFFFFFFFFull;

  VKRFile() = default;
  ~VKRFile();
  VKRFile(const VKRFile&) = delete;
  VKRFile& operator=(const VKRFile&) = delete;

  // Without an archive every open archive is searched. A disk file counts as found.
  static InstallerStatus OpenFileHandle(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive,
                                        uint32_t openFlags, System_Vakra::FileHandle** out);
  // The same, with the handle's stream no longer holding its archive.
  static InstallerStatus OpenDetachedHandle(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive,
                                            uint32_t openFlags, System_Vakra::FileHandle** out);

  // Only a closed file is opened: an open replaces the held handle without closing it.
  InstallerStatus OpenFromArchive(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive);
  InstallerStatus OpenFromArchive(const char* name, Quorvane::Vakra::Archive* archive);
  InstallerStatus OpenFromArchive(const char* name, const uint8_t* md5);
  // Remembers the archive of a file that is there, without opening it; a quiet error otherwise.
  InstallerStatus Locate(const char* name, const uint8_t* md5, Quorvane::Vakra::Archive* archive);

  static InstallerStatus GetFileSize(System_Vakra::FileHandle* handle, uint32_t& size);
  InstallerStatus GetFileSize(uint32_t& size) { return GetFileSize(handle_, size); }
  InstallerStatus Read(uint32_t count, void* buffer);
  // The whole file into the buffer; on an error the buffer is emptied.
  static InstallerStatus ReadWholeFile(const char* name, Quorvane::Vakra::Archive* archive, ByteBuffer& buffer);
  static InstallerStatus ReadWholeFileAnyArchive(const char* name, ByteBuffer& buffer);

  System_Vakra::FileHandle* GetHandle() const { return handle_; }
  bool IsOpen() const { return handle_ != nullptr; }
  Quorvane::Vakra::Archive* GetArchive() const { return archive_; }
  // "<unknown>" when no archive is remembered or its name cannot be had.
  Quorvane::STL::String GetArchiveName() const;
  // Empty when it cannot be had.
  static Quorvane::STL::String GetStreamName(System_Vakra::FileHandle* handle);
  Quorvane::STL::String GetFileName() const { return GetStreamName(handle_); }
  uint32_t GetCRC32() const;
  // All zero when none is recorded.
  void GetMD5(uint8_t md5[16]) const;
  InstallerStatus Close();

 private:
  Quorvane::Vakra::Archive* archive_ = nullptr;
  System_Vakra::FileHandle* handle_ = nullptr;
};
