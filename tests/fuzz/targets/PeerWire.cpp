/*
 * Feeds a peer's byte stream to PeerWire in pieces of a chosen size, with a real store behind it.
 * Six leading bytes shape the download and the delivery, and the rest is the stream. PeerWire
 * hands each decoded message to StoreHandler, which checks it against the geometry, stores or
 * reads blocks and replies through the same wire. The content is all zeros, so whatever the store
 * claims to hold can be checked at the end without a reference copy.
 */
#include <algorithm>
#include <cstring>

#include "Downloader/PeerWire.h"
#include "Downloader/StorageWrapper.h"
#include "Quorvane/Sys/Hash.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

using namespace Downloader;

namespace {

// Pieces go into a store (zeros are the download's content, so blocks of zeros complete
// pieces) and requests are answered from it: the whole path a peer's bytes take.
class StoreHandler : public PeerMessageHandler {
 public:
  // Keeps references only, so store, wire and geometry must outlive the handler; PeerWireStream
  // declares it after all three.
  StoreHandler(StorageWrapper& store, PeerWire& wire, const PieceGeometry& geometry)
      : store_(store), wire_(wire), geometry_(geometry) {}

  void OnHave(uint32_t piece) override { QV_FUZZ_CHECK(piece < geometry_.pieceCount); }
  void OnBitfield(PieceBitfield&& pieces) override { QV_FUZZ_CHECK(pieces.Count() == geometry_.pieceCount); }
  void OnRequest(uint32_t piece, uint32_t begin, uint32_t length) override {
    QV_FUZZ_CHECK(length > 0 && length <= kMaxBlockLength && geometry_.HoldsBlock(piece, begin, length));
    Quorvane::STL::Vector<uint8_t> block(length);
    // A request for a block the store can't deliver gets no answer, and that is not a failure.
    if (store_.ReadBlock(piece, begin, length, block.data()) == kBlockDone) {
      for (uint8_t byte : block) QV_FUZZ_CHECK(byte == 0);
      wire_.SendPiece(piece, begin, block.data(), length);
    }
  }
  void OnPiece(uint32_t piece, uint32_t begin, const uint8_t* data, uint32_t length) override {
    QV_FUZZ_CHECK(geometry_.HoldsBlock(piece, begin, length));
    const int result = store_.StoreBlock(piece, begin, data, length);
    // A peer may send wrong content, so a hash mismatch is an accepted result just like a stored
    // block.
    QV_FUZZ_CHECK(result == kBlockDone || result == kBlockOutside || result == kBlockHashMismatch);
    if (result == kBlockDone && store_.HasPiece(piece)) wire_.SendHave(piece);
  }
  void OnCancel(uint32_t piece, uint32_t begin, uint32_t length) override {
    QV_FUZZ_CHECK(geometry_.HoldsBlock(piece, begin, length));
  }

 private:
  StorageWrapper& store_;
  PeerWire& wire_;
  const PieceGeometry& geometry_;
};

}  // namespace

int PeerWireStream(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  PieceGeometry geometry;
  geometry.pieceCount = 1u + data[0] % 16;
  geometry.pieceLength = uint64_t{1} << (10 + data[1] % 7);
  // The remainder is at most pieceLength - 1, so the last piece has 1 to pieceLength bytes and is
  // never empty. With 3 pieces of 1024 and bytes 01 01, last is 258 and the total 2306.
  const uint64_t last = 1 + (static_cast<uint64_t>(data[2]) << 8 | data[3]) % geometry.pieceLength;
  geometry.totalSize = (geometry.pieceCount - 1) * geometry.pieceLength + last;
  // Taken before size shrinks: it is then at least 6, so the delivery loop moves forward even when
  // byte 5 is 0.
  const size_t step = data[5] == 0 ? size : data[5];
  data += 6;
  size -= 6;

  ResponseInfo info;
  info.pieceLength = geometry.pieceLength;
  info.pieceCount = static_cast<int32_t>(geometry.pieceCount);
  const Quorvane::STL::Vector<uint8_t> zeros(geometry.pieceLength, 0);
  for (uint32_t piece = 0; piece < geometry.pieceCount; ++piece) {
    uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
    // Hashes as many zeros as the piece is long, so a shorter last piece gets its own digest.
    Quorvane::Hash::SHA1(digest, zeros.data(), geometry.PieceSize(piece));
    info.pieces.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  TorrentFileEntry entry;
  entry.path = "wire.bin";
  entry.localPath = ScratchPath("wire.bin").c_str();
  entry.length = geometry.totalSize;
  info.files.push_back(entry);
  DownloadParams params;
  // data has already moved past the six bytes, so this is byte 4 of the input; the block size runs
  // from 512 to 16384.
  params.blockSize = 1 << (9 + data[-2] % 6);
  StorageWrapper store;
  QV_FUZZ_CHECK(store.Initialize(info, info.files, params, nullptr));

  // No connection behind the wire (id 0 names none): what it sends goes nowhere.
  PeerWire wire(0, geometry, nullptr);
  StoreHandler handler(store, wire, geometry);
  bool handshake = false;
  for (size_t at = 0; at < size && !wire.IsClosed(); at += step) {
    wire.Receive(data + at, std::min(step, size - at));
    uint8_t bytes[kHandshakeSize];
    if (!handshake && wire.TakeHandshake(bytes)) {
      handshake = true;
      HandshakeFields fields;
      (void)DecodeHandshake(bytes, &fields);
    }
    // No message is read until the handshake has been taken. Once it has, the same pass goes on to
    // the messages that came with it.
    if (!handshake) continue;
    PeerWire::Read read;
    // One delivery can complete several messages or none, so reading goes on until the wire has
    // nothing more to dispatch.
    while ((read = wire.ReadMessage(handler)) == PeerWire::Read::kDispatched) {
    }
    QV_FUZZ_CHECK(read != PeerWire::Read::kClosed || !wire.CloseReason().empty());
  }
  // Once closed, nothing more is taken.
  if (wire.IsClosed()) QV_FUZZ_CHECK(wire.ReadMessage(handler) == PeerWire::Read::kClosed);
  // What the store holds is what it was given: zeros, in every piece it says it has.
  for (uint32_t piece = 0; piece < geometry.pieceCount; ++piece) {
    if (!store.HasPiece(piece)) continue;
    // Filled with ones, so a read that reports success without writing fails the zero check.
    Quorvane::STL::Vector<uint8_t> bytes(geometry.PieceSize(piece), 1);
    QV_FUZZ_CHECK(store.ReadBlock(piece, 0, static_cast<uint32_t>(bytes.size()), bytes.data()) == kBlockDone);
    QV_FUZZ_CHECK(std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; }));
  }
  return 0;
}

}  // namespace QuorvaneFuzz
