#include "Downloader/PieceHelper.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "Downloader/EligibilityCallback.h"
#include "Downloader/PeerSession.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/URL/URL.h"
#include "Util/CoreObject.h"

namespace Downloader {

using Quorvane::STL::String;
using Quorvane::STL::Vector;
using Quorvane::Thread::ScopedLock;

namespace {

constexpr uint64_t kServerStickBytes = 3999999;
constexpr char kCacheBreaker[] = "abcdefghijklmnopqrstuvwxyz1234567890";

template <typename T>
void Shuffle(T* items, size_t count) {
  for (size_t i = count; i > 1; --i) std::swap(items[i - 1], items[static_cast<size_t>(std::rand()) % i]);
}

uint32_t Doubled(uint32_t first, uint32_t failures, uint32_t cap) {
  uint64_t delay = first;
  for (uint32_t i = 1; i < failures && delay < cap; ++i) delay *= 2;
  return static_cast<uint32_t>(delay < cap ? delay : cap);
}

bool Due(uint32_t now, uint32_t time) { return static_cast<int32_t>(now - time) >= 0; }

bool Covers(const ServerEntry& server, uint32_t piece) {
  // Unsigned, so an end of -1 covers every piece.
  return static_cast<uint32_t>(server.begin) <= piece && piece <= static_cast<uint32_t>(server.end);
}

}  // namespace

struct PieceRequestLink {
  Quorvane::Thread::Mutex lock;  // guards helper; taken before the helper's lock_
  PieceHelper* helper = nullptr;  // null once the helper is gone
  std::atomic<bool> shuttingDown{false};
  std::atomic<int32_t> liveRequests{0};
};

// One HTTP request of a piece or of one file part of it. It reaches its helper only through the
// link, which it keeps alive, so that it may end after the helper.
class PieceDownloadCallback : public Quorvane::URL::DownloadCallback {
 public:
  PieceDownloadCallback(std::shared_ptr<PieceRequestLink> link, int32_t piece, uint32_t expectedSize, int64_t first,
                        int64_t last, uint32_t timeoutMs)
      : link_(std::move(link)), piece_(piece), expectedSize_(expectedSize), first_(first), last_(last), timeoutMs_(timeoutMs) {
    ++link_->liveRequests;
  }
  ~PieceDownloadCallback() override { --link_->liveRequests; }

  bool WantsBody() override { return true; }
  Quorvane::URL::ByteRange GetByteRange() override { return {first_, last_}; }
  Quorvane::URL::Cookie GetCookie() override {
    if (cookieName_.empty()) return {};
    return {cookieName_.c_str(), cookieValue_.c_str()};
  }
  uint32_t GetTimeoutMs() override { return timeoutMs_; }
  // Asked on the main loop also while no bytes come: a cancel reaches a silent server too.
  bool ShouldStop() override { return link_->shuttingDown.load(); }
  bool OnData(const void* bytes, uint32_t count) override {
    ScopedLock hold(link_->lock);
    return link_->helper != nullptr && link_->helper->OnData(*this, bytes, count);
  }
  void OnComplete(int32_t result) override {
    endTime_ = Quorvane::Time::GetMonotonicNanoseconds();
    {
      ScopedLock hold(link_->lock);
      if (link_->helper != nullptr) link_->helper->OnComplete(*this, result);
    }
    CoreDelete(this, "PieceDownloadCallback");
  }
  void SetCookie(const String& name, const String& value) {
    cookieName_ = name;
    cookieValue_ = value;
  }

  int32_t Piece() const { return piece_; }
  uint32_t ExpectedSize() const { return expectedSize_; }
  uint64_t received = 0;
  uint64_t startTime = 0;
  uint64_t Elapsed() const { return endTime_ > startTime ? endTime_ - startTime : 1; }

