// A loose file: a ".part" file of appended records while it is incomplete, the finished file once
// its last record is there. The switch happens inside the Write that completes it.
#include <algorithm>
#include <cerrno>

#include "Downloader/OpenFileBudget.h"
#include "Downloader/StorageFile.h"
#include "Quorvane/Sys/Debug.h"
#include "Storage/PartRecords.h"
#include "Storage/StorageFolders.h"
#include "Util/CoreObject.h"

namespace Downloader {

namespace {

namespace File = Quorvane::File;
using Quorvane::STL::String;

// The state of a loose file: its records, or the finished file. Its file may be closed for the
// store's budget of open files between calls, and is opened again at the next use.
class LooseStage : public OpenFileBudget::Holder {
 public:
  LooseStage(const String& path, uint64_t size, OpenFileBudget* budget) : path_(path), size_(size), budget_(budget) {}
  virtual ~LooseStage() { CloseFile(); }
  LooseStage(const LooseStage&) = delete;
  LooseStage& operator=(const LooseStage&) = delete;

  virtual bool Read(uint64_t offset, void* buffer, int32_t* count) = 0;
  virtual bool Write(uint64_t offset, const void* data, int32_t* count) = 0;
  virtual bool HasRange(uint64_t offset, uint64_t length) = 0;
  virtual bool IsFinished() = 0;
  virtual bool Open(ProgressCallback* progress) = 0;
  virtual bool ShouldCommit() = 0;
  virtual void Forget(uint64_t offset, uint64_t length) = 0;

  void CloseForBudget() override {
    if (file_ != nullptr) File::Close(file_);
    file_ = nullptr;
  }

 protected:
  virtual String FilePath() const = 0;
  virtual uint32_t OpenFlags() const = 0;

  // The stage's file, opened (again) when it is not; null, with the system's error kept as the
  // last error, when it cannot be.
  File::StreamRecord* OpenFile() {
    if (budget_ != nullptr) budget_->Use(this);
    if (file_ != nullptr) return file_;
    errno = 0;
    if (File::Open(FilePath().c_str(), OpenFlags(), &file_)) return file_;
    file_ = nullptr;
    KeepSystemError();
    if (budget_ != nullptr) budget_->Closed(this);
    return nullptr;
  }
  void CloseFile() {
    if (file_ == nullptr) return;
    File::Close(file_);
    file_ = nullptr;
    if (budget_ != nullptr) budget_->Closed(this);
  }

  String path_;
  uint64_t size_;

