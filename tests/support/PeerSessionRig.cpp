/*
 * Runs a whole download session inside a test: the constructor builds storage, piece selection,
 * the peer manager and, if asked for, the HTTP helper and tracker client, and Start() launches one
 * thread that drives them through Tick(). Other threads hand work over through members guarded by
 * lock_ (addresses to dial, calls, new servers), which the next tick picks up. The constructor
 * reports failure in error_ and returns early, leaving the later objects null, so error_ must be
 * checked before Start(). Stop() joins the thread before anything is torn down.
 */
#include "support/PeerSessionRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Downloader/Conn.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Quorvane/Sys/Log.h"
#include "support/EngineLogFolder.h"
#include "support/TempDir.h"

namespace QuorvaneTest {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;

// Binding to port 0 makes the kernel pick a port; 0 is returned when that fails. The port is free
// only until somebody else takes it, which is why the constructor tries repeatedly.
uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Objects are made in order of dependence: storage, selector, coordinator and scheduler, then the
// manager that takes the last two, then the helper and tracker.
PeerSessionRig::PeerSessionRig(const PeerSessionOptions& options) : options_(options) {
  KeepEngineLogsInTemporaryFolder();
  if (!Conn::Startup()) {
    error_ = "the connection layer does not start";
    return;
  }
  String why;
  if (!Downloader::LoadResponse(options.torrent.c_str(), &info_, &why)) {
    error_ = "metainfo: " + std::string(why.c_str());
    return;
  }
  // Taken before the overrides below, so the hash is that of the metainfo as loaded, whatever the
  // test changes.
  Downloader::ComputeInfoHash(info_, infoHash_);
  // A negative usePieces and a zero chunkLength keep the metainfo's own values.
  if (options.usePieces >= 0) info_.usePieces = static_cast<uint8_t>(options.usePieces);
  if (options.chunkLength != 0) info_.chunkLength = options.chunkLength;
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files;
  for (Downloader::TorrentFileEntry entry : info_.files) {
    // A single file with a total length lies directly in the folder; otherwise the files lie under
    // a directory with the torrent's name. With folder /tmp/a, name set and path x.bin that is
    // /tmp/a/x.bin or /tmp/a/set/x.bin. FilePaths() repeats this rule and must stay in step with
    // it.
    const bool single = info_.files.size() == 1 && info_.length != 0;
    entry.localPath = (options.folder + "/" + (single ? "" : std::string(info_.name.c_str()) + "/") + entry.path.c_str()).c_str();
    files.push_back(entry);
  }
  if (!store_.Initialize(info_, files, params_, nullptr)) {
    error_ = "storage: " + std::string(store_.LastError().c_str());
    return;
  }
  storage_ = std::make_unique<Downloader::SessionStorage>(store_);
  peerLog_.Open("", "peer.log");
  Downloader::PieceSelectorLayout layout;
  layout.pieceLength = info_.pieceLength;
  layout.pieceCount = static_cast<uint32_t>(info_.pieceCount);
  for (const auto& entry : info_.files) {
    Downloader::PieceSelectorFile file;
    file.length = entry.length;
    layout.files.push_back(file);
  }
  selector_ = std::make_unique<Downloader::PieceSelector>(layout, 0, 0, store_.GetWantedList());
  // Pieces already on disk are marked so that the selector starts from what the storage holds.
  for (uint32_t piece = 0; piece < store_.GetPieceCount(); ++piece) {
    if (store_.HasPiece(piece)) selector_->MarkComplete(piece);
  }
  // Set before the first tick, so a rig that starts with all the data does not announce a
  // completion.
  complete_ = store_.IsDone();
  Downloader::DownloadMeters meters{&downloadMeter_, &secondDownloadMeter_, &localDownloadMeter_, &fastDownloadMeter_, nullptr};
  // Zero or less keeps the default. These have to be settled before the coordinator is made, since
  // it receives the values in its constructor.
  if (options.requestBacklog > 0) params_.requestBacklog = options.requestBacklog;
  if (options.maxRequests > 0) params_.maxRequests = options.maxRequests;
  if (options.snubTime > 0) params_.snubTime = options.snubTime;
  coordinator_ = std::make_unique<Downloader::DownloadCoordinator>(*this, *selector_, params_.requestBacklog, params_.maxRequests,
                                                                   20, store_.GetPieceCount(), meters, params_.snubTime);
  scheduler_ = std::make_unique<Downloader::UnchokeScheduler>(*this, options.maxUploads, options.minUploads);
  Downloader::PeerManagerSettings settings;
  settings.pieceCount = store_.GetPieceCount();
  std::memcpy(settings.infoHash, infoHash_, 20);
  std::memcpy(settings.localPeerId, options.peerId, 20);
  settings.maxAllowIn = options.maxAllowIn;
  settings.maxSimultaneous = options.maxSimultaneous;
  settings.uploadCap = options.uploadCap;
  settings.uploadMeter = &uploadMeter_;
  settings.localUploadMeter = &localUploadMeter_;
  settings.fastUploadMeter = &fastUploadMeter_;
  manager_ = std::make_unique<Downloader::PeerConnectionManager>(*this, *coordinator_, *scheduler_, settings);
  // With listenAtStart only the number is recorded here; the non-zero port_ skips the loop below
  // and Start() opens the listener.
  if (options.listenAtStart && options.port != 0) port_ = options.port;
  // A port found free can be gone by the time it is used, hence up to 20 tries. A port fixed by
  // the options gets one.
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    const uint16_t port = options.port != 0 ? options.port : FreeLoopbackPort();
    if (manager_->StartListening(port, true)) port_ = manager_->GetListenPort();
    if (options.port != 0) break;
  }
  if (port_ == 0) {
    error_ = "no port to listen on";
    return;
  }
  if (options.http) {
    Quorvane::STL::Vector<Downloader::ServerEntry> servers = info_.servers;
    // Servers given by the test replace those of the metainfo instead of adding to them.
    if (!options.servers.empty()) {
      servers.clear();
      for (const std::string& url : options.servers) {
        Downloader::ServerEntry entry;
        entry.url = url.c_str();
        servers.push_back(entry);
      }
    }
    Downloader::PieceHelperSettings http;
    http.downloadMeter = &downloadMeter_;
    http.fastDownloadMeter = &fastDownloadMeter_;
    http.pieceLength = info_.pieceLength;
    http.chunkLength = info_.chunkLength;
    http.pieceCount = store_.GetPieceCount();
    http.threshold = options.httpThreshold;
    http.usePieces = info_.usePieces != 0;
    http.requestTimeoutMs = options.httpTimeoutMs;
    helper_ = std::make_unique<Downloader::PieceHelper>(*this, *selector_, http, servers);
    helper_->SetEnabled(true);
  }
  if (options.useTracker) {
    tracker_ = std::make_unique<Downloader::TrackerClient>(*this, infoHash_);
    Quorvane::STL::Vector<String> list;
    list.push_back(info_.announce);
    // As with the servers, the test's trackers replace the metainfo's announce address.
    if (!options.trackers.empty()) list.clear();
    for (const std::string& url : options.trackers) list.push_back(url.c_str());
    tracker_->SetAnnounceList(list);
    tracker_->Setup(manager_.get());
    tracker_->NextTracker();
  }
}

