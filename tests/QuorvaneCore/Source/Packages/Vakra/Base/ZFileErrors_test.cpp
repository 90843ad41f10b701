// The archive API's last error codes, their names and the messages that name the function.
#include "Quorvane/Vakra/ZFileErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Quorvane/Sys/Debug.h"

using namespace Quorvane::Vakra;
namespace Debug = Quorvane::Debug;

namespace {
// Falls back to an empty string when the stack holds no entry, so a missing report fails a text
// comparison instead of dereferencing null.
std::string NewestText() {
  Debug::ErrorEntry* entry = Debug::GetErrorStack();
  return entry != nullptr ? entry->text : "";
}
}  // namespace

TEST(ZFileErrors, CodesAndNames) {
  struct Row {
    uint32_t code;
    const char* name;
  };
  // A null name marks a code that must have no name, which includes 0. Codes 87 and 110 have names
  // that differ only in the final S, so they are easy to swap.
  const Row rows[] = {
      {2, "ZFILE_ERROR_FILE_NOT_FOUND"},
      {5, nullptr},
      {6, "ZFILE_ERROR_INVALID_HANDLE"},
      {32, "ZFILE_ERROR_SHARING_VIOLATION"},
      {38, nullptr},
      {87, "ZFILE_ERROR_INVALID_PARAMETER"},
      {104, nullptr},
      {108, "ZFILE_ERROR_NOT_ARCHIVE"},
      {110, "ZFILE_ERROR_INVALID_PARAMETERS"},
      {161, "ZFILE_ERROR_BAD_PATHNAME"},
      {1006, "ZFILE_ERROR_FILE_INVALID"},
      {1244, "ZFILE_ERROR_NOT_AUTHENTICATED"},
      {2001, "ZFILE_ERROR_CANNOT_CREATE_COPY_FILE"},
      {2002, "ZFILE_ERROR_COPY_READ_FAILED"},
      {2003, "ZFILE_ERROR_COPY_WRITE_FAILED"},
      {2004, "ZFILE_ERROR_COPY_CLOSE_FAILED"},
      {0, nullptr},
      {3, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    if (row.name == nullptr) {
      EXPECT_EQ(ZFileErrorName(row.code), nullptr);
    } else {
      EXPECT_STREQ(ZFileErrorName(row.code), row.name);
    }
  }
  EXPECT_EQ(ZFILE_ERROR_NOT_ARCHIVE, 108u);
  EXPECT_EQ(ZFILE_ERROR_COPY_CLOSE_FAILED, 2004u);
}

TEST(ZFileErrors, MessagesNameTheFunctionAndTheError) {
  // Starts from an empty stack, so the newest entry below can only come from this test's own
  // reports.
  Debug::SetErrorStack(nullptr);
  ReportZFileError("ZFileOpenArchive", ZFILE_ERROR_FILE_NOT_FOUND, "/games/data.vkr");
  EXPECT_EQ(ZFileGetLastError(), 2u);
  EXPECT_EQ(Debug::GetLastError(), 2);
  ASSERT_NE(Debug::GetErrorStack(), nullptr);
  EXPECT_EQ(NewestText(), "ZFileOpenArchive - ZFILE_ERROR_FILE_NOT_FOUND - /games/data.vkr");
  EXPECT_EQ(Debug::GetErrorStack()->code, 2);
  EXPECT_EQ(Debug::GetErrorStack()->facility, 4);

  // Without a subject the message ends after the error name, with no trailing separator.
  ReportZFileError("ZFileSetBasePath", ZFILE_ERROR_BAD_PATHNAME);
  EXPECT_EQ(NewestText(), "ZFileSetBasePath - ZFILE_ERROR_BAD_PATHNAME");
  EXPECT_EQ(ZFileGetLastError(), 161u);

  // A code without a name: the function and the subject only.
  ReportZFileError("ZFileReadFile", ZFILE_ERROR_SHORT_READ, "music.ogg");
  EXPECT_EQ(NewestText(), "ZFileReadFile - music.ogg");

  // A subject longer than the message buffer is cut, never overrun.
  const std::string longName(3000, 'x');
  // The prefix "OpenArchive - ZFILE_ERROR_NOT_ARCHIVE - " takes 40 characters, so 983 of the 3000
  // x's survive in a text of 1023.
  ReportZFileError("OpenArchive", ZFILE_ERROR_NOT_ARCHIVE, longName.c_str());
  EXPECT_EQ(NewestText().size(), 1023u);
  EXPECT_EQ(NewestText().rfind("OpenArchive - ZFILE_ERROR_NOT_ARCHIVE - xxx", 0), 0u);
  Debug::SetErrorStack(nullptr);
}

TEST(ZFileErrors, LastErrorIsProcessWide) {
  SetZFileLastError(0);
  // The join makes the other thread's write finish before the read. A per-thread value would still
  // read as the 0 set above.
  std::thread([] { SetZFileLastError(ZFILE_ERROR_INVALID_HANDLE); }).join();
  EXPECT_EQ(ZFileGetLastError(), 6u);
}
