/*
 * Holds the manifests' files, servers, paths, transports, timeslots and parameters in maps, joins
 * them by name and picks servers at random by weight. Loading fills the maps through the Add or
 * Entry functions; ResolveManifests then replaces names by the texts and pointers they refer to,
 * which is what gives a file its transport. One mutex per database guards the maps, while a
 * separate process-wide one guards the pointer to the shared database.
 */
#include "Quorvane/Streaming/ManifestDatabase.h"

#include <cstdlib>
#include <ctime>
#include <new>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Time.h"
#include "ExitSafeMutex.h"
#include "CoreObjects.h"

namespace Quorvane::Streaming {

// Seeds the C library's generator, which the whole process shares, so creating a database also
// restarts the sequence for other users of rand.
ManifestRandomNumberGenerator::ManifestRandomNumberGenerator() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

int64_t ManifestRandomNumberGenerator::Next(int64_t n) { return n <= 0 ? 0 : std::rand() % n; }

namespace Manifests {

namespace {

// Guards the creation and release of the database itself.
struct DatabaseTag;
ManifestDatabase* gDatabase = nullptr;

}  // namespace

ManifestDatabase::ManifestDatabase() : random_(MakeObject<ManifestRandomNumberGenerator>("ManifestRandom")) {}

ManifestDatabase::~ManifestDatabase() { DestroyObject(random_); }

// Takes ownership: the source is later released by DestroyObject, so it must come from MakeObject,
// and it must not be null when a server is chosen.
void ManifestDatabase::SetRandomSource(ManifestRandomNumberGenerator* source) {
  Thread::ScopedLock lock(mutex_);
  DestroyObject(random_);
  random_ = source;
}

// The pointer outlives the lock taken here, so a caller holds the database's mutex around both the
// call and its use of the item.
FileItem* ManifestDatabase::FindFileItem(std::string_view key) {
  Thread::ScopedLock lock(mutex_);
  return files.Find(key);
}

const TransportItem* ManifestDatabase::GetFileTransport(std::string_view key) {
  Thread::ScopedLock lock(mutex_);
  const FileItem* item = files.Find(key);
  return item == nullptr ? nullptr : item->transport;
}

bool ManifestDatabase::CopyFileItem(std::string_view key, FileItem* out) {
  Thread::ScopedLock lock(mutex_);
  const FileItem* item = files.Find(key);
  if (item == nullptr) return false;
  *out = *item;
  return true;
}

// A transport or server path bearing the file's own name replaces the one the item refers to, so
// both must be added before the file. Only the names are set here; ResolveManifests looks them up.
void ManifestDatabase::AddFileItem(std::string_view key, const FileItem& item) {
  Thread::ScopedLock lock(mutex_);
  FileItem& stored = files.Store(key, item);
  // The stored item's own copy of the name, which outlives the caller's.
  if (transports.count(stored.name) != 0) stored.transportItem = stored.name;
  if (serverPaths.count(stored.name) != 0) stored.path = stored.name;
}

namespace {

// Assigning a default item first clears what an earlier entry of the same name held, so a repeated
// name replaces the old entry instead of merging with it.
template <typename Item>
Item& FreshEntry(ManifestDatabase::NameMap<Item>& map, const STL::String& name) {
  Item& stored = map[name];
  stored = Item();
  stored.name = name;
  return stored;
}

}  // namespace

void ManifestDatabase::AddServerPath(const STL::String& name, const STL::String& path) {
  Thread::ScopedLock lock(mutex_);
  FreshEntry(serverPaths, name).path = path;
}

void ManifestDatabase::AddParameter(const STL::String& name, const STL::String& value) {
  Thread::ScopedLock lock(mutex_);
  FreshEntry(parameters, name).value = value;
}

void ManifestDatabase::AddServer(const STL::String& name, const ServerItem& item) {
  Thread::ScopedLock lock(mutex_);
  servers[name] = item;
}


// Takes over just the name, record size and split size; other fields return to their defaults.
void ManifestDatabase::AddTransport(const STL::String& name, const TransportItem& item) {
  Thread::ScopedLock lock(mutex_);
  TransportItem& stored = transports[name];
  stored = TransportItem();
  stored.name = item.name;
  stored.md5Size = item.md5Size;
  stored.splitSize = item.splitSize;
}


// The Entry functions take no lock and return the live entry for the caller to fill, so the caller
// must keep other threads out until it is done.
ServerItem& ManifestDatabase::ServerEntry(const STL::String& name) { return FreshEntry(servers, name); }
TimeslotItem& ManifestDatabase::TimeslotEntry(const STL::String& name) { return FreshEntry(timeslots, name); }
ServerPathItem& ManifestDatabase::ServerPathEntry(const STL::String& name) { return FreshEntry(serverPaths, name); }
ParameterItem& ManifestDatabase::ParameterEntry(const STL::String& name) { return FreshEntry(parameters, name); }
TransportItem& ManifestDatabase::TransportEntry(const STL::String& name) { return FreshEntry(transports, name); }
FileItem& ManifestDatabase::FileEntry(std::string_view key) { return files.Fresh(key); }

bool ManifestDatabase::GetParameter(const STL::String& name, STL::String* out) {
  Thread::ScopedLock lock(mutex_);
  auto found = parameters.find(name);
  if (found == parameters.end()) return false;
  *out = found->second.value;
  return true;
}

STL::String ManifestDatabase::ChooseAmong(const STL::Vector<ServerItem*>& candidates, int64_t timeOfDay) {
  // Running totals of the weights; every candidate with a positive weight takes part.
  STL::Vector<std::pair<ServerItem*, int64_t>> table;
  int64_t total = 0;
  // Weights 3, 0 and 2 give the running totals 3 and 5 and a pick from 0 to 4: picks 0 to 2 choose
  // the first server, 3 and 4 the third.
  for (ServerItem* server : candidates) {
    const int32_t usage = server->GetUsageAt(timeOfDay);
    if (usage <= 0) continue;
    total += usage;
    table.emplace_back(server, total);
  }
  if (total == 0) return STL::String();
  const int64_t pick = random_->Next(total);
  for (auto& [server, runningTotal] : table) {
    if (runningTotal > pick) {
      ++server->useCount;
      return server->location;
    }
  }
  // Reached only when the random source returns total or more.
  return STL::String();
}

STL::String ManifestDatabase::ChooseServer(const STL::Vector<STL::String>& names) {
  Thread::ScopedLock lock(mutex_);
  const int64_t now = Time::GetTimeOfDay();
  STL::Vector<ServerItem*> candidates;
  // No names means that every server is a candidate. Unknown names are skipped, and a name listed
  // twice counts its weight twice.
  if (names.empty()) {
    for (auto& [name, server] : servers) candidates.push_back(&server);
  } else {
    for (const STL::String& name : names) {
      auto found = servers.find(name);
      if (found != servers.end()) candidates.push_back(&found->second);
    }
  }
  return ChooseAmong(candidates, now);
}

// A missing reference makes the result false but does not stop the pass, so the remaining entries
// are still resolved. Meant for freshly loaded items: it turns item.path from a name into that
// path's text, which a second pass would look up as a name.
bool ManifestDatabase::ResolveManifests() {
  Thread::ScopedLock lock(mutex_);
  bool result = true;
  // Many files name one server path: its text is kept once for them all (a view of the item's
  // own text would not survive the item being replaced).
  STL::Map<const ServerPathItem*, std::string_view> kept;
  for (auto& [key, item] : files) {
    // Items of size 0 stay unresolved, and their missing references do not count as failures.
    if (item.size == 0) continue;
    if (!item.path.empty()) {
      auto found = serverPaths.find(item.path);
      if (found == serverPaths.end()) {
        result = false;
      } else {
        // Keyed by the path entry's address: the first file naming it stores the text, later ones
        // reuse the same view.
        auto [text, added] = kept.try_emplace(&found->second);
        if (added) text->second = files.Keep(found->second.path);
        item.path = text->second;
      }
    }
    // Cleared first, so an item whose lookup fails does not keep a pointer from before.
    item.transport = nullptr;
    if (!item.transportItem.empty()) {
      auto found = transports.find(item.transportItem);
      if (found == transports.end()) {
        // From version 2 on, a missing transport is a failure; below that the file keeps a null
        // transport, which DownloadURL fetches as plain bytes.
        if (version >= 2) result = false;
      } else if (found->second.md5Size <= 0) {
        // A transport block without its record size: the file's bytes cannot be told from their
        // checksums, so it is neither fetched as records nor as plain bytes.
        Debug::ReportError(0, Debug::kFacilityStorage,
                           "ManifestDatabase::ResolveManifests - transport %.200s has no md5size for %.200s",
                           found->first.c_str(), STL::String(item.name).c_str());
        result = false;
      } else {
        item.transport = &found->second;
      }
    }
  }
  for (auto& [name, server] : servers) {
    for (const STL::String& id : server.timeslotIds) {
      auto found = timeslots.find(id);
      if (found == timeslots.end()) result = false;
      else ApplyTimeslot(server, found->second);
    }
  }
  return result;
}

ManifestDatabase* GetManifestDatabase() {
  // Covers creation only. The returned pointer is used after this lock is released, so
  // FreeManifestDatabase must not run while another thread still works with it.
  Thread::ScopedLock lock(ExitSafeMutex<DatabaseTag>());
  if (gDatabase == nullptr) gDatabase = MakeObject<ManifestDatabase>("ManifestDatabase");
  return gDatabase;
}

void FreeManifestDatabase() {
  Thread::ScopedLock lock(ExitSafeMutex<DatabaseTag>());
  DestroyObject(gDatabase);
  // Reset so that a later GetManifestDatabase makes a new, empty database instead of returning the
  // freed one.
  gDatabase = nullptr;
}

}  // namespace Manifests
}  // namespace Quorvane::Streaming
