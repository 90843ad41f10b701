// The process-wide manifest database: every file, server, server path, time slot, transport and
// parameter the streaming manifests list, and the choice of a server by weight and time of day.
// One recursive mutex guards it; functions that hand out pointers to stored items expect the
// caller to hold it (GetMutex), the rest take it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Quorvane/Streaming/ManifestFileTable.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Streaming {

class ManifestRandomNumberGenerator {
 public:
  // Seeds the process's standard generator with the current time.
  ManifestRandomNumberGenerator();
  virtual ~ManifestRandomNumberGenerator() = default;
  // A number from 0 to n - 1.
  virtual int64_t Next(int64_t n);
};

namespace Manifests {

class ManifestDatabase {
 public:
  ManifestDatabase();
  ~ManifestDatabase();
  ManifestDatabase(const ManifestDatabase&) = delete;
  ManifestDatabase& operator=(const ManifestDatabase&) = delete;

  // Guards every map and item below; recursive. Taken after the storage-map mutex.
  Thread::Mutex& GetMutex() { return mutex_; }

  // Pointers stay valid while the database lives (entries are replaced in place, never removed);
  // read through them only with the mutex held.
  FileItem* FindFileItem(std::string_view key);
  const TransportItem* GetFileTransport(std::string_view key);
  // A copy taken under the mutex (its texts still belong to the database); false when no file has
  // that key.
  bool CopyFileItem(std::string_view key, FileItem* out);

  // Stores a copy of the item, its texts included.
  void AddFileItem(std::string_view key, const FileItem& item);
  void AddServer(const STL::String& name, const ServerItem& item);
  void AddServerPath(const STL::String& name, const STL::String& path);
  void AddParameter(const STL::String& name, const STL::String& value);
  void AddTransport(const STL::String& name, const TransportItem& item);
  // The stored entry of that name, created empty when missing (the readers' current item).
  ServerItem& ServerEntry(const STL::String& name);
  TimeslotItem& TimeslotEntry(const STL::String& name);
  ServerPathItem& ServerPathEntry(const STL::String& name);
  ParameterItem& ParameterEntry(const STL::String& name);
  TransportItem& TransportEntry(const STL::String& name);
  FileItem& FileEntry(std::string_view key);

  // The location of a server picked at random by its usage weight now, among the named servers
  // (every server when the list is empty); empty when no server has a positive weight.
  STL::String ChooseServer(const STL::Vector<STL::String>& names);
  // Replaces path names by their texts, links transports, applies time slots; false when a name
  // is missing (everything else is still resolved).
  bool ResolveManifests();

  // A parameter's value; false when the manifests set none.
  bool GetParameter(const STL::String& name, STL::String* out);
  // Takes ownership of a new random source (tests pick servers in a known order).
  void SetRandomSource(ManifestRandomNumberGenerator* source);

  // Maps by name, in byte order; they also look up by a view of a name.
  template <typename Item>
  using NameMap = STL::Map<STL::String, Item, std::less<>>;

  int32_t version = 0;
  NameMap<ServerItem> servers;
  NameMap<TimeslotItem> timeslots;
  NameMap<ServerPathItem> serverPaths;
  NameMap<ParameterItem> parameters;
  NameMap<TransportItem> transports;
  // By canonical path, in manifest order. Any use of it needs the mutex: a lookup may first add
  // the files a reading has appended.
  ManifestFileTable files;

 private:
  STL::String ChooseAmong(const STL::Vector<ServerItem*>& candidates, int64_t timeOfDay);

  Thread::Mutex mutex_;
  ManifestRandomNumberGenerator* random_;
};

// Made on first use; the first call must come before other threads use it.
ManifestDatabase* GetManifestDatabase();
void FreeManifestDatabase();

}  // namespace Manifests
}  // namespace Quorvane::Streaming