 private:
  OpenFileBudget* budget_;
  File::StreamRecord* file_ = nullptr;
};

// While one lives, the calling thread's last error stays as it was at its start: the clean-up
// after a failed write may fail too, and the first failure is the one to report.
class KeepLastError {
 public:
  KeepLastError() : code_(Quorvane::Debug::GetLastError()) {}
  ~KeepLastError() { Quorvane::Debug::SetLastError(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  int32_t code_;
};

// Reads count bytes at a position of an open file; false when fewer came back.
bool ReadFully(File::StreamRecord* file, uint64_t position, void* buffer, uint32_t count) {
  uint32_t got = count;
  return File::ReadAt(file, buffer, static_cast<int64_t>(position), &got, 0) && got == count;
}

// A finished file whose ".part" entries are still behind its data (the run ended between the
// rename and the cut): cut now. False when it is no such file.
bool CutFinishedInPlaceFile(const String& path, uint64_t size, uint64_t length) {
  File::StreamRecord* file = nullptr;
  if (!File::Open(path.c_str(), File::OpenRead | File::OpenWrite | File::OpenMustExist, &file)) return false;
  const bool cut = HasInPlaceMark(file, size, length) && File::SetEndOfFile(file, static_cast<int64_t>(size));
  File::Close(file);
  return cut;
}

class PartStage final : public LooseStage {
 public:
  using LooseStage::LooseStage;

  bool Open(ProgressCallback* progress) override {
    File::StreamRecord* file = OpenFile();
    if (file == nullptr) return false;
    File::FileInfo info{};
    if (!File::GetFileInfoForHandle(file, &info) || info.size < 0) return false;
    const uint64_t length = static_cast<uint64_t>(info.size);
    if (length == 0) {
      // A new ".part" file holds the data where the finished file has it, so finishing is a
      // truncate and a rename.
      inPlace_ = true;
      if (!WriteInPlaceMark(file, size_)) return false;
      end_ = size_ + kInPlaceMarkSize;
      return true;
    }
    if (HasInPlaceMark(file, size_, length)) {
      inPlace_ = true;
      return ScanInPlaceEntries(file, size_, progress, &index_, &end_) == PartScan::kDone;
    }
    // Records appended one after another, as earlier versions wrote them.
    return ScanPartFile(file, size_, progress, &index_, &end_) == PartScan::kDone;
  }

  bool Write(uint64_t offset, const void* data, int32_t* count) override {
    if (*count < 0) return false;
    const uint64_t length = static_cast<uint64_t>(*count);
    // Already there: stored once. A shorter record at the offset is replaced (the later wins).
    auto found = index_.records.find(offset);
    if (length == 0 || (found != index_.records.end() && found->second.length >= length)) return true;
    if (broken_ || offset > size_ || length > size_ - offset) return false;
    File::StreamRecord* file = OpenFile();
    if (file == nullptr) return false;
    uint8_t header[kPartRecordHeaderSize];
    EncodePartHeader(offset, *count, header);
    if (inPlace_) {
      // The data first, then its entry: an entry never names bytes that are not there.
      if (!File::WriteAtCount(file, data, static_cast<int64_t>(offset), static_cast<uint32_t>(length), 0) ||
          !File::WriteAtCount(file, header, static_cast<int64_t>(end_), sizeof header, 0)) {
        const KeepLastError keep;
        if (!File::SetEndOfFile(file, static_cast<int64_t>(end_))) broken_ = true;
        return false;
      }
    } else if (!File::WriteAtCount(file, header, static_cast<int64_t>(end_), sizeof header, 0) ||
               !File::WriteAtCount(file, data, static_cast<int64_t>(end_ + sizeof header), static_cast<uint32_t>(length), 0)) {
      // A record cut short must not stay in front of later ones: a scan could not find those.
      const KeepLastError keep;
      if (!File::SetEndOfFile(file, static_cast<int64_t>(end_))) broken_ = true;
      return false;
    }
    EnterPartRecord(&index_, PartRecord{end_, offset, length});
    end_ += sizeof header + (inPlace_ ? 0 : length);
    return true;
  }

  bool Read(uint64_t offset, void* buffer, int32_t* count) override {
    const int32_t wanted = *count;
    *count = 0;
    if (wanted < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    File::StreamRecord* file = wanted > 0 ? OpenFile() : nullptr;
    while (*count < wanted) {
      const PartRecord* record = FindPartRecord(index_, offset);
      if (record == nullptr || file == nullptr) return false;
      const uint64_t inside = offset - record->offset;
      const uint32_t take =
          static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted - *count), record->length - inside));
      const uint64_t position = inPlace_ ? offset : record->position + kPartRecordHeaderSize + inside;
      if (!ReadFully(file, position, out + *count, take)) return false;
      *count += static_cast<int32_t>(take);
      offset += take;
    }
    return true;
  }

  bool HasRange(uint64_t offset, uint64_t length) override {
    auto found = index_.records.find(offset);
    return found != index_.records.end() && found->second.length >= length;
  }
  bool IsFinished() override { return index_.total == size_; }
  bool ShouldCommit() override { return IsFinished(); }
  void Forget(uint64_t offset, uint64_t length) override { ForgetPartRecords(&index_, offset, length); }

  bool IsInPlace() const { return inPlace_; }

  // The ".part" file becomes the finished file: renamed, then cut to the file's size (a run that
  // ends between the two finds the finished file with its entries still behind it, and cuts it).
  // False leaves the ".part" file as it is, or the finished file to be cut by the next run.
  bool RenameToFinished() {
    const String part = path_ + kPartSuffix;
    if (File::IsPlainFile(path_.c_str()) && !File::Delete(path_.c_str())) return false;
    File::StreamRecord* file = OpenFile();
    if (file == nullptr || !File::Move(part.c_str(), path_.c_str())) return false;
    return File::SetEndOfFile(file, static_cast<int64_t>(size_));
  }

