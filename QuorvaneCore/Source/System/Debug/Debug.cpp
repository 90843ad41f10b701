/*
 * Keeps a last error code and a linked stack of error entries for each thread, and formats and
 * dispatches failed assertions. ReportError formats a message, sets the code and pushes an entry;
 * PushErrorEntry extends a given chain, and SetErrorStack makes a chain the thread's own. The
 * recording switch and the assertion handler are atomics shared by all threads.
 */
#include "Quorvane/Sys/Debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/Time.h"

namespace Quorvane::Debug {

namespace {

// Per-thread error record; its chain goes with the thread.
struct ThreadErrorRecord {
  int32_t lastError = 0;
  ErrorEntry* stack = nullptr;
  ~ThreadErrorRecord() { FreeErrorEntries(stack); }
};

ThreadErrorRecord& Record() {
  thread_local ThreadErrorRecord record;
  return record;
}

std::atomic<bool> gRecording{true};
std::atomic<AssertionHandler> gAssertionHandler{&DefaultAssertionHandler};

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(
      Memory::Allocate(length + 1, 0, Memory::kCoreTagFile, Memory::kCoreTagLine, ""));
  std::memcpy(copy, text, length + 1);
  return copy;
}

void FreeEntry(ErrorEntry* entry) {
  Memory::Free(entry->accumulatedText);
  Memory::Free(entry->text);
  Memory::Free(entry);
}

}  // namespace

int32_t GetLastError() { return Record().lastError; }

void SetLastError(int32_t code) { Record().lastError = code; }

void PushError(int32_t code, const char* text, int32_t facility) {
  ThreadErrorRecord& record = Record();
  ErrorEntry* entry = PushErrorEntry(record.stack, code, text ? text : "", facility);
  // Once the thread has a stack, the head comes back at the same address and SetErrorStack returns
  // early; only a first entry is really stored here.
  if (entry != nullptr) SetErrorStack(entry);
}

// Returns null when recording is off and leaves the given chain untouched, so callers must not
// overwrite their head with the result unchecked.
ErrorEntry* PushErrorEntry(ErrorEntry* head, int32_t code, const char* text, int32_t facility) {
  if (!gRecording.load(std::memory_order_relaxed)) return nullptr;
  if (text == nullptr) text = "";
  const int32_t depth = head ? head->depth + 1 : 0;
  const char* previous = head ? head->accumulatedText : "";

  // The 1 is for the NUL, and 100 leaves room for the fixed words and two numbers of up to 11
  // characters each. The newest line stands first, so a capped size costs the oldest text.
  size_t size = std::strlen(previous) + std::strlen(text) + 1 + 100;
  if (size > static_cast<size_t>(kMaxAccumulatedText)) size = kMaxAccumulatedText;
  auto* accumulated =
      static_cast<char*>(Memory::Allocate(size, 0, Memory::kCoreTagFile, Memory::kCoreTagLine, ""));
  String::Format(accumulated, size, "[%d] err=%d text=%s\n%s", depth, code, text, previous);

  auto* entry = static_cast<ErrorEntry*>(
      Memory::Allocate(sizeof(ErrorEntry), 0, Memory::kCoreTagFile, Memory::kCoreTagLine, ""));
  entry->older = head;
  entry->depth = depth;
  entry->accumulatedText = accumulated;
  entry->text = CopyText(text);
  entry->code = code;
  entry->facility = facility;
  if (head == nullptr) return entry;

  // The head object keeps its address and takes the newest contents, so pointers to the head
  // that callers hold show the newest entry; the new object takes the former head's contents.
  ErrorEntry formerHead = *head;
  *head = *entry;
  *entry = formerHead;
  // The swap gave head an older pointer to its own address; without this line the chain would
  // loop.
  head->older = entry;

  // Depths start at 0 and are not renumbered when the oldest entry goes, so a chain built here
  // settles at kMaxErrorDepth + 1 entries, with each further push freeing one.
  if (head->depth > kMaxErrorDepth) {
    ErrorEntry* beforeLast = head;
    while (beforeLast->older != nullptr && beforeLast->older->older != nullptr) beforeLast = beforeLast->older;
    if (beforeLast->older != nullptr) {
      FreeEntry(beforeLast->older);
      beforeLast->older = nullptr;
    }
  }
  return head;
}

ErrorEntry* GetErrorStack() { return Record().stack; }

// Takes ownership of head and frees the thread's former chain. Head must not be an older entry of
// that chain, or it would be freed and then stored.
void SetErrorStack(ErrorEntry* head) {
  ThreadErrorRecord& record = Record();
  if (head == record.stack) return;
  FreeErrorEntries(record.stack);
  record.stack = head;
}

void FreeErrorEntries(ErrorEntry* head) {
  while (head != nullptr) {
    ErrorEntry* older = head->older;
    FreeEntry(head);
    head = older;
  }
}

// Appends to list, newest first, without clearing it. The entries still belong to the chain and
// die with it.
bool CollectErrorsByFacility(ErrorEntry* head, int32_t facility, STL::Vector<ErrorEntry*>& list) {
  bool found = false;
  for (ErrorEntry* entry = head; entry != nullptr; entry = entry->older) {
    if (entry->facility == facility) {
      list.push_back(entry);
      found = true;
    }
  }
  return found;
}

void SetErrorStackEnabled(bool enabled) { gRecording.store(enabled, std::memory_order_relaxed); }

void ReportError(int32_t code, int32_t facility, const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  String::VFormat(text, sizeof text, format, arguments);
  va_end(arguments);
  // Set apart from the push, so the code is kept even while recording is off.
  SetLastError(code);
  PushError(code, text, facility);
}

void SetAssertionHandler(AssertionHandler handler) {
  // Null restores the default, so AssertFailed always has a handler to call.
  gAssertionHandler.store(handler ? handler : &DefaultAssertionHandler);
}

AssertionHandler GetAssertionHandler() { return gAssertionHandler.load(); }

void FormatAssertionLine(char* text, size_t size, const char* expression, const char* message, const char* sourceFile,
                         int line) {
  Time::CalendarTime utc = {};
  Time::SplitTime(Time::Now(), &utc);

  char source[512];
  String::CopyWithSlashes(sourceFile ? sourceFile : "", source, sizeof source);
  // However long the path, at most 255 characters of it are printed.
  source[255] = '\0';

  String::Format(text, size, "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n", utc.year,
                 utc.month, utc.day, utc.hour, utc.minute, utc.second, source, line, expression ? expression : "",
                 message ? message : "");
}

// FatalError aborts, so with this handler AssertFailed does not return; a replacement handler may
// return to the failed check.
void DefaultAssertionHandler(const char* expression, const char* message, const char* sourceFile, int line) {
  char text[kMaxAssertionLine];
  FormatAssertionLine(text, sizeof text, expression, message, sourceFile, line);
  FatalError(text);
}

void AssertFailed(const char* expression, const char* message, const char* sourceFile, int line) {
  gAssertionHandler.load()(expression, message, sourceFile, line);
}

void AssertFailedNoMessage(const char* expression, const char* sourceFile, int line) {
  AssertFailed(expression, "", sourceFile, line);
}

}  // namespace Quorvane::Debug
