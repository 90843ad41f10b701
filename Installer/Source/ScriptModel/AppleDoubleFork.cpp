#include "AppleDoubleFork.h"

#include <atomic>
#include <cstring>

#include "AppleDoubleSidecar.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace AppleDoubleFork {

namespace {

using Quorvane::File::FileStackLayer;
using Quorvane::File::FileStackRequest;
using Quorvane::File::StreamRecord;
using Text = Quorvane::STL::String;

constexpr char kForkSuffix[] = "/..namedfork/rsrc";
// Without the terminating zero, so it can be taken off a path's length directly.
constexpr size_t kForkSuffixLength = sizeof kForkSuffix - 1;
// Where Build puts the fork and its length field.
constexpr int64_t kForkStart = 26 + 2 * 12 + AppleDoubleSidecar::kFinderInfoSize;
// 46: past the 26-byte header and the first 12-byte descriptor, then past the 4-byte id and 4-byte
// offset of the second.
constexpr int64_t kForkLengthField = 26 + 12 + 8;

// The record's upper pointer refers into this map entry, so the entry must keep its address and
// outlive that pointer; Close clears the pointer before erasing.
struct ForkState {
  Quorvane::File::UpperFileState upper;  // owns info.size: the fork's length, not the sidecar's
};

// Guards the map of open fork records; a leaf lock.
Quorvane::Thread::Mutex gForksLock;
Quorvane::STL::Map<StreamRecord*, ForkState>& Forks() {
  static Quorvane::STL::Map<StreamRecord*, ForkState> forks;
  return forks;
}

// Open fork records: while there are none, requests on other files take no lock here.
std::atomic<int> gOpenForks{0};

// The record whose SetEndOfFile is being passed down: its position requests go straight through.
thread_local StreamRecord* tDirect = nullptr;

bool IsFork(StreamRecord* file) {
  // The checks that need no lock come first. A record marked in tDirect counts as an ordinary file
  // on this thread.
  if (file == nullptr || file == tDirect || gOpenForks.load(std::memory_order_acquire) == 0) return false;
  Quorvane::Thread::ScopedLock lock(gForksLock);
  return Forks().count(file) != 0;
}

bool Down(FileStackLayer* self, FileStackRequest& request) { return Quorvane::File::PassDown(self, &request); }

int64_t SidecarSize(FileStackLayer* self, StreamRecord* file) {
  FileStackRequest info;
  info.code = Quorvane::File::kOpGetFileInfo;
  // Asked by name, because the record's own info.size holds the fork's length. The name is that of
  // the sidecar, so it does not end in the fork suffix. A failure gives -1.
  info.path = file->name;
  info.info = &info.infoBuffer;
  return Down(self, info) ? info.info->size : -1;
}

void UpdateSize(FileStackLayer* self, StreamRecord* file) {
  // Fetched before infoLock is taken, so no request is passed down under that lock. A sidecar of
  // kForkStart + 100 bytes gives 100; one that is too short or cannot be queried gives 0.
  const int64_t size = SidecarSize(self, file);
  Quorvane::Thread::ScopedLock lock(file->infoLock);
  file->info.size = size >= kForkStart ? size - kForkStart : 0;
}

// Counted from the start of the sidecar, not of the fork; -1 on failure.
int64_t PhysicalPosition(FileStackLayer* self, StreamRecord* file) {
  FileStackRequest position;
  position.code = Quorvane::File::kOpGetPosition;
  position.file = file;
  return Down(self, position) ? position.offset : -1;
}

bool SeekPhysical(FileStackLayer* self, StreamRecord* file, int64_t offset) {
  FileStackRequest seek;
  seek.code = Quorvane::File::kOpSetPosition;
  seek.file = file;
  seek.offset = offset;
  return Down(self, seek);
}

// The sidecar in the layout the fork records rely on: whole, fork last at kForkStart.
bool PrepareSidecar(const char* owner, const Text& sidecar) {
  if (Quorvane::File::Exists(owner) != Quorvane::File::kKindFile) return false;
  AppleDoubleSidecar::Contents contents;
  const auto read = AppleDoubleSidecar::Read(owner, contents);
  // A damaged sidecar is refused rather than rebuilt, as rebuilding would overwrite what it still
  // holds.
  if (read == AppleDoubleSidecar::ReadResult::kDamaged) return false;
  Quorvane::STL::Vector<uint8_t> wanted;
  AppleDoubleSidecar::Build(contents, wanted);
  if (read == AppleDoubleSidecar::ReadResult::kRead) {
    char* data = nullptr;
    uint32_t size = 0;
    bool same = false;
    // Only a byte-for-byte match spares the rewrite; a load that fails leaves same false, and the
    // sidecar is written anew.
    if (Quorvane::File::LoadFile(sidecar.c_str(), &data, &size, 0)) {
      same = size == wanted.size() && std::memcmp(data, wanted.data(), size) == 0;
      QV_FREE(data);
    }
    if (same) return true;
  }
  return AppleDoubleSidecar::Write(owner, contents);
}

}  // namespace

