// The assertion handler of the whole core library: the default's line on standard error, then
// the same line appended to "Errors/Assert.log" beside the application. It sits above the file
// layer and registers itself through the assertion-handler hook, so the bottom of the failure
// path needs no file, path or system call.
#include <cstdio>
#include <cstdlib>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace Quorvane {
namespace {

void AppendToAssertLog(const char* text) {
  char path[512];
  if (!System::GetApplicationDirectory(path, sizeof path)) return;
  String::Append(path, "Errors", sizeof path);
  File::CreateDirectory(path, true);
  String::Append(path, "/Assert.log", sizeof path);
  String::CopyWithSlashes(path, path, sizeof path);
  if (FILE* log = std::fopen(path, "a")) {
    std::fputs(text, log);
    std::fclose(log);
  }
}

void LoggingAssertionHandler(const char* expression, const char* message, const char* sourceFile, int line) {
  char text[Debug::kMaxAssertionLine];
  Debug::FormatAssertionLine(text, sizeof text, expression, message, sourceFile, line);
  Debug::WriteStderr(text);
  AppendToAssertLog(text);
  Debug::BreakIntoDebugger();
  std::abort();
}

struct AssertLogRegistration {
  AssertLogRegistration() { Debug::SetAssertionHandler(&LoggingAssertionHandler); }
};
const AssertLogRegistration registerAssertLog;

}  // namespace
}  // namespace Quorvane
