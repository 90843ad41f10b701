#include "Quorvane/Streaming/Streaming.h"

#include <atomic>
#include <cstring>
#include <new>

#include "ArchiveHooks.h"
#include "CompletionCallback.h"
#include "CoreObjects.h"
#include "ExitSafeMutex.h"
#include "ManifestReaders.h"
#include "Quorvane/Streaming/MakeAbsolutePath.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/StreamingLayer.h"
#include "Quorvane/Streaming/StreamingTransfers.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Using.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Streaming {

namespace {

struct LifecycleTag;

std::atomic<bool> gInitialized{false};
// Written under the lifecycle lock, read under it too.
STL::String* gBaseFolder = nullptr;
// The layer is pushed once per process: layers are never removed, and a second streaming layer
// would take the first one's storage-file opens for streamed files.
std::atomic<bool> gLayerPushed{false};
// Serialises start and stop.

bool Fail(const char* message) {
  Debug::ReportError(0, Debug::kFacilityStorage, "%s", message);
  return false;
}

bool StartsWithHttp(const char* text) { return text != nullptr && String::EqualNoCaseN(text, "http://", 7); }

// Fetches an archive entry's stored bytes in the background; nothing is checked afterwards.
class DeltaCompletionCallback : public CompletionCallback {
 protected:
  void OnComplete() override { DestroyObject(this); }
};

// Streaming stops in the exit handlers when its caller has not stopped it, and before what it
// uses there: the archive library (whose read retry it restores), the file stack (its layer and
// the storage files) and the threads it joins. A registration made at the first start is
// released ahead of the core's static ones.
struct StreamingModule : Using::RegisterModuleNeedingTls {
  StreamingModule() : RegisterModuleNeedingTls("Quorvane::Streaming", &ShutdownStreaming) {
    for (const char* needed : {"Quorvane::Vakra", "Quorvane::File", "Quorvane::Thread", "Quorvane::Log"}) {
      Using::AddDependency("Quorvane::Streaming", needed);
    }
  }
};

}  // namespace

bool IsInitialized() { return gInitialized.load(); }

STL::String GetBaseFolder() {
  Thread::ScopedLock lock(ExitSafeMutex<LifecycleTag>());
  return gInitialized.load() && gBaseFolder != nullptr ? *gBaseFolder : STL::String();
}

bool InitializeStreaming(const char* manifest, const char* dataPath) {
  static StreamingModule module;
  // Pushed before the lifecycle lock is taken: the stack's teardown holds the stack's lock while
  // the layer stops streaming under the lifecycle lock. Until storage starts it passes all on.
  if (!gLayerPushed.exchange(true)) File::PushLayer(&FileStack_Streaming);
  Thread::ScopedLock lock(ExitSafeMutex<LifecycleTag>());
  if (gInitialized.load()) return true;
  char previous[1024];
  if (!File::GetWorkingDirectory(previous, sizeof previous)) {
    return Fail("InitializeStreaming - Failed to get working directory");
  }
  STL::String base(previous);
  if (manifest != nullptr && !StartsWithHttp(manifest)) {
    const STL::String absolute = MakeAbsolutePath(manifest);
    if (absolute.empty()) return Fail("InitializeStreaming - Failed to make absolute manifest path");
    char folder[1024];
    char name[1024];
    String::SplitPath(absolute.c_str(), folder, sizeof folder, name, sizeof name);
    base = folder;
  }
  if (dataPath != nullptr) {
    const STL::String data = MakeAbsolutePath(dataPath);
    if (data.empty() || File::Exists(data.c_str()) != File::kKindDirectory) {
      Fail("InitializeStreaming - Invalid data path specified");
    } else {
      base = data;
    }
  }
  if (!File::SetWorkingDirectory(base.c_str())) return Fail("InitializeStreaming - Failed to change working directory");
  Manifests::ManifestDatabase* database = Manifests::GetManifestDatabase();
  if (manifest != nullptr &&
      !(Manifests::ReadManifests(database, manifest) && database->ResolveManifests())) {
    File::SetWorkingDirectory(previous);
    Manifests::FreeManifestDatabase();
    return Fail("InitializeStreaming - Could not load manifest");
  }
  if (!StartStorage()) {
    File::SetWorkingDirectory(previous);
    return Fail("InitializeStreaming - Could not initialize storage");
  }
  if (!StartTransfers()) {
    StopTransfers();
    StopStorage();
    File::SetWorkingDirectory(previous);
    return Fail("InitializeStreaming - Could not start the download threads");
  }
  InstallArchiveHooks();
  ZFileSetReadRetry(false);
  char resolved[1024];
  if (File::GetWorkingDirectory(resolved, sizeof resolved)) {
    STL::String folder = MakeAbsolutePath(resolved);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (gBaseFolder == nullptr) gBaseFolder = MakeObject<STL::String>("StreamingBaseFolder");
    *gBaseFolder = folder;
  }
  gInitialized = true;
  if (!File::SetWorkingDirectory(previous)) return Fail("InitializeStreaming - Failed to restore working directory");
  return true;
}