 private:
  std::shared_ptr<PieceRequestLink> link_;
  int32_t piece_;
  uint32_t expectedSize_;
  int64_t first_, last_;
  uint32_t timeoutMs_;
  uint64_t endTime_ = 0;
  String cookieName_, cookieValue_;
};

PieceHelper::PieceHelper(PeerSession& session, PieceSelector& picker, const PieceHelperSettings& settings,
                         const Vector<ServerEntry>& servers)
    : session_(session),
      picker_(picker),
      settings_(settings),
      threshold_(settings.threshold),
      httpMeter_(settings.maxRatePeriod, 1),
      link_(std::make_shared<PieceRequestLink>()) {
  link_->helper = this;
  SetServers(servers);
  buffer_.reserve(settings.pieceLength);
}

PieceHelper::~PieceHelper() {
  Cancel();
  // The requests end on the main loop. When it does not run (its thread is blocked on the thread
  // that destroys us, say) the wait gives up, and the late completions find the link empty.
  const bool ended =
      Quorvane::URL::WaitForTransfers([this] { return link_->liveRequests.load() == 0; }, kTeardownWaitMs);
  {
    ScopedLock hold(link_->lock);
    link_->helper = nullptr;
  }
  if (!ended) session_.PeerLog().WriteLine("HTTP piece requests still open at the end: they end on their own");
}

void PieceHelper::Cancel() { link_->shuttingDown = true; }

bool PieceHelper::IsCancelled() const { return link_->shuttingDown.load(); }

int32_t PieceHelper::LiveRequests() const { return link_->liveRequests.load(); }

void PieceHelper::SetServers(const Vector<ServerEntry>& servers) {
  // Staged requests name servers of the old list.
  DropStagedPieces();
  // A server that fails keeps its delay when a new list names it again at the same place.
  serverBackoff_.resize(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i >= servers_.size() || servers_[i].url != servers[i].url) serverBackoff_[i] = Backoff{};
  }
  servers_ = servers;
  uint32_t mask = 0;
  for (size_t i = 0; i < servers_.size(); ++i) mask |= 1u << (i % 32);
  session_.Storage().SetHttpServerMask(mask);
  if (servers_.empty()) return;
  // Each server list counts as one more source of every piece.
  for (uint32_t piece = 0; piece < settings_.pieceCount; ++piece) picker_.AddHave(piece);
}

void PieceHelper::SetThresholdCeiling(uint32_t value) {
  if (halved_) return;
  ceiling_ = value;
  if (value < threshold_) threshold_ = value;
}

uint32_t PieceHelper::SetThreshold(uint32_t value) {
  threshold_ = value < ceiling_ ? value : ceiling_;
  return threshold_;
}

void PieceHelper::SetPeerToPeerOff(bool off) {
  if (off && !halved_ && ceiling_ != kNoCeiling) {
    savedCeiling_ = ceiling_;
    ceiling_ = static_cast<uint32_t>(ceiling_ * 0.5);
    if (threshold_ > ceiling_) threshold_ = ceiling_;
    halved_ = true;
  } else if (!off && halved_) {
    halved_ = false;
    ceiling_ = savedCeiling_;
    if (threshold_ > ceiling_) threshold_ = ceiling_;
  }
}

int32_t PieceHelper::GetHttpRate() {
  ScopedLock hold(lock_);
  const double rate = httpMeter_.GetRate();
  return rate > 2147483647.0 ? 2147483647 : static_cast<int32_t>(rate);
}

String PieceHelper::GetServerUrl() {
  ScopedLock hold(lock_);
  return currentUrl_;
}