  // Writes the records in offset order to the finished file; false leaves the ".part" file as it is.
  bool CopyToFinished() {
    File::StreamRecord* part = OpenFile();
    if (part == nullptr) return false;
    File::StreamRecord* finished = nullptr;
    errno = 0;
    if (!File::Open(path_.c_str(), File::OpenRead | File::OpenWrite | File::OpenCreateAlways, &finished)) {
      KeepSystemError();
      return false;
    }
    constexpr uint32_t kChunk = 1u << 20;
    Quorvane::STL::Vector<uint8_t> buffer(kChunk);
    uint64_t written = 0;
    bool ok = true;
    for (auto it = index_.records.begin(); ok && it != index_.records.end(); ++it) {
      const PartRecord& record = it->second;
      ok = record.offset == written;  // the index covers the file without gaps
      for (uint64_t done = 0; ok && done < record.length;) {
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(kChunk, record.length - done));
        ok = ReadFully(part, record.position + kPartRecordHeaderSize + done, buffer.data(), take) &&
             File::WriteAtCount(finished, buffer.data(), static_cast<int64_t>(written), take, 0);
        done += take;
        written += take;
      }
    }
    ok = ok && written == size_ && File::Flush(finished);
    if (!ok) {
      const KeepLastError keep;
      File::Close(finished);
      File::Delete(path_.c_str());
      return false;
    }
    if (File::Close(finished)) return true;
    const KeepLastError keep;
    File::Delete(path_.c_str());
    return false;
  }

 protected:
  String FilePath() const override { return path_ + kPartSuffix; }
  uint32_t OpenFlags() const override { return File::OpenRead | File::OpenWrite; }

 private:
  PartIndex index_;
  uint64_t end_ = 0;  // where the next record (or entry) goes
  bool inPlace_ = false;  // the data at its offsets, entries behind the file's size
  bool broken_ = false;  // a record cut short could not be taken back: append nothing more
};

class CompleteStage final : public LooseStage {
 public:
  using LooseStage::LooseStage;

  bool Open(ProgressCallback*) override { return OpenFile() != nullptr; }
  bool Read(uint64_t offset, void* buffer, int32_t* count) override {
    const int32_t wanted = *count;
    *count = 0;
    if (wanted < 0 || offset > size_ || static_cast<uint64_t>(wanted) > size_ - offset) return false;
    File::StreamRecord* file = OpenFile();
    if (file == nullptr) return false;
    uint32_t got = static_cast<uint32_t>(wanted);
    const bool ok = File::ReadAt(file, buffer, static_cast<int64_t>(offset), &got, 0);
    *count = static_cast<int32_t>(got);
    return ok && got == static_cast<uint32_t>(wanted);
  }
  // The finished file is not written, except where stored bytes failed their check and were
  // forgotten: the piece that comes again goes there in place, through a handle that may write.
  bool Write(uint64_t offset, const void* data, int32_t* count) override {
    if (*count < 0 || offset > size_ || static_cast<uint64_t>(*count) > size_ - offset) return false;
    const uint64_t length = static_cast<uint64_t>(*count);
    if (length == 0 || !IsForgotten(offset, length)) return true;
    if (!writable_) {
      CloseFile();
      writable_ = true;
    }
    File::StreamRecord* file = OpenFile();
    return file != nullptr && File::WriteAtCount(file, data, static_cast<int64_t>(offset), static_cast<uint32_t>(length), 0);
  }
  bool HasRange(uint64_t offset, uint64_t length) override { return offset <= size_ && length <= size_ - offset; }
  bool IsFinished() override { return true; }
  bool ShouldCommit() override { return false; }
  void Forget(uint64_t offset, uint64_t length) override {
    if (length != 0) forgotten_.push_back({offset, length});
  }

