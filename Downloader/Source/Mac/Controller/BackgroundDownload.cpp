// Background runs of the controller: when to download (the game running or not, the user's
// "Background Patch Mode"), the watching of the game's and the launcher's start and end, and the
// background metainfo file: asked for by its "Last-Modified" date, taken from the cache when that
// has not changed, else fetched and cached.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Downloader/DownloadParams.h"
#include "Quorvane/Sys/File.h"
#include "Downloader/ReplaceFile.h"
#include "Downloader/ServerConfig.h"
#include "Downloader/StringTable.h"
#include "DownloaderApp/URLDownload.h"
#include "DownloaderController/DownloaderController.h"
#include "LaunchedApplications.h"
#include "Platform/UI/Application.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "Platform/SystemLog/SystemLog.h"

namespace UI = Platform::UI;
namespace STL = Quorvane::STL;
using Downloader::GetDownloadParams;
using DownloaderInterface::UserDefaults;

namespace {

// Copies by length, so a zero byte inside the text doesn't cut it short.
std::string Std(const STL::String& text) { return std::string(text.data(), text.size()); }

}  // namespace

// Decided at the first call, from the option or the bundle's name, and kept: a negative
// backgroundCached_ means not decided yet. The answer is written back to the parameters so that
// both agree.
bool DownloaderController::IsBackgroundDownload() {
  int& cached = backgroundCached_;
  if (cached < 0) {
    Downloader::DownloadParams& params = GetDownloadParams();
    const size_t slash = bundle_.rfind('/');
    // The part after the last slash: "/opt/Background Downloader.app" gives "Background
    // Downloader.app".
    const std::string name = slash == std::string::npos ? bundle_ : bundle_.substr(slash + 1);
    cached = params.background || name == "Background Downloader.app" ? 1 : 0;
    params.background = cached != 0;
  }
  return cached != 0;
}

bool DownloaderController::IsAppRunning(const char* identifier) {
  for (const LaunchedApplication& app : LaunchedApplications()) {
    if (app.identifier == identifier) return true;
  }
  return false;
}

// The stored mode counts while the game runs, unless it is 3. In the other cases the result is 4,
// the mode in which ShowDownloaderWindow shows the window of a background run.
int DownloaderController::DetermineBackgroundMode() {
  const int stored = static_cast<int>(UserDefaults::Standard().Integer("Background Patch Mode"));
  if (IsAppRunning(kGameIdentifier) && stored != 3) return stored;
  return 4;
}

// Mode 1 downloads while the game runs and ends with it; mode 2 waits for the game to end and then
// downloads; 0, 3 and 4 download at once.
void DownloaderController::BackgroundDownloadingMode(int mode) {
  backgroundMode_ = mode;
  watchLaunches_ = true;
  WatchApplications();
  // The stored setting isn't range-checked by DetermineBackgroundMode. A number outside 0 to 4
  // starts no download, though the watch for launches is already running.
  if (mode < 0 || mode > 4) return;
  if (mode == 1) {
    OnTerminate(kGameIdentifier, [this] { Terminate(); });
    StartBackgroundDownloading();
  } else if (mode == 2) {
    if (UI::ImageRef grey = VKRAdditions::imageNamed("downloader-grey.png")) UI::Application::Shared().SetApplicationIcon(grey);
    OnTerminate(kGameIdentifier, [this] { StartBackgroundDownloading(); });
  } else {
    StartBackgroundDownloading();
  }
}

// The end of a running application performs the action; an application that does not run
// registers nothing. Only the first watch counts.
void DownloaderController::OnTerminate(const char* identifier, std::function<void()> action) {
  watchedAction_ = std::move(action);
  if (!watchedIdentifier_.empty()) return;
  if (!IsAppRunning(identifier)) return;
  watchedIdentifier_ = identifier;
  // Lets the timer tell "has ended" from "was not there": the action is due when this is set and
  // the identifier is gone from the list.
  watchedWasRunning_ = true;
  WatchApplications();
}