void PieceHelper::Step() {
  const uint64_t arrived = pendingBytes_.exchange(0);
  if (arrived > 0) {
    if (settings_.downloadMeter != nullptr) settings_.downloadMeter->Update(arrived);
    if (settings_.estimator != nullptr) settings_.estimator->AddBytes(arrived);
    if (session_.SpeedMode() == 2 && settings_.fastDownloadMeter != nullptr) settings_.fastDownloadMeter->Update(arrived);
  }
  if (!enabled_ || forbidden_ || IsCancelled()) return;
  // The peers are fast enough now: what is staged stays unasked.
  if (session_.DownloadRate() >= threshold_) DropStagedPieces();
  Vector<FinishedPiece> handed;
  TakeHandedPieces(&handed);
  if (failed_) {
    DropStagedPieces();
    failed_ = false;
    parts_.clear();
    const int32_t piece = currentPiece_;
    if (badCopy_.exchange(false) && piece >= 0) {
      MarkFailed(static_cast<uint32_t>(piece), currentServer_, "sent more than the piece");
    } else if (piece >= 0) {
      RecordFailure(static_cast<uint32_t>(piece), currentServer_);
    }
    currentPiece_ = -1;
  }
  if (currentPiece_ >= 0 && partDone_) {
    partDone_ = false;
    // Staged too late for the completion they waited for: chosen afresh below.
    DropStagedPieces();
    for (FinishedPiece& done : handed) StorePiece(done);
    handed.clear();
    if (!parts_.empty()) {
      const Part next = parts_.front();
      parts_.pop_front();
      if (!StartRequest(next)) {
        parts_.clear();
        ScopedLock hold(lock_);
        buffer_.clear();
        currentPiece_ = -1;
      }
    } else {
      FinishedPiece done = TakeFinishedPiece();
      // The next request goes out first, so that this piece's check and write overlap with it.
      storingPiece_ = done.piece;
      if (session_.Storage().GetBytesLeft() > 0 && !servers_.empty() && session_.DownloadRate() < threshold_) {
        StartNextPiece();
        StageNextPieces(handed);
      }
      StorePiece(done);
      storingPiece_ = -1;
    }
  }
  // Their completions already started the next requests: these checks and writes overlap them,
  // and the staging between them keeps the main loop supplied meanwhile.
  while (!handed.empty()) {
    StageNextPieces(handed);
    FinishedPiece done = std::move(handed.front());
    handed.erase(handed.begin());
    StorePiece(done);
    // The rate may reach the threshold with this piece: what is staged must not go out after it.
    if (session_.DownloadRate() >= threshold_) DropStagedPieces();
    if (failed_ || partDone_) break;
    TakeHandedPieces(&handed);
  }
  for (FinishedPiece& done : handed) StorePiece(done);
  handed.clear();
  if (currentPiece_ >= 0) {
    StageNextPieces(handed);
    return;
  }
  if (session_.Storage().GetBytesLeft() <= 0 || servers_.empty()) return;
  if (session_.DownloadRate() < threshold_) {
    StartNextPiece();
    StageNextPieces(handed);
  }
}

void PieceHelper::StageNextPieces(const Vector<FinishedPiece>& unstored) {
  if (!settings_.usePieces || currentPiece_ < 0 || !parts_.empty() || partDone_ || failed_) return;
  if (session_.IsStopping() || servers_.empty() || session_.Storage().GetBytesLeft() <= 0 ||
      session_.DownloadRate() >= threshold_) {
    return;
  }
  // Peers may have brought staged pieces meanwhile.
  Vector<int32_t> had;
  {
    ScopedLock hold(lock_);
    for (const StagedPiece& next : staged_) had.push_back(next.piece);
  }
  std::erase_if(had, [this](int32_t piece) { return !session_.Storage().HasPiece(static_cast<uint32_t>(piece)); });
  if (!had.empty()) {
    ScopedLock hold(lock_);
    std::erase_if(staged_, [&](const StagedPiece& next) {
      return std::find(had.begin(), had.end(), next.piece) != had.end();
    });
  }
  // Every piece staged, in flight or not yet stored is taken: the picker does not know of them.
  excluded_.clear();
  excluded_.push_back(storingPiece_);
  for (const FinishedPiece& done : unstored) excluded_.push_back(done.piece);
  {
    ScopedLock hold(lock_);
    if (staged_.size() + handed_.size() >= StagedPieces()) return;
    excluded_.push_back(currentPiece_);
    for (const StagedPiece& next : staged_) excluded_.push_back(next.piece);
    for (const HandedPiece& done : handed_) excluded_.push_back(done.piece.piece);
  }
  for (;;) {
    candidateServer_ = -1;
    EligibilityDelegate<PieceHelper> eligible(this, &PieceHelper::NextHttpServer);
    const int32_t piece = picker_.Choose(eligible);
    if (piece < 0) break;
    StagedPiece next;
    if (!ChooseServer(static_cast<uint32_t>(piece), candidateServer_, &next.serverUrl, &next.server) ||
        next.serverUrl.empty()) {
      break;
    }
    next.piece = piece;
    next.size = static_cast<uint32_t>(session_.Storage().GetPieceSize(static_cast<uint32_t>(piece)));
    const PieceRequest request = PieceByNumber(next.serverUrl, static_cast<uint32_t>(piece), next.size,
                                               settings_.pieceLength, settings_.chunkLength);
    next.url = RequestUrl(static_cast<uint32_t>(piece), request.url);
    next.first = request.first;
    next.last = request.last;
    ScopedLock hold(lock_);
    // The current request may have ended meanwhile, finding nothing staged: the next round goes
    // on from its end and drops what is staged.
    if (currentPiece_ < 0 || partDone_ || failed_ || staged_.size() + handed_.size() >= StagedPieces()) break;
    excluded_.push_back(piece);
    staged_.push_back(std::move(next));
    if (staged_.size() + handed_.size() >= StagedPieces()) break;
  }
  excluded_.clear();
}

