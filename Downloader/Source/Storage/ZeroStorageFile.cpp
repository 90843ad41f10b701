// The two kinds that store nothing: alignment padding and the streaming files a user does not
// want. Both read as zeros and hold every range.
#include <algorithm>
#include <cstring>

#include "Downloader/StorageFile.h"
#include "Util/CoreObject.h"

namespace Downloader {

// The counterpart of the CoreNew calls that make storage files, with the same "StorageFile" tag.
void StorageFileDeleter::operator()(StorageFile* file) const { CoreDelete(file, "StorageFile"); }

namespace {

// Has no file behind it; only its kind tells padding from a dummy.
class ZeroStorageFile final : public StorageFile {
 public:
  ZeroStorageFile(const TorrentFileEntry& entry, int kind) : name_(entry.path), size_(entry.length), kind_(kind) {}

  bool Read(uint64_t offset, void* buffer, int32_t* count) override {
    if (*count < 0) return false;
    // Reads are trimmed at the end: with size 100, offset 90 and a count of 20, the count becomes
    // 10. Past the end it becomes 0, and the read still succeeds.
    const uint64_t left = offset < size_ ? size_ - offset : 0;
    *count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(*count), left));
    if (*count > 0) std::memset(buffer, 0, static_cast<size_t>(*count));
    return true;
  }
  // Leaves the count as it came, so a caller that compares it with what it asked for sees a full
  // write.
  bool Write(uint64_t, const void*, int32_t*) override { return true; }
  bool IsLoose() const override { return false; }
  bool IsFinished() override { return true; }
  uint64_t GetSize() const override { return size_; }
  // There is no local path, so messages get the name.
  const Quorvane::STL::String& GetPath() const override { return name_; }
  const Quorvane::STL::String& GetName() const override { return name_; }
  bool HasRange(uint64_t, uint64_t) override { return true; }
  int GetKind() const override { return kind_; }

 private:
  Quorvane::STL::String name_;
  uint64_t size_;
  int kind_;
};

}  // namespace

StorageFilePtr CreateAlignmentStorageFile(const TorrentFileEntry& entry) {
  return StorageFilePtr(CoreNew<ZeroStorageFile>("StorageFile", entry, kStorageAlignment));
}

// Unlike alignment, the dummy kind keeps StorageWrapper from announcing the pieces it shares.
StorageFilePtr CreateDummyStorageFile(const TorrentFileEntry& entry) {
  return StorageFilePtr(CoreNew<ZeroStorageFile>("StorageFile", entry, kStorageDummy));
}

}  // namespace Downloader