void ShutdownStreaming() {
  Thread::ScopedLock lock(ExitSafeMutex<LifecycleTag>());
  if (gInitialized.load()) {
    StopTransfers();
    RemoveArchiveHooks();
    ZFileSetReadRetry(true);
    gInitialized = false;
  }
  DestroyObject(gBaseFolder);
  gBaseFolder = nullptr;
  // Handles still open lose their entries before the map that owns them goes.
  DetachOpenFiles(false);
  StopStorage();
  Manifests::FreeManifestDatabase();
}

bool IsStreamedPath(const char* path) {
  return gInitialized.load() && path != nullptr &&
         FindStorageEntry(Inode::GetCanonicalPath(STL::String(path))) != nullptr;
}

STL::String GetStreamingParameter(const char* name) {
  STL::String value;
  if (name != nullptr) Manifests::GetManifestDatabase()->GetParameter(STL::String(name), &value);
  return value;
}

STL::Vector<STL::String> ListStreamedFiles(const char* folder) {
  STL::Vector<STL::String> names;
  STL::String wanted = MakeAbsolutePath(folder);
  if (wanted.empty()) return names;
  if (wanted.back() != '/') wanted += '/';
  Manifests::ManifestDatabase* database = Manifests::GetManifestDatabase();
  Thread::ScopedLock lock(database->GetMutex());
  for (const auto& [key, item] : database->files) {
    if (static_cast<int64_t>(item.size) <= 0) continue;
    char absolute[1024];
    char directory[1024];
    char name[1024];
    if (item.absolutePath.size() >= sizeof absolute) continue;
    std::memcpy(absolute, item.absolutePath.data(), item.absolutePath.size());
    absolute[item.absolutePath.size()] = '\0';
    String::SplitPath(absolute, directory, sizeof directory, name, sizeof name);
    if (String::EqualNoCase(directory, wanted.c_str())) names.emplace_back(name);
  }
  return names;
}

bool FetchArchiveFile(System_Vakra::FileHandle* file, int32_t queue, bool wait) {
  Vakra::Archive* archive = ZFileGetFileArchive(file);
  const uint64_t storedSize = ZFileGetStoredSize(file);
  File::StreamRecord* container = ZFileGetStreamFileHandle(file);
  if (container == nullptr && archive != nullptr) {
    // An entry reads through its archive's container; the open entry keeps that alive.
    System_Vakra::FileHandle* stream = nullptr;
    if (ZFileGetArchiveStream(archive, &stream)) {
      container = ZFileGetStreamFileHandle(stream);
      ZFileCloseFile(stream);
    }
  }
  if (archive == nullptr || container == nullptr || storedSize == 0 || static_cast<int64_t>(storedSize) < 0) {
    return true;
  }
  // Not streamed: every byte is here already.
  if (StreamedEntry(container) == nullptr) return true;
  const uint64_t offset = ZFileGetStoredOffset(file);
  const uint64_t length = StoredLengthWithDigests(archive, storedSize);
  const auto count = static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length);
  // Refused whether or not the bytes are here: the caller learns of the mistake the first time.
  if (wait) return PrefetchRange(container, offset, count, queue);
  auto* completion = MakeObject<DeltaCompletionCallback>("Archive fetch");
  if (RequestRange(container, offset, count, queue, completion)) return true;
  completion->Release();
  return false;
}

}  // namespace Quorvane::Streaming
