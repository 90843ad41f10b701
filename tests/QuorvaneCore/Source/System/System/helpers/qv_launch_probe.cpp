// Started by the launch tests: reports its process id and command line on the FIFO named by
// --report=, then stays until the FIFO named by --hold= is written to or closed (at most 60 s).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Quorvane/Sys/System.h"

int main() {
  Quorvane::System::CommandLine commandLine;
  std::string reportPath, holdPath;
  std::string report = "pid=" + std::to_string(getpid()) + "\n";
  for (int i = 0; i < commandLine.Count(); ++i) {
    const char* argument = commandLine[i];
    if (std::strncmp(argument, "--report=", 9) == 0) reportPath = argument + 9;
    if (std::strncmp(argument, "--hold=", 7) == 0) holdPath = argument + 7;
    report += std::string("arg=") + argument + "\n";
  }
  report += "END\n";
  if (!reportPath.empty()) {
    int fd = open(reportPath.c_str(), O_WRONLY);
    if (fd == -1) return 2;
    if (write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) return 3;
    close(fd);
  }
  if (!holdPath.empty()) {
    int fd = open(holdPath.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd == -1) return 4;
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, 60000);
    close(fd);
  }
  return 0;
}
