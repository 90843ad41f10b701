/*
 * Answers file requests for paths listed in the manifest: an open ties a partial file, kept
 * through the layers below, to a storage entry, and reads take bytes from it, first fetching
 * missing blocks when the request's flags allow. An open whose path is not in the manifest goes to
 * the layer below. Opens of one canonical path share one counted record, which stays in a registry
 * until its last close. Mutexes are taken in the order registry, record, storage. Detaching
 * empties the records' entry pointers, so streaming can stop while handles are open; their later
 * reads fail.
 */
#include "Quorvane/Streaming/StreamingLayer.h"

#include <cstring>
#include <new>

#include "CacheSource.h"
#include "CoreObjects.h"
#include "ExitSafeMutex.h"
#include "HttpSource.h"
#include "Quorvane/Storage/OpenStorageFile.h"
#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Streaming {

// Starts false and is checked on each write, so a streamed handle refuses writes until this is
// set.
std::atomic<bool> StreamingWritesAllowed{false};

namespace {

struct RegistryTag;

using File::FileStackLayer;
using File::FileStackRequest;
using File::StreamRecord;

// Lives in the same block as its record, right after it; the record's upper pointer points here.
struct StreamingState {
  File::UpperFileState upper;  // ownsSize set: the size is the manifest's
  std::atomic<StorageEntry*> entry;  // one reference held while open
  STL::String canonicalPath;
  Thread::Mutex mutex;  // guards openCount; taken after the registry mutex
  int32_t openCount;
};

// The record must stay the first member: StateOf and StreamingClose cast a StreamRecord pointer
// straight back to this type.
struct StreamedRecord {
  StreamRecord record;
  StreamingState state;
};

using Registry = STL::Map<STL::String, StreamedRecord*>;

// Guards gRegistry and the records in it; before a record's own mutex and the storage mutex.
Registry* gRegistry = nullptr;

StreamingState* StateOf(StreamRecord* file) {
  if (file == nullptr || file->upper == nullptr) return nullptr;
  // Only this layer's records point their upper state into their own block like this.
  auto* streamed = reinterpret_cast<StreamedRecord*>(file);
  // For another layer's record the cast yields only an address to compare; nothing is read through
  // it unless the pointers match.
  return file->upper == &streamed->state.upper ? &streamed->state : nullptr;
}

bool LookUpItem(const STL::String& key, Manifests::FileItem* out) {
  return !key.empty() && Manifests::GetManifestDatabase()->CopyFileItem(key, out);
}

// Makes one block holding the record, its state and a copy of the path. A path of 7 characters
// takes sizeof(StreamedRecord) + 8 bytes, with the name starting right behind the struct and its
// terminator copied along.
StreamedRecord* NewStreamedRecord(const char* path, const STL::String& key) {
  const size_t length = std::strlen(path);
  void* block = Memory::Allocate(sizeof(StreamedRecord) + length + 1, Memory::kZeroFill, __FILE__, __LINE__,
                                 "Streamed file");
  auto* streamed = new (block) StreamedRecord{};
  char* name = static_cast<char*>(block) + sizeof(StreamedRecord);
  std::memcpy(name, path, length + 1);
  // No descriptor: the bytes live in the partial file, so requests passed down on this handle
  // must not reach any descriptor of the process.
  streamed->record.descriptor = -1;
  streamed->record.openFlags = File::OpenRead;
  streamed->record.name = name;
  streamed->record.info.name = name;
  streamed->record.upper = &streamed->state.upper;
  streamed->state.upper.ownsSize = 1;
  streamed->state.canonicalPath = key;
  return streamed;
}

// The destructor runs by hand because the object was placed into raw memory; freeing the block
// then takes the trailing name with it.
void FreeStreamedRecord(StreamedRecord* streamed) {
  streamed->~StreamedRecord();
  Memory::Free(streamed);
}

// The store of a first open: the entry's own when it still fits the file, else a new one.
bool AttachStore(FileStackLayer* self, StorageEntry* entry, const char* path, const STL::String& key,
                 const Manifests::FileItem& item) {
  // A version that does not parse counts as 0, both for the match below and for the partial file
  // that is opened.
  int64_t version = 0;
  if (!Manifests::ParseInt64(item.fileVersion, &version)) version = 0;
  {
    Thread::ScopedLock lock(StorageMutex());
    Storage::BackingStore* current = entry->Backing();
    if (current != nullptr && current->Matches(path, item.size, static_cast<uint32_t>(version))) return true;
  }
  // Opening starts at the layer below this one, so the partial file's own open does not come back
  // into StreamingOpen.
  Storage::PartialFile* store = Storage::OpenStorageFile(self->below, path, item.size, static_cast<uint32_t>(version));
  if (store == nullptr) {
    Debug::ReportError(0, Debug::kFacilityStorage, "FileStack_Streaming::StreamingOpen - Unable to open the storage file");
    return false;
  }
  entry->SetBackingStore(store, item.size);
  auto* cache = MakeObject<Storage::CacheSource>("CacheSource", entry, entry->BlockSize(), StorageWriteQueue());
  auto* http = MakeObject<Storage::HttpSource>("HttpSource", key, item.size);
  entry->SetSources(cache, http);
  return true;
}

// The kind follows the size read as signed: 0, or a value with the top bit set, gives a directory,
// anything else a file.
void FillListedInfo(File::FileInfo* info, const char* name, uint64_t size) {
  info->name = name;
  info->size = static_cast<int64_t>(size);
  info->attributes = File::kAttributeFile;
  info->auxTime = info->modifyTime = info->spareTime = 0;
  info->regularFile = true;
  info->kind = static_cast<int64_t>(size) <= 0 ? File::kKindDirectory : File::kKindFile;
}

// Finds or makes the shared record for the canonical path. The first open attaches the storage
// entry and its store, while later ones only raise openCount. The registry mutex is held
// throughout, so two first opens of one path cannot both build a record.
bool StreamingOpen(FileStackLayer* self, FileStackRequest* request) {
  if (request->path == nullptr || !StorageStarted()) return File::PassDown(self, request);
  const STL::String key = Inode::GetCanonicalPath(STL::String(request->path));
  Manifests::FileItem item;
  // A line of size 0 names a folder: there are no bytes to stream.
  if (!LookUpItem(key, &item) || item.size == 0) return File::PassDown(self, request);

  Thread::ScopedLock registryLock(ExitSafeMutex<RegistryTag>());
  if (gRegistry == nullptr) {
    gRegistry = MakeObject<Registry>("Open streamed files");
  }
  // The lookup inserts a null slot for a new key, which is why a failed open has to erase the key
  // again.
  StreamedRecord*& slot = (*gRegistry)[key];
  if (slot == nullptr) slot = NewStreamedRecord(request->path, key);
  StreamedRecord* streamed = slot;
  bool opened = true;
  {
    Thread::ScopedLock recordLock(streamed->state.mutex);
    if (streamed->state.openCount < 1) {
      StorageEntry* entry = GetOrCreateStorageEntry(key);
      opened = entry != nullptr && AttachStore(self, entry, request->path, key, item);
      if (opened) {
        File::FileInfo& info = streamed->record.info;
        FillListedInfo(&info, streamed->record.name, item.size);
        // Size 0 was passed down above, so whatever opens here is a file, even where the signed
        // size test would have called it a directory.
        info.kind = File::kKindFile;
        streamed->record.infoValid = true;
        streamed->state.entry = entry;  // the reference taken above
        streamed->state.openCount = 1;
      } else {
        // Gives back the reference taken above; when no entry could be made this is null, which
        // the release ignores.
        ReleaseStorageEntry(entry);
      }
    } else {
      ++streamed->state.openCount;
    }
  }
  if (!opened) {
    // Nobody else can hold a record that was never opened: opens are serialised here.
    gRegistry->erase(key);
    FreeStreamedRecord(streamed);
    return false;
  }
  request->file = &streamed->record;
  return true;
}

// Undoes one open. Two opens of a path leave openCount at 2: the first close stops at 1 and
// returns, the second takes the record out of the registry, releases its entry and frees the
// block, after which the handle is dangling.
bool StreamingClose(FileStackLayer* self, FileStackRequest* request) {
  StreamingState* state = StateOf(request->file);
  if (state == nullptr) return File::PassDown(self, request);
  File::Flush(request->file);
  Thread::ScopedLock registryLock(ExitSafeMutex<RegistryTag>());
  {
    // This scope ends before the record is freed, because the mutex it locks lives inside that
    // record.
    Thread::ScopedLock recordLock(state->mutex);
    if (--state->openCount > 0) return true;
  }
  if (gRegistry != nullptr) {
    const auto found = gRegistry->find(state->canonicalPath);
    if (found != gRegistry->end() && &found->second->state == state) gRegistry->erase(found);
  }
  // The exchange lets just one side release the reference: if DetachOpenFiles already took the
  // entry, null comes back and nothing is released twice.
  ReleaseStorageEntry(state->entry.exchange(nullptr));
  FreeStreamedRecord(reinterpret_cast<StreamedRecord*>(request->file));
  // A handle that outlived streaming was the registry's last user.
  if (gRegistry != nullptr && gRegistry->empty() && !IsInitialized()) {
    DestroyObject(gRegistry);
    gRegistry = nullptr;
  }
  return true;
}

// Tries the cheapest way first: one local read of the whole range, then a fetch of missing
// segments followed by one local read, and last a read per segment. The count is cleared at the
// start, so the early failures report 0 bytes.
bool StreamingReadAt(FileStackLayer* self, FileStackRequest* request) {
  StreamingState* state = StateOf(request->file);
  if (state == nullptr) return File::PassDown(self, request);
  const uint32_t wanted = request->count;
  request->count = 0;
  StorageEntry* entry = state->entry.load();
  if (entry == nullptr || request->offset < 0 || request->buffer == nullptr) return false;
  // Held for the read, so a stop of streaming meanwhile cannot free the entry under it.
  entry->AddReference();
  // Bytes that are all here take one read of the partial file, with no segments to build.
  if (wanted > 0 && entry->ReadLocalRun(request->buffer, static_cast<uint64_t>(request->offset), wanted)) {
    ReleaseStorageEntry(entry);
    request->count = wanted;
    return true;
  }
  int32_t segmentCount = 0;
  Segment* segments = LocateRange(entry, static_cast<uint64_t>(request->offset), wanted, &segmentCount, true);
  if (segments == nullptr) {
    ReleaseStorageEntry(entry);
    return false;
  }
  const uint32_t flags = request->ioFlags;
  // With flags 0 or bit 0x1 missing blocks are fetched and waited for. Otherwise nothing is
  // fetched, and bit 0x2 decides whether an unreadable segment fails the read or is filled with
  // zeros.
  const bool queueing = flags == 0 || (flags & 0x1) != 0;
  bool ok = true;
  if (queueing) {
    bool missing = false;
    for (int32_t i = 0; i < segmentCount; ++i)
      missing = missing || segments[i].action == kSegmentRemote || segments[i].action == kSegmentQueued;
    if (missing) {
      Manifests::ManifestDatabase* database = Manifests::GetManifestDatabase();
      bool anyServer = false;
      {
        Thread::ScopedLock lock(database->GetMutex());
        anyServer = !database->servers.empty();
      }
      // With no server listed the read fails without queueing anything. The database mutex is
      // already released here, so it is not held during the wait.
      ok = anyServer && FetchSegmentsAndWait(request->file, segments, segmentCount);
    }
  }
  uint32_t placed = 0;
  auto* out = static_cast<uint8_t*>(request->buffer);
  // Local bytes in one read of the partial file rather than one per block.
  const uint64_t rangeLength = segments[segmentCount - 1].offset + segments[segmentCount - 1].length - segments[0].offset;
  // Segments at 4096 with length 4096 and at 8192 with length 1000 give a range of 8192 + 1000 -
  // 4096 = 5096 bytes. On success the segment count becomes 0, so the loop below has nothing left
  // to do.
  if (ok && entry->ReadLocalRun(out, segments[0].offset, static_cast<uint32_t>(rangeLength))) {
    placed = static_cast<uint32_t>(rangeLength);
    segmentCount = 0;
  }
  for (int32_t i = 0; ok && i < segmentCount; ++i) {
    const Segment& segment = segments[i];
    if (!entry->Read(out + placed, segment.offset, segment.length)) {
      if (queueing || (flags & 0x2) != 0) {
        ok = false;
        break;
      }
      // Zeroed bytes count as placed, which keeps later segments at their right position in the
      // buffer.
      std::memset(out + placed, 0, segment.length);
    }
    placed += segment.length;
  }
  Memory::Free(segments);
  ReleaseStorageEntry(entry);
  // After a failure part way this holds the bytes placed before the failing segment, so the count
  // can be above 0 while the result is false.
  request->count = placed;
  return ok;
}

bool StreamingWriteAt(FileStackLayer* self, FileStackRequest* request) {
  StreamingState* state = StateOf(request->file);
  if (state == nullptr) return File::PassDown(self, request);
  StorageEntry* entry = state->entry.load();
  if (!StreamingWritesAllowed.load() || entry == nullptr || request->offset < 0) return false;
  entry->AddReference();
  const bool written = entry->WriteLocal(request->buffer, static_cast<uint64_t>(request->offset), request->count);
  ReleaseStorageEntry(entry);
  return written;
}

// A streamed handle has descriptor -1 and serves its bytes through StreamingReadAt, so this kind
// of read fails with count 0.
bool StreamingRead(FileStackLayer* self, FileStackRequest* request) {
  if (StateOf(request->file) != nullptr) {
    request->count = 0;
    return false;
  }
  return File::PassDown(self, request);
}

bool StreamingFlush(FileStackLayer*, FileStackRequest* request) {
  StreamingState* state = StateOf(request->file);
  StorageEntry* entry = state != nullptr ? state->entry.load() : nullptr;
  if (entry != nullptr) entry->Flush();
  return true;
}

// A path is answered from the manifest, including size 0 lines, which StreamingOpen passes down. A
// handle is answered from its record.
bool StreamingGetFileInfo(FileStackLayer* self, FileStackRequest* request) {
  if (request->path != nullptr) {
    Manifests::FileItem item;
    if (!StorageStarted() || !LookUpItem(Inode::GetCanonicalPath(STL::String(request->path)), &item)) {
      return File::PassDown(self, request);
    }
    if (request->info == nullptr) request->info = &request->infoBuffer;
    FillListedInfo(request->info, request->path, item.size);
    return true;
  }
  if (request->file == nullptr) return true;
  if (StateOf(request->file) == nullptr) return File::PassDown(self, request);
  // The information of a streamed handle is the manifest's, written at its first open.
  StreamRecord* file = request->file;
  if (request->info == &request->infoBuffer) {
    request->infoBuffer = file->info;
  } else {
    // The request now points into the record itself, so this information is valid only until the
    // handle's last close.
    request->info = &file->info;
  }
  return true;
}

bool StreamingExists(FileStackLayer* self, FileStackRequest* request) {
  if (request->info == nullptr) request->info = &request->infoBuffer;
  if (request->path == nullptr) {
    request->info->kind = File::kKindMissing;
    return true;
  }
  Manifests::FileItem item;
  if (!StorageStarted() || !LookUpItem(Inode::GetCanonicalPath(STL::String(request->path)), &item)) {
    return File::PassDown(self, request);
  }
  request->info->kind = item.size != 0 ? File::kKindFile : File::kKindDirectory;
  return true;
}

struct Listing {
  STL::Map<STL::String, bool> names;  // name to directory flag, in byte order
};

// Stands in for the caller's callback while the layers below enumerate; returning true keeps that
// enumeration going.
bool CollectEntry(const File::EnumEntry* entry) {
  auto* listing = static_cast<Listing*>(entry->context);
  listing->names.emplace(STL::String(entry->name), entry->isDirectory);
  return true;
}

// Merges the names from below with the manifest's, each reported once. If below gives the folder
// "maps" and "a.bin", and the manifest gives "a.bin" and "b.bin", the caller sees a.bin, b.bin,
// maps.
bool StreamingEnumerate(FileStackLayer* self, FileStackRequest* request) {
  if (request->path == nullptr || request->callback == nullptr || !StorageStarted()) {
    return File::PassDown(self, request);
  }
  Listing listing;
  // Works on a copy, so the caller's own callback and context are still in the request for the
  // final loop.
  FileStackRequest below = *request;
  below.context = &listing;
  below.callback = &CollectEntry;
  if (!File::PassDown(self, &below)) return false;
  // Emplace leaves an existing name alone, so the directory flag reported from below wins over the
  // manifest's.
  for (const STL::String& name : ListStreamedFiles(request->path)) listing.names.emplace(name, false);
  for (const auto& [name, directory] : listing.names) {
    const File::EnumEntry entry{request->path, name.c_str(), request->context, directory};
    if (!request->callback(&entry)) return false;
  }
  return true;
}

// Goes by the storage map rather than the manifest: a path that has an entry there reports success
// and nothing is deleted.
bool StreamingDelete(FileStackLayer* self, FileStackRequest* request) {
  if (IsStreamedPath(request->path)) return true;
  return File::PassDown(self, request);
}

// Streaming stops before the layers below are told, since its partial files were opened through
// them. ShutdownStreaming detaches the handles but keeps the registry; the second detach frees it
// if no record is left.
bool StreamingShutdown(FileStackLayer* self, FileStackRequest* request) {
  ShutdownStreaming();
  DetachOpenFiles(true);
  return File::PassDown(self, request);
}

bool PassThrough(FileStackLayer* self, FileStackRequest* request) { return File::PassDown(self, request); }

FileStackLayer MakeTable() {
  using namespace File;
  FileStackLayer table = {};
  table.identity = &FileStack_Streaming;
  // Fills each slot first, so an operation without a handler of its own goes down the stack
  // instead of through a null pointer.
  for (auto& handler : table.handlers) handler = PassThrough;
  table.handlers[HandlerIndex(kOpClose)] = StreamingClose;
  table.handlers[HandlerIndex(kOpEnumerateDirectory)] = StreamingEnumerate;
  table.handlers[HandlerIndex(kOpExists)] = StreamingExists;
  table.handlers[HandlerIndex(kOpFlush)] = StreamingFlush;
  table.handlers[HandlerIndex(kOpGetFileInfo)] = StreamingGetFileInfo;
  table.handlers[HandlerIndex(kOpOpen)] = StreamingOpen;
  table.handlers[HandlerIndex(kOpRead)] = StreamingRead;
  table.handlers[HandlerIndex(kOpReadAt)] = StreamingReadAt;
  table.handlers[HandlerIndex(kOpDelete)] = StreamingDelete;
  table.handlers[HandlerIndex(kOpWriteAt)] = StreamingWriteAt;
  table.handlers[HandlerIndex(kOpShutdown)] = StreamingShutdown;
  return table;
}

}  // namespace

// This file's static initialization has to run before InitializeStreaming pushes the table.
const File::FileStackLayer FileStack_Streaming = MakeTable();

// Takes no reference for the caller. Null means either another layer's handle or a streamed one
// that has been detached.
StorageEntry* StreamedEntry(File::StreamRecord* file) {
  StreamingState* state = StateOf(file);
  return state != nullptr ? state->entry.load() : nullptr;
}

// Records stay registered with a null entry, so a handle still open can be closed normally later.
// ShutdownStreaming calls this before StopStorage, while the storage map still exists to release
// into.
void DetachOpenFiles(bool freeRegistry) {
  Thread::ScopedLock lock(ExitSafeMutex<RegistryTag>());
  if (gRegistry == nullptr) return;
  for (auto& [path, streamed] : *gRegistry) ReleaseStorageEntry(streamed->state.entry.exchange(nullptr));
  // With handles still open the registry is left in place, and the last StreamingClose destroys it
  // once streaming is no longer initialized.
  if (freeRegistry && gRegistry->empty()) {
    DestroyObject(gRegistry);
    gRegistry = nullptr;
  }
}

}  // namespace Quorvane::Streaming
