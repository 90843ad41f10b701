/*
 * Ends the process with a message on standard error, giving an attached debugger the chance to
 * stop before the abort.
 */
#include "Quorvane/Sys/FatalError.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Quorvane::Debug {

void WriteStderr(const char* text) {
  if (text == nullptr) return;
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, left);
    // An error or a zero result gives up quietly, so FatalError still reaches its abort.
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

void BreakIntoDebugger() {
  // Only when a tracer is attached; otherwise SIGTRAP would end the process.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The kernel lists the tracer's process id here, 0 when there is none.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  if (tracer != 0) std::raise(SIGTRAP);
}

void FatalError(const char* message) {
  WriteStderr(message);
  BreakIntoDebugger();
  std::abort();
}

}  // namespace Quorvane::Debug