bool PieceHelper::StartStagedPiece(const PieceDownloadCallback& finished) {
  StagedPiece next;
  {
    ScopedLock hold(lock_);
    if (staged_.empty() || IsCancelled() || !enabled_ || forbidden_ || session_.IsStopping()) {
      partDone_ = true;
      return false;
    }
    next = std::move(staged_.front());
    staged_.pop_front();
    HandedPiece done;
    done.piece.piece = finished.Piece();
    done.piece.bytes.swap(buffer_);
    done.started = next;
    handed_.push_back(std::move(done));
    TakeEmptyBuffer();
    currentUrl_ = next.serverUrl;
    currentPiece_ = next.piece;
  }
  auto* callback = CoreNew<PieceDownloadCallback>("PieceDownloadCallback", link_, next.piece, next.size, next.first,
                                                  next.last, settings_.requestTimeoutMs);
  const DownloadParams& params = session_.Params();
  if (!params.cookieName.empty() && !params.cookieData.empty()) callback->SetCookie(params.cookieName, params.cookieData);
  callback->startTime = Quorvane::Time::GetMonotonicNanoseconds();
  if (!Quorvane::URL::Download(next.url.c_str(), callback)) {
    // As a start that fails on the session thread: the piece goes back to the candidates.
    CoreDelete(callback, "PieceDownloadCallback");
    currentPiece_ = -1;
  }
  return true;
}

void PieceHelper::TakeHandedPieces(Vector<FinishedPiece>* pieces) {
  Vector<String> urls;
  {
    ScopedLock hold(lock_);
    for (HandedPiece& handed : handed_) {
      // Each was the current piece until its completion started the next.
      FinishedPiece& done = pieces->emplace_back();
      done.piece = handed.piece.piece;
      done.bytes.swap(handed.piece.bytes);
      done.server = currentServer_;
      done.size = pieceSize_;
      done.fileBytes = fileBytes_;
      currentServer_ = handed.started.server;
      pieceSize_ = handed.started.size;
      urls.push_back(handed.started.url);
    }
    handed_.clear();
  }
  for (const String& url : urls) session_.PeerLog().WriteLine(("DownloadURL " + url).c_str());
}

void PieceHelper::DropStagedPieces() {
  ScopedLock hold(lock_);
  staged_.clear();
}

bool PieceHelper::NextHttpServer(uint32_t piece) {
  if (static_cast<int32_t>(piece) == storingPiece_ || static_cast<int32_t>(piece) == currentPiece_) return false;
  for (int32_t taken : excluded_) {
    if (taken == static_cast<int32_t>(piece)) return false;
  }
  const auto held = pieceBackoff_.find(piece);
  if (held != pieceBackoff_.end() && !Due(Quorvane::Time::GetMonotonicMilliseconds(), held->second.notBefore)) return false;
  return session_.Storage().NextHttpServer(piece, &candidateServer_);
}