// The session thread is joined first, so nothing else uses the objects while they go. The tracker
// was given a pointer to the manager and is therefore destroyed before it. manager_ is null when
// the constructor gave up early.
PeerSessionRig::~PeerSessionRig() {
  Stop();
  tracker_.reset();
  helper_.reset();
  if (manager_) manager_->Shutdown();
  manager_.reset();
  Conn::Shutdown();
}

// The deadlines are set before the thread exists, so they need no lock. The first rechoke is one
// full period away, while the announce check is due on the first tick. A failed listen is recorded
// in error_, but the thread still starts.
void PeerSessionRig::Start() {
  if (options_.listenAtStart && options_.port != 0 && !manager_->StartListening(options_.port, true)) {
    error_ = "cannot listen on port " + std::to_string(options_.port);
  }
  nextRechoke_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.rechokeMilliseconds);
  nextAnnounce_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Run(); });
}

// Does nothing before Start() or on a second call, so the destructor can call it after a test
// already has. stopping_ stays set afterwards.
void PeerSessionRig::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  // The stopped announce, on this thread now that the session thread is gone.
  if (tracker_) tracker_->Stop();
}

// A tick at least every 10 ms, and at once when a peer's bytes arrive.
void PeerSessionRig::Run() {
  while (!stopping_) {
    {
      std::unique_lock<std::mutex> hold(wakeLock_);
      // dataArrived_ is kept under wakeLock_, so a wake that comes during a tick is not lost: the
      // next wait returns at once. Several wakes in that time make one tick.
      wake_.wait_for(hold, std::chrono::milliseconds(10), [this] { return dataArrived_; });
      dataArrived_ = false;
    }
    Tick();
  }
}

void PeerSessionRig::WakeSession() {
  std::lock_guard<std::mutex> hold(wakeLock_);
  dataArrived_ = true;
  wake_.notify_one();
}

