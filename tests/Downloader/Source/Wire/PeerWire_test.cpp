// The peer wire's framing and checks: each message's size and index rules, blocks that leave their
// piece, lengths up to 2^31, bitfields of the wrong size and unknown ids; then a peer on a real
// loopback socket that sends such messages to a wire whose pieces go into a piece store: the
// connection is dropped and nothing is written.
#include "Downloader/PeerWire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "../Glue/ConnTestRig.h"
#include "Downloader/StorageWrapper.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "WireTestRig.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"
#include "support/TempDir.h"

namespace {

namespace Conn = Quorvane::Net::Conn;
using Quorvane::STL::String;

// 10 pieces of 32768 bytes, the last one 1000.
const Downloader::PieceGeometry kGeometry{10, 32768, 9 * 32768 + 1000};

// Gives the four big-endian bytes of a value, the form of each integer the tests put into a
// message: 1000 becomes 00 00 03 e8.
std::string U32(uint32_t value) {
  std::string bytes(4, '\0');
  Quorvane::Bytes::StoreBE32(bytes.data(), value);
  return bytes;
}
// A message without its length prefix.
std::string Body(uint8_t id, std::initializer_list<uint32_t> words, const std::string& tail = "") {
  // The id is one raw byte. 0x80 is negative once held in a signed char, and the table's "negative
  // id" row sends just that byte.
  std::string body(1, static_cast<char>(id));
  for (uint32_t word : words) body += U32(word);
  return body + tail;
}
// The prefix counts the id and payload but not its own four bytes, so Body(1, {}) becomes 00 00 00
// 01 01.
std::string Framed(const std::string& body) { return U32(static_cast<uint32_t>(body.size())) + body; }

// What one message led to: the verdict, the error text copied out of the engine's string type, and
// the handler calls in order.
struct Dispatched {
  bool ok;
  std::string error;
  std::vector<std::string> events;
};

// Runs one unframed body against kGeometry with a fresh recorder, so that events and error text
// belong to this message alone.
Dispatched Dispatch(const std::string& body) {
  WireTest::Recorder recorder;
  String error;
  const bool ok = Downloader::DispatchMessage(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
                                              kGeometry, recorder, nullptr, &error);
  return {ok, error.c_str(), recorder.events};
}

// Each row pairs a message with either the one handler call it must cause or the exact error text.
// A refused row must also leave the recorder empty, which shows that the check precedes the
// handler call.
TEST(PeerWireMessages, EachMessageIsCheckedBeforeItsHandlerHearsOfIt) {
  // Ten pieces need two bytes: 0xff marks pieces 0 to 7, and the top two bits of 0xc0 mark 8 and
  // 9. The remaining six bits stand for no piece.
  const std::string bits2 = std::string("\xff\xc0", 2);
  // Exactly one of event and error is set in a row; a null error means the message is accepted.
  // Sizes in the error texts include the id byte: a have is 1 + 4 = 5, a request or cancel 1 + 12
  // = 13. Piece 9 holds 1000 bytes, so a request for 0 to 1000 just fits and one for 1001 fails.
  // Begin 0xffffffff with length 1 would wrap to 0 in 32-bit arithmetic, so a check that simply
  // added the two would let it through.
  struct Case {
    const char* name;
    std::string body;
    const char* event;  // the handler call when accepted
    const char* error;  // the close line when refused
  } cases[] = {
      {"choke", Body(0, {}), "choke", nullptr},
      {"unchoke", Body(1, {}), "unchoke", nullptr},
      {"interested", Body(2, {}), "interested", nullptr},
      {"not interested", Body(3, {}), "not interested", nullptr},
      {"have", Body(4, {9}), "have", nullptr},
      {"have of 6 bytes", Body(4, {9}, "x"), nullptr, "Invalid size for a have msg:6"},
      {"have past the end", Body(4, {10}), nullptr, "peer sent a HAVE for a piece > numPieces!"},
      {"bitfield, spare bits ignored", Body(5, {}, bits2), "bitfield", nullptr},
      {"bitfield with a byte more", Body(5, {}, bits2 + "x"), "bitfield", nullptr},
      {"bitfield too small", Body(5, {}, "\xff"), nullptr, "bitfield received was too small!"},
      {"empty bitfield", Body(5, {}), nullptr, "bitfield received was too small!"},
      {"request", Body(6, {9, 0, 1000}), "request", nullptr},
      {"request of 12 bytes", Body(6, {9, 0}, "abcd").substr(0, 12), nullptr, "Invalid size for a request msg:12"},
      {"request past the end", Body(6, {10, 0, 16384}), nullptr, "Request asked for piece > numPieces:10"},
      {"request past its piece", Body(6, {9, 0, 1001}), nullptr, "Request for a block outside its piece:9,0,1001"},
      {"request of 2^31", Body(6, {0, 0, 0x80000000u}), nullptr, "Request for a block outside its piece:0,0,2147483648"},
      {"request beginning past its piece", Body(6, {0, 0xffffffffu, 1}), nullptr,
       "Request for a block outside its piece:0,4294967295,1"},
      {"request of nothing", Body(6, {0, 0, 0}), nullptr, "Request for a block outside its piece:0,0,0"},
      {"piece", Body(7, {0, 16384}, std::string(16384, 'p')), "piece", nullptr},
      {"piece of 9 bytes", Body(7, {0, 0}), nullptr, "Invalid size for a piece msg:9"},
      {"piece past the end", Body(7, {0xffffffffu, 0}, "p"), nullptr, "Piece msg index > numPieces:4294967295"},
      {"piece past its piece", Body(7, {9, 999}, "pp"), nullptr, "Piece msg block outside its piece:9,999,2"},
      {"piece beginning at 2^31", Body(7, {0, 0x80000000u}, "p"), nullptr, "Piece msg block outside its piece:0,2147483648,1"},
      {"cancel", Body(8, {3, 16384, 16384}), "cancel", nullptr},
      {"cancel of 14 bytes", Body(8, {3, 0, 1}, "x"), nullptr, "Invalid size for a cancel msg:14"},
      {"cancel past the end", Body(8, {10, 0, 1}), nullptr, "Cancel index > numPieces:10"},
      {"cancel past its piece", Body(8, {3, 32768, 1}), nullptr, "Cancel for a block outside its piece:3,32768,1"},
      {"unknown id", Body(9, {6881}), nullptr, "got unknown message"},
      {"extension id", Body(20, {}, "d1:md11:ut_metadatai1eee"), nullptr, "got unknown message"},
      {"negative id", Body(0x80, {}), nullptr, "got unknown message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dispatched got = Dispatch(c.body);
    EXPECT_EQ(got.ok, c.error == nullptr);
    EXPECT_EQ(got.error, c.error == nullptr ? "" : c.error);
    EXPECT_EQ(got.events, c.event == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.event});
  }
  // The bitfield as it came, and a keep-alive is nothing at all.
  WireTest::Recorder recorder;
  String error;
  const std::string body = Body(5, {}, bits2);
  // The length 3 is the id byte plus the two bitfield bytes.
  ASSERT_TRUE(Downloader::DispatchMessage(reinterpret_cast<const uint8_t*>(body.data()), 3, kGeometry, recorder, nullptr, &error));
  EXPECT_EQ(recorder.bitfield.CountSet(), 10u);
  // With length 0 there is no id byte to read, so a null pointer must be accepted and no handler
  // called; the count below stays at the bitfield's single event.
  EXPECT_TRUE(Downloader::DispatchMessage(nullptr, 0, kGeometry, recorder, nullptr, &error));
  EXPECT_EQ(recorder.events.size(), 1u);
}

// Compares the encoders' output with bytes built by this file's own helpers, then takes a
// handshake through encoding and decoding.
TEST(PeerWireMessages, EncodedMessagesAreTheStandardBytes) {
  String out;
  Downloader::AppendKeepalive(&out);
  Downloader::AppendSignal(&out, Downloader::kMessageInterested);
  Downloader::AppendHave(&out, 0x01020304);
  // The bitfield is given as packed bytes and must appear unchanged after the id.
  const uint8_t packed[] = {0xa5, 0x80};
  Downloader::AppendBitfield(&out, packed, sizeof packed);
  Downloader::AppendRequest(&out, 1, 2, 3);
  Downloader::AppendCancel(&out, 4, 5, 6);
  // Only the header is appended, but its prefix already counts the block to follow: 1 + 4 + 4 +
  // 100 = 109. That is why the expected text ends in U32(109) and a bare Body instead of a Framed
  // one.
  Downloader::AppendPieceHeader(&out, 7, 8, 100);
  const std::string expected = U32(0) + Framed(Body(2, {})) + Framed(Body(4, {0x01020304})) + Framed(Body(5, {}, "\xa5\x80")) +
                               Framed(Body(6, {1, 2, 3})) + Framed(Body(8, {4, 5, 6})) + U32(109) + Body(7, {7, 8});
  // The output is full of zero bytes, so the comparison takes the explicit size; a C string would
  // stop at the first byte of the keep-alive.
  EXPECT_EQ(std::string(out.data(), out.size()), expected);

  uint8_t hash[20], id[20], handshake[Downloader::kHandshakeSize];
  // The two ranges, 0 to 19 and 100 to 119, share no value, so swapped or shifted fields would
  // show.
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i), id[i] = static_cast<uint8_t>(100 + i);
  Downloader::EncodeHandshake(hash, id, handshake);
  const std::string bytes(reinterpret_cast<const char*>(handshake), sizeof handshake);
  // The first 28 bytes are the length byte 19, the 19 characters of the name and 8 reserved zeros.
  // The literal is split because B is a hex digit and would otherwise be read as part of the \x13
  // escape.
  EXPECT_EQ(bytes.substr(0, 28), std::string("\x13" "BitTorrent protocol") + std::string(8, '\0'));
  Downloader::HandshakeFields fields;
  ASSERT_TRUE(Downloader::DecodeHandshake(handshake, &fields));
  EXPECT_EQ(std::memcmp(fields.infoHash, hash, 20), 0);
  EXPECT_EQ(std::memcmp(fields.peerId, id, 20), 0);
  // Only the first byte is examined.
  handshake[5] = 'X';
  EXPECT_TRUE(Downloader::DecodeHandshake(handshake, &fields));
  // 18 is not the length of the protocol name, so the handshake is refused.
  handshake[0] = 18;
  EXPECT_FALSE(Downloader::DecodeHandshake(handshake, &fields));
}

