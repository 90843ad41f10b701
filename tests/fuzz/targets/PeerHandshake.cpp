// A peer's bytes as our connection manager takes them: a real loopback connection is admitted,
// and then its data events carry the input to the handshake check and, when it passes, to the
// connection's download and upload sides over a store of zeros.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Downloader/Conn.h"
#include "Downloader/DownloadCoordinator.h"
#include "Downloader/PeerConnectionManager.h"
#include "Downloader/PeerSession.h"
#include "Downloader/PieceSelector.h"
#include "Downloader/SessionStorage.h"
#include "Downloader/StorageWrapper.h"
#include "Downloader/UnchokeScheduler.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Thread.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/QuietSession.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;
namespace Conn = Quorvane::Net::Conn;

namespace {

constexpr uint32_t kPieces = 4;
constexpr uint64_t kPieceLength = 32768;
const uint8_t kOurId[20] = {'-', 'Q', 'V', '0', '0', '0', '1', '-', 'f', 'u', 'z', 'z', 'p', 'e', 'e', 'r', '0', '0', '0', '1'};

// A session whose store holds half the pieces (zeros), so both sides of a connection have work.
class FuzzSession : public QuietSession {
 public:
  FuzzSession() {
    info_.pieceLength = kPieceLength;
    info_.pieceCount = kPieces;
    const Quorvane::STL::Vector<uint8_t> zeros(kPieceLength, 0);
    for (uint32_t piece = 0; piece < kPieces; ++piece) {
      uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
      Quorvane::Hash::SHA1(digest, zeros.data(), kPieceLength);
      info_.pieces.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    TorrentFileEntry entry;
    entry.path = "handshake.bin";
    entry.length = kPieces * kPieceLength;
    info_.files.push_back(entry);
    ComputeInfoHash(info_, infoHash);
  }
  // A fresh store for each input, half of it present.
  void Reset() {
    storage_.reset();
    store_ = std::make_unique<StorageWrapper>();
    Quorvane::STL::Vector<TorrentFileEntry> files = info_.files;
    files[0].localPath = ScratchPath("handshake.bin").c_str();
    QV_FUZZ_CHECK(store_->Initialize(info_, files, params_, nullptr));
    const Quorvane::STL::Vector<uint8_t> zeros(kPieceLength, 0);
    for (uint32_t piece = 0; piece < kPieces; piece += 2) store_->StoreBlock(piece, 0, zeros.data(), kPieceLength);
    storage_ = std::make_unique<SessionStorage>(*store_);
  }

  SessionStorage& Storage() override { return *storage_; }

  uint8_t infoHash[20];
  ResponseInfo info_;

 private:
  std::unique_ptr<StorageWrapper> store_;
  std::unique_ptr<SessionStorage> storage_;
};

// The peer's end: a listener of the process, which our manager dials for each input.
struct PeerEnd {
  int listenFd = -1;
  uint16_t port = 0;
  PeerEnd() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && listen(listenFd, 16) == 0 &&
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      port = ntohs(local.sin_port);
    }
  }
};

}  // namespace

// Byte 0: bit 0 puts our info hash into the handshake, bit 1 our own peer id, bits 2 to 7 the
// size of the pieces the rest is delivered in (0: whole). The rest is what the peer sends.
int PeerHandshakeStream(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool started = Conn::Startup();
  QV_FUZZ_CHECK(started);
  FuzzSession session;
  session.Reset();
  RateMeter download(20, 1), second(20, 1), local(20, 1), fast(20, 1), upload(20, 5), localUp(20, 1), fastUp(20, 1);
  PieceSelectorLayout layout;
  layout.pieceLength = kPieceLength;
  layout.pieceCount = kPieces;
  layout.files.push_back({kPieces * kPieceLength, false, {}});
  PieceBitfield wanted(kPieces);
  for (uint32_t piece = 0; piece < kPieces; ++piece) wanted.Set(piece, true);
  PieceSelector selector(layout, 0, 0, wanted, 1);
  for (uint32_t piece = 0; piece < kPieces; piece += 2) selector.MarkComplete(piece);
  DownloadCoordinator coordinator(session, selector, 5, 200, 20, kPieces, {&download, &second, &local, &fast, nullptr}, 30);
  UnchokeScheduler scheduler(session, 20, 4);
  PeerManagerSettings settings;
  settings.pieceCount = kPieces;
  std::memcpy(settings.infoHash, session.infoHash, 20);
  std::memcpy(settings.localPeerId, kOurId, 20);
  settings.uploadMeter = &upload;
  settings.localUploadMeter = &localUp;
  settings.fastUploadMeter = &fastUp;
  PeerConnectionManager manager(session, coordinator, scheduler, settings);
  static PeerEnd peer;
  QV_FUZZ_CHECK(peer.port != 0);
  Quorvane::Net::Address remote;
  Conn::MakeAddress(htonl(INADDR_LOOPBACK), peer.port, &remote);
  QV_FUZZ_CHECK(Conn::ConnectAddressNow(&remote, &PeerConnectionManager::OnNetworkEvent, &manager, nullptr, 0, 2000) != 0);
  const int fd = accept4(peer.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  QV_FUZZ_CHECK(fd >= 0);
  Quorvane::STL::Vector<Conn::ConnId> ids;
  for (int wait = 0; wait < 2000 && (ids = manager.ConnectionIds()).empty(); ++wait) Quorvane::Thread::Sleep(1);
  QV_FUZZ_CHECK(ids.size() == 1);
  const Conn::ConnId id = ids[0];

  Quorvane::STL::String stream(reinterpret_cast<const char*>(data + 1), size - 1);
  if (stream.size() >= 68 && (data[0] & 1) != 0) stream.replace(28, 20, reinterpret_cast<const char*>(session.infoHash), 20);
  if (stream.size() >= 68 && (data[0] & 2) != 0) stream.replace(48, 20, reinterpret_cast<const char*>(kOurId), 20);
  const size_t step = (data[0] >> 2) == 0 ? stream.size() + 1 : (data[0] >> 2);
  manager.PumpAll();
  for (size_t at = 0; at < stream.size(); at += step) {
    uint32_t length = static_cast<uint32_t>(std::min(step, stream.size() - at));
    PeerConnectionManager::OnNetworkEvent(id, nullptr, Conn::kEventData, &manager,
                                          reinterpret_cast<const uint8_t*>(stream.data() + at), &length);
    manager.PumpAll();
  }
  // Our own id, another info hash or no byte 19 first: never admitted past the handshake.
  const bool goodHandshake = stream.size() >= 68 && stream[0] == 19 &&
                             std::memcmp(stream.data() + 28, session.infoHash, 20) == 0 &&
                             std::memcmp(stream.data() + 48, kOurId, 20) != 0;
  if (!goodHandshake && stream.size() >= 68) QV_FUZZ_CHECK(manager.GetConnectionCount() == 0);
  if (!goodHandshake) QV_FUZZ_CHECK(scheduler.Connections().empty());
  // Whatever the peer sent, the store holds zeros only.
  for (uint32_t piece = 0; piece < kPieces; ++piece) {
    if (!session.Storage().HasPiece(piece)) continue;
    Quorvane::STL::Vector<uint8_t> bytes(kPieceLength, 1);
    QV_FUZZ_CHECK(session.Storage().ReadBlock(piece, 0, kPieceLength, bytes.data()));
    QV_FUZZ_CHECK(std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; }));
  }
  manager.Shutdown();
  close(fd);
  return 0;
}

}  // namespace QuorvaneFuzz