// Shared state is moved out under lock_ and then worked on without it. lock_ is not recursive, and
// methods such as AddAlert and PeerQueueSize take it, so holding it while calling into the session
// objects could deadlock.
void PeerSessionRig::Tick() {
  std::vector<std::function<void()>> calls;
  std::deque<std::pair<std::string, uint16_t>> dial;
  bool serversPending = false;
  Quorvane::STL::Vector<Downloader::ServerEntry> servers;
  int32_t threshold = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Calls added while these run wait for the next tick.
    calls.swap(calls_);
    while (!queue_.empty() && dial.size() < 5) {
      dial.push_back(queue_.front());
      queue_.pop_front();
    }
    serversPending = serversPending_;
    serversPending_ = false;
    servers.swap(pendingServers_);
    threshold = pendingThreshold_;
  }
  for (auto& call : calls) call();
  // The connection-loop thread's share: a few addresses a tick while the manager has room.
  while (!dial.empty()) {
    if (manager_->IsFull(static_cast<uint32_t>(manager_->GetConnectionCount()))) {
      std::lock_guard<std::mutex> hold(lock_);
      // Addresses not dialled go back to the front in their old order. If five were taken and the
      // manager is full after two, the other three come before whatever was queued meanwhile.
      queue_.insert(queue_.begin(), dial.begin(), dial.end());
      break;
    }
    manager_->ConnectToPeer(dial.front().first.c_str(), dial.front().second);
    dial.pop_front();
  }
  // An empty list or a threshold of zero or less leaves the present value alone. Without a helper
  // the update is dropped.
  if (serversPending && helper_) {
    if (!servers.empty()) helper_->SetServers(servers);
    if (threshold > 0) {
      helper_->SetThresholdCeiling(static_cast<uint32_t>(threshold));
      helper_->SetThreshold(static_cast<uint32_t>(threshold));
    }
  }
  if (!manager_->PumpAll()) errorRaised_ = true;
  storage_->TakeNewPieces();
  // complete_ makes this happen once, at the change from incomplete to complete.
  if (storage_->IsDone() && !complete_) {
    complete_ = true;
    if (tracker_) tracker_->StartAnnounce(Downloader::kAnnounceCompleted);
  }
  if (helper_) helper_->Step();
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextRechoke_) {
    // Counted from now and not from the old deadline, so a late tick is not followed by a burst of
    // rechokes.
    nextRechoke_ = now + std::chrono::milliseconds(options_.rechokeMilliseconds);
    manager_->Rechoke();
  }
  if (tracker_ && now >= nextAnnounce_) {
    nextAnnounce_ = now + std::chrono::seconds(1);
    tracker_->SetNextInterval(false, true, complete_);
    tracker_->AnnounceIfDue();
  }
}

// Blocks until a tick has run fn, so fn may touch session objects without further locking. The
// session thread must be running, and the caller must not be that thread, or the wait does not
// end. The queued call refers to fn and done on this stack, which holds because the function
// returns only after done is set. lock_ is released before waiting, as Tick() needs it.
void PeerSessionRig::OnSessionThread(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back([&] {
      fn();
      done = true;
    });
  }
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Only queues the address; a later tick connects, taking at most five addresses at a time.
void PeerSessionRig::Dial(const std::string& host, uint16_t port) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.emplace_back(host, port);
}

bool PeerSessionRig::WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  return RunMainLoopUntil(done, limit);
}

// Runs the main loop on the calling thread, for callbacks delivered there, until done holds or the
// limit passes; false means the limit passed.
bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  Platform::RunLoop& loop = Platform::RunLoop::Main();
  // The loop sleeps until something happens; the timer makes it look at done often.
  const auto timer = loop.AddTimer(20, [] {}, 20);
  const bool finished = loop.RunUntil(done, static_cast<uint32_t>(limit.count() * 1000));
  // The main loop outlives this call, so the timer has to be taken out again.
  loop.CancelTimer(timer);
  return finished;
}

bool PeerSessionRig::Done() { return complete_; }

std::vector<std::string> PeerSessionRig::FilePaths() const {
  std::vector<std::string> paths;
  for (const auto& entry : info_.files) {
    const bool single = info_.files.size() == 1 && info_.length != 0;
    paths.push_back(options_.folder + "/" + (single ? "" : std::string(info_.name.c_str()) + "/") + entry.path.c_str());
  }
  return paths;
}

std::vector<Downloader::ConnectionInfo> PeerSessionRig::Rows() {
  auto rows = manager_->GetConnectionInfo(helper_ != nullptr, helper_.get());
  return std::vector<Downloader::ConnectionInfo>(rows.begin(), rows.end());
}

void PeerSessionRig::LogToApplication(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  applicationLines_.emplace_back(text);
}

// Returns a copy, so the caller can read it while the session goes on adding lines.
std::vector<std::string> PeerSessionRig::ApplicationLines() {
  std::lock_guard<std::mutex> hold(lock_);
  return applicationLines_;
}

// usePieces is set to 1 so that the constructor overrides whatever the metainfo says.
PeerSessionOptions HttpPieceOptions(const std::string& torrent, const std::string& folder,
                                    const std::vector<std::string>& servers) {
  PeerSessionOptions options;
  options.torrent = torrent;
  options.folder = folder;
  options.http = true;
  options.servers = servers;
  options.usePieces = 1;
  return options;
}

