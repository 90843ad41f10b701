// The release-notes pane's page: the response file's notes URL, else the URL of the bundle's
// "downloader.pane" file. A local page too large to be release notes is not shown: the splash
// picture stays and the log says why.
#pragma once

#include <cstdint>
#include <string>

namespace DownloaderInterface {

inline constexpr uint64_t kMaxNotesFileSize = 16u << 20;
inline constexpr uint64_t kMaxPaneFileSize = 64u << 10;  // "downloader.pane" holds one URL

// The URL to show: notesUrl when not empty, else paneUrl. Empty when there is none, or when it
// names a local file ("file://" or a plain path) that is missing or larger than
// kMaxNotesFileSize; then why says so.
std::string ChooseNotesUrl(const std::string& notesUrl, const std::string& paneUrl, std::string* why);
// The whole of "downloader.pane" (a URL), without the line end; false for a missing file or one
// larger than kMaxPaneFileSize (why says so).
bool ReadPaneFile(const std::string& path, std::string* url, std::string* why);

}  // namespace DownloaderInterface
