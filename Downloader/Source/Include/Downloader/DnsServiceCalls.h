// The DNS Service Discovery client calls that local discovery makes, as a table, so that a
// test can put an in-process stand-in in place of the system's client library. By default the
// table holds the library's own functions, taken from it at first use rather than linked: a
// program that never discovers peers (the installer) does not map the library nor the message
// bus and daemon client libraries behind it.
#pragma once

#include <dns_sd.h>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

struct DnsServiceCalls {
  DNSServiceErrorType (*registerService)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                         const char* name, const char* type, const char* domain, const char* host,
                                         uint16_t portNetworkOrder, uint16_t txtLength, const void* txtRecord,
                                         DNSServiceRegisterReply callback, void* context);
  DNSServiceErrorType (*browse)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* type,
                                const char* domain, DNSServiceBrowseReply callback, void* context);
  DNSServiceErrorType (*resolve)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name,
                                 const char* type, const char* domain, DNSServiceResolveReply callback, void* context);
  DNSServiceErrorType (*processResult)(DNSServiceRef ref);
  int (*refSockFd)(DNSServiceRef ref);
  void (*refDeallocate)(DNSServiceRef ref);
  // The address record of a resolved host, asked of the daemon itself: the ordinary resolver may
  // know nothing of ".local" names. Null in a table without it: the host name is handed on.
  DNSServiceErrorType (*queryRecord)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* fullName, uint16_t rrtype, uint16_t rrclass,
                                     DNSServiceQueryRecordReply callback, void* context) = nullptr;
};

// The calls taken from the client library in file (a name the dynamic loader looks up, or a
// path). When the library or one of its functions is missing, *error (when given) says which and
// the table answers every request with kDNSServiceErr_NotInitialized: discovery is then
// unavailable, as with no daemon. The library stays loaded for the life of the process.
DnsServiceCalls LoadDnsServiceCalls(const char* file, Quorvane::STL::String* error);
// False for the table of a library that could not be loaded.
bool DnsServiceCallsAvailable(const DnsServiceCalls& calls);

// The system's client library, loaded on the first call (once for the process). When it could not
// be loaded, *error (when given) says why.
const DnsServiceCalls& SystemDnsServiceCalls(Quorvane::STL::String* error = nullptr);
// The table that discovery objects made from now on use; null puts the system's back. Answers the
// table used before. Set it only while no discovery object is alive.
const DnsServiceCalls* SetDnsServiceCalls(const DnsServiceCalls* calls);
const DnsServiceCalls& CurrentDnsServiceCalls();

}  // namespace Downloader
