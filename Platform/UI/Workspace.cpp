#include "Platform/UI/Workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <mutex>

#include "Platform/UI/Application.h"

extern char** environ;

namespace Platform::UI {

namespace {

std::mutex& RecordMutex() {
  static std::mutex mutex;  // guards Record() and Openers(); a leaf lock
  return mutex;
}

std::vector<std::string>& Record() {
  static auto* record = new std::vector<std::string>();
  return *record;
}

// Openers still to be reaped; each is reaped by a later request once it has quit (they quit at
// once, having handed the URL to the desktop).
std::vector<pid_t>& Openers() {
  static auto* openers = new std::vector<pid_t>();
  return *openers;
}

bool AllowedURL(const std::string& url) {
  if (url.empty() || url.size() > 8192) return false;
  for (unsigned char c : url) {
    if (c < 0x21 || c == 0x7F) return false;  // no blanks, no control characters
  }
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto" || scheme == "file";
}

}  // namespace

bool Workspace::OpenURL(const std::string& url) {
  if (!AllowedURL(url)) return false;
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Record().push_back(url);
  }
  if (!Application::IsInitialized() || Application::Shared().Kind() != BackendKind::Display) return true;
  // The URL is one argument of its own: no shell sees it. A leading "-" cannot become an option,
  // since an allowed URL starts with its scheme.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  std::lock_guard<std::mutex> lock(RecordMutex());
  std::erase_if(Openers(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  Openers().push_back(pid);
  return true;
}

std::vector<std::string> Workspace::OpenedURLs() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Record();
}

void Workspace::ClearOpenedURLs() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  Record().clear();
}

}  // namespace Platform::UI