// Once a second: which applications started and whether the watched one ended.
void DownloaderController::WatchApplications() {
  // One timer serves the launch watch and the end watch, so a second call changes nothing while it
  // is valid.
  if (watchTimer_ != nullptr && watchTimer_->IsValid()) return;
  std::vector<std::string> running;
  for (const LaunchedApplication& app : LaunchedApplications()) running.push_back(app.identifier);
  // Taken before the first tick, so that applications already running aren't reported as launched.
  runningBefore_ = running;
  watchTimer_ = UI::Timer::Schedule(1.0, true, [this](UI::Timer&) {
    std::vector<std::string> now;
    for (const LaunchedApplication& app : LaunchedApplications()) now.push_back(app.identifier);
    for (const std::string& id : now) {
      if (std::find(runningBefore_.begin(), runningBefore_.end(), id) != runningBefore_.end()) continue;
      Platform::SystemLog("Launched: %s", id.c_str());
      if (watchUpdaterLaunch_ && id == kUpdaterIdentifier) {
        // The updater has come up, so the time limit on waiting for it is lifted. From here on
        // this program ends when the updater does.
        StopLaunchAndWaitTimer();
        watchUpdaterLaunch_ = false;
        OnTerminate(kUpdaterIdentifier, [this] { Terminate(); });
      }
      // Hidden background runs give way to the launcher, and in mode 2 to the game.
      if (watchLaunches_ && hidden_ && (id == kLauncherIdentifier || (id == kGameIdentifier && backgroundMode_ == 2))) {
        Terminate();
        return;
      }
    }
    // Stored before the action runs, so the next tick compares with this tick's list.
    runningBefore_ = now;
    if (!watchedIdentifier_.empty() && watchedWasRunning_ &&
        std::find(now.begin(), now.end(), watchedIdentifier_) == now.end()) {
      // Cleared before the call, so the action runs once and not again at each later tick.
      watchedWasRunning_ = false;
      if (watchedAction_) watchedAction_();
    }
  });
}

// Empty when neither variable holds an absolute path; callers take that as having no cache.
std::string DownloaderController::CachePath() const {
  // Per user: the cache folder, not next to the bundle where other users could change it.
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return std::string();
  }
  // The result isn't looked at, as the folder usually exists already. If it can't be made, writing
  // the file fails later.
  mkdir(base.c_str(), 0700);
  const std::string folder = base + "/Quorvane";
  mkdir(folder.c_str(), 0700);
  return folder + "/background.torrent";
}

// First of two requests: this one is after the file's date. OnBackgroundTorrentHeader then picks
// the cache or a second request for the body, and OnBackgroundCheckDone handles the end of this
// one. Without a URL or a started request the run ends through SetupNoTorrentMode.
void DownloaderController::StartBackgroundDownloading() {
  Downloader::DownloadParams& params = GetDownloadParams();
  // The stored default fills in when no server was given as an option. It is kept in the
  // parameters, so the later requests use the same server.
  if (params.bgSeed.empty()) {
    if (auto server = UserDefaults::Standard().String("Background Torrent Server")) params.bgSeed = server->c_str();
  }
  UpdateActivity(0, Std(response_.downloadLabel));
  STL::String url;
  if (!Downloader::GetBackgroundTorrentUrl(&url, params.bgSeed.c_str()) || url.empty()) {
    // Said apart: the user mends the two in different places.
    char game[1024];
    // Falls back to the relative name, so the message below still names the game.
    if (!Quorvane::File::GetAbsolutePath("Korrath Realms.app", game, sizeof game))
      std::snprintf(game, sizeof game, "Korrath Realms.app");
    STL::String version;
    if (!Downloader::GetGameVersionText(&version, game)) {
      Message(std::string("no background metainfo can be asked for: the installed game's version cannot be read from ") +
              game);
    } else {
      Message("no background metainfo can be asked for: no server is known for the game's region, or none answered "
              "(give one with --bgseed or the \"Background Torrent Server\" default)");
    }
    SetupNoTorrentMode();
    return;
  }
  const auto onData = [](void* self, const char*, size_t, int done, int status) {
    return static_cast<DownloaderController*>(self)->OnBackgroundCheckDone(done, status);
  };
  // Hands each header on and returns false at the date header, the one this request is made for.
  const auto onHeader = [](void* self, const char* name, const char* value) {
    static_cast<DownloaderController*>(self)->OnBackgroundTorrentHeader(name, value);
    return !DownloaderApp::BackgroundReply::IsDateHeader(name);
  };
  if (!StartURLDownload(url.c_str(), onData, onHeader, this)) {
    Message("the background metainfo cannot be asked for at " + Std(url));
    SetupNoTorrentMode();
  }
}

// The body of the first request is ignored. When it ends well with no date seen, an empty date is
// handed on, which CacheServes can't match, so the file is fetched.
bool DownloaderController::OnBackgroundCheckDone(int done, int status) {
  if (done == 0) return true;
  if (status != 0) {
    if (status == 3) {
      // The server has no background download: only the cached copy goes.
      const std::string cache = CachePath();
      if (!cache.empty()) std::remove(cache.c_str());
    }
    SetupNoTorrentMode();
    return false;
  }
  // A reply without a date counts as a changed file.
  if (!backgroundReply_.Answered()) OnBackgroundTorrentHeader("Last-Modified", "");
  return false;
}

