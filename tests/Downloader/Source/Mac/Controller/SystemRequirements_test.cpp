// What the downloader asks of the system it runs on, on release texts as uname gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DownloaderController/SystemRequirements.h"

namespace {

bool Everything(const char*) { return true; }
bool NoPixbuf(const char* library) { return std::strstr(library, "pixbuf") == nullptr; }

TEST(SystemRequirements, KernelReleasesAndLibraries) {
  const struct {
    const char* release;
    bool (*loadable)(const char*);
    const char* fault;  // in the answer; null for none
  } cases[] = {
      {"6.1.0-13-amd64", &Everything, nullptr},
      {"5.3.0", &Everything, nullptr},
      {"10.0", &Everything, nullptr},
      {"5.2.21-generic", &Everything, "runs Linux 5.2.21-generic; the downloader needs Linux 5.3 or later"},
      {"4.19.0", &Everything, "needs Linux 5.3"},
      // What a program sees under the personality that reports an old kernel.
      {"2.6.63-fc", &Everything, "runs Linux 2.6.63-fc"},
      {"", &Everything, "needs Linux 5.3"},
      {"linux", &Everything, "needs Linux 5.3"},
      {nullptr, &Everything, "of no known release"},
      {"6.1.0", &NoPixbuf, "the library libgdk_pixbuf-2.0.so.0 cannot be loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release != nullptr ? c.release : "(none)");
    const std::string fault = DownloaderRequirements::Fault(c.release, c.loadable);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
  // The machine the tests run on is one the downloader runs on.
  EXPECT_EQ(DownloaderRequirements::FaultOfThisSystem(), "");
}

}  // namespace
