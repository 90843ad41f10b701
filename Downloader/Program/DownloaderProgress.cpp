#include "DownloaderProgress.h"

#include <unistd.h>

#include "Downloader/DownloadState.h"
#include "Downloader/StatusTexts.h"

namespace {

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

}  // namespace

DownloaderProgress::DownloaderProgress(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

DownloaderProgress::~DownloaderProgress() { Finish(); }

void DownloaderProgress::OnProgress(const DownloaderInterface::DisplayRecord& shown, const std::string& activity) {
  const uint64_t done = shown.totalSize - std::min(shown.bytesLeft, shown.totalSize);
  const int percent = shown.totalSize == 0 ? 0 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(shown.totalSize));
  char line[512];
  std::snprintf(line, sizeof line, "%s %3d%% %s of %s, %s, %zu peers", activity.c_str(), percent,
                Std(Downloader::FormatByteCount(done, false)).c_str(), Std(Downloader::FormatByteCount(shown.totalSize, false)).c_str(),
                Std(Downloader::FormatRate(shown.downloadRate)).c_str(), Downloader::CountEstablishedPeers(shown.connections));
  if (terminal_) {
    std::fprintf(out_, "\r\033[K%s", line);
    lineOpen_ = true;
  } else {
    // Plain lines: one every few seconds, and the last one.
    const auto now = Clock::now();
    if (percent != 100 && now - printed_ < std::chrono::seconds(5)) return;
    if (lastPlain_ == line) return;
    printed_ = now;
    lastPlain_ = line;
    std::fprintf(out_, "%s\n", line);
  }
  std::fflush(out_);
}

void DownloaderProgress::OnMessage(const std::string& text) {
  Finish();
  std::fprintf(stderr, "downloader: %s\n", text.c_str());
}

void DownloaderProgress::Finish() {
  if (!lineOpen_) return;
  std::fprintf(out_, "\n");
  std::fflush(out_);
  lineOpen_ = false;
}