// The wire's framing, fed byte by byte and in one go, with no connection behind it (id 0 names
// none: the sends go nowhere).
TEST(PeerWireFraming, MessagesAreCutFromTheStreamHoweverItArrives) {
  // A 68-byte handshake, a keep-alive, then four messages, one of them carrying a whole 32768-byte
  // piece. The handshake is only filler here: this test takes its bytes without decoding them.
  const std::string stream = std::string(68, 'h') + U32(0) + Framed(Body(1, {})) + Framed(Body(4, {3})) +
                             Framed(Body(7, {2, 0}, std::string(kGeometry.pieceLength, 'x'))) + Framed(Body(3, {}));
  // Step 1 splits each prefix and body, step 7 puts the cuts at odd places, and the full size
  // leaves all messages buffered at once.
  for (const size_t step : {size_t{1}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(step);
    Downloader::PeerWire wire(0, kGeometry, nullptr);
    WireTest::Recorder recorder;
    bool handshake = false;
    for (size_t at = 0; at < stream.size(); at += step) {
      wire.Receive(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(step, stream.size() - at));
      uint8_t bytes[68];
      // The handshake has to come off the buffer before any message is read. Its bytes would
      // otherwise be taken for a length prefix, and 'hhhh' is 0x68686868, far above the limit.
      if (!handshake && wire.TakeHandshake(bytes)) handshake = true;
      if (!handshake) continue;
      // Reads until no complete message is left. When the whole stream comes in one step there is
      // no later turn, so the keep-alive must not end this loop early.
      while (wire.ReadMessage(recorder) == Downloader::PeerWire::Read::kDispatched) {
      }
    }
    // The keep-alive leaves no event, and the empty buffer below shows that its four bytes were
    // consumed all the same.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"unchoke", "have", "piece", "not interested"}));
    EXPECT_EQ(wire.Buffered(), 0u);
    EXPECT_FALSE(wire.IsClosed());
  }
}

// 131072 is the largest length accepted and 131073 the first refused; the two larger values would
// turn negative in a signed 32-bit integer.
TEST(PeerWireFraming, LengthPrefixAboveTheLimitCloses) {
  for (const uint32_t length : {131072u, 131073u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(length);
    // Pieces of 1 MiB leave room for the largest block, so only the length limit can refuse a
    // message here.
    Downloader::PeerWire wire(0, Downloader::PieceGeometry{2, 1u << 20, 2u << 20}, nullptr);
    WireTest::Recorder recorder;
    // The accepted case carries its full body: 9 bytes of header and 131063 of data. The others
    // bring only 109 bytes, so the wire must close on the prefix alone and not wait for the rest.
    const std::string bytes = U32(length) + Body(7, {0, 0}, std::string(length == 131072u ? 131072 - 9 : 100, 'x'));
    wire.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const auto read = wire.ReadMessage(recorder);
    if (length == 131072u) {
      EXPECT_EQ(read, Downloader::PeerWire::Read::kDispatched);
      EXPECT_EQ(recorder.events, std::vector<std::string>{"piece"});
    } else {
      EXPECT_EQ(read, Downloader::PeerWire::Read::kClosed);
      EXPECT_TRUE(wire.IsClosed());
      EXPECT_EQ(std::string(wire.CloseReason().c_str()), "peer trying to send too much data:" + std::to_string(length));
      EXPECT_TRUE(recorder.events.empty());
    }
  }
}

// A peer on a real socket, a wire over the connection layer, its pieces going into a store.
class PeerWireBadPeer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Conn::Startup()); }
  void TearDown() override { Conn::Shutdown(); }
};