// Acts on the first date alone, since OnHeader refuses later ones. An unchanged date with the
// cached file in place loads that file; otherwise the body is fetched to replace it.
void DownloaderController::OnBackgroundTorrentHeader(const char* name, const char* value) {
  if (!backgroundReply_.OnHeader(name, value)) return;
  const auto stored = UserDefaults::Standard().String("Background Patch Date");
  const std::string cache = CachePath();
  // No stored date becomes a null pointer, which CacheServes answers with false.
  if (backgroundReply_.CacheServes(stored ? &*stored : nullptr, cache)) {
    if (!LoadResponseFile(cache)) {
      Message("the cached background metainfo " + cache + " cannot be loaded");
      exitStatus_ = kExitFailed;
      Terminate();
      return;
    }
    // Has to follow LoadResponseFile, which can set the folder choice and the launch target from
    // the metainfo and the command line.
    MakeUnattended();
    UpdateActivity(0, Std(response_.downloadLabel));
    FetchServerConfig();
    return;
  }
  STL::String url;
  Downloader::DownloadParams& params = GetDownloadParams();
  // Empties the body and the too-large mark before the first bytes of the second request can
  // arrive.
  backgroundReply_.StartBody();
  const auto onData = [](void* self, const char* bytes, size_t length, int done, int status) {
    return static_cast<DownloaderController*>(self)->OnBackgroundTorrentData(bytes, length, done, status);
  };
  // Without a cache path there is nowhere to keep the file, so the fetch isn't begun.
  if (!Downloader::GetBackgroundTorrentUrl(&url, params.bgSeed.c_str()) || cache.empty() ||
      !StartURLDownloadNoHeaders(url.c_str(), onData, this)) {
    Message("the background metainfo cannot be fetched");
    exitStatus_ = kExitFailed;
    Terminate();
    return;
  }
  // Names the file before it is there: OnBackgroundTorrentData writes it, and StartDownloading
  // later passes the name to the manager.
  params.responseFile = cache.c_str();
  MakeUnattended();
}

// Strips what needs a person: the folder panel, the launch target and the install button. Both the
// parameters and response_ are changed, because later steps read from either.
void DownloaderController::MakeUnattended() {
  Downloader::DownloadParams& params = GetDownloadParams();
  params.choosePath = 0;
  params.launchTarget.clear();
  params.background = true;
  params.autoLaunch = -1;
  response_.choosePath = 0;
  response_.launchTarget.clear();
  response_.downloadType = 0;
}

// Collects the pieces while done is 0. At the end the body is parsed, and a good one becomes the
// current metainfo, is cached, and leads on to the server configuration.
bool DownloaderController::OnBackgroundTorrentData(const char* bytes, size_t length, int done, int status) {
  if (done == 0) return backgroundReply_.Append(bytes, length);
  Downloader::ResponseInfo parsed;
  if (backgroundReply_.Finish(status, &parsed)) {
    // Parsed into a local first, so a bad reply leaves the current metainfo alone.
    response_ = parsed;
    MakeUnattended();
    responseLoaded_ = true;
    const std::string cache = CachePath();
    const std::string& body = backgroundReply_.Body();
    // The date is stored after the file is replaced. The other way round, a failed write would
    // leave the new date beside the old file, and the next run would take that file for current.
    if (Downloader::ReplaceFileContents(cache.c_str(), STL::String(body.data(), body.size()))) {
      const std::string& date = backgroundReply_.Date();
      if (!date.empty()) UserDefaults::Standard().SetString("Background Patch Date", date);
      // Stays false until AdaptForComplete sets it when the download is finished.
      UserDefaults::Standard().SetBool("Background Patch Done", false);
      UserDefaults::Standard().Synchronize();
    }
    FetchServerConfig();
  } else {
    if (status == 3) {
      // The server has no background download: only the cached copy goes.
      const std::string cache = CachePath();
      if (!cache.empty()) std::remove(cache.c_str());
    }
    if (backgroundReply_.TooLarge()) Message("the background metainfo is larger than 16 MB; it is not used");
    SetupNoTorrentMode();
  }
  // Last, since the parsing and the cache write above read the body.
  backgroundReply_.ClearBody();
  return false;
}
