// The items of the streaming manifests: files, servers, server paths, time slots, transports and
// parameters. Each item reads the key=value lines that follow its tag line in an item manifest.
#pragma once

#include <cstdint>
#include <string_view>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

// The largest size a manifest may give a file (64 TiB), and the largest record size (a record is
// held in memory whole to be checked, for every range that touches it).
inline constexpr int64_t kMaxFileSize = int64_t{1} << 46;
inline constexpr int32_t kMaxRecordSize = 64 << 20;
inline constexpr int32_t kMaxUsage = 1000000;
inline constexpr int32_t kMaxRetries = 100;

class ManifestItem {
 public:
  // False when the key is not one of the item's; true when it was stored. A value the key cannot
  // take also answers true but records a refusal in *error (a text of the error entry).
  virtual bool Parse(const char* key, const char* value, const char** error);
  virtual ~ManifestItem() = default;
};

class TransportItem;

// A listed file. A manifest lists many, so its texts are views: those of a stored item (and of
// its copies) point into texts its database holds and stay valid while the database lives.
class FileItem : public ManifestItem {
 public:
  // Keeps a view of the value: it must live as long as the item (the readers pass texts the
  // database holds).
  bool Parse(const char* key, const char* value, const char** error) override;

  std::string_view name;      // the "file" line's value or the file line's name
  std::string_view fileName;  // the "name" key: the name on the servers
  std::string_view path;      // a server path's name until resolved, then its text
  std::string_view absolutePath;
  std::string_view reserved;  // left empty by the readers
  std::string_view transportItem;
  uint64_t size = 0;
  const TransportItem* transport = nullptr;
  int32_t flags = 0;
  std::string_view fileVersion;
  STL::Vector<STL::String> validServers;
};

struct UsagePeriod {
  int64_t time;  // time of day on 2000-01-01 UTC
  int32_t usage;
};

class ServerItem : public ManifestItem {
 public:
  ServerItem();
  bool Parse(const char* key, const char* value, const char** error) override;
  // The usage weight at a time of day; 0 while the server is inactive.
  int32_t GetUsageAt(int64_t timeOfDay) const;

  STL::String name;
  STL::String location;
  STL::Vector<STL::String> timeslotIds;
  STL::Vector<UsagePeriod> schedule;  // in time order; starts as {0:00, 100}
  int32_t useCount = 0;
  int32_t canDeactivate = 0;
  int32_t maxRetry = 5;
  bool active = true;
};

class ServerPathItem : public ManifestItem {
 public:
  bool Parse(const char* key, const char* value, const char** error) override;
  STL::String name;
  STL::String path;
};

class ParameterItem : public ManifestItem {
 public:
  bool Parse(const char* key, const char* value, const char** error) override;
  STL::String name;
  STL::String value;
};

class TransportItem : public ManifestItem {
 public:
  bool Parse(const char* key, const char* value, const char** error) override;
  STL::String name;
  int32_t md5Size = 0;
  int32_t splitSize = 0;
};

class TimeslotItem : public ManifestItem {
 public:
  bool Parse(const char* key, const char* value, const char** error) override;
  STL::String name;
  int64_t start = 0;
  int64_t end = 0;
  int32_t usage = 0;
};

// Inserts a period of that usage from start to end (0: the end of the day) into a schedule.
void AddUsagePeriod(STL::Vector<UsagePeriod>& schedule, UsagePeriod period, int64_t end);
// Applies a time slot to a server's schedule (a slot that wraps past midnight makes two periods).
void ApplyTimeslot(ServerItem& server, const TimeslotItem& slot);

// Checked number readers for manifest values: decimal digits with an optional sign, no other
// characters, in range. False for anything else.
bool ParseInt64(std::string_view text, int64_t* out);
bool ParseInt64(const char* text, int64_t* out);
bool ParseInt32(std::string_view text, int32_t* out);
bool ParseInt32(const char* text, int32_t* out);
// H:M (a missing minute counts as 0) as a time on 2000-01-01 UTC; hours 0 to 24, minutes 0 to 59.
bool ParseTimeOfDay(const char* text, int64_t* out);
// A name that becomes a path below the base folder: not empty, not absolute, no ".." component.
bool IsSafeRelativeName(std::string_view name);
bool IsSafeRelativeName(const char* name);

}  // namespace Quorvane::Streaming::Manifests
