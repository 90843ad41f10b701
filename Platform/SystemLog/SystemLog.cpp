/*
 * Writes each printf-style message to stderr as one entry with the program name and process id,
 * and hands the bare text to a replaceable sink when one is set.
 */
#include "Platform/SystemLog/SystemLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;  // guards Sink(); a leaf lock
  return mutex;
}

SystemLogSink& Sink() {
  static SystemLogSink* sink = new SystemLogSink();  // never destroyed: logging may run at exit
  return *sink;
}

}  // namespace

void SystemLog(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 2047 bytes.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

  std::fprintf(stderr, "%s[%d] %s\n", program_invocation_short_name, static_cast<int>(getpid()), line.c_str());
  std::lock_guard<std::mutex> lock(SinkMutex());
  // The sink runs with the mutex held, so it must not call SystemLog or SetSystemLogSink.
  if (Sink()) Sink()(line);
}

void SetSystemLogSink(SystemLogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace Platform
