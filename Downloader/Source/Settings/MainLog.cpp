/*
 * Hands printf-style arguments to the core log and closes its files after each call.
 */
#include "Settings/MainLog.h"

#include <cstdarg>

#include "Quorvane/Sys/Log.h"

void WriteMainLog(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Quorvane::Log::VPrintf(0, kMainLogName, format, arguments);
  va_end(arguments);
  Quorvane::Log::CloseFiles(0);
}
