#include "Downloader/DnsServiceCalls.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace Downloader {

using Quorvane::STL::String;

namespace {

constexpr char kSystemLibrary[] = "libdns_sd.so.1";

// Not owned: an installed table must outlive its use. Null selects the system library.
std::atomic<const DnsServiceCalls*> g_calls{nullptr};

// Clears the reference as well as failing, so a caller has nothing to release.
DNSServiceErrorType DNSSD_API NoRegister(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*, const char*,
                                         const char*, const char*, uint16_t, uint16_t, const void*,
                                         DNSServiceRegisterReply, void*) {
  *ref = nullptr;
  return kDNSServiceErr_NotInitialized;
}

DNSServiceErrorType DNSSD_API NoBrowse(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*, const char*,
                                       DNSServiceBrowseReply, void*) {
  *ref = nullptr;
  return kDNSServiceErr_NotInitialized;
}

DNSServiceErrorType DNSSD_API NoResolve(DNSServiceRef* ref, DNSServiceFlags, uint32_t, const char*, const char*,
                                        const char*, DNSServiceResolveReply, void*) {
  *ref = nullptr;
  return kDNSServiceErr_NotInitialized;
}

DNSServiceErrorType DNSSD_API NoProcess(DNSServiceRef) { return kDNSServiceErr_NotInitialized; }
// A negative descriptor makes LocalDiscovery::ProcessEvents leave the reference out of its poll.
int DNSSD_API NoSockFd(DNSServiceRef) { return -1; }
void DNSSD_API NoDeallocate(DNSServiceRef) {}

// Filled by position, so it must follow the field order of DnsServiceCalls. The null at the end is
// queryRecord.
constexpr DnsServiceCalls kUnavailable = {NoRegister, NoBrowse, NoResolve, NoProcess, NoSockFd, NoDeallocate, nullptr};

template <typename Function>
bool Take(void* library, const char* name, Function* out, const char* file, String* error) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  if (*out != nullptr) return true;
  if (error != nullptr) *error = String("the DNS-SD client library ") + file + " lacks " + name;
  return false;
}

struct SystemTable {
  DnsServiceCalls calls;
  std::string error;  // outside the core allocator: it lives until the process ends
};

}  // namespace

DnsServiceCalls LoadDnsServiceCalls(const char* file, String* error) {
  // Local, never closed: the table's functions are used for the life of the process.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error != nullptr) {
      // dlerror describes the latest failure and clears it, so it is read once and at once.
      const char* reason = dlerror();
      *error = String("the DNS-SD client library cannot be loaded: ") + (reason != nullptr ? reason : file);
    }
    return kUnavailable;
  }
  DnsServiceCalls calls{};
  // The chain stops at the first missing name, so the error names that one.
  if (Take(library, "DNSServiceRegister", &calls.registerService, file, error) &&
      Take(library, "DNSServiceBrowse", &calls.browse, file, error) &&
      Take(library, "DNSServiceResolve", &calls.resolve, file, error) &&
      Take(library, "DNSServiceProcessResult", &calls.processResult, file, error) &&
      Take(library, "DNSServiceRefSockFD", &calls.refSockFd, file, error) &&
      Take(library, "DNSServiceRefDeallocate", &calls.refDeallocate, file, error)) {
    // Optional: without it peers are dialled by host name.
    calls.queryRecord = reinterpret_cast<decltype(calls.queryRecord)>(dlsym(library, "DNSServiceQueryRecord"));
    return calls;
  }
  return kUnavailable;
}

bool DnsServiceCallsAvailable(const DnsServiceCalls& calls) { return calls.registerService != kUnavailable.registerService; }

const DnsServiceCalls& SystemDnsServiceCalls(String* error) {
  // Runs once, even with several threads calling. A failed load is remembered too: later calls
  // repeat its error text and do not try again.
  static const SystemTable table = [] {
    SystemTable loaded;
    String why;
    loaded.calls = LoadDnsServiceCalls(kSystemLibrary, &why);
    loaded.error = why.c_str();
    return loaded;
  }();
  if (error != nullptr && !DnsServiceCallsAvailable(table.calls)) *error = table.error.c_str();
  return table.calls;
}

// Returns the table installed before, so that a caller can put it back.
const DnsServiceCalls* SetDnsServiceCalls(const DnsServiceCalls* calls) { return g_calls.exchange(calls); }

const DnsServiceCalls& CurrentDnsServiceCalls() {
  const DnsServiceCalls* calls = g_calls.load();
  return calls != nullptr ? *calls : SystemDnsServiceCalls();
}

}  // namespace Downloader
