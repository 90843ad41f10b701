/*
 * Turns manifest values into typed fields and builds a server's schedule of usage over the day. An
 * item's Parse answers in two ways: false means that the key is not its own, true with *error set
 * that the key is known but its value was refused, so a caller has to test both. The number and
 * time parsers write their result only on success, so a refused value leaves the field as it was.
 * Schedules stay sorted by time: ApplyTimeslot turns a slot into one or two AddUsagePeriod calls,
 * and GetUsageAt relies on the order.
 */
#include "Quorvane/Streaming/ManifestItems.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Streaming::Manifests {

namespace {

bool Is(const char* key, const char* keyword) { return String::EqualNoCase(key, keyword); }

// Every time of day lies on the same date, so two of them compare by hour and minute alone.
int64_t TimeOfDay(int hours, int minutes) {
  Time::CalendarTime calendar{};
  calendar.year = 2000;
  calendar.month = 1;
  calendar.day = 1;
  calendar.hour = hours;
  calendar.minute = minutes;
  return Time::MakeTime(calendar);
}

bool ParseCount(const char* text, int32_t low, int32_t high, int32_t* out) {
  int32_t value = 0;
  if (!ParseInt32(text, &value) || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

bool ParseInt64(std::string_view text, int64_t* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return false;
  uint64_t value = 0;
  // The digits are gathered unsigned, so a negative number may reach 2^63, one more than a
  // positive one; 0 - value then wraps to the lowest int64_t without a signed overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before the multiplication, so value cannot pass the limit. For a positive number,
    // after 922337203685477580 a digit 7 is taken, as (limit - 7) / 10 is that same number, while
    // a digit 8 gives one less and is refused.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

bool ParseInt64(const char* text, int64_t* out) { return text != nullptr && ParseInt64(std::string_view(text), out); }

bool ParseInt32(std::string_view text, int32_t* out) {
  int64_t value = 0;
  if (!ParseInt64(text, &value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ParseInt32(const char* text, int32_t* out) { return text != nullptr && ParseInt32(std::string_view(text), out); }

// Takes "H", "H:" and "H:M": "7:5" is five past seven, "24:0" the end of the day, and "24:1" is
// refused.
bool ParseTimeOfDay(const char* text, int64_t* out) {
  if (text == nullptr) return false;
  const char* colon = String::FindChar(text, ':', String::Length(text));
  char hours[16];
  if (colon == nullptr) {
    String::Copy(hours, text, sizeof hours);
  } else {
    const size_t length = static_cast<size_t>(colon - text);
    if (length >= sizeof hours) return false;
    String::Copy(hours, text, length + 1);
  }
  int32_t h = 0;
  int32_t m = 0;
  if (!ParseCount(hours, 0, 24, &h)) return false;
  if (colon != nullptr && colon[1] != '\0' && !ParseCount(colon + 1, 0, 59, &m)) return false;
  if (h == 24 && m != 0) return false;
  *out = TimeOfDay(h, m);
  return true;
}

bool IsSafeRelativeName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  // A drive prefix is as absolute as a leading separator.
  if (name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
      name[1] == ':') {
    return false;
  }
  size_t component = 0;
  // One step past the end closes the last component too: in "a/.." i reaches 4 with component at
  // 2, and the two dots are refused. A component such as "..." or "a..b" passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    // A NUL would cut the name short of what was checked.
    if (i < name.size() && name[i] == '\0') return false;
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i - component == 2 && name[component] == '.' && name[component + 1] == '.') return false;
      component = i + 1;
    }
  }
  return true;
}

bool IsSafeRelativeName(const char* name) { return name != nullptr && IsSafeRelativeName(std::string_view(name)); }

// An item without keys of its own: the reader takes the false as a sign that the key opens another
// item.
bool ManifestItem::Parse(const char*, const char*, const char**) { return false; }

// The text fields keep views of value, so it must live as long as the item; ParseItemManifest
// passes a copy owned by the file table.
bool FileItem::Parse(const char* key, const char* value, const char** error) {
  if (Is(key, "name")) {
    if (!IsSafeRelativeName(value)) *error = "file name is absolute, empty or has a \"..\" component";
    else fileName = value;
  } else if (Is(key, "size")) {
    int64_t parsed = 0;
    if (!ParseInt64(value, &parsed) || parsed < 0 || parsed > kMaxFileSize) *error = "file size is not a valid size";
    else size = static_cast<uint64_t>(parsed);
  } else if (Is(key, "fileversion")) {
    fileVersion = value;
  } else if (Is(key, "flags")) {
    if (!ParseInt32(value, &flags)) *error = "file flags are not a number";
  } else if (Is(key, "path")) {
    path = value;
  } else if (Is(key, "transportitem")) {
    transportItem = value;
  } else if (Is(key, "validserver")) {
    validServers.emplace_back(value);
  } else {
    return false;
  }
  return true;
}

ServerItem::ServerItem() { schedule.push_back({TimeOfDay(0, 0), 100}); }

bool ServerItem::Parse(const char* key, const char* value, const char** error) {
  if (Is(key, "location")) {
    location = value;
  } else if (Is(key, "timeslotid")) {
    timeslotIds.emplace_back(value);
  } else if (Is(key, "maxretry")) {
    if (!ParseCount(value, 0, kMaxRetries, &maxRetry)) *error = "server maxretry is not a count from 0 to 100";
  } else if (Is(key, "candeactivate")) {
    if (!ParseInt32(value, &canDeactivate)) *error = "server candeactivate is not a number";
  } else {
    return false;
  }
  return true;
}

// The last period that has begun by timeOfDay counts, found by stopping at the first later one; an
// inactive server has usage 0 whatever its schedule.
int32_t ServerItem::GetUsageAt(int64_t timeOfDay) const {
  int32_t usage = 0;
  if (!active) return 0;
  for (const UsagePeriod& period : schedule) {
    if (period.time > timeOfDay) break;
    usage = period.usage;
  }
  return usage;
}

bool ServerPathItem::Parse(const char* key, const char* value, const char**) {
  if (!Is(key, "path")) return false;
  path = value;
  return true;
}

bool ParameterItem::Parse(const char* key, const char* value, const char**) {
  if (!Is(key, "value")) return false;
  this->value = value;
  return true;
}

bool TransportItem::Parse(const char* key, const char* value, const char** error) {
  if (Is(key, "md5size")) {
    if (!ParseCount(value, 1, kMaxRecordSize, &md5Size)) *error = "transport md5size is not a record size from 1 to 64 MiB";
  } else if (Is(key, "splitsize")) {
    if (!ParseCount(value, 0, std::numeric_limits<int32_t>::max(), &splitSize)) {
      *error = "transport splitsize is not a size of 0 or more";
    }
  } else {
    return false;
  }
  return true;
}

bool TimeslotItem::Parse(const char* key, const char* value, const char** error) {
  if (Is(key, "starttime")) {
    if (!ParseTimeOfDay(value, &start)) *error = "time slot starttime is not a time H:M";
  } else if (Is(key, "endtime")) {
    if (!ParseTimeOfDay(value, &end)) *error = "time slot endtime is not a time H:M";
  } else if (Is(key, "usage")) {
    if (!ParseCount(value, 0, kMaxUsage, &usage)) *error = "time slot usage is not a weight from 0 to 1000000";
  } else {
    return false;
  }
  return true;
}

// Puts a period into the sorted schedule in place of what it covers; an end of 0 stands for the
// rest of the day. With 0:00 at 100, 8:00 at 20 and 17:00 at 100, a usage of 50 from 12:00 to
// 20:00 drops the 17:00 entry and leaves 0:00 at 100, 8:00 at 20, 12:00 at 50 and 20:00 at 100.
void AddUsagePeriod(STL::Vector<UsagePeriod>& schedule, UsagePeriod period, int64_t end) {
  const int64_t endTime = end == 0 ? TimeOfDay(24, 0) : end;
  // After the period the schedule goes on with the usage it had at that time before.
  int32_t usageAtEnd = 0;
  // Read before the erase below, which may remove the very entry that holds this usage.
  for (const UsagePeriod& entry : schedule) {
    if (entry.time > endTime) break;
    usageAtEnd = entry.usage;
  }
  size_t index = 0;
  while (index < schedule.size() && schedule[index].time < period.time) ++index;
  // An entry that starts exactly at endTime goes too, as usageAtEnd already has its usage.
  size_t past = index;
  while (past < schedule.size() && schedule[past].time <= endTime) ++past;
  schedule.erase(schedule.begin() + static_cast<long>(index), schedule.begin() + static_cast<long>(past));
  schedule.insert(schedule.begin() + static_cast<long>(index), period);
  if (end != 0) schedule.insert(schedule.begin() + static_cast<long>(index + 1), {endTime, usageAtEnd});
}

// Equal times mean the whole day and drop every earlier slot. A slot that runs over midnight is
// cut in two: 22:00 to 6:00 at 20, on a day of 100, gives 0:00 at 20, 6:00 at 100 and 22:00 at 20.
void ApplyTimeslot(ServerItem& server, const TimeslotItem& slot) {
  const int64_t midnight = TimeOfDay(0, 0);
  if (slot.start == slot.end) {
    server.schedule.clear();
    AddUsagePeriod(server.schedule, {midnight, slot.usage}, 0);
  } else if (slot.start < slot.end) {
    AddUsagePeriod(server.schedule, {slot.start, slot.usage}, slot.end);
  } else {
    AddUsagePeriod(server.schedule, {midnight, slot.usage}, slot.end);
    AddUsagePeriod(server.schedule, {slot.start, slot.usage}, 0);
  }
}

}  // namespace Quorvane::Streaming::Manifests
