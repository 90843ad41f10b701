#include "DownloaderProgress.h"

#include <unistd.h>

#include <algorithm>

#include "Downloader/DownloadState.h"
#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"

namespace {

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// The name a record gives its download: its label, else the last part of its save folder (a sum
// over several downloads ends that with "...").
std::string LabelOf(const DownloaderInterface::DisplayRecord& shown) {
  // The download's own name, not the path it is saved at.
  std::string folder = Std(shown.activityLabel.empty() ? shown.folderText : shown.activityLabel);
  if (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "...") == 0) folder.resize(folder.size() - 3);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string Elapsed(std::chrono::steady_clock::duration taken) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(taken).count();
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

DownloaderProgress::DownloaderProgress(std::FILE* out)
    : out_(out), terminal_(isatty(fileno(out)) != 0), started_(Clock::now()) {}

DownloaderProgress::~DownloaderProgress() { Finish(); }

void DownloaderProgress::OnProgress(const DownloaderInterface::DisplayRecord& shown, const std::string&) {
  const uint64_t done = shown.totalSize - std::min(shown.bytesLeft, shown.totalSize);
  // A session that ended leaves the sum with a fresh record: the figures seen before still hold.
  if (const std::string label = LabelOf(shown); !label.empty()) label_ = label;
  if (shown.totalSize >= totalSize_) {
    totalSize_ = shown.totalSize;
    done_ = std::max(done_, done);
  }
  const int percent = shown.totalSize == 0 ? 0 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(shown.totalSize));
  // The activity from the record itself, so the line never names an empty download.
  const std::string activity = label_.empty() ? std::string() : Std(Downloader::GetActivityText(static_cast<uint32_t>(shown.activity), label_.c_str())) + " ";
  char line[512];
  std::snprintf(line, sizeof line, "%s%3d%% %s of %s, %s, %zu peers", activity.c_str(), percent,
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

void DownloaderProgress::FinishRun(int exitStatus) {
  Finish();
  if ((exitStatus != 0 && exitStatus != 1) || totalSize_ == 0) return;
  const char* label = label_.empty() ? "?" : label_.c_str();
  const std::string taken = Elapsed(Clock::now() - started_);
  std::string line;
  if (exitStatus == 0) {
    line = Std(Downloader::FormatLocalized("DownloadComplete", label)) + " " +
           Std(Downloader::FormatByteCount(totalSize_, false)) + " in " + taken + ".";
  } else {
    line = Std(Downloader::FormatLocalized("Failed", label)) + " " + Std(Downloader::FormatByteCount(done_, false)) +
           " of " + Std(Downloader::FormatByteCount(totalSize_, false)) + " after " + taken + ".";
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}
