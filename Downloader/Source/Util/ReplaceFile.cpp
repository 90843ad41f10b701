/*
 * Replaces a file's contents so that a reader of the path finds the old bytes or the new ones, not
 * a partial mix. The bytes go to a new file beside the target, which is then renamed over it.
 */
#include "Downloader/ReplaceFile.h"

#include <atomic>
#include <cstdio>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Sys/System.h"

namespace Downloader {

namespace {

std::atomic<uint32_t> gTemporaryCounter{0};

}  // namespace

bool ReplaceFileContents(const Quorvane::STL::String& path, const Quorvane::STL::String& bytes) {
  Quorvane::STL::String temporary;
  Quorvane::File::StreamRecord* file = nullptr;
  // Create-new fails on a name already taken, such as ".812.5.tmp"; the next attempt draws a new
  // counter value.
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    char suffix[48];
    Quorvane::String::Format(suffix, sizeof suffix, ".%d.%u.tmp", Quorvane::System::GetProcessId(),
                             gTemporaryCounter.fetch_add(1));
    temporary = path + suffix;
    if (!Quorvane::File::Open(temporary.c_str(), Quorvane::File::OpenWrite | Quorvane::File::OpenCreateNew, &file))
      file = nullptr;
  }
  if (file == nullptr) return false;
  bool written = bytes.empty() || Quorvane::File::WriteExact(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Flush and Close stand left of the && so that they run even after a failed write.
  written = Quorvane::File::Flush(file) && written;
  written = Quorvane::File::Close(file) && written;
  // The file layer's move never replaces a file; this must, in one step.
  if (written) written = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) Quorvane::File::Delete(temporary.c_str());
  return written;
}

}  // namespace Downloader
