// The piece picker's Choose over 100,000 pieces with 200 peers' bitfields, as the download side
// asks it: each call for the next peer, accepting a piece the peer has and that is not already
// requested. Chosen pieces are requested, and the oldest of 400 requests is given up again, so
// the download stays at the state of its scenario while it is measured. The reference, in the
// same run on the same state, is the plain scan for the rarest eligible piece (every piece
// looked at, the least available eligible one taken). Passes of the two alternate, and the
// medians of their per-call times are compared. A last line shows the worst case, a peer that
// has none of the missing pieces, for which every candidate is asked about.
#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "Downloader/PieceSelector.h"

using namespace Downloader;

namespace {

constexpr uint32_t kPieces = 100000;
constexpr int kPeers = 200;
constexpr int kPasses = 9;
constexpr int kReferenceCallsPerPass = 400;
constexpr size_t kInFlight = 400;  // requested pieces not yet complete
constexpr double kGoalMicroseconds = 50;

using Clock = std::chrono::steady_clock;

struct Swarm {
  std::vector<PieceBitfield> peers;
  std::vector<uint8_t> requested = std::vector<uint8_t>(kPieces, 0);
};

// What the download side accepts: the peer has the piece and it is not requested yet.
class WantsPiece : public EligibilityCallback {
 public:
  WantsPiece(const PieceBitfield& peer, const std::vector<uint8_t>& requested) : peer_(peer), requested_(requested) {}
  bool IsEligible(uint32_t piece) override { return peer_.Get(piece) && requested_[piece] == 0; }

