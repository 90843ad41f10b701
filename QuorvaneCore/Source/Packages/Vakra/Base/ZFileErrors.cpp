/*
 * Keeps the library's last error code and turns failures into readable reports. Reporting a
 * failure stores the code first, then builds one line from the function, the code's name and the
 * subject, and passes it to the debug layer. The plain stderr report formats its own text and
 * leaves the stored code alone.
 */
#include "Quorvane/Vakra/ZFileErrors.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/String.h"

namespace {
// A plain process-wide word: with several threads failing at once the last store wins.
std::atomic<uint32_t> gLastError{0};
}  // namespace

// Relaxed order suffices for the number alone; reading it does not make other data written by the
// failing thread visible.
uint32_t ZFileGetLastError() { return gLastError.load(std::memory_order_relaxed); }

namespace Quorvane::Vakra {

void SetZFileLastError(uint32_t code) { gLastError.store(code, std::memory_order_relaxed); }

// Returns a string literal, which the caller must not free, or null for a code not listed here;
// callers have to test for null.
const char* ZFileErrorName(uint32_t code) {
  switch (code) {
    case ZFILE_ERROR_FILE_NOT_FOUND: return "ZFILE_ERROR_FILE_NOT_FOUND";
    case ZFILE_ERROR_INVALID_HANDLE: return "ZFILE_ERROR_INVALID_HANDLE";
    case ZFILE_ERROR_SHARING_VIOLATION: return "ZFILE_ERROR_SHARING_VIOLATION";
    case ZFILE_ERROR_INVALID_PARAMETER: return "ZFILE_ERROR_INVALID_PARAMETER";
    case ZFILE_ERROR_NOT_ARCHIVE: return "ZFILE_ERROR_NOT_ARCHIVE";
    case ZFILE_ERROR_INVALID_PARAMETERS: return "ZFILE_ERROR_INVALID_PARAMETERS";
    case ZFILE_ERROR_BAD_PATHNAME: return "ZFILE_ERROR_BAD_PATHNAME";
    case ZFILE_ERROR_FILE_INVALID: return "ZFILE_ERROR_FILE_INVALID";
    case ZFILE_ERROR_NOT_AUTHENTICATED: return "ZFILE_ERROR_NOT_AUTHENTICATED";
    case ZFILE_ERROR_CANNOT_CREATE_COPY_FILE: return "ZFILE_ERROR_CANNOT_CREATE_COPY_FILE";
    case ZFILE_ERROR_COPY_READ_FAILED: return "ZFILE_ERROR_COPY_READ_FAILED";
    case ZFILE_ERROR_COPY_WRITE_FAILED: return "ZFILE_ERROR_COPY_WRITE_FAILED";
    case ZFILE_ERROR_COPY_CLOSE_FAILED: return "ZFILE_ERROR_COPY_CLOSE_FAILED";
    default: return nullptr;
  }
}

// Null function, unknown code and null subject are all accepted; a missing name or subject drops
// its separator too. With function "Open", the file-not-found code and subject "a.txt", the text
// is "Open - ZFILE_ERROR_FILE_NOT_FOUND - a.txt".
void ReportZFileError(const char* function, uint32_t code, const char* subject) {
  SetZFileLastError(code);
  char message[1024];
  String::Copy(message, function != nullptr ? function : "", sizeof message);
  const char* name = ZFileErrorName(code);
  if (name != nullptr) {
    String::Append(message, " - ", sizeof message);
    String::Append(message, name, sizeof message);
  }
  if (subject != nullptr) {
    String::Append(message, " - ", sizeof message);
    String::Append(message, subject, sizeof message);
  }
  // Passed as an argument, not as the format, so a percent sign in a file name is not read as a
  // conversion.
  Debug::ReportError(static_cast<int32_t>(code), kArchiveFacility, "%s", message);
}

void ReportToStderr(const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  String::VFormat(message, sizeof message, format, arguments);
  va_end(arguments);
  Debug::WriteStderr(message);
}

}  // namespace Quorvane::Vakra