bool IsForkPath(const char* path) {
  const size_t length = path != nullptr ? std::strlen(path) : 0;
  // The path must be longer than the suffix, since the suffix alone names no owner; a null path
  // counts as length 0.
  return length > kForkSuffixLength && std::strcmp(path + length - kForkSuffixLength, kForkSuffix) == 0;
}

namespace {

bool OwnerIsFile(FileStackLayer* self, const char* forkPath, Text& owner) {
  // Callers check IsForkPath first, otherwise the subtraction could wrap around. The owner is
  // filled in even when the result is false.
  owner.assign(forkPath, std::strlen(forkPath) - kForkSuffixLength);
  FileStackRequest exists;
  exists.code = Quorvane::File::kOpExists;
  exists.path = owner.c_str();
  exists.info = &exists.infoBuffer;
  return Down(self, exists) && exists.info->kind == Quorvane::File::kKindFile;
}

}  // namespace

bool Exists(FileStackLayer* self, FileStackRequest* request) {
  if (!IsForkPath(request->path)) return Quorvane::File::PassDown(self, request);
  Text owner;
  if (request->info == nullptr) request->info = &request->infoBuffer;
  // The fork counts as present whenever its owner is a file, with or without a sidecar. The answer
  // lies in kind; the return value only says that the request was handled.
  request->info->kind = OwnerIsFile(self, request->path, owner) ? Quorvane::File::kKindFile : Quorvane::File::kKindMissing;
  return true;
}

bool GetFileInfo(FileStackLayer* self, FileStackRequest* request) {
  if (request->file != nullptr || !IsForkPath(request->path)) return Quorvane::File::PassDown(self, request);
  Text owner;
  if (!OwnerIsFile(self, request->path, owner)) return false;
  // Works on a copy with its own info buffer, so the caller's info is untouched until every check
  // has passed.
  FileStackRequest info = *request;
  info.path = owner.c_str();
  info.info = &info.infoBuffer;
  if (!Down(self, info)) return false;
  AppleDoubleSidecar::Contents contents;
  if (AppleDoubleSidecar::Read(owner.c_str(), contents) == AppleDoubleSidecar::ReadResult::kDamaged) return false;
  if (request->info == nullptr) request->info = &request->infoBuffer;
  *request->info = info.infoBuffer;
  request->info->size = static_cast<int64_t>(contents.resourceFork.size());
  return true;
}

bool Open(FileStackLayer* self, FileStackRequest* request) {
  if (!IsForkPath(request->path)) return Quorvane::File::PassDown(self, request);
  const Text owner(request->path, std::strlen(request->path) - kForkSuffixLength);
  const Text sidecar = AppleDoubleSidecar::PathFor(owner.c_str());
  if (sidecar.empty() || !PrepareSidecar(owner.c_str(), sidecar)) return false;
  // The header is never cut: truncation becomes a cut at the fork's start.
  const uint32_t truncate = Quorvane::File::OpenTruncate | Quorvane::File::OpenCreateAlways;
  const bool truncating = (request->openFlags & truncate) != 0;
  FileStackRequest open;
  open.code = Quorvane::File::kOpOpen;
  open.path = sidecar.c_str();
  // PrepareSidecar has already made the file, so the flags that create one give way to
  // OpenMustExist. Appending is replaced by the seek to the end below.
  open.openFlags = (request->openFlags & ~(truncate | Quorvane::File::OpenCreateNew | Quorvane::File::OpenAppend |
                                           Quorvane::File::OpenDeleteOnClose)) |
                   Quorvane::File::OpenMustExist;
  if (!Down(self, open) || open.file == nullptr) return false;
  StreamRecord* file = open.file;
  {
    // The record must be registered before the truncation below, as SetEndOfFile treats it as a
    // fork only once IsFork finds it.
    Quorvane::Thread::ScopedLock lock(gForksLock);
    ForkState& state = Forks()[file];
    state.upper.ownsSize = 1;
    file->upper = &state.upper;
    gOpenForks.fetch_add(1, std::memory_order_release);
  }
  if (truncating) {
    FileStackRequest cut;
    cut.code = Quorvane::File::kOpSetEndOfFile;
    cut.file = file;
    cut.offset = 0;
    SetEndOfFile(self, &cut);
  }
  const bool appending = (request->openFlags & Quorvane::File::OpenAppend) != 0;
  if (appending) {
    FileStackRequest end;
    end.code = Quorvane::File::kOpSetPosition;
    end.file = file;
    // Origin 2 counts from the end. The fork is the last entry, so the sidecar's end is the fork's
    // end and needs no shift.
    end.origin = 2;
    Down(self, end);
  } else {
    // Write relies on the physical position being inside the fork; left at 0 it would overwrite
    // the header.
    SeekPhysical(self, file, kForkStart);
  }
  UpdateSize(self, file);
  request->file = file;
  return true;
}

