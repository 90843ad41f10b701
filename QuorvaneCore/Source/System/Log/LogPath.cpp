// Where a log file name of a slot leads.
#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Time.h"
#include "Log/LogState.h"

namespace Quorvane::Log {

namespace Detail {

namespace {

constexpr size_t kNameBufferSize = 1024;
constexpr size_t kBaseBufferSize = 512;
// The expansion of a file name stops this close to the end of the output.
constexpr size_t kExpansionReserve = 20;

// Absolute as the file layers judge it: beginning with a separator.
bool IsAbsolute(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  File::FileStackRequest request;
  request.code = File::kOpIsSeparator;
  request.path = text;
  return File::SendToTop(&request);
}

void ToForwardSlashes(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\\') *text = '/';
  }
}

// Appends the file part with %T, %Y and %% expanded.
void AppendExpandedName(const char* name, const Time::CalendarTime& start, char* out, size_t size) {
  size_t used = std::strlen(out);
  for (const char* c = name; *c != '\0' && used + kExpansionReserve < size; ++c) {
    if (*c != '%') {
      out[used++] = *c;
      continue;
    }
    const char code = c[1];
    if (code == '\0') break;  // a lone percent sign at the end is dropped
    ++c;
    int written = 0;
    if (code == 'T') {
      written = String::Format(out + used, size - used, "%02d%02d%02d-%02d%02d%02d", start.year % 100, start.month,
                               start.day, start.hour, start.minute, start.second);
    } else if (code == 'Y') {
      written = String::Format(out + used, size - used, "%02d%02d%02d", start.year % 100, start.month, start.day);
    } else if (code == '%') {
      out[used++] = '%';
    }
    if (written > 0) used += static_cast<size_t>(written);
  }
  out[used] = '\0';
}

}  // namespace

void BuildLogPath(const char* slotZeroDirectory, const char* slotDirectory, int64_t startTime, const char* name,
                  char* out, size_t size, bool createFolders) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  if (size <= kExpansionReserve) return;

  char work[kNameBufferSize];
  String::Copy(work, name ? name : "", sizeof work);
  ToForwardSlashes(work);
  char* lastSlash = std::strrchr(work, '/');
  const char* folder = nullptr;
  const char* file = work;
  if (lastSlash != nullptr) {
    *lastSlash = '\0';
    folder = work;
    file = lastSlash + 1;
  }

  // A name that begins with a separator is taken as it is, whatever the slots say; testing the
  // whole name (not only its folder part) keeps "/x.log" at the root too.
  char base[kBaseBufferSize] = "";
  const bool nameIsAbsolute = name != nullptr && (name[0] == '/' || name[0] == '\\');
  if (!nameIsAbsolute && (slotZeroDirectory != nullptr || slotDirectory != nullptr)) {
    if (slotZeroDirectory == nullptr || !IsAbsolute(slotZeroDirectory) || IsAbsolute(slotDirectory)) {
      String::Copy(base, slotDirectory, sizeof base);
    } else {
      String::Copy(base, slotZeroDirectory, sizeof base);
      String::Append(base, slotDirectory, sizeof base);
    }
  }

  String::Copy(out, base, size);
  if (folder != nullptr) {
    String::Append(out, folder, size);
    String::Append(out, "/", size);
  }
  if (createFolders && out[0] != '\0') File::CreateDirectory(out, true);

  Time::CalendarTime start{};
  Time::SplitTime(startTime, &start);
  AppendExpandedName(file, start, out, size);
  ToForwardSlashes(out);
}

}  // namespace Detail

bool MakeLogPath(int slot, const char* fileName, char* out, int size, bool createFolders) {
  if (out == nullptr || size <= 0) return true;
  out[0] = '\0';
  if (!Lock(slot)) return true;
  const LogState& log = Detail::State();
  const char* slotZero = log.slots[0].directory;
  const char* own = slot > 0 ? log.slots[slot].directory : nullptr;
  Detail::BuildLogPath(slotZero, own ? own : slotZero, log.startTime, fileName, out, static_cast<size_t>(size),
                       createFolders);
  Unlock();
  return true;
}

}  // namespace Quorvane::Log
