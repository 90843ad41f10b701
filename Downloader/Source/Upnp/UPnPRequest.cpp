#include "Downloader/UPnPRequest.h"

#include "Downloader/DownloadParams.h"
#include "Quorvane/Sys/Thread.h"

namespace Downloader {

UPnPSessionLink::~UPnPSessionLink() { RequestUPnP("", -1, this); }

void UPnPSessionLink::OnLog(const char*) {}

bool RequestUPnP(const char* address, int32_t port, UPnPSessionLink* session) {
  if (session == nullptr) return false;
  if (port != -1) return StartUPnPThread(session, address, port);
  session->stopRequested = true;
  session->abortRequested = 1;
  if (session->upnpThread != nullptr) {
    // Joined rather than polled: the stop returns as soon as the thread has left, and the mapping
    // is only removed after that.
    Quorvane::Thread::JoinThread(session->upnpThread);
    Quorvane::Thread::ReleaseThread(session->upnpThread);
    session->upnpThread = nullptr;
  }
  return true;
}

bool StartUPnPThread(UPnPSessionLink* session, const char* address, int32_t port) {
  if (GetDownloadParams().upnpBy == 0) {
    session->OnLog("UPnP option is disabled.");
    return false;
  }
  // A thread of an earlier run that was never stopped is waited for first: one at a time.
  if (session->upnpThread != nullptr) {
    Quorvane::Thread::JoinThread(session->upnpThread);
    Quorvane::Thread::ReleaseThread(session->upnpThread);
    session->upnpThread = nullptr;
  }
  session->upnpAddress = address != nullptr ? address : "";
  session->upnpPort = port;
  session->upnpDone = 0;
  return Quorvane::Thread::CreateThread(UPnPConfigThread, session, &session->upnpThread, "UPnP Config Thread", 0, 0);
}

int32_t UPnPConfigThread(void* argument) {
  auto* session = static_cast<UPnPSessionLink*>(argument);
  if (session == nullptr) return 0;
  if (session->stopRequested) {
    session->upnpDone = 1;
    return 0;
  }
  session->upnpDone = 0;
  const bool result = session->networkConfig.Setup(session->upnpAddress.c_str(), session->upnpPort,
                                                   GetDownloadParams().upnpBy, session->abortRequested);
  session->upnpDone = 1;
  return result ? 1 : 0;
}

}  // namespace Downloader
