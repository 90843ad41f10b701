// The time-outs of a peer connection, with the engine's clocks moved ahead rather than waited
// for: a peer that sends no handshake goes after 29 s, keep-alives go out every 40 s, a peer
// silent for over 60 s goes although our keep-alives reach it, and a leech whose table is full
// drops a peer that brought no piece for 300 s although it talks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "PeerFixture.h"
#include "Quorvane/Sys/Time.h"

namespace {

using namespace std::chrono_literals;
using PeerTest::Message;
using PeerTest::RawPeer;

const std::string kOtherId = "-XX0001-rawpeer00001";
const std::string kKeepAlive(4, '\0');

void Advance(std::chrono::seconds seconds) {
  Quorvane::Time::AdvanceClocks(static_cast<uint64_t>(seconds.count()) * 1000000000u);
}

// The pauses below stay short of a second of real time, so the whole seconds the connection
// counts are the ones moved ahead, give or take one.
class PeerTimeouts : public PeerTest::PeerFixture {};

TEST_F(PeerTimeouts, APeerWithoutAHandshakeIsClosedAfter29Seconds) {
  auto ours = Started(SeedOptions());
  RawPeer peer = RawPeer::Dial(ours->Port());
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Fill(68, 10s));  // ours comes at once; the peer's never does
  Advance(27s);
  EXPECT_FALSE(peer.ClosedWithin(500ms));
  Advance(3s);
  EXPECT_TRUE(peer.ClosedWithin(5s));
}

TEST_F(PeerTimeouts, AKeepAliveGoesOutAfter40SecondsAndASilentPeerIsClosedAfter60) {
  auto ours = Started(SeedOptions());
  RawPeer peer = Connected(*ours, kOtherId);
  ASSERT_TRUE(peer.WaitFor(5));
  int id = 0;
  std::string payload;
  while (peer.Next(&id, &payload, 300ms)) EXPECT_NE(id, -1);  // what follows the bitfield
  Advance(37s);
  EXPECT_FALSE(peer.Next(&id, &payload, 500ms)) << "message " << id << " before the keep-alive interval";
  Advance(4s);
  ASSERT_TRUE(peer.Next(&id, &payload, 5s));
  EXPECT_EQ(id, -1);
  // Our keep-alive does not keep the peer: it has said nothing for 41 s, then for 57, then 62.
  Advance(16s);
  EXPECT_FALSE(peer.ClosedWithin(500ms));
  Advance(5s);
  EXPECT_TRUE(peer.ClosedWithin(5s));
}

TEST_F(PeerTimeouts, ALeechWithAFullTableDropsAPeerThatBringsNoPieceFor300Seconds) {
  // With room for one connection the table is full with this peer.
  QuorvaneTest::PeerSessionOptions options = LeechOptions();
  options.maxAllowIn = 1;
  auto ours = Started(options);
  RawPeer peer = Connected(*ours, kOtherId);
  // Its keep-alives keep it from the silence time-out; 5 x 50 s is still within the 300.
  for (int step = 0; step < 5; ++step) {
    ASSERT_TRUE(peer.Send(kKeepAlive));
    std::this_thread::sleep_for(100ms);  // read by our side before the clock moves
    Advance(50s);
    ASSERT_FALSE(peer.ClosedWithin(300ms)) << "closed after " << (step + 1) * 50 << " s";
  }
  ASSERT_TRUE(peer.Send(kKeepAlive));
  std::this_thread::sleep_for(100ms);
  Advance(55s);
  EXPECT_TRUE(peer.ClosedWithin(5s));
}

}  // namespace
