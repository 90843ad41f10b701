// The texts that start a log file: the start header (the log's start time) in the first file
// of each entry, the date header in every file created after that.
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Time.h"
#include "System/Log/LogState.h"

namespace Quorvane::Log::Detail {

namespace {

constexpr size_t kHeaderSize = 4096;
constexpr uint32_t kMaxSystemName = 256;

}  // namespace

char* DefaultStartHeader() {
  auto* text = static_cast<char*>(Memory::AllocateUnchecked(kHeaderSize));
  if (text == nullptr) return nullptr;
  char system[kMaxSystemName];
  System::GetMachineName(system, sizeof system);
  Time::CalendarTime start{};
  Time::SplitTime(State().startTime, &start);
  String::Format(text, kHeaderSize,
                 "\n#-----------------------------------------------------------\n"
                 "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n"
                 "# system: %s\n"
                 "#-----------------------------------------------------------\n",
                 start.year, start.month, start.day, start.hour, start.minute, start.second,
                 start.nanosecond / 100000, system);
  return text;
}

char* DefaultDateHeader() {
  auto* text = static_cast<char*>(Memory::AllocateUnchecked(kHeaderSize));
  if (text == nullptr) return nullptr;
  char system[kMaxSystemName];
  System::GetMachineName(system, sizeof system);
  Time::CalendarTime today{};
  Time::SplitTime(Time::Now(), &today);
  String::Format(text, kHeaderSize,
                 "\n#-----------------------------------------------------------\n"
                 "# %04d-%02d-%02d\n"
                 "# system: %s\n"
                 "#-----------------------------------------------------------\n",
                 today.year, today.month, today.day, system);
  return text;
}

}  // namespace Quorvane::Log::Detail
