#include "Downloader/DnsServiceCalls.h"

#include <atomic>

namespace Downloader {

namespace {

std::atomic<const DnsServiceCalls*> g_calls{nullptr};

}  // namespace

const DnsServiceCalls& SystemDnsServiceCalls() {
  static const DnsServiceCalls calls = {DNSServiceRegister,      DNSServiceBrowse,    DNSServiceResolve,
                                        DNSServiceProcessResult, DNSServiceRefSockFD, DNSServiceRefDeallocate};
  return calls;
}

const DnsServiceCalls* SetDnsServiceCalls(const DnsServiceCalls* calls) { return g_calls.exchange(calls); }

const DnsServiceCalls& CurrentDnsServiceCalls() {
  const DnsServiceCalls* calls = g_calls.load();
  return calls != nullptr ? *calls : SystemDnsServiceCalls();
}

}  // namespace Downloader