 private:
  const PieceBitfield& peer_;
  const std::vector<uint8_t>& requested_;
};

// The reference: every piece looked at; the eligible one with the smallest availability.
int32_t RarestEligible(const PieceSelector& selector, const PieceBitfield& peer, const std::vector<uint8_t>& requested) {
  int32_t best = -1;
  int32_t bestAvailability = INT32_MAX;
  for (uint32_t piece = 0; piece < kPieces; ++piece) {
    if (selector.IsDone(piece)) continue;
    const int32_t availability = selector.Availability(piece);
    if (availability == 0 || availability >= bestAvailability) continue;
    if (!peer.Get(piece) || requested[piece] != 0) continue;
    best = static_cast<int32_t>(piece);
    bestAvailability = availability;
  }
  return best;
}

struct Scenario {
  const char* what;
  std::vector<uint64_t> priorities;  // segment ends of the one streaming file; empty: none
  double done;                       // share of the pieces complete before measuring
  bool uselessPeers;                 // every peer but the seeds has only pieces we have
  int ourCalls;                      // per pass
};

void Run(const Scenario& scenario) {
  std::mt19937_64 random(12345);
  PieceSelectorLayout layout;
  layout.pieceLength = 262144;
  layout.pieceCount = kPieces;
  PieceSelectorFile file;
  file.length = static_cast<uint64_t>(kPieces) * layout.pieceLength;
  file.streaming = !scenario.priorities.empty();
  for (uint64_t end : scenario.priorities) file.priorities.push_back(end * layout.pieceLength);
  layout.files.push_back(file);
  PieceBitfield wanted(kPieces);
  for (uint32_t piece = 0; piece < kPieces; ++piece) wanted.Set(piece, true);
  PieceSelector selector(layout, 0, 1, wanted, 99);

  std::vector<uint32_t> order(kPieces);
  for (uint32_t i = 0; i < kPieces; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  std::vector<uint8_t> complete(kPieces, 0);
  for (uint32_t i = 0; i < static_cast<uint32_t>(scenario.done * kPieces); ++i) complete[order[i]] = 1;

  // A fifth of the peers are seeds; the others hold between 10% and 90% of the pieces.
  Swarm swarm;
  std::uniform_real_distribution<double> unit(0, 1);
  for (int p = 0; p < kPeers; ++p) {
    PieceBitfield peer(kPieces);
    const bool seed = p < kPeers / 5;
    const double density = seed ? 1.0 : 0.1 + 0.8 * unit(random);
    for (uint32_t piece = 0; piece < kPieces; ++piece) {
      if (scenario.uselessPeers && !seed && !complete[piece]) continue;
      if (unit(random) < density) {
        peer.Set(piece, true);
        selector.AddHave(piece);
      }
    }
    swarm.peers.push_back(std::move(peer));
  }
  for (uint32_t piece = 0; piece < kPieces; ++piece)
    if (complete[piece]) selector.MarkComplete(piece);
  // In the worst case only the peers without a missing piece ask.
  const int firstAsking = scenario.uselessPeers ? kPeers / 5 : 0;

  std::deque<uint32_t> inFlight;
  std::vector<double> ours, reference;
  int peer = firstAsking;
  uint64_t answered = 0, calls = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool runOurs = (turn == 0) == (pass % 2 == 0);
      if (runOurs) {
        double spent = 0;
        for (int call = 0; call < scenario.ourCalls; ++call) {
          WantsPiece eligibility(swarm.peers[peer], swarm.requested);
          peer = peer + 1 < kPeers ? peer + 1 : firstAsking;
          const auto start = Clock::now();
          const int32_t piece = selector.Choose(eligibility);
          spent += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
          ++calls;
          if (piece < 0) continue;
          ++answered;
          swarm.requested[piece] = 1;
          inFlight.push_back(static_cast<uint32_t>(piece));
          if (inFlight.size() > kInFlight) {
            swarm.requested[inFlight.front()] = 0;
            inFlight.pop_front();
          }
        }
        ours.push_back(spent / scenario.ourCalls);
      } else {
        std::vector<uint8_t> requested = swarm.requested;  // the reference's own requests
        int refPeer = peer;
        volatile int32_t sink = 0;
        const auto start = Clock::now();
        for (int call = 0; call < kReferenceCallsPerPass; ++call) {
          const int32_t piece = RarestEligible(selector, swarm.peers[refPeer], requested);
          refPeer = refPeer + 1 < kPeers ? refPeer + 1 : firstAsking;
          if (piece >= 0) requested[piece] = 1;
          sink = piece;
        }
        (void)sink;
        reference.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                            kReferenceCallsPerPass);
      }
    }
  }
  std::nth_element(ours.begin(), ours.begin() + kPasses / 2, ours.end());
  std::nth_element(reference.begin(), reference.begin() + kPasses / 2, reference.end());
  const double oursMedian = ours[kPasses / 2];
  const double referenceMedian = reference[kPasses / 2];
  const std::string found = std::to_string(answered) + " of " + std::to_string(calls) + " calls found a piece";
  // Peers without a missing piece make every candidate be asked about: shown, with no goal.
  const QuorvaneBench::Goal goal =
      scenario.uselessPeers ? QuorvaneBench::ForScale() : QuorvaneBench::OursAtMost(kGoalMicroseconds);
  QuorvaneBench::Report(scenario.what, {oursMedian, "us/call", "ours"},
                        {referenceMedian, "us/call", "rarest-eligible scan"}, QuorvaneBench::Way::kReferenceOverOurs,
                        goal, "medians of passes; " + found);
}

}  // namespace

int main() {
  const Scenario scenarios[] = {
      {"Choose, 100000 pieces, 200 peers, half done", {}, 0.5, false, 20000},
      {"Choose, 100000 pieces, 200 peers, 95% done", {}, 0.95, false, 20000},
      {"Choose, 100000 pieces, 200 peers, three priority segments, a tenth done", {5000, 20000, 100000}, 0.1, false,
       20000},
      {"Worst case: Choose for peers without a missing piece, half done", {}, 0.5, true, 400},
  };
  for (const Scenario& scenario : scenarios) Run(scenario);
  return 0;
}
