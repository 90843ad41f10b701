// The texts that start a log file: the start header (the log's start time) in the first file
// of each entry, the date header in every file created after that.
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Time.h"
#include "Log/LogState.h"

namespace Quorvane::Log::Detail {

namespace {

constexpr size_t kHeaderSize = 4096;
constexpr uint32_t kMaxSystemName = 256;

// The header frame around one line about the time, with the machine's name.
char* MakeHeader(const char* timeLine) {
  auto* text = static_cast<char*>(Memory::AllocateUnchecked(kHeaderSize));
  if (text == nullptr) return nullptr;
  char system[kMaxSystemName];
  System::GetMachineName(system, sizeof system);
  String::Format(text, kHeaderSize,
                 "\n#-----------------------------------------------------------\n"
                 "# %s\n"
                 "# system: %s\n"
                 "#-----------------------------------------------------------\n",
                 timeLine, system);
  return text;
}

}  // namespace

char* DefaultStartHeader() {
  Time::CalendarTime start{};
  Time::SplitTime(State().startTime, &start);
  char line[64];
  String::Format(line, sizeof line, "System started at %04d-%02d-%02d %02d:%02d:%02d.%04d", start.year, start.month,
                 start.day, start.hour, start.minute, start.second, start.nanosecond / 100000);
  return MakeHeader(line);
}

char* DefaultDateHeader() {
  Time::CalendarTime today{};
  Time::SplitTime(Time::Now(), &today);
  char line[16];
  String::Format(line, sizeof line, "%04d-%02d-%02d", today.year, today.month, today.day);
  return MakeHeader(line);
}

}  // namespace Quorvane::Log::Detail