 protected:
  String FilePath() const override { return path_; }
  uint32_t OpenFlags() const override {
    return writable_ ? File::OpenRead | File::OpenWrite | File::OpenMustExist
                     : File::OpenRead | File::OpenReadShared | File::OpenMustExist;
  }

 private:
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  bool IsForgotten(uint64_t offset, uint64_t length) const {
    for (const Range& range : forgotten_) {
      if (offset >= range.offset && offset - range.offset <= range.length && length <= range.length - (offset - range.offset)) {
        return true;
      }
    }
    return false;
  }

  Quorvane::STL::Vector<Range> forgotten_;  // cleared ranges, few: one per piece that failed
  bool writable_ = false;
};

class LooseStorageFile final : public StorageFile {
 public:
  LooseStorageFile(const TorrentFileEntry& entry, OpenFileBudget* budget)
      : path_(entry.localPath), name_(entry.path), size_(entry.length), budget_(budget) {}
  ~LooseStorageFile() override { CoreDelete(stage_, "LooseStage"); }

  bool Create(ProgressCallback* progress) {
    if (!MakeParentFolder(path_, name_) || !RemoveLinkAt(path_) || !RemoveLinkAt(path_ + kPartSuffix)) return false;
    File::FileInfo info{};
    bool complete = File::IsPlainFile(path_.c_str()) && File::GetFileInfo(path_.c_str(), &info) && info.size >= 0 &&
                    static_cast<uint64_t>(info.size) == size_;
    if (!complete && info.size >= 0 && static_cast<uint64_t>(info.size) > size_ && File::IsPlainFile(path_.c_str())) {
      complete = CutFinishedInPlaceFile(path_, size_, static_cast<uint64_t>(info.size));
    }
    if (complete) {
      stage_ = CoreNew<CompleteStage>("LooseStage", path_, size_, budget_);
    } else {
      stage_ = part_ = CoreNew<PartStage>("LooseStage", path_, size_, budget_);
    }
    if (!stage_->Open(progress)) return false;
    // Every record there but no finished file: a run ended between the last write and the switch.
    return !stage_->ShouldCommit() || Commit();
  }

  bool Read(uint64_t offset, void* buffer, int32_t* count) override { return stage_->Read(offset, buffer, count); }
  bool Write(uint64_t offset, const void* data, int32_t* count) override {
    if (!stage_->Write(offset, data, count)) return false;
    if (!stage_->ShouldCommit()) return true;
    return Commit();
  }
  bool IsLoose() const override { return true; }
  bool IsFinished() override { return stage_->IsFinished(); }
  uint64_t GetSize() const override { return size_; }
  const String& GetPath() const override { return path_; }
  const String& GetName() const override { return name_; }
  bool HasRange(uint64_t offset, uint64_t length) override { return stage_->HasRange(offset, length); }
  int GetKind() const override { return kStorageLoose; }
  void Forget(uint64_t offset, uint64_t length) override { stage_->Forget(offset, length); }

 private:
  bool Commit() {
    if (part_ == nullptr) return false;
    if (part_->IsInPlace() ? !part_->RenameToFinished() : !part_->CopyToFinished()) return false;
    auto* complete = CoreNew<CompleteStage>("LooseStage", path_, size_, budget_);
    if (!complete->Open(nullptr)) {
      CoreDelete(complete, "LooseStage");
      return false;
    }
    const bool inPlace = part_->IsInPlace();
    CoreDelete(stage_, "LooseStage");  // closes the ".part" file
    stage_ = complete;
    part_ = nullptr;
    if (!inPlace) File::Delete((path_ + kPartSuffix).c_str());
    return true;
  }

  String path_;
  String name_;
  uint64_t size_;
  OpenFileBudget* budget_;
  LooseStage* stage_ = nullptr;
  PartStage* part_ = nullptr;  // the stage while it is the records
};

}  // namespace

StorageFilePtr CreateLooseStorageFile(const TorrentFileEntry& entry, ProgressCallback* progress, OpenFileBudget* budget) {
  auto* file = CoreNew<LooseStorageFile>("StorageFile", entry, budget);
  StorageFilePtr owned(file);
  if (!file->Create(progress)) return nullptr;
  return owned;
}

}  // namespace Downloader
