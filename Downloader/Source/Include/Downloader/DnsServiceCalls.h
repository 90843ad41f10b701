// The six DNS Service Discovery client calls that local discovery makes, as a table, so that a
// test can put an in-process stand-in in place of the system's client library. By default the
// table holds the library's own functions.
#pragma once

#include <dns_sd.h>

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
};

// The system's client library.
const DnsServiceCalls& SystemDnsServiceCalls();
// The table that discovery objects made from now on use; null puts the system's back. Answers the
// table used before. Set it only while no discovery object is alive.
const DnsServiceCalls* SetDnsServiceCalls(const DnsServiceCalls* calls);
const DnsServiceCalls& CurrentDnsServiceCalls();

}  // namespace Downloader
