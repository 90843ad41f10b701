/*
 * Keeps the log as two texts, the escaped lines of the current run and the page of earlier runs,
 * and joins them when writing. Load comes first: it settles the five fragments and the page, and
 * the closing footer of a written file comes only from that page. Lines may arrive from several
 * threads under the mutex, while page and fragments are touched without it. Writing goes to a
 * temporary file whose name carries the process id, which the cleanup of leftovers later reads
 * back.
 */
#include "Application/InstallLog.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/NextRandom.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

// In the order of the fragment pointers in Load, which pairs the two arrays by index.
const char* const kTemplateNames[5] = {
    "InstallLogTemplate/BaseHeader.html",          "InstallLogTemplate/EntryStartToTitle.html",
    "InstallLogTemplate/EntryTitleToContent.html", "InstallLogTemplate/EntryContentToEnd.html",
    "InstallLogTemplate/BaseFooter.html",
};

// The whole file, or false when it cannot be read (also for an empty file).
bool ReadWholeFile(const char* path, Text& out) {
  char* data = nullptr;
  uint32_t size = 0;
  if (!Quorvane::File::LoadFile(path, &data, &size, 0)) return false;
  out.assign(data, size);
  // The loaded buffer belongs to this function; assign has copied it by now.
  Quorvane::Memory::Free(data);
  return true;
}

bool StartsWith(const Text& text, const Text& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const Text& text, const Text& suffix) {
  // The size test comes first, as the unsigned subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

InstallerStatus WriteFailure(const Text& path) {
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("{CouldntCreateFile%s} {ContactTechSupport} (InstallLog::Write)", path.c_str()),
                         Action(Action::kWriteError, path));
}

}  // namespace

InstallLog::InstallLog() = default;

Text InstallLog::GetFileName() {
  InstallerProductData& productData = GetInstallerProductData();
  if (!productData.IsDefined("LogFileName")) return Text();
  // Brought to one separator form first, so a folder already ending in "/" does not get a second
  // separator.
  Text folder = ToBackslashes(GetInstallerState().InstallPath);
  EnsureTrailingChar(folder, '\\');
  Text path = ToForwardSlashes(folder + productData.ExpandSymbols("{LogFileName}.html"));
  if (path.size() > 1023) path.resize(1023);
  return path;
}

void InstallLog::UseBuiltInFragments() {
  // Only the last component of the expanded name serves as title, escaped because it lands inside
  // HTML.
  Text title(Quorvane::String::FindFileName(GetInstallerProductData().ExpandSymbols("{LogFileName}").c_str()));
  EscapeXML(title);
  baseHeader_ = FormatText(
      "<html>\r\n<head>\r\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
      "  <title>%s</title>\r\n  <style type=\"text/css\">\r\n     pre { font-family: serif }\r\n  </style>\r\n"
      "</head>\r\n<body>\r\n",
      title.c_str());
  entryStartToTitle_ = "<h2>";
  entryTitleToContent_ = "</h2>\r\n<pre>\r\n";
  entryContentToEnd_ = "</pre>\r\n";
  baseFooter_ = "</body>\r\n</html>\r\n";
}

InstallerStatus InstallLog::Load(const char* path, TemplateLocator locator) {
  if (!templatesLoaded_) {
    // Set before the attempt, so a failed lookup is not repeated and the framing stays the same
    // for later loads, even after Clear.
    templatesLoaded_ = true;
    Text* fragments[5] = {&baseHeader_, &entryStartToTitle_, &entryTitleToContent_, &entryContentToEnd_, &baseFooter_};
    InstallerStatus found;
    Text paths[5];
    for (int i = 0; i < 5 && locator; ++i) paths[i] = locator(kTemplateNames[i], found);
    bool loaded = locator != nullptr && found.level <= InstallerStatus::kWarning;
    for (int i = 0; i < 5 && loaded; ++i) loaded = !paths[i].empty() && ReadWholeFile(paths[i].c_str(), *fragments[i]);
    // One missing or unreadable fragment replaces all five, including those already read, so the
    // two sets are never mixed.
    if (!loaded) UseBuiltInFragments();
  }
  const size_t framing = baseHeader_.size() + entryStartToTitle_.size() + entryTitleToContent_.size() +
                         entryContentToEnd_.size() + baseFooter_.size();
  Quorvane::File::FileInfo info{};
  Text previous;
  // A page must be larger than all fragments together, so it has room for an entry and its header
  // and footer cannot overlap in the tests below. The size limits are checked before the file is
  // read.
  bool usable = path && Quorvane::File::GetFileInfo(path, &info) && info.kind == Quorvane::File::kKindFile &&
                info.size > static_cast<int64_t>(framing) && info.size <= static_cast<int64_t>(kLargestPage) &&
                ReadWholeFile(path, previous) && StartsWith(previous, baseHeader_) && EndsWith(previous, baseFooter_);
  if (!usable) return ResetPage();
  page_.swap(previous);
  return InstallerStatus();
}

InstallerStatus InstallLog::ResetPage() {
  page_ = baseHeader_ + baseFooter_;
  return InstallerStatus();
}

void InstallLog::Append(const char* text) {
  Text line(text ? text : "");
  EscapeXML(line);
  line += "\r\n";
  // Escaping is done before the lock, and the line goes in with its line end in one step, so lines
  // of different threads do not interleave.
  ScopedLock lock(mutex_);
  entries_ += line;
}