bool PieceHelper::ServerWaits(int32_t server, uint32_t now) const {
  if (server < 0 || static_cast<size_t>(server) >= serverBackoff_.size()) return false;
  const Backoff& backoff = serverBackoff_[static_cast<size_t>(server)];
  return backoff.failures > 0 && !Due(now, backoff.notBefore);
}

void PieceHelper::RecordFailure(uint32_t piece, int32_t server) {
  const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
  if (server >= 0 && static_cast<size_t>(server) < serverBackoff_.size()) {
    Backoff& backoff = serverBackoff_[static_cast<size_t>(server)];
    ++backoff.failures;
    backoff.notBefore = now + Doubled(kServerRetryMs, backoff.failures, kMaxServerRetryMs);
  }
  Backoff& held = pieceBackoff_[piece];
  ++held.failures;
  char line[96];
  std::snprintf(line, sizeof line, "http piece %u failed on server %d (%u times)", piece, server, held.failures);
  session_.PeerLog().WriteLine(line);
  if (held.failures >= kFailuresBeforeMark) {
    // As for a bad copy: the next attempt goes to another server, or after the hour's wait.
    pieceBackoff_.erase(piece);
    MarkFailed(piece, server, "could not be fetched");
    return;
  }
  held.notBefore = now + Doubled(kPieceRetryMs, held.failures, kMaxPieceRetryMs);
}

PieceHelper::PieceRequest PieceHelper::PieceByNumber(const String& server, uint32_t piece, uint64_t pieceSize,
                                                     uint64_t pieceLength, uint64_t chunkLength) {
  PieceRequest request;
  char number[16];
  if (chunkLength > pieceLength && pieceLength > 0) {
    const uint64_t perChunk = chunkLength / pieceLength;
    const uint32_t chunk = static_cast<uint32_t>(piece / perChunk);
    const uint64_t offset = (piece - chunk * perChunk) * pieceLength;
    std::snprintf(number, sizeof number, "%u", chunk);
    request.url = server;
    if (request.url.empty() || request.url.back() != '/') request.url += '/';
    request.url += number;
    request.first = static_cast<int64_t>(offset);
    request.last = static_cast<int64_t>(offset + pieceSize - 1);
  } else {
    std::snprintf(number, sizeof number, "%u", piece);
    request.url = JoinPath({server, String(number)}, '/');
  }
  return request;
}

void PieceHelper::MarkFailed(uint32_t piece, int32_t server, const char* why) {
  session_.Storage().MarkHttpServerFailed(piece, server);
  lastRefusedPiece_ = static_cast<int32_t>(piece);
  lastRefusingServer_ = server >= 0 && static_cast<size_t>(server) < servers_.size() ? servers_[static_cast<size_t>(server)].url
                                                                                       : String();
  char line[80];
  std::snprintf(line, sizeof line, "HTTP piece %u %s from ", piece, why);
  session_.LogToApplication((line + lastRefusingServer_).c_str());
}

bool PieceHelper::ChooseServer(uint32_t piece, int32_t failedServer, String* url, int32_t* server) {
  const uint32_t now = Quorvane::Time::GetMonotonicMilliseconds();
  if (failedServer >= 0 && static_cast<size_t>(failedServer) < servers_.size()) {
    if (ServerWaits(failedServer, now)) return false;
    *url = servers_[static_cast<size_t>(failedServer)].url;
    *server = failedServer;
    return true;
  }
  // Pieces are chosen ahead of their requests, so the bytes a server is given count at the choice.
  const uint64_t size = session_.Storage().GetPieceSize(piece);
  if (!ServerWaits(chosenServer_, now) && serverBytes_ <= kServerStickBytes && chosenServer_ >= 0 &&
      static_cast<size_t>(chosenServer_) < servers_.size() && Covers(servers_[static_cast<size_t>(chosenServer_)], piece)) {
    *url = servers_[static_cast<size_t>(chosenServer_)].url;
    *server = chosenServer_;
    serverBytes_ += size;
    return true;
  }
  serverBytes_ = 0;
  Vector<int32_t> order;
  for (size_t i = 0; i < servers_.size(); ++i) order.push_back(static_cast<int32_t>(i));
  Shuffle(order.data(), order.size());
  // Servers that failed lately wait their turn: none left, and the piece waits too.
  for (int32_t index : order) {
    if (ServerWaits(index, now) || !Covers(servers_[static_cast<size_t>(index)], piece)) continue;
    *url = servers_[static_cast<size_t>(index)].url;
    *server = index;
    chosenServer_ = index;
    serverBytes_ = size;
    return true;
  }
  return false;
}

