// Setting a download up: save folder, folder claim, peer id, storage check, and every part of the
// run, then the listening socket and the local-network registration.
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "Downloader/BTSession.h"
#include "Downloader/Conn.h"
#include "Downloader/DiskSpace.h"
#include "Downloader/PeerId.h"
#include "Downloader/SpeedProfiles.h"
#include "Downloader/TextUtil.h"
#include "Downloader/UploadEstimator.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Net.h"
#include "Quorvane/Sys/Time.h"
#include "Session/BTSessionParts.h"
#include "Session/SessionClaims.h"
#include "Storage/StorageFolders.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::Thread::ScopedLock;

namespace {

// Size of the path buffers here, terminator included, so a path of up to 1024 characters fits.
constexpr size_t kPathCapacity = 1025;
// The same number must be used to load, save and delete the "Path" value. BTSessionRun.cpp deletes
// it with its own constant of this name, so change both together.
constexpr int kRegistryUser = 1;

// Guards gFixedFolder, which belongs to the process and not to one session: SetFixedFolder writes
// it and ChoosePath reads it.
Quorvane::Thread::Mutex gFixedFolderLock;
String gFixedFolder;

// Gives an empty string when the folder can't be read. ChoosePath takes that as having nothing to
// restore.
String WorkingDirectory() {
  char folder[kPathCapacity];
  if (!Quorvane::File::GetWorkingDirectory(folder, sizeof folder)) return String();
  return folder;
}

bool EndsWith(const String& text, char c) { return !text.empty() && text.back() == c; }

// The owner may read, write and enter the folder.
bool OwnerMayUse(const char* folder) {
  struct stat info;
  if (stat(folder, &info) != 0) return false;
  // All three owner bits must be set, not just one of them: mode 0755 passes, 0555 fails for want
  // of the write bit.
  return S_ISDIR(info.st_mode) && (info.st_mode & S_IRWXU) == S_IRWXU;
}

bool IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

TextList SplitNonEmpty(const String& text, char separator) {
  TextList parts;
  for (const String& part : SplitString(std::string_view(text.data(), text.size()), separator)) {
    // Doubled, leading and trailing separators leave no empty parts: "/a//b/" split at '/' gives
    // "a" and "b".
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The own address as text, without a port.
String OwnAddressText() {
  Quorvane::Net::Address address{};
  if (!Quorvane::Net::ResolveHost(nullptr, &address)) return String();
  char text[64];
  Quorvane::Net::Conn::AddressToText(&address, text, sizeof text);
  String result = text;
  const size_t colon = result.find(':');
  if (colon != String::npos) result.resize(colon);
  return result;
}

}  // namespace

void BTSession::SetFixedFolder(const char* folder) {
  ScopedLock hold(gFixedFolderLock);
  // Null clears the folder, after which ChoosePath goes back to asking through the callback.
  gFixedFolder = folder ? folder : "";
}

// Keeps the reason in resultActivity_ and hands back the common failure code, so that Init can
// leave with a single return statement.
int32_t BTSession::Fail(int32_t activity) {
  resultActivity_ = activity;
  return kSessionFailed;
}

// Built from state_.infoHashText, so it names the right key only after Init has computed the info
// hash.
String BTSession::RegistryKey() const {
  String key = "Downloader\\";
  key += state_.infoHashText;
  return key;
}

// Tries three sources in turn: the path stored by an earlier run (download mode 1 only), the fixed
// folder of the process, then the chooseFolder_ callback. It returns false only when it comes to
// the callback and that is missing or declines.
bool BTSession::ChoosePath() {
  // Remembered because the callback may leave the process in another working directory. Both ways
  // out put it back.
  const String saved = WorkingDirectory();
  String folder;
  bool chosen = false;
  if (downloadMode_ == 1) {
    char stored[kPathCapacity] = {};
    if (ZRegLoadText(RegistryKey().c_str(), "Path", kRegistryUser, stored, sizeof stored) && stored[0] != '\0') {
      String path = stored;
      // A stored path that is no folder as it stands gets a second try in absolute form. If
      // OwnerMayUse rejects the result too, for example because the folder was deleted, the choice
      // starts afresh below.
      if (!IsFolder(stored)) {
        char absolute[kPathCapacity];
        if (Quorvane::File::GetAbsolutePath(stored, absolute, sizeof absolute)) path = absolute;
      }
      if (OwnerMayUse(path.c_str())) {
        folder = path;
        chosen = true;
      }
    }
  }
  if (!chosen) {
    {
      // Copies the folder and lets the lock go at once, so it isn't held while the callback waits
      // for the user.
      ScopedLock hold(gFixedFolderLock);
      folder = gFixedFolder;
    }
    if (folder.empty()) {
      char buffer[kPathCapacity] = {};
      // The buffer carries the download's name in as a suggestion and the chosen folder out. It
      // starts zeroed and one byte is held back, so a name that is too long is cut but still
      // terminated.
      std::strncpy(buffer, response_.name.c_str(), sizeof buffer - 1);
      if (chooseFolder_ == nullptr || !chooseFolder_(buffer, user_)) {
        if (!saved.empty()) Quorvane::File::SetWorkingDirectory(saved.c_str());
        return false;
      }
      folder = buffer;
    }
    // Saved for a fixed folder as well as for a chosen one, so that a later run of the same
    // download finds its folder. OnDownloadComplete deletes the value.
    if (downloadMode_ == 1) ZRegSaveText(RegistryKey().c_str(), "Path", kRegistryUser, folder.c_str());
  }
  savePath_ = folder;
  // A single file goes inside the chosen folder, not beside it.
  if (response_.files.size() == 1 && response_.length != 0 && IsFolder(folder.c_str()) && !EndsWith(folder, '/')) {
    // SetFilePaths replaces whatever follows the last slash with the file's path. Without this
    // slash, "/home/me/Downloads" would put the file into "/home/me".
    savePath_ += "/";
  }
  if (!saved.empty()) Quorvane::File::SetWorkingDirectory(saved.c_str());
  return true;
}

// Fills in each entry's localPath, the total size and the folder text shown in the state. It reads
// savePath_, so Init calls it only once that path is final.
void BTSession::SetFilePaths(Quorvane::STL::Vector<TorrentFileEntry>& files) {
  totalSize_ = 0;
  // A length of zero in the response selects the folder layout even for a single file. Init uses
  // the same test when it picks storageFolder, so the two must agree.
  if (files.size() > 1 || response_.length == 0) {
    state_.folderText = savePath_;
    for (TorrentFileEntry& entry : files) {
      entry.localPath = savePath_;
      if (!EndsWith(savePath_, '/')) entry.localPath += "/";
      entry.localPath += entry.path;
      totalSize_ += entry.length;
    }
    return;
  }
  // No files but a length: the total stays 0 and the folder text is left as it was.
  if (files.empty()) return;
  TorrentFileEntry& only = files.front();
  totalSize_ = only.length;
  if (!savePath_.empty()) {
    String path;
    // With a file path of "a.bin", the save path "/d/x/" gives "/d/x/a.bin", while "/d/x" gives
    // "/d/a.bin", because its last part counts as a file name. Without any slash, only the file's
    // own path remains.
    if (EndsWith(savePath_, '/')) {
      path = savePath_;
    } else {
      const size_t slash = savePath_.rfind('/');
      if (slash != String::npos) path = savePath_.substr(0, slash + 1);
    }
    path += only.path;
    char absolute[kPathCapacity];
    // When this fails, the joined path is used as it is.
    if (Quorvane::File::GetAbsolutePath(path.c_str(), absolute, sizeof absolute)) path = absolute;
    only.localPath = path;
  }
  state_.folderText = only.localPath;
}

// Works in a fixed order: paths and info hash, folder claim, peer id, storage check, then the
// parts, each after those it is given by pointer or reference. Every failure before the storage
// check therefore leaves the network parts unbuilt. kSessionSetUp means that Run may follow; other
// results are final.
int32_t BTSession::Init(DownloadParams& params, std::atomic<uint8_t>& stopFlag, std::atomic<uint8_t>& httpSwitch,
                        std::atomic<uint8_t>& p2pSwitch, const ResponseInfo& response, const IniSettingsMap& settings,
                        int32_t speedMode, const char*) {
  initStarted_ = true;
  // The parameters, switches and settings are kept as pointers and read again while Run loops, so
  // the caller's objects must outlive the run.
  params_ = &params;
  stopFlag_ = &stopFlag;
  httpSwitch_ = &httpSwitch;
  p2pSwitch_ = &p2pSwitch;
  settings_ = &settings;
  response_ = response;
  // A copy, because SetFilePaths writes the local paths into the entries and the response is
  // const.
  Quorvane::STL::Vector<TorrentFileEntry> files = response.files;
  pieceLength_ = response.pieceLength;
  Parts& parts = *parts_;

  // The shared parameters stay as they are: the session's own save folder and launch target.
  savePath_ = params.savePath;
  // The folder as the user named it: what the download adds below it is the download's own.
  String givenFolder = savePath_;
  // For a single file this last part is only a placeholder: "/d" with the name "pack" becomes
  // "/d/pack", and SetFilePaths later swaps "pack" for the file's own path.
  if (!response.name.empty()) savePath_ = JoinPath({savePath_, response.name}, '/');

  SocketBufferSizes sockets{0, 0};
  if (!modes_.Start(speedMode, params, settings, &directDownloadThreshold_, &sockets)) return Fail(kEndBadSpeedMode);
  ApplySocketBufferSizes(sockets);
  currentMode_ = modes_.Current();
  state_.speedMode = speedMode;

  LogToApplication("Downloader initializing...");
  ComputeInfoHash(response, infoHash_);
  // The sum starts from 0 and not from zlib's usual 1, so it differs from a plain Adler-32 of the
  // same bytes.
  infoHashKey_ = static_cast<uint32_t>(adler32(0, infoHash_, sizeof infoHash_));
  // Must be set before ChoosePath, whose registry key contains this text.
  state_.infoHashText = BytesToHex(infoHash_, sizeof infoHash_);
  report_.infoHashText = state_.infoHashText;
  parts.tracker = std::make_unique<TrackerClient>(*this, infoHash_);

  // -1 in the parameters leaves the decision to the response. A 0 there rules out asking even if
  // the response wants it.
  const int32_t choosePath = params.choosePath != -1 ? params.choosePath : response.choosePath;
  if (choosePath > 0) {
    if (!ChoosePath()) return Fail(kEndNoSaveFolder);
    // The chosen folder takes the place of the whole save path, download name included, so it is
    // now also the folder the user named.
    givenFolder = savePath_;
  }

  String launchTarget = !params.launchTarget.empty() ? params.launchTarget : response.launchTarget;
  if (!launchTarget.empty()) {
    // Splitting and joining again removes doubled and trailing slashes. It loses the leading one
    // too, which is why "/" is put in front: "/d/x/" and "run" give "/d/x/run".
    TextList pieces = SplitNonEmpty(savePath_, '/');
    pieces.push_back(launchTarget);
    launchTargetPath_ = "/";
    launchTargetPath_ += JoinPath(pieces, '/');
    state_.launchText = launchTargetPath_;
  }

  String folderText;
  if (!savePath_.empty()) {
    folderText = savePath_;
    const size_t slash = savePath_.rfind('/');
    const String last = slash == String::npos ? savePath_ : savePath_.substr(slash + 1);
    // Several files are claimed under the download's name: "/d" with the name "pack" claims
    // "/d/pack", while a path that already ends in "pack" gets no second one.
    if (response.files.size() > 1 && last != response.name) {
      folderText += "/";
      folderText += response.name;
    }
    // The info hash at the end lets several downloads share a save folder without claiming the
    // same text.
    if (multiSession_) {
      if (!EndsWith(folderText, '/')) folderText += "/";
      folderText += state_.infoHashText;
    }
  } else {
    folderText = WorkingDirectory() + "/" + response.name;
    if (response.length > 0 && !response.files.empty()) folderText += "/" + response.files.front().path;
  }
  // Taken before the storage check, so a download whose folder is already claimed ends before it
  // touches a file.
  folderClaim_ = ClaimFolderWithRetries(folderText.c_str());
  if (folderClaim_ == nullptr) return Fail(kEndFolderClaimed);

  String seed = savePath_;
  if (seed.empty()) {
    seed = WorkingDirectory();
    if (!response.ignoreRoot && !response.name.empty()) seed += "/" + response.name;
  }
  {
    ScopedLock hold(sideLock_);
    peerIdSeed_ = seed;
    // The peer id is made from the save path, or from the working directory and name when there is
    // none. The seed is stored with it under the same lock, so the two always match.
    MakePeerId(peerId_, &trackerKey_, seed.c_str());
    // The length is given because the id is raw bytes and could contain a zero, which would end
    // the text early.
    peerIdText_ = String(reinterpret_cast<const char*>(peerId_), sizeof peerId_);
  }
  peerLog_.Open(MakePrintable(std::string_view(peerIdText_.data(), peerIdText_.size()), true).c_str(), "peer.log");
  peerLog_.WriteLine(("infohash: " + state_.infoHashText).c_str());

  // A tracker in the parameters replaces the response's whole list and is not added to it. The
  // addresses are separated by '|'.
  const TextList announce = SplitNonEmpty(!params.tracker.empty() ? params.tracker : response.announce, '|');
  parts.tracker->SetAnnounceList(announce);
  // NoSourceLeft reads this to decide whether peers could still find the download.
  trackerless_ = announce.empty() || params.dontUseTracker;

  // Several sessions: each download in its own folder named after its info hash.
  if (multiSession_) savePath_ = folderText + "/";
  SetFilePaths(files);
  // The folder that holds the files: for a single file, the one its path names.
  String storageFolder = savePath_;
  // "/d/a.bin" gives "/d/". A path without a slash gives an empty folder, and then neither the
  // folder creation nor the space check below runs.
  if (files.size() == 1 && response.length != 0) {
    const size_t slash = files.front().localPath.rfind('/');
    storageFolder = slash == String::npos ? String() : files.front().localPath.substr(0, slash + 1);
  }
  state_.activityLabel = !response.downloadLabel.empty() ? response.downloadLabel : folderText;

  peerLog_.WriteLine("initializing storage...");
  if (!storageFolder.empty() && MakeOwnFolders(givenFolder, storageFolder)) {
    RequiredFiles required;
    for (const TorrentFileEntry& entry : files) required.emplace_back(entry.localPath, entry.length);
    uint64_t needed = 0;
    if (!GetRequiredSpace(required, &needed)) return Fail(kEndIoError);
    const uint64_t free = GetFreeSpace(storageFolder.c_str());
    // Exactly enough space passes. Otherwise resultError_ holds the missing bytes: 700 needed with
    // 500 free gives 200.
    if (free < needed) {
      resultError_ = static_cast<int64_t>(needed - free);
      state_.activity = kActivityError;
      return Fail(kEndNoSpace);
    }
  } else if (!storageFolder.empty()) {
    // Read first thing after the failed call, before another system call can replace the number.
    resultError_ = LastSystemErrorNumber();
    state_.activity = kActivityError;
    return Fail(kEndIoError);
  }

  peerLog_.WriteLine(Prefixed("starting m_storageWrapper->Initialize").c_str());
  // Initialize reports its progress through this delegate while Init waits. Either callback
  // returns false once the stop flag is set.
  ProgressDelegate<BTSession> delegate(this, &BTSession::OnPieceChecked, &BTSession::OnBytesChecked);
  parts.store.SetCheckEveryPiece(checkEveryPiece_);
  const bool stored = parts.store.Initialize(response_, files, params, &delegate);
  // A check cut short by the stop flag also gives false. That is no storage error, and the stop
  // test further down deals with it.
  if (!stored && !IsStopFlagSet()) {
    peerLog_.WriteLine(("storage: " + parts.store.LastError()).c_str());
    resultError_ = parts.store.LastSystemError();
    state_.activity = kActivityError;
    return Fail(kEndIoError);
  }
  parts.storage = std::make_unique<SessionStorage>(parts.store);
  storage_ = parts.storage.get();
  // Everything was already on disk. This sets complete_ and the complete activity, which the later
  // activity changes in Init take care not to overwrite.
  if (stored && parts.store.IsDone()) OnDownloadComplete();
  peerLog_.WriteLine(Prefixed("starting m_storageWrapper->Initialize ended.").c_str());
  report_.totalSize = parts.store.GetTotalSize();
  report_.bytesLeftAtStart = report_.bytesLeftNow = parts.store.GetBytesLeft();

  // Leaves before the network parts are built. Only a check that ran to its end with nothing
  // missing counts as complete.
  if (IsStopFlagSet()) return parts.store.GetBytesLeft() > 0 || !stored ? kSessionStopped : kSessionComplete;

  peerLog_.WriteLine("storage initialized.");
  const int32_t period = params.maxRatePeriod;
  const ProfileLimits limits = ReadProfileLimits(params);
  // From here on the parts get raw pointers and references to one another. A part must exist
  // before it is passed on, so keep this order: meters and selector, HTTP helper, downloader, then
  // connections.
  parts.unchoker = std::make_unique<UnchokeScheduler>(*this, limits.maxUploads, limits.minUploads);
  parts.uploadMeter = std::make_unique<RateMeter>(period, params.uploadRateFudge);
  parts.downloadMeter = std::make_unique<RateMeter>(period, 1);
  parts.p2pDownloadMeter = std::make_unique<RateMeter>(period, 1);
  parts.localDownloadMeter = std::make_unique<RateMeter>(period, 1);
  parts.localUploadMeter = std::make_unique<RateMeter>(period, 1);
  parts.fastUploadMeter = std::make_unique<RateMeter>(period, 1);
  parts.fastDownloadMeter = std::make_unique<RateMeter>(period, 1);
  parts.estimator = std::make_unique<TimeLeftEstimator>(static_cast<int64_t>(parts.store.GetBytesLeft()));

  PieceSelectorLayout layout;
  layout.pieceLength = response.pieceLength;
  layout.pieceCount = parts.store.GetPieceCount();
  for (const TorrentFileEntry& entry : files) {
    PieceSelectorFile file;
    file.length = entry.length;
    file.streaming = entry.kind == kFileStreaming;
    for (const int64_t priority : entry.priorities) {
      // Zero and negative priorities are dropped. Converted to unsigned, a negative one would turn
      // into a huge number.
      if (priority > 0) file.priorities.push_back(static_cast<uint64_t>(priority));
    }
    layout.files.push_back(file);
  }
  parts.picker = std::make_unique<PieceSelector>(layout, pendingThresholds_[0], pendingThresholds_[1],
                                                 parts.store.GetWantedList());
  const uint32_t pieceCount = parts.store.GetPieceCount();
  for (uint32_t piece = 0; piece < pieceCount; ++piece) {
    // Tells the selector which pieces the storage check found. UpdateGroups comes after the loop
    // so that its done figures include them.
    if (parts.store.HasPiece(piece)) parts.picker->MarkComplete(piece);
  }
  UpdateGroups();

  state_.pieceCount = pieceCount;
  state_.totalSize = parts.store.GetTotalSize();
  state_.bytesLeft = parts.store.GetBytesLeft();
  state_.bytesLeftShown = state_.bytesLeft;
  if (state_.activity != kActivityComplete) state_.activity = kActivitySetUp;
  PublishState();

  PieceHelperSettings http;
  http.downloadMeter = parts.downloadMeter.get();
  http.fastDownloadMeter = parts.fastDownloadMeter.get();
  http.estimator = parts.estimator.get();
  http.maxRatePeriod = period;
  http.pieceLength = response.pieceLength;
  http.chunkLength = response.chunkLength;
  http.pieceCount = pieceCount;
  http.threshold = static_cast<uint32_t>(directDownloadThreshold_);
  http.usePieces = response.usePieces != 0;
  parts.http = std::make_unique<PieceHelper>(*this, *parts.picker, http, response.servers);
  if (params.directFloor != 0) {
    // Keeps the value SetThreshold returns, which need not be the one asked for.
    directDownloadThreshold_ = static_cast<int32_t>(parts.http->SetThreshold(static_cast<uint32_t>(params.directFloor)));
  }

  DownloadMeters meters{parts.downloadMeter.get(), parts.p2pDownloadMeter.get(), parts.localDownloadMeter.get(),
                        parts.fastDownloadMeter.get(), parts.estimator.get()};
  parts.downloader = std::make_unique<DownloadCoordinator>(*this, *parts.picker, limits.requestBacklog, limits.maxRequests,
                                                           period, pieceCount, meters, params.snubTime);

  PeerManagerSettings peers;
  peers.maxMessageLength = static_cast<uint32_t>(params.maxMessageLength);
  peers.ratePeriod = period;
  peers.rateStartOffset = params.uploadRateFudge;
  peers.pieceCount = pieceCount;
  // The configured rate counts units of 1024 bytes: 50 becomes 51200 bytes per second. Zero or
  // less becomes 0, and StatusUpdate then sets the caps if the configured rate is 0.
  peers.uploadCap = static_cast<uint32_t>(limits.maxUploadRate > 0 ? limits.maxUploadRate : 0) * 1024u;
  peers.downloadCap = 0;
  std::memcpy(peers.infoHash, infoHash_, sizeof infoHash_);
  std::memcpy(peers.localPeerId, peerId_, sizeof peerId_);
  peers.maxAllowIn = static_cast<uint32_t>(limits.maxAllowIn);
  peers.maxSimultaneous = static_cast<uint32_t>(limits.maxSimultaneous);
  peers.keepaliveInterval = static_cast<uint32_t>(params.keepaliveInterval);
  peers.silenceTimeout = static_cast<uint32_t>(params.timeoutCheckInterval);
  peers.noPieceTimeout = static_cast<uint32_t>(params.timeout);
  peers.uploadMeter = parts.uploadMeter.get();
  peers.localUploadMeter = parts.localUploadMeter.get();
  peers.fastUploadMeter = parts.fastUploadMeter.get();
  parts.connections = std::make_unique<PeerConnectionManager>(*this, *parts.downloader, *parts.unchoker, peers);

  parts.tracker->Setup(parts.connections.get());
  // Finding no tracker ends the download only if it was meant to use one.
  if (!parts.tracker->NextTracker() && !params.dontUseTracker) {
    parts.connections->Shutdown();
    state_.activity = kActivityError;
    return Fail(kEndTrackerSetup);
  }

  {
    // Set only now that the storage, selector, downloader and connections all exist.
    ScopedLock hold(peerQueueLock_);
    ready_ = true;
  }
  if (params.resolveLocalAddress) localAddressText_ = OwnAddressText();

  peerLog_.WriteLine("tracker has been initialized.");
  peerLog_.WriteLine("creating a port to listen...");
  if (portReady_ != nullptr) portReady_(0, 0, user_);
  uint16_t port = 0;
  // The range is checked before the cast to 16 bits, which would turn 70000 into 4464.
  if (params.listenPort > 0 && params.listenPort <= 65535 &&
      parts.connections->StartListening(static_cast<uint16_t>(params.listenPort), params.allowIncoming)) {
    port = parts.connections->GetListenPort();
  }
  // Goes up from minPort and stops at the first port that opens; 6881 to 6889 means nine tries at
  // the most. It is skipped when the preferred port already opened.
  for (int32_t candidate = params.minPort; port == 0 && candidate > 0 && candidate <= params.maxPort && candidate <= 65535;
       ++candidate) {
    if (parts.connections->StartListening(static_cast<uint16_t>(candidate), params.allowIncoming)) {
      port = parts.connections->GetListenPort();
    }
  }
  // Not fatal: the download goes on with port 0 and an alert, and can still reach out to others.
  if (port == 0) {
    peerLog_.WriteLine("couldn't start server");
    AddAlert(kAlertListeningPort);
  }
  {
    ScopedLock hold(sideLock_);
    listenPort_ = port;
  }

  {
    ScopedLock hold(statusLock_);
    state_.peerIdText = peerIdText_;
    state_.listenPort = port;
    state_.localAddress = localAddressText_;
    if (state_.activity != kActivityComplete) state_.activity = kActivityRunning;
  }
  // Second call of the pair: the first, with 0 and 0, came before the search, and this one brings
  // the result, where port 0 means that none opened.
  if (portReady_ != nullptr) portReady_(port, 1, user_);
  if (upnp_ != nullptr) upnp_(localAddressText_.c_str(), port, user_);

  RegisterLocalPeer();
  report_.startTime = Quorvane::Time::GetMonotonicSeconds();
  RegisterThresholdReceiver(this);
  return kSessionSetUp;
}

}  // namespace Downloader
