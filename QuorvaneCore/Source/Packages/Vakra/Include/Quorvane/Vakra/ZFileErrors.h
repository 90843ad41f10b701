// The archive API's process-wide last error and the messages that name the failing function.
#pragma once

#include <cstdint>

enum ZFileErrorCode : uint32_t {
  ZFILE_ERROR_FILE_NOT_FOUND = 2,
  ZFILE_ERROR_CONTAINER_OPEN_FAILED = 5,  // the file layer could not open the container; no message names it
  ZFILE_ERROR_INVALID_HANDLE = 6,
  ZFILE_ERROR_SHARING_VIOLATION = 32,  // another archive object or process is changing the archive
  ZFILE_ERROR_SHORT_READ = 38,  // fewer bytes read than asked; no message names it
  ZFILE_ERROR_INVALID_PARAMETER = 87,
  ZFILE_ERROR_OPEN_FILE_FAILED = 104,  // no message names it
  ZFILE_ERROR_NOT_ARCHIVE = 108,
  ZFILE_ERROR_INVALID_PARAMETERS = 110,
  ZFILE_ERROR_BAD_PATHNAME = 161,
  ZFILE_ERROR_FILE_INVALID = 1006,
  ZFILE_ERROR_NOT_AUTHENTICATED = 1244,
  ZFILE_ERROR_CANNOT_CREATE_COPY_FILE = 2001,
  ZFILE_ERROR_COPY_READ_FAILED = 2002,
  ZFILE_ERROR_COPY_WRITE_FAILED = 2003,
  ZFILE_ERROR_COPY_CLOSE_FAILED = 2004,
};

// The last code a failing archive API function stored, whichever thread it ran on.
uint32_t ZFileGetLastError();

namespace Quorvane::Vakra {

inline constexpr int32_t kArchiveFacility = 4;

void SetZFileLastError(uint32_t code);

// The name messages use for a code ("ZFILE_ERROR_NOT_ARCHIVE"), or null for the codes that
// messages never name (5, 38, 104).
const char* ZFileErrorName(uint32_t code);

// A failing API function: stores the code as the process-wide and the thread's last error and
// pushes "<function> - <error name>" followed by " - <subject>" when a subject is given, with
// the code and the archive facility.
void ReportZFileError(const char* function, uint32_t code, const char* subject = nullptr);

// Internal steps without an API name write their line ("*** <step>: <text>") to standard error.
void ReportToStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Quorvane::Vakra