void PieceHelper::StartNextPiece() {
  candidateServer_ = -1;
  EligibilityDelegate<PieceHelper> eligible(this, &PieceHelper::NextHttpServer);
  const int32_t piece = picker_.Choose(eligible);
  // No piece the servers may give, and none waiting for a retry: only other sources are left.
  nothingToTry_ = piece < 0 && pieceBackoff_.empty() && storingPiece_ < 0;
  if (piece < 0) return;
  String url;
  int32_t server = -1;
  if (session_.IsStopping() || !ChooseServer(static_cast<uint32_t>(piece), candidateServer_, &url, &server) || url.empty()) {
    return;
  }
  {
    ScopedLock hold(lock_);
    currentUrl_ = url;
    buffer_.clear();
  }
  currentServer_ = server;
  currentPiece_ = piece;
  pieceSize_ = static_cast<uint32_t>(session_.Storage().GetPieceSize(static_cast<uint32_t>(piece)));
  partDone_ = false;
  parts_.clear();
  if (settings_.usePieces) {
    const PieceRequest request =
        PieceByNumber(url, static_cast<uint32_t>(piece), pieceSize_, settings_.pieceLength, settings_.chunkLength);
    parts_.push_back({request.url, request.first, request.last});
  } else {
    fileBytes_ = 0;
    Vector<FileSegment> segments;
    if (!session_.Storage().GetSegments(static_cast<uint32_t>(piece), &segments)) {
      currentPiece_ = -1;
      return;
    }
    for (const FileSegment& segment : segments) {
      if (segment.kind == kFileAlignment || segment.length == 0) continue;
      fileBytes_ += segment.length;
      char name[1024];
      Quorvane::String::CopyWithSlashes(segment.name.c_str(), name, sizeof name);
      parts_.push_back({JoinPath({url, String(name)}, '/'), static_cast<int64_t>(segment.offset),
                        static_cast<int64_t>(segment.offset + segment.length - 1)});
    }
  }
  if (parts_.empty()) {
    currentPiece_ = -1;
    return;
  }
  const Part first = parts_.front();
  parts_.pop_front();
  if (!StartRequest(first)) {
    parts_.clear();
    currentPiece_ = -1;
  }
}

String PieceHelper::RequestUrl(uint32_t piece, const String& url) {
  if (!session_.Storage().HasHttpMark(piece)) return url;
  // A retry must reach the server itself, not a cache that kept the bad copy.
  char letters[sizeof kCacheBreaker];
  std::snprintf(letters, sizeof letters, "%s", kCacheBreaker);
  Shuffle(letters, sizeof letters - 1);
  return url + "?" + letters;
}

bool PieceHelper::StartRequest(const Part& part) {
  const uint32_t piece = static_cast<uint32_t>(currentPiece_.load());
  auto* callback = CoreNew<PieceDownloadCallback>("PieceDownloadCallback", link_, currentPiece_.load(), pieceSize_,
                                                  part.first, part.last, settings_.requestTimeoutMs);
  const String url = RequestUrl(piece, part.url);
  const DownloadParams& params = session_.Params();
  if (!params.cookieName.empty() && !params.cookieData.empty()) callback->SetCookie(params.cookieName, params.cookieData);
  session_.PeerLog().WriteLine(("DownloadURL " + url).c_str());
  callback->startTime = Quorvane::Time::GetMonotonicNanoseconds();
  if (!Quorvane::URL::Download(url.c_str(), callback)) {
    CoreDelete(callback, "PieceDownloadCallback");
    return false;
  }
  return true;
}

