// Local peer discovery: announces the engine's own peer on the local network as a DNS-SD service
// and finds the other engines announcing the same type. Every found service is resolved to a host
// and port, one at a time, the host then to its address through the daemon (when the client
// library can), and handed to the peer handler as added; a service that goes away is
// handed over as removed. The own service is never handed over once its registration is
// confirmed. Everything runs on the caller's thread: ProcessEvents polls without waiting and runs
// the reply handlers.
#pragma once

#include <cstdint>

#include "Downloader/DnsServiceCalls.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// (service instance name, host, port, added, user)
using LocalPeerHandler = void (*)(const char* serviceName, const char* host, int32_t port, bool added, void* user);

// One service the browse reported.
struct LocalService {
  Quorvane::STL::String name;
  Quorvane::STL::String type;  // with its trailing "."
  Quorvane::STL::String domain;
  bool resolveStarted = false;
  bool resolveFailed = false;
  Quorvane::STL::String host;
  int32_t port = 0;  // host byte order
};

// Replaces every occurrence of pattern, going on behind the inserted text; an empty pattern
// changes nothing.
Quorvane::STL::String ReplaceAll(Quorvane::STL::String text, const Quorvane::STL::String& pattern,
                                 const Quorvane::STL::String& replacement);
// The name as DNS-SD reports full names: instance (spaces as "\032"), ".", type, domain.
Quorvane::STL::String FullServiceName(const char* name, const char* type, const char* domain);

class LocalDiscovery {
 public:
  // The calls default to the process's current table (DnsServiceCalls.h).
  explicit LocalDiscovery(const DnsServiceCalls* calls = nullptr);
  ~LocalDiscovery();
  LocalDiscovery(const LocalDiscovery&) = delete;
  LocalDiscovery& operator=(const LocalDiscovery&) = delete;

  // False when the client library could not be loaded (SystemDnsServiceCalls says why): every
  // request then fails at once, as with no daemon.
  bool Available() const { return DnsServiceCallsAvailable(calls_); }
  void DeallocateAll();
  // False at once when registered already; true once the system accepted the request (its
  // confirmation comes later, through ProcessEvents).
  bool Register(const char* name, const char* type, int32_t port);
  // Starts (or restarts) the browse; services already found stay.
  bool Browse(const char* type);
  // One polling step, never waiting; false after a wait or processing error.
  bool ProcessEvents();

  bool IsRegistered() const { return registered_; }
  const Quorvane::STL::String& OwnFullName() const { return ownFullName_; }
  const Quorvane::STL::Map<Quorvane::STL::String, LocalService>& Services() const { return services_; }

  // Written by the session directly; read at each report.
  LocalPeerHandler peerHandler = nullptr;
  void* handlerUser = nullptr;

  // Reply handlers, run inside ProcessEvents.
  void OnRegisterReply(DNSServiceFlags flags, DNSServiceErrorType error, const char* name, const char* type,
                       const char* domain);
  void OnBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error, const char* name,
                     const char* type, const char* domain);
  void OnServiceAdded(const char* name, const char* type, const char* domain);
  void OnServiceRemoved(const char* name, const char* type, const char* domain);
  void OnResolveReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error, const char* fullName,
                      const char* host, uint16_t portNetworkOrder, uint16_t txtLength, const unsigned char* txt);
  void OnServiceResolved(const char* fullName, const char* host, int32_t port);
  void OnAddressReply(DNSServiceFlags flags, DNSServiceErrorType error, uint16_t rrtype, uint16_t rdlen,
                      const void* rdata);

  // How long a host's address is waited for before the host name is handed on instead.
  static constexpr uint64_t kAddressWaitMs = 5000;

 private:
  bool StartNextResolve();
  bool StartAddressLookup(const Quorvane::STL::String& fullName);
  void ReportResolved(const Quorvane::STL::String& fullName, const Quorvane::STL::String& host);
  void EndAddressLookup();

  const DnsServiceCalls& calls_;
  Quorvane::STL::Map<Quorvane::STL::String, LocalService> services_;
  DNSServiceRef registerRef_ = nullptr;
  DNSServiceRef browseRef_ = nullptr;
  DNSServiceRef resolveRef_ = nullptr;  // stays open after its reply until the next resolve
  DNSServiceRef addressRef_ = nullptr;  // the address lookup of the host resolved last
  Quorvane::STL::String addressFor_;    // full name of the service whose address is asked for
  uint64_t addressDeadline_ = 0;        // monotonic ms; 0 when no lookup waits
  Quorvane::STL::String ownFullName_;
  bool registered_ = false;
  bool resolving_ = false;
};

}  // namespace Downloader
