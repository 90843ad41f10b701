// A streaming file: the streaming service's partial file, so that the game's own streaming finds
// the blocks this download fetched.
#include <cerrno>

#include "Downloader/DiskSpace.h"
#include "Downloader/StorageFile.h"
#include "Quorvane/Storage/OpenStorageFile.h"
#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Memory.h"
#include "Storage/StorageFolders.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace {

namespace File = Quorvane::File;
using Quorvane::Storage::PartialFile;
using Quorvane::STL::String;

// Adapts a PartialFile to the StorageFile interface. Other methods use store_ unchecked, so an
// object may be used only after Create has succeeded.
class StreamingStorageFile final : public StorageFile {
 public:
  explicit StreamingStorageFile(const TorrentFileEntry& entry)
      : path_(entry.localPath), name_(entry.path), size_(entry.length), version_(entry.streamVersion) {}
  ~StreamingStorageFile() override {
    if (store_ == nullptr) return;
    // The object sits in memory from Quorvane::Memory, so it is destroyed by hand and the memory
    // freed separately, not with delete.
    store_->~PartialFile();  // closes it
    Quorvane::Memory::Free(store_);
  }

  // The order matters: the folder must exist and a link at the path must be gone before the open,
  // and the file must have its size before the PartialFile is opened on it.
  bool Create(ProgressCallback* progress) {
    if (!MakeParentFolder(path_, name_) || !RemoveLinkAt(path_)) return false;
    if (File::Exists(path_.c_str()) != File::kKindMissing) ClearLockedFlag(path_.c_str());
    File::StreamRecord* file = nullptr;
    errno = 0;
    if (!File::Open(path_.c_str(), File::OpenRead | File::OpenWrite, &file)) {
      KeepSystemError();
      return false;
    }
    File::FileInfo info{};
    // If the file's size cannot be read it counts as long enough and is left alone. A 400-byte
    // file for 1000 bytes of data is grown to 1001.
    const bool shorter = File::GetFileInfoForHandle(file, &info) && info.size >= 0 &&
                         static_cast<uint64_t>(info.size) < size_;
    // One byte past the data keeps the file from reading as complete before its trailer is there.
    if (shorter ? !PreallocateStorageFile(file, size_ + 1, progress) : !File::Close(file)) return false;
    store_ = Quorvane::Storage::OpenStorageFile(const_cast<File::FileStackLayer*>(File::TopLayer()), path_.c_str(),
                                                size_, version_);
    return store_ != nullptr;
  }

  bool Read(uint64_t offset, void* buffer, int32_t* count) override {
    // A negative count is refused before the cast, which would turn -1 into 4294967295.
    if (*count < 0 || !store_->Read(buffer, static_cast<int64_t>(offset), static_cast<uint32_t>(*count))) {
      *count = 0;
      return false;
    }
    return true;
  }
  bool Write(uint64_t offset, const void* data, int32_t* count) override {
    return *count >= 0 && store_->WriteBlocks(data, static_cast<int64_t>(offset), static_cast<uint32_t>(*count));
  }
  bool IsLoose() const override { return false; }
  bool IsFinished() override { return store_->HasRange(0, static_cast<int64_t>(size_)); }
  uint64_t GetSize() const override { return size_; }
  const String& GetPath() const override { return path_; }
  const String& GetName() const override { return name_; }
  bool HasRange(uint64_t offset, uint64_t length) override {
    // The subtraction cannot wrap, as offset + length could with large values.
    return offset <= size_ && length <= size_ - offset &&
           store_->HasRange(static_cast<int64_t>(offset), static_cast<int64_t>(length));
  }
  int GetKind() const override { return kStorageStreaming; }
  void Forget(uint64_t offset, uint64_t length) override {
    // A range reaching past the data is ignored as a whole, not trimmed.
    if (offset <= size_ && length <= size_ - offset) store_->ClearRange(static_cast<int64_t>(offset), static_cast<int64_t>(length));
  }

 private:
  String path_;
  String name_;
  uint64_t size_;
  uint32_t version_;
  PartialFile* store_ = nullptr;
};

}  // namespace

StorageFilePtr CreateStreamingStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress) {
  auto* file = CoreNew<StreamingStorageFile>("StorageFile", entry);
  // Owned before Create runs, so a failed Create destroys the object on return.
  StorageFilePtr owned(file);
  if (!file->Create(progress)) return nullptr;
  return owned;
}

}  // namespace Downloader
