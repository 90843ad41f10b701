// The session's side of the port mapping: the fields a download session keeps for its
// "UPnP Config Thread" and the request callback its engine calls. CDownloadSession derives from
// UPnPSessionLink, so these are the session's own fields; its OnLog override receives
// "UPnP option is disabled.".
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/NetworkConfig.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Thread {
struct ThreadRecord;
}

namespace Downloader {

class UPnPSessionLink {
 public:
  UPnPSessionLink() = default;
  // Stops and joins a thread still running (as RequestUPnP with port -1 would). A derived
  // session whose log hook the thread may call stops it in its own destructor already.
  virtual ~UPnPSessionLink();
  UPnPSessionLink(const UPnPSessionLink&) = delete;
  UPnPSessionLink& operator=(const UPnPSessionLink&) = delete;

  virtual void OnLog(const char* text);

  CNetworkConfig networkConfig;
  std::atomic<bool> stopRequested{false};   // the engine's stop flag
  std::atomic<int32_t> abortRequested{0};   // set with stopRequested; the UPnP thread gives up
  Quorvane::STL::String upnpAddress;
  int32_t upnpPort = 0;
  std::atomic<int32_t> upnpDone{0};         // set by the UPnP thread when it has ended
  Quorvane::Thread::ThreadRecord* upnpThread = nullptr;
};

// The engine calls it with its address and listening port once listening, and with "" and -1 in
// its shutdown, which stops the thread and waits for it. False for a null session. (A session's
// static engine callback casts its user pointer to the session and forwards here.)
bool RequestUPnP(const char* address, int32_t port, UPnPSessionLink* session);
bool StartUPnPThread(UPnPSessionLink* session, const char* address, int32_t port);
int32_t UPnPConfigThread(void* session);

}  // namespace Downloader