void InstallLog::AddStatus(const InstallerStatus& status) {
  if (status.text.empty()) return;
  if (status.level == InstallerStatus::kWarning) {
    Append(FormatLocalizedText("{Warning}: %s", status.text.c_str()).c_str());
  } else if (status.level == InstallerStatus::kError) {
    Append(FormatLocalizedText("{Error}: %s", status.text.c_str()).c_str());
  } else {
    Append(status.text.c_str());
  }
}

bool InstallLog::IsEmpty() const {
  ScopedLock lock(mutex_);
  return entries_.empty();
}

Text InstallLog::Entries() const {
  ScopedLock lock(mutex_);
  return entries_;
}

InstallerStatus InstallLog::Write(const char* path, const char* title, bool keep) {
  if (!path || !*path) return WriteFailure(Text());
  Text target(path);
  Text content = baseHeader_ + entryStartToTitle_ + (title ? title : "") + entryTitleToContent_ + Entries() +
                 entryContentToEnd_;
  // The old page without its header holds the earlier entries and the footer. With header H,
  // footer F and old page H+E1+F, a new entry E2 gives H+E2+E1+F.
  if (page_.size() > baseHeader_.size()) content.append(page_, baseHeader_.size(), Text::npos);

  // A fresh sibling name, created exclusively, so nothing else is overwritten on the way.
  Text temporary;
  Quorvane::File::StreamRecord* file = nullptr;
  // A name already taken makes the exclusive open fail, and another random number is tried, up to
  // 16 times.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    // The writer's pid in the name tells a later run whether its writer still runs.
    temporary = target + FormatText(".%d.%08x.tmp", static_cast<int>(getpid()), NextRandom());
    if (!Quorvane::File::Open(temporary.c_str(), Quorvane::File::OpenWrite | Quorvane::File::OpenCreateNew, &file))
      file = nullptr;
  }
  if (!file) return WriteFailure(target);
  bool written = content.size() <= UINT32_MAX &&
                 Quorvane::File::WriteExact(file, content.data(), static_cast<uint32_t>(content.size())) &&
                 Quorvane::File::Flush(file);
  // Close stands first so that it also runs after a failed write; its own failure counts as a
  // failed write.
  written = Quorvane::File::Close(file) && written;
  // The file layer's move never replaces an existing file; the log must replace the old one in one
  // step, so a reader sees the old page or the new one.
  if (written) written = std::rename(temporary.c_str(), target.c_str()) == 0;
  if (!written) {
    Quorvane::File::Delete(temporary.c_str());
    return WriteFailure(target);
  }
  if (keep) {
    // The lines are now part of the page; leaving them in entries_ would write them a second time.
    page_.swap(content);
    ScopedLock lock(mutex_);
    entries_.clear();
  }
  return InstallerStatus();
}

void InstallLog::RemoveStaleTemporaries(const char* path) {
  namespace fs = std::filesystem;
  if (path == nullptr || path[0] == '\0') return;
  const fs::path log(path);
  const std::string name = log.filename().string();
  std::error_code error;
  for (fs::directory_iterator it(log.parent_path(), error), last; !error && it != last; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    size_t at = name.size();
    if (entry.compare(0, at, name) != 0) continue;
    if (entry.compare(at, 7, ".commit") == 0) at += 7;
    // "<log>[.commit].<pid>.<8 hex>.tmp"; an older writer's "<log>.<8 hex>.tmp" has no pid.
    char* end = nullptr;
    long pid = 0;
    if (entry.compare(at, 1, ".") != 0) continue;
    const char* digits = entry.c_str() + at + 1;
    const long number = std::strtol(digits, &end, 10);
    // The 13 characters are a dot, 8 digits and ".tmp". For "Log.html.4711.0badcafe.tmp" the
    // number ends at ".0badcafe.tmp", so 4711 is the pid and the offset moves to that dot. For
    // "Log.html.12345678.tmp" only ".tmp" follows, so the number is the random part and the pid
    // stays 0.
    if (end != digits && *end == '.' && std::strlen(end) == 13) {
      pid = number;
      at = static_cast<size_t>(end - entry.c_str());
    }
    if (entry.size() != at + 13 || entry.compare(at + 9, 4, ".tmp") != 0) continue;
    bool hex = entry[at] == '.';
    for (size_t index = at + 1; hex && index < at + 9; ++index) hex = std::isxdigit(static_cast<unsigned char>(entry[index])) != 0;
    // A ".commit" name without a pid is left alone, and so are this process's own files.
    if (!hex || (pid == 0 && at != name.size()) || pid == getpid()) continue;
    // Without a pid only the single installer that runs (this one) can have written it.
    if (pid > 0 && !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) continue;
    std::error_code ignored;
    // The status is that of the entry itself, so a symbolic link of that name is not removed.
    if (fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
  }
}

void InstallLog::Clear() {
  {
    ScopedLock lock(mutex_);
    entries_.clear();
  }
  // Even the framing is gone now, so Load or ResetPage has to run before the next Write.
  page_.clear();
}

InstallLog& GetInstallLog() {
  static InstallLog log;
  return log;
}