bool Close(FileStackLayer* self, FileStackRequest* request) {
  StreamRecord* file = request->file;
  if (!IsFork(file)) return Quorvane::File::PassDown(self, request);
  // The fork's entry descriptor gets its final length before the sidecar is closed.
  const int64_t size = SidecarSize(self, file);
  if (size >= kForkStart && (file->openFlags & (Quorvane::File::OpenWrite | Quorvane::File::OpenWriteShared)) != 0) {
    uint8_t length[4];
    // AppleDouble numbers are big-endian: a fork of 300 bytes is stored as 00 00 01 2C.
    Quorvane::Bytes::StoreBE32(length, static_cast<uint32_t>(size - kForkStart));
    FileStackRequest write;
    write.code = Quorvane::File::kOpWriteAt;
    write.file = file;
    write.buffer = length;
    write.count = sizeof length;
    write.offset = kForkLengthField;
    // Sent down directly, since WriteAt would add kForkStart to the header offset.
    Down(self, write);
  }
  {
    // Unregistered before the close is passed down, so that a later record at the same address is
    // not taken for a fork.
    Quorvane::Thread::ScopedLock lock(gForksLock);
    file->upper = nullptr;
    Forks().erase(file);
    gOpenForks.fetch_sub(1, std::memory_order_release);
  }
  return Quorvane::File::PassDown(self, request);
}

namespace {

// A positioned request on a fork record, moved to the fork's place in the sidecar.
bool PassDownAtForkOffset(FileStackLayer* self, FileStackRequest* request) {
  // A negative offset would reach into the header: -1 would land on the byte before the fork.
  if (request->offset < 0) return false;
  FileStackRequest moved = *request;
  moved.offset = request->offset + kForkStart;
  const bool ok = Down(self, moved);
  // The copy received the number of bytes moved; the caller reads it from its own request.
  request->count = moved.count;
  return ok;
}

}  // namespace

bool ReadAt(FileStackLayer* self, FileStackRequest* request) {
  if (!IsFork(request->file)) return Quorvane::File::PassDown(self, request);
  return PassDownAtForkOffset(self, request);
}

bool WriteAt(FileStackLayer* self, FileStackRequest* request) {
  if (!IsFork(request->file)) return Quorvane::File::PassDown(self, request);
  const bool ok = PassDownAtForkOffset(self, request);
  // Updated even after a failure, since part of the data may have been written.
  UpdateSize(self, request->file);
  return ok;
}

bool Write(FileStackLayer* self, FileStackRequest* request) {
  if (!IsFork(request->file)) return Quorvane::File::PassDown(self, request);
  // Needs no shift, because the physical position already lies inside the fork.
  const bool ok = Quorvane::File::PassDown(self, request);
  UpdateSize(self, request->file);
  return ok;
}

bool SetPosition(FileStackLayer* self, FileStackRequest* request) {
  if (!IsFork(request->file)) return Quorvane::File::PassDown(self, request);
  FileStackRequest moved = *request;
  // Only offsets from the start need the shift; those from the current position or the end are
  // already right in the sidecar.
  if (moved.origin == 0) moved.offset += kForkStart;
  if (!Down(self, moved)) return false;
  // Nothing before the fork's start is part of the fork.
  const int64_t position = PhysicalPosition(self, request->file);
  // At fork position 20, a move of -50 lands 30 bytes before the fork and is pulled back to its
  // start; the caller still gets true.
  if (position < kForkStart) SeekPhysical(self, request->file, kForkStart);
  return true;
}

bool GetPosition(FileStackLayer* self, FileStackRequest* request) {
  if (!IsFork(request->file)) return Quorvane::File::PassDown(self, request);
  if (!Quorvane::File::PassDown(self, request)) return false;
  request->offset = request->offset > kForkStart ? request->offset - kForkStart : 0;
  return true;
}

bool SetEndOfFile(FileStackLayer* self, FileStackRequest* request) {
  StreamRecord* file = request->file;
  if (!IsFork(file)) return Quorvane::File::PassDown(self, request);
  // Every origin is turned into a length from the fork's start: -10 from the end of a 100-byte
  // fork gives 90, and the sidecar is cut at kForkStart + 90.
  int64_t end = request->offset;
  if (request->origin == 1) {
    const int64_t position = PhysicalPosition(self, file);
    end += position > kForkStart ? position - kForkStart : 0;
  } else if (request->origin == 2) {
    const int64_t size = SidecarSize(self, file);
    end += size > kForkStart ? size - kForkStart : 0;
  }
  // Keeps the cut from ever reaching the header.
  if (end < 0) end = 0;
  FileStackRequest cut = *request;
  cut.offset = end + kForkStart;
  cut.origin = 0;
  // Position requests that the layers below make for this cut use sidecar offsets, so they must
  // not be shifted again. The mark is per thread; other threads still see the record as a fork.
  tDirect = file;
  const bool ok = Down(self, cut);
  tDirect = nullptr;
  request->offset = end;
  UpdateSize(self, file);
  return ok;
}

}  // namespace AppleDoubleFork
