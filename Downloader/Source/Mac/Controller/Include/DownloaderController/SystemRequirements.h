// What the downloader needs of the system it runs on, checked before anything starts: the
// kernel's release and the libraries it loads at run time for drawing. And the open-file limit
// it raises at start-up.
#pragma once

#include <string>

namespace DownloaderRequirements {

// The oldest kernel the downloader runs on: it follows the game it starts through a process
// descriptor (pidfd_open).
inline constexpr int kKernelMajor = 5;
inline constexpr int kKernelMinor = 3;

// Empty when the kernel of this release text (as uname gives it) and the libraries, as the
// loadable test answers for each name, are enough; otherwise what is missing, in a sentence.
std::string Fault(const char* kernelRelease, bool (*loadable)(const char* library));
// The same for this system. drawable, when given, tells whether the drawing libraries load.
std::string FaultOfThisSystem(bool* drawable = nullptr);

// Says that the system lacks what fault names, on standard error and, when display is set and
// the drawing libraries load, in a critical alert; answers the exit status of a failed start.
int RefuseToRun(const std::string& fault, bool display);

// The soft limit on open files raised to the hard one: a download may hold many files.
void RaiseOpenFileLimit();

}  // namespace DownloaderRequirements
