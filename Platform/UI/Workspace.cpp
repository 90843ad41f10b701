#include "Platform/UI/Workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <mutex>

#include <gio/gio.h>

#include "Platform/Notification/DesktopNotification.h"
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

std::vector<std::string>& Selections() {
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

bool HaveDisplay() { return Application::IsInitialized() && Application::Shared().Kind() == BackendKind::Display; }

// The URL is one argument of its own: no shell sees it. A leading "-" cannot become an option,
// since an allowed URL starts with its scheme.
bool SpawnOpener(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  std::lock_guard<std::mutex> lock(RecordMutex());
  std::erase_if(Openers(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  Openers().push_back(pid);
  return true;
}

// The file URI of a path, its bytes escaped; empty when it cannot be made.
std::string FileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "";
  std::string text = uri;
  g_free(uri);
  return text;
}

// The file manager's ShowItems call on the session bus (never a bus launched for it); false when
// there is no bus or nobody answers.
bool ShowItemInFileManager(const std::string& uri) {
  const std::string address = Platform::Notification::SessionBusAddress();
  if (address.empty()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, &error);
  const bool shown = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  return shown;
}

}  // namespace

bool Workspace::OpenURL(const std::string& url) {
  if (!AllowedURL(url)) return false;
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Record().push_back(url);
  }
  if (!HaveDisplay()) return true;
  return SpawnOpener(url);
}

bool Workspace::SelectFile(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  {
    std::lock_guard<std::mutex> lock(RecordMutex());
    Selections().push_back(path);
  }
  if (!HaveDisplay()) return true;
  const std::string uri = FileUri(path);
  if (uri.empty()) return false;
  if (ShowItemInFileManager(uri)) return true;
  // Without a file manager on the bus, its folder opens in whatever the desktop uses for folders.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  folder = slash == 0 ? "/" : folder.substr(0, slash);
  const std::string folderUri = FileUri(folder);
  return !folderUri.empty() && SpawnOpener(folderUri);
}

std::vector<std::string> Workspace::SelectedFiles() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  return Selections();
}

void Workspace::ClearSelectedFiles() {
  std::lock_guard<std::mutex> lock(RecordMutex());
  Selections().clear();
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
