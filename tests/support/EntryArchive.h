// A writable archive object over a container in memory or in a file, for tests of entry streams
// below the ZFile API: rows are added to its file table by hand and entries are written and read
// through the stream openers.
#pragma once

#include <cstdint>
#include <string>

#include "Quorvane/Vakra/FileEntry.h"

namespace System_Vakra {
class FileHandle;
}
namespace Quorvane::Vakra {
struct Archive;
}

namespace QuorvaneTest {

class EntryArchive {
 public:
  enum class Container { Memory, File };

  // A file container is created at path. The archive keeps CRC32 sums and compresses with zlib.
  EntryArchive(Container container, uint32_t sectorSize, const std::string& path = "");
  ~EntryArchive();
  EntryArchive(const EntryArchive&) = delete;
  EntryArchive& operator=(const EntryArchive&) = delete;

  Quorvane::Vakra::Archive* Get() const { return archive_; }
  bool Valid() const { return archive_ != nullptr; }

  // Appends an unplaced row for a new entry of size bytes, reserves its space and opens it for
  // writing; null when the opener fails.
  System_Vakra::FileHandle* Create(const std::string& name, uint64_t size, uint32_t rowFlags,
                                   uint32_t openFlags = 0, int32_t* rowIndex = nullptr);
  // Opens the entry of a row for reading (or as the open flags say).
  System_Vakra::FileHandle* Open(const std::string& name, int32_t rowIndex, uint32_t openFlags = 0);

  // Creates the entry and writes the content in pieces of chunk bytes (0: one piece); true when
  // every write and the close succeeded.
  bool Write(const std::string& name, const std::string& content, uint32_t rowFlags, int32_t* rowIndex,
             size_t chunk = 0);
  // The whole content of a row's entry, read in pieces of chunk bytes (0: one piece);
  // "<failed>" when a read fails or comes up short.
  std::string Read(const std::string& name, int32_t rowIndex, size_t chunk = 0);

  Quorvane::Vakra::FileEntry Row(int32_t rowIndex) const;
  void SetRow(int32_t rowIndex, const Quorvane::Vakra::FileEntry& row);

  // Raw container bytes, for looking at and damaging stored forms.
  std::string ContainerBytes(uint64_t offset, uint32_t count) const;
  void PutContainerBytes(uint64_t offset, const std::string& bytes);

 private:
  Quorvane::Vakra::Archive* archive_ = nullptr;
};

}  // namespace QuorvaneTest
