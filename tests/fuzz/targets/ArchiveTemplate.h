// An archive made once per process by our writer and kept in memory, opened per input with the
// bytes of one of its entries replaced by the input's: the bytes go after the container's end
// and the entry's row points at them, stored as they are, as if the writer had written them.
// The targets of the readers of archive entries ("(names)", "(fileinfo)", "installerpatch.lst")
// reach them through the archive this way, as callers do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Quorvane/Vakra/StreamOpeners.h"

namespace Quorvane::Vakra {
struct Archive;
}

namespace QuorvaneFuzz {

// Entries of the template: its special entries, "installerpatch.lst", and these files.
inline constexpr const char* kTemplateFiles[] = {"readme.txt", "Data\\stored.bin", "Data\\single.bin",
                                                 "Data\\secret.txt", "empty.txt"};

// The template's container, made on first use (in the scratch folder, which must exist).
const std::string& ArchiveTemplateBytes();

class PlantedArchive {
 public:
  // Null Get() when the template has no such entry or the archive does not open.
  PlantedArchive(const char* entryName, std::string_view bytes, uint32_t openFlags);
  ~PlantedArchive();
  PlantedArchive(const PlantedArchive&) = delete;
  PlantedArchive& operator=(const PlantedArchive&) = delete;

  Quorvane::Vakra::Archive* Get() const { return archive_; }
  // The row index the entry has.
  int32_t Block() const { return block_; }

 private:
  System_Vakra::MemoryBuffer container_;
  System_Vakra::FileHandle* stream_ = nullptr;
  Quorvane::Vakra::Archive* archive_ = nullptr;
  int32_t block_ = -1;
};

}  // namespace QuorvaneFuzz
