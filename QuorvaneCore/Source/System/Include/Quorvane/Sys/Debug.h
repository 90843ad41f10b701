// How the core reports failure: a per-thread last error code and a per-thread stack of error
// entries (code, facility, text), newest first, plus assertions and the fatal-error path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/FatalError.h"

namespace Quorvane::Debug {

// Who reported an error entry.
enum Facility : int32_t {
  kFacilityFile = 1,
  kFacilityArchive = 4,
  kFacilityStorage = 20,
  kFacilityHttp = 21,
};

struct ErrorEntry {
  ErrorEntry* older;      // next older entry, null for the oldest
  int32_t depth;          // 0 for the first entry pushed on an empty stack
  char* accumulatedText;  // "[depth] err=code text=...\n" followed by the older entries' text
  char* text;             // the caller's text
  int32_t code;
  int32_t facility;
};

inline constexpr int kMaxErrorDepth = 15;  // the stack keeps depths within 16 of the newest
inline constexpr int kMaxAccumulatedText = 4096;

int32_t GetLastError();
void SetLastError(int32_t code);

void PushError(int32_t code, const char* text, int32_t facility);
ErrorEntry* PushErrorEntry(ErrorEntry* head, int32_t code, const char* text, int32_t facility);
ErrorEntry* GetErrorStack();
void SetErrorStack(ErrorEntry* head);
void FreeErrorEntries(ErrorEntry* head);
// Appends the chain's entries of that facility, newest first; true when any matched.
bool CollectErrorsByFacility(ErrorEntry* head, int32_t facility, STL::Vector<ErrorEntry*>& list);
// Recording is on at start; while off, pushes record nothing (the last error still changes).
void SetErrorStackEnabled(bool enabled);

// Stores the code and pushes an entry with a formatted text (at most 1023 characters).
void ReportError(int32_t code, int32_t facility, const char* format, ...) __attribute__((format(printf, 3, 4)));

using AssertionHandler = void (*)(const char* expression, const char* message, const char* sourceFile, int line);
void SetAssertionHandler(AssertionHandler handler);
AssertionHandler GetAssertionHandler();
// "<UTC date> <time>  <file>(<line>) : Assertion failed: <expression>  \"<message>\"" and a line end,
// with backslashes of the file name turned into slashes.
inline constexpr size_t kMaxAssertionLine = 2048;
void FormatAssertionLine(char* text, size_t size, const char* expression, const char* message, const char* sourceFile,
                         int line);
// Writes the assertion line to standard error, breaks into a debugger, aborts. The whole core
// library replaces it at start-up with a handler that also appends the line to
// "Errors/Assert.log" beside the application; null restores this one.
void DefaultAssertionHandler(const char* expression, const char* message, const char* sourceFile, int line);

void AssertFailed(const char* expression, const char* message, const char* sourceFile, int line);
void AssertFailedNoMessage(const char* expression, const char* sourceFile, int line);

}  // namespace Quorvane::Debug

// Assertions guard the program's own invariants, never outside data.
#define QV_ASSERT(expression)                                                               \
  do {                                                                                      \
    if (!(expression)) ::Quorvane::Debug::AssertFailedNoMessage(#expression, __FILE__, __LINE__); \
  } while (0)
#define QV_ASSERT_MSG(expression, message)                                                      \
  do {                                                                                          \
    if (!(expression)) ::Quorvane::Debug::AssertFailed(#expression, (message), __FILE__, __LINE__); \
  } while (0)