// Each case sends a good block, a bad message and another good block over a real connection, then
// checks the wire, the socket and the store's file.
TEST_F(PeerWireBadPeer, ConnectionIsDroppedAndNothingIsWritten) {
  QuorvaneTest::TempDir dir;
  QuorvaneTest::MakerMetainfo maker;
  maker.pieceLength = 32768;
  maker.content = QuorvaneTest::RandomBytes(9 * 32768 + 1000, 5);
  const std::string metainfo = QuorvaneTest::WriteMakerMetainfo(maker);
  Downloader::ResponseInfo info;
  ASSERT_TRUE(Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(metainfo.data()), metainfo.size(), &info));
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files = info.files;
  files[0].localPath = (dir / "Game").c_str();
  // Taken from the parsed metainfo, so the wire checks messages against the same layout the store
  // uses.
  const Downloader::PieceGeometry geometry{static_cast<uint32_t>(info.pieceCount), info.pieceLength, info.TotalLength()};
  const std::string piece0 = maker.content.substr(0, 16384);

  // Each message breaks one rule in otherwise sound traffic. Piece 9 has only 1000 bytes, so a
  // 16384-byte block at 0 overruns it. The length of 2^31 is written by hand because Framed would
  // give the true size.
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"have past the end", Framed(Body(4, {10}))},
      {"piece past the end", Framed(Body(7, {10, 0}, piece0))},
      {"block past its piece", Framed(Body(7, {9, 0}, piece0))},
      {"block at 2^31", Framed(Body(7, {0, 0x80000000u}, piece0))},
      {"length of 2^31", U32(0x80000000u) + Body(7, {0, 0}, piece0)},
      {"request of 2^31", Framed(Body(6, {0, 0, 0x80000000u}))},
      {"bitfield of the wrong size", Framed(Body(5, {}, "\xff"))},
      {"unknown message", Framed(Body(9, {6881}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Downloader::StorageWrapper store;
    Downloader::DownloadParams params;
    ASSERT_TRUE(store.Initialize(info, files, params, nullptr));
    WireTest::Endpoint endpoint;
    uint16_t listenPort = 0;
    const int listener = ConnTest::PlainListener(&listenPort);
    ASSERT_GE(listener, 0);
    const Conn::ConnId id = Conn::Connect(ConnTest::kLoopback, listenPort, &WireTest::Endpoint::Callback, &endpoint, nullptr, 0);
    ASSERT_NE(id, 0u);
    const int peer = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(peer, 0);

    Downloader::PeerWire wire(id, geometry, nullptr);
    WireTest::Recorder recorder;
    int stored = 0;
    // Runs inside ReadMessage on the test's own thread, so the counter needs no lock. It goes up
    // only for blocks that the store answers with kBlockDone.
    recorder.onPiece = [&](uint32_t p, uint32_t begin, const uint8_t* data, uint32_t length) {
      stored += store.StoreBlock(p, begin, data, length) == Downloader::kBlockDone;
    };
    // A good first block of piece 0 is held in memory; then the bad message.
    std::string bytes(68, '\0');
    bytes[0] = 19;
    // The last block would complete piece 0, 16384 + 16384 = 32768, so a wire that read on past
    // the bad message would raise the stored count to 2.
    bytes += Framed(Body(1, {})) + Framed(Body(7, {0, 0}, piece0)) + c.message + Framed(Body(7, {0, 16384}, maker.content.substr(16384, 16384)));
    ASSERT_TRUE(ConnTest::WriteAll(peer, bytes));
    bool handshake = false;
    const auto end = std::chrono::steady_clock::now() + ConnTest::kDeadline;
    // The network thread only fills the endpoint; parsing happens here, after Deliver has moved
    // the bytes. The deadline keeps a wire that never closes from hanging the test.
    while (!wire.IsClosed() && std::chrono::steady_clock::now() < end) {
      endpoint.Deliver(wire);
      uint8_t first[68];
      if (!handshake && wire.TakeHandshake(first)) handshake = true;
      if (handshake) {
        while (wire.ReadMessage(recorder) == Downloader::PeerWire::Read::kDispatched) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(wire.IsClosed());
    EXPECT_FALSE(wire.CloseReason().empty());
    // The peer sees the end of the connection (a reset when our side had bytes left unread).
    char byte;
    EXPECT_LE(recv(peer, &byte, 1, 0), 0);
    close(peer);
    // The piece's second block, sent after the bad message, never arrived: nothing is on disk.
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(store.HasPiece(0));
    // The ".part" file holds its mark behind the file's place and nothing else.
    const std::string part = QuorvaneTest::ReadWholeFile(dir / "Game.part");
    // The mark is the last 16 bytes, so the first nonzero byte must be where it starts. Had the
    // random first block been written, a nonzero byte would turn up much earlier.
    EXPECT_EQ(part.find_first_not_of('\0'), part.size() - 16);
    // The network thread's callback writes into the endpoint, which is destroyed at the end of
    // this turn, so the closing event is awaited first.
    EXPECT_TRUE(ConnTest::Eventually([&] { return endpoint.Closed(); }));
  }
}

}  // namespace