bool PieceHelper::OnData(PieceDownloadCallback& callback, const void* bytes, uint32_t count) {
  if (IsCancelled()) return false;
  // The session's meters belong to its thread: Step books these bytes there.
  pendingBytes_ += count;
  ScopedLock hold(lock_);
  httpMeter_.Update(count);
  if (count > 0) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), data, data + count);
    callback.received += count;
  }
  if (buffer_.size() > callback.ExpectedSize()) {
    buffer_.clear();
    return false;
  }
  return true;
}

void PieceHelper::OnComplete(PieceDownloadCallback& callback, int32_t result) {
  if (result == Quorvane::URL::kResultFinished) {
    session_.RecordHttpRate(callback.received * 8000000000ull / callback.Elapsed());
    StartStagedPiece(callback);
    session_.WakeSession();
    return;
  }
  if (result == Quorvane::URL::kResultForbidden) forbidden_ = true;
  // More bytes than the piece holds is a bad copy, like one that fails its check: asking the same
  // server again would bring the same bytes.
  if (result == Quorvane::URL::kResultRefused && !IsCancelled()) badCopy_ = true;
  {
    ScopedLock hold(lock_);
    buffer_.clear();
  }
  failed_ = true;
  session_.WakeSession();
}

PieceHelper::FinishedPiece PieceHelper::TakeFinishedPiece() {
  FinishedPiece done;
  done.piece = currentPiece_;
  done.server = currentServer_;
  done.size = pieceSize_;
  done.fileBytes = fileBytes_;
  {
    ScopedLock hold(lock_);
    done.bytes.swap(buffer_);
    TakeEmptyBuffer();
  }
  currentPiece_ = -1;
  return done;
}

void PieceHelper::StorePiece(FinishedPiece& done) {
  StoreBytes(done);
  // The buffer serves a later piece: no fresh memory to fault in for every piece.
  done.bytes.clear();
  ScopedLock hold(lock_);
  if (spare_.size() <= StagedPieces() && done.bytes.capacity() >= settings_.pieceLength) {
    spare_.push_back(std::move(done.bytes));
  }
}

void PieceHelper::TakeEmptyBuffer() {
  buffer_.clear();
  if (!spare_.empty()) {
    buffer_.swap(spare_.back());
    spare_.pop_back();
  }
  buffer_.reserve(settings_.pieceLength);
}

void PieceHelper::StoreBytes(FinishedPiece& done) {
  if (done.piece < 0) return;
  const uint32_t piece = static_cast<uint32_t>(done.piece);
  Vector<uint8_t>& bytes = done.bytes;
  // Alignment parts are not fetched: their zeros close the piece.
  if (!settings_.usePieces && done.fileBytes < done.size) bytes.resize(bytes.size() + (done.size - done.fileBytes), 0);
  // Peers brought it while it came: not a piece from HTTP.
  if (session_.Storage().HasPiece(piece)) return;
  // Only the whole piece counts: a short or long body is a failed copy, never part of one.
  const bool whole = bytes.size() == done.size;
  const int result =
      whole ? session_.Storage().StoreBlock(piece, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) : kBlockHashMismatch;
  if (result == kBlockDone) {
    if (done.server >= 0 && static_cast<size_t>(done.server) < serverBackoff_.size())
      serverBackoff_[static_cast<size_t>(done.server)] = Backoff{};
    pieceBackoff_.erase(piece);
    picker_.MarkComplete(piece);
    httpBytes_ += bytes.size();
    char line[40];
    std::snprintf(line, sizeof line, "http piece: %u", piece);
    session_.PeerLog().WriteLine(line);
  } else {
    MarkFailed(piece, done.server, whole ? "failed its check" : "came short or long");
  }
}

}  // namespace Downloader
