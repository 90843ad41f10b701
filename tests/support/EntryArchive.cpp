/*
 * Sets up a writable archive by hand and runs entries through the stream openers. Create appends a
 * row to the file table and Open works from a copy of one; Write and Read wrap them for whole
 * contents and close the handle themselves, while a handle from Create or Open is left to the
 * caller. The row index ties these calls together, and the container calls go past the rows to the
 * stored bytes.
 */
#include "support/EntryArchive.h"

#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "ArchiveRegistry.h"
#include "ArchiveSpace.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpenFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace QuorvaneTest {

using namespace Quorvane::Vakra;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;

EntryArchive::EntryArchive(Container container, uint32_t sectorSize, const std::string& path) {
  FileHandle* stream = nullptr;
  const bool opened = container == Container::Memory
                          ? System_Vakra::OpenMemoryStream(&stream, nullptr)
                          : System_Vakra::CreateFileStream(path.c_str(), System_Vakra::OpenFlag::kCreateAlways, &stream);
  // Leaves archive_ null, which Valid reports and the destructor accepts; the other methods need a
  // valid archive.
  if (!opened) return;
  archive_ = NewArchive(0, ArchiveOpenFlag::kWritable);
  Quorvane::String::Copy(archive_->name, container == Container::Memory ? "memory.vkr" : path.c_str(),
                         sizeof archive_->name);
  // The archive works on its own copy of the handle, so the copy has to be taken before the
  // opener's handle is closed.
  archive_->container = *stream;
  ZFileCloseFile(stream);
  archive_->sectorSize = sectorSize;
  archive_->header.formatVersion = 1;
  archive_->compressionTypes.push_back({2, 0});
  AddArchiveRef(archive_);
  RegisterArchive(archive_);
  ComputeDataEnd(archive_, 44);
}

EntryArchive::~EntryArchive() {
  if (archive_ != nullptr) CloseArchiveHandle(archive_);
}

FileHandle* EntryArchive::Create(const std::string& name, uint64_t size, uint32_t rowFlags, uint32_t openFlags,
                                 int32_t* rowIndex) {
  // The opener gets this same row, still without a data position.
  FileEntry row{};
  row.dataPosition = kNoDataPosition;
  row.fileSize = size;
  row.flags = rowFlags;
  int32_t index = 0;
  {
    // One lock covers both reading the size and appending, so the index is that of this row even
    // if another thread adds rows.
    Quorvane::Thread::ScopedLock lock(archive_->mutex);
    index = static_cast<int32_t>(archive_->fileTable.size());
    archive_->fileTable.push_back(row);
  }
  // Set before the steps that can fail. The row stays in the table when they do, and the caller
  // can still find it.
  if (rowIndex != nullptr) *rowIndex = index;
  if (!ReserveSpace(archive_, size)) return nullptr;
  FileHandle* handle = nullptr;
  return System_Vakra::CreateEntryStream(name.c_str(), archive_, openFlags, row, index, &handle) ? handle : nullptr;
}

FileHandle* EntryArchive::Open(const std::string& name, int32_t rowIndex, uint32_t openFlags) {
  const FileEntry row = Row(rowIndex);
  FileHandle* handle = nullptr;
  return System_Vakra::OpenEntryStream(name.c_str(), archive_, row, rowIndex, openFlags, &handle) ? handle : nullptr;
}

bool EntryArchive::Write(const std::string& name, const std::string& content, uint32_t rowFlags, int32_t* rowIndex,
                         size_t chunk) {
  FileHandle* handle = Create(name, content.size(), rowFlags, 0, rowIndex);
  if (handle == nullptr) return false;
  // Ten bytes with chunk 4 are written as 4, 4 and 2. Empty content skips the loop and goes
  // straight to the flush.
  if (chunk == 0) chunk = content.empty() ? 1 : content.size();
  bool ok = true;
  for (size_t at = 0; ok && at < content.size(); at += chunk) {
    const size_t n = content.size() - at < chunk ? content.size() - at : chunk;
    ok = ZFileWriteFile(handle, content.data() + at, static_cast<uint32_t>(n));
  }
  // The flush runs the entry's finish and reports it; the close repeats it harmlessly.
  ok = ok && IOStream::Flush(handle);
  // Reached after a failed write as well, so the handle is closed on both outcomes; only the flush
  // is skipped.
  ZFileCloseFile(handle);
  return ok;
}

std::string EntryArchive::Read(const std::string& name, int32_t rowIndex, size_t chunk) {
  FileHandle* handle = Open(name, rowIndex);
  if (handle == nullptr) return "<failed>";
  // The expected size comes from the row, so a size changed through SetRow changes how much is
  // asked for.
  const uint64_t size = Row(rowIndex).fileSize;
  std::string out(size, '\0');
  if (chunk == 0) chunk = size == 0 ? 1 : size;
  bool ok = true;
  for (uint64_t at = 0; ok && at < size; at += chunk) {
    const uint64_t n = size - at < chunk ? size - at : chunk;
    uint32_t read = 0;
    // A short piece counts as failure even if the call succeeds, so zero bytes left in out are not
    // taken for content.
    ok = IOStream::ReadAt(handle, out.data() + at, at, static_cast<uint32_t>(n), &read) && read == n;
  }
  ZFileCloseFile(handle);
  return ok ? out : "<failed>";
}

// Returns a copy taken under the lock; later table changes don't reach it. An index outside the
// table, negative ones included, makes at() throw.
FileEntry EntryArchive::Row(int32_t rowIndex) const {
  Quorvane::Thread::ScopedLock lock(archive_->mutex);
  return archive_->fileTable.at(static_cast<size_t>(rowIndex));
}

void EntryArchive::SetRow(int32_t rowIndex, const FileEntry& row) {
  Quorvane::Thread::ScopedLock lock(archive_->mutex);
  archive_->fileTable.at(static_cast<size_t>(rowIndex)) = row;
}

// A failed read gives an empty string, and a short one gives just the bytes that were read.
std::string EntryArchive::ContainerBytes(uint64_t offset, uint32_t count) const {
  std::string out(count, '\0');
  uint32_t read = 0;
  if (!IOStream::ReadAt(&archive_->container, out.data(), offset, count, &read)) return "";
  out.resize(read);
  return out;
}

void EntryArchive::PutContainerBytes(uint64_t offset, const std::string& bytes) {
  IOStream::WriteAt(&archive_->container, bytes.data(), offset, static_cast<uint32_t>(bytes.size()));
}

}  // namespace QuorvaneTest