// A function in the options takes the place of the meter, letting a test dictate the rate the
// session sees.
uint32_t PeerSessionRig::DownloadRate() {
  if (options_.downloadRate) return options_.downloadRate(*this);
  return static_cast<uint32_t>(downloadMeter_.GetRate());
}

// Addresses a running tick has already taken out are not counted.
size_t PeerSessionRig::PeerQueueSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

// Only the port is compared, so rigs that should find each other through a tracker need different
// ports.
void PeerSessionRig::AppendPeers(const Quorvane::STL::Vector<Downloader::PeerAddress>& peers) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& peer : peers) {
    // Ourselves, as the tracker lists every peer of the swarm.
    if (peer.port == port_) continue;
    queue_.emplace_back(peer.address.c_str(), static_cast<uint16_t>(peer.port));
  }
}

void PeerSessionRig::AddAlert(int alert) {
  std::lock_guard<std::mutex> hold(lock_);
  alerts_.insert(alert);
}

// One removal clears the alert, however often it was added.
void PeerSessionRig::RemoveAlert(int alert) {
  std::lock_guard<std::mutex> hold(lock_);
  alerts_.erase(alert);
}

bool PeerSessionRig::HasAlert(int alert) {
  std::lock_guard<std::mutex> hold(lock_);
  return alerts_.count(alert) != 0;
}

std::vector<std::string> PeerSessionRig::PeerLogLines() {
  std::vector<std::string> lines;
  if (peerLog_.Path().empty()) return lines;
  char path[1024];
  if (!Quorvane::Log::MakeLogPath(0, peerLog_.Path().c_str(), path, sizeof path, false)) return lines;
  const std::string text = ReadWholeFile(path);
  size_t start = 0;
  // Only lines ended by a newline are returned; a last line still being written is left out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(text.substr(start, end - start));
  return lines;
}

std::vector<uint32_t> PeerSessionRig::HttpMarkedPieces() {
  std::vector<uint32_t> marked;
  for (uint32_t piece = 0; piece < static_cast<uint32_t>(info_.pieceCount); ++piece) {
    int32_t server = -1;
    // A piece counts when it carries a mark and NextHttpServer returns false for it; the server
    // number is not used.
    if (storage_->HasHttpMark(piece) && !storage_->NextHttpServer(piece, &server)) marked.push_back(piece);
  }
  return marked;
}

uint64_t PeerSessionRig::HttpBytes() { return helper_ ? helper_->GetHttpBytes() : 0; }

void PeerSessionRig::RenewPeerId() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the last byte changes, wrapping from 255 to 0. The next announce reports the new id, as
  // GetAnnounceFigures reads it from options_ under the same lock.
  options_.peerId[19] = static_cast<uint8_t>(options_.peerId[19] + 1);
}

void PeerSessionRig::SetPublicAddress(const String& address) {
  std::lock_guard<std::mutex> hold(lock_);
  publicAddress_ = address.c_str();
}

void PeerSessionRig::GetAnnounceFigures(AnnounceFigures* out) {
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(out->peerId, options_.peerId, 20);
  out->key = "0A1B2C3D";
  out->port = port_;
  out->left = storage_->GetBytesLeft();
  out->httpDownloaded = helper_ ? helper_->GetHttpBytes() : 0;
}

// Keeps a count, then sum and sum of squares for both times, enough for mean and variance. Connect
// times 10 and 20 with responses 30 and 50 give 2, 30, 500, 80, 3400. The cast comes before the
// multiplication because squares from 65536 upwards do not fit in 32 bits.
void PeerSessionRig::RecordAnnounceTimes(uint32_t connect, uint32_t response) {
  std::lock_guard<std::mutex> hold(lock_);
  announceTimes_[0] += 1;
  announceTimes_[1] += connect;
  announceTimes_[2] += static_cast<uint64_t>(connect) * connect;
  announceTimes_[3] += response;
  announceTimes_[4] += static_cast<uint64_t>(response) * response;
}

void PeerSessionRig::GetAnnounceTimes(uint64_t out[5]) {
  std::lock_guard<std::mutex> hold(lock_);
  std::memcpy(out, announceTimes_, sizeof announceTimes_);
}

// Only stores the values, for the next tick to hand to the helper on the session thread. A second
// call before that tick replaces the first.
void PeerSessionRig::ApplyDirectServers(const Quorvane::STL::Vector<Downloader::ServerEntry>& servers, int32_t threshold) {
  std::lock_guard<std::mutex> hold(lock_);
  serversPending_ = true;
  pendingServers_ = servers;
  pendingThreshold_ = threshold;
}

}  // namespace QuorvaneTest
