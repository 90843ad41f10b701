// A download session that answers every question of the engine's parts with "nothing": the
// targets that drive one part override what that part reports or reads.
#pragma once

#include <algorithm>

#include "Downloader/PeerSession.h"

namespace QuorvaneFuzz {

// Apart from params_ and log_, which Params() and PeerLog() hand out by reference, the stubs share
// no state: a call with arguments drops them, so a derived class can replace one answer without
// upsetting the others. Storage() has no override here and is left to the class that derives.
class QuietSession : public Downloader::PeerSession {
 public:
  const Downloader::DownloadParams& Params() const override { return params_; }
  Downloader::LogWriter& PeerLog() override { return log_; }
  void LogToApplication(const char*) override {}
  bool IsFiltered(uint32_t) override { return false; }
  bool IsStopping() const override { return false; }
  int SpeedMode() const override { return 0; }
  bool IsComplete() const override { return false; }
  int ProbeState() const override { return 0; }
  uint32_t DownloadRate() override { return 0; }
  bool IsLocalPeer(const Quorvane::STL::String&) override { return false; }
  bool LocalPeersChanged() const override { return false; }
  void OnPeerInterested() override {}
  void OnIncomingSeen() override {}
  size_t PeerQueueSize() override { return 0; }
  // The one question answered with yes, so that peer-to-peer work is not switched off unless a
  // target asks for it.
  bool IsPeerToPeerOn() const override { return true; }
  void AppendPeers(const Quorvane::STL::Vector<Downloader::PeerAddress>&) override {}
  void AddAlert(int) override {}
  void RemoveAlert(int) override {}
  void RequestExit() override {}
  void RenewPeerId() override {}
  void SetPublicAddress(const Quorvane::STL::String&) override {}
  void CountTrackerFailure() override {}
  // Leaves *out as the caller made it; a target that needs figures has to fill them itself.
  void GetAnnounceFigures(AnnounceFigures*) override {}
  void RecordAnnounceTimes(uint32_t, uint32_t) override {}
  // Writes all five entries, since the caller's array may hold anything before the call.
  void GetAnnounceTimes(uint64_t out[5]) override { std::fill(out, out + 5, 0); }
  void ApplyDirectServers(const Quorvane::STL::Vector<Downloader::ServerEntry>&, int32_t) override {}
  void RecordHttpRate(uint64_t) override {}

 protected:
  Downloader::DownloadParams params_;
  Downloader::LogWriter log_;
};

}  // namespace QuorvaneFuzz
