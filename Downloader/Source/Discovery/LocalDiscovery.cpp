/*
 * Announces a service on the local network, browses for others and reports them to peerHandler as
 * they come and go. ProcessEvents drives it all: replies arrive as callbacks inside processResult
 * and reach the object through its context pointer, so the object must stay at its address while
 * references are open. A found service enters services_ under its full name, is resolved to host
 * and port, then looked up for an IPv4 address. The flag resolving_ lets one such question run at
 * a time.
 */
#include "Downloader/LocalDiscovery.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>

#include "Quorvane/Sys/Time.h"

namespace Downloader {

using Quorvane::STL::String;

namespace {

constexpr DNSServiceFlags kFlagAdd = kDNSServiceFlagsAdd;

String Text(const char* text) { return text != nullptr ? String(text) : String(); }

// The client library calls plain functions; context is the object that was passed when the
// operation started.
void DNSSD_API RegisterReply(DNSServiceRef, DNSServiceFlags flags, DNSServiceErrorType error, const char* name,
                             const char* type, const char* domain, void* context) {
  static_cast<LocalDiscovery*>(context)->OnRegisterReply(flags, error, name, type, domain);
}

void DNSSD_API BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                           const char* name, const char* type, const char* domain, void* context) {
  static_cast<LocalDiscovery*>(context)->OnBrowseReply(flags, interfaceIndex, error, name, type, domain);
}

// The port goes on in network byte order; OnResolveReply converts it.
void DNSSD_API ResolveReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
                            const char* fullName, const char* host, uint16_t portNetworkOrder, uint16_t txtLength,
                            const unsigned char* txt, void* context) {
  static_cast<LocalDiscovery*>(context)->OnResolveReply(flags, interfaceIndex, error, fullName, host, portNetworkOrder,
                                                        txtLength, txt);
}

void DNSSD_API AddressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char*,
                            uint16_t rrtype, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context) {
  static_cast<LocalDiscovery*>(context)->OnAddressReply(flags, error, rrtype, rdlen, rdata);
}

}  // namespace

String ReplaceAll(String text, const String& pattern, const String& replacement) {
  // An empty pattern would match at every position and the loop would not end.
  if (pattern.empty()) return text;
  size_t at = 0;
  while ((at = text.find(pattern, at)) != String::npos) {
    text.replace(at, pattern.size(), replacement);
    // Steps over the inserted text, so a replacement that contains the pattern is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    at += replacement.size();
  }
  return text;
}

// Builds the key of services_ in the escaped form of full names, where a space is \032. The type
// must bring its own final dot: "Build Box", "_x._tcp." and "local." give
// "Build\032Box._x._tcp.local.".
String FullServiceName(const char* name, const char* type, const char* domain) {
  return ReplaceAll(Text(name), " ", "\\032") + "." + Text(type) + Text(domain);
}

// The table is chosen once, here; a later SetDnsServiceCalls does not change it for this object.
LocalDiscovery::LocalDiscovery(const DnsServiceCalls* calls)
    : calls_(calls != nullptr ? *calls : CurrentDnsServiceCalls()) {}

LocalDiscovery::~LocalDiscovery() { DeallocateAll(); }

void LocalDiscovery::DeallocateAll() {
  for (DNSServiceRef* ref : {&registerRef_, &browseRef_, &resolveRef_, &addressRef_}) {
    if (*ref != nullptr) {
      calls_.refDeallocate(*ref);
      *ref = nullptr;
    }
  }
}

// One registration per object: a second call is refused, where Browse replaces its predecessor.
// The port is given in host order and must fit 16 bits.
bool LocalDiscovery::Register(const char* name, const char* type, int32_t port) {
  if (registerRef_ != nullptr) return false;
  DNSServiceErrorType error =
      calls_.registerService(&registerRef_, 0, 0, name, type, nullptr, nullptr, htons(static_cast<uint16_t>(port)), 0,
                             nullptr, RegisterReply, this);
  if (error != kDNSServiceErr_NoError || registerRef_ == nullptr) {
    // A failed call may still have handed out a reference; it is of no use.
    if (registerRef_ != nullptr) {
      calls_.refDeallocate(registerRef_);
      registerRef_ = nullptr;
    }
    return false;
  }
  // Set when the request is accepted; the name actually registered comes later, in
  // OnRegisterReply.
  registered_ = true;
  return true;
}

bool LocalDiscovery::Browse(const char* type) {
  if (browseRef_ != nullptr) {
    calls_.refDeallocate(browseRef_);
    browseRef_ = nullptr;
  }
  DNSServiceErrorType error = calls_.browse(&browseRef_, 0, 0, type, nullptr, BrowseReply, this);
  if (error != kDNSServiceErr_NoError && browseRef_ != nullptr) {
    calls_.refDeallocate(browseRef_);
    browseRef_ = nullptr;
  }
  return error == kDNSServiceErr_NoError && browseRef_ != nullptr;
}

// Never waits. False means that poll or the client library failed, not that nothing happened.
bool LocalDiscovery::ProcessEvents() {
  // poll with no wait rather than select: a process with many peer sockets may hand the client
  // library descriptors beyond what an fd_set can hold.
  DNSServiceRef refs[4] = {registerRef_, browseRef_, resolveRef_, addressRef_};
  pollfd fds[4];
  DNSServiceRef polled[4];
  nfds_t count = 0;
  for (DNSServiceRef ref : refs) {
    if (ref == nullptr) continue;
    const int fd = calls_.refSockFd(ref);
    // Tables without a library give -1 here.
    if (fd < 0) continue;
    fds[count] = {fd, POLLIN, 0};
    polled[count++] = ref;
  }
  const int ready = poll(fds, count, 0);
  // Checked before the poll result, because a lookup that gets no answer causes no event.
  if (addressDeadline_ != 0 && Quorvane::Time::GetMonotonicMilliseconds() >= addressDeadline_) {
    // No address came: the host name is the best there is.
    const String fullName = addressFor_;
    // Clears addressFor_, hence the copy above, and releases a reference that may also be in
    // polled; the branch returns without using that array.
    EndAddressLookup();
    resolving_ = false;
    auto found = services_.find(fullName);
    if (found != services_.end()) ReportResolved(fullName, found->second.host);
    // Started here because the quiet case below returns before it reaches StartNextResolve.
    return StartNextResolve();
  }
  if (ready == 0) return true;
  if (ready < 0) {
    // A poll interrupted by a signal is no failure.
    if (errno != EINTR) return false;
  } else {
    for (nfds_t i = 0; i < count; ++i) {
      // processResult can block on a reference without data, so only ready ones get it.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (calls_.processResult(polled[i]) != kDNSServiceErr_NoError) return false;
      // One reference per call: its callback may release another one held in polled. What else is
      // ready shows up in the next poll.
      break;
    }
  }
  return StartNextResolve();
}

// Takes the first service neither asked about nor failed. One that cannot be started is marked and
// passed over, so it does not hold up the rest.
bool LocalDiscovery::StartNextResolve() {
  if (resolving_) return true;
  for (auto& [key, service] : services_) {
    if (service.resolveStarted || service.resolveFailed) continue;
    // The previous resolve's reference is kept until now, which puts its release outside its own
    // callback.
    if (resolveRef_ != nullptr) {
      calls_.refDeallocate(resolveRef_);
      resolveRef_ = nullptr;
    }
    DNSServiceErrorType error = calls_.resolve(&resolveRef_, 0, 0, service.name.c_str(), service.type.c_str(),
                                               service.domain.c_str(), ResolveReply, this);
    if (error == kDNSServiceErr_NoError && resolveRef_ != nullptr) {
      resolving_ = true;
      service.resolveStarted = true;
      return true;
    }
    if (resolveRef_ != nullptr) {
      calls_.refDeallocate(resolveRef_);
      resolveRef_ = nullptr;
    }
    service.resolveFailed = true;
  }
  return true;
}

void LocalDiscovery::OnRegisterReply(DNSServiceFlags, DNSServiceErrorType error, const char* name, const char* type,
                                     const char* domain) {
  // Taken from the reply, not from the argument of Register, because the service may be renamed
  // when the name is already in use. It keeps the object from reporting itself as a peer.
  if (error == kDNSServiceErr_NoError) ownFullName_ = FullServiceName(name, type, domain);
}

void LocalDiscovery::OnBrowseReply(DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char* name,
                                   const char* type, const char* domain) {
  if (error != kDNSServiceErr_NoError) return;
  if ((flags & kFlagAdd) != 0) {
    OnServiceAdded(name, type, domain);
  } else {
    OnServiceRemoved(name, type, domain);
  }
}

void LocalDiscovery::OnServiceAdded(const char* name, const char* type, const char* domain) {
  // A service announced again reuses its entry, and clearing both marks has it resolved anew.
  LocalService& service = services_[FullServiceName(name, type, domain)];
  service.name = Text(name);
  service.type = Text(type);
  service.domain = Text(domain);
  service.resolveStarted = false;
  service.resolveFailed = false;
}

void LocalDiscovery::OnServiceRemoved(const char* name, const char* type, const char* domain) {
  String key = FullServiceName(name, type, domain);
  auto found = services_.find(key);
  if (peerHandler != nullptr && key != ownFullName_) {
    LocalService none;
    // A removal is reported even if the service was not known, then with a blank record.
    const LocalService& service = found != services_.end() ? found->second : none;
    peerHandler(service.name.c_str(), service.host.c_str(), service.port, false, handlerUser);
    found = services_.find(key);  // the handler may have touched the map
  }
  if (found != services_.end()) services_.erase(found);
}

void LocalDiscovery::OnResolveReply(DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char* fullName,
                                    const char* host, uint16_t portNetworkOrder, uint16_t, const unsigned char*) {
  // Cleared on an error too, or no further service would be resolved. OnServiceResolved sets it
  // again if an address lookup follows.
  resolving_ = false;
  if (error == kDNSServiceErr_NoError) OnServiceResolved(fullName, host, ntohs(portNetworkOrder));
}

void LocalDiscovery::OnServiceResolved(const char* fullName, const char* host, int32_t port) {
  String key = Text(fullName);
  LocalService& service = services_[key];
  service.host = Text(host);
  service.port = port;
  service.resolveStarted = true;
  // Without a handler, or for the object's own service, the record is enough and no address is
  // asked for.
  if (peerHandler == nullptr || key == ownFullName_) return;
  // The next resolve waits for this address, so one question is out at a time.
  if (StartAddressLookup(key)) {
    resolving_ = true;
    return;
  }
  // No lookup could be started, so the host name is reported at once.
  ReportResolved(key, service.host);
}

// False means that no question is out: the function is absent, the host is empty or the call
// failed.
bool LocalDiscovery::StartAddressLookup(const String& fullName) {
  EndAddressLookup();
  if (calls_.queryRecord == nullptr) return false;
  const String host = services_[fullName].host;
  if (host.empty()) return false;
  // Asks for A records, so the address found is an IPv4 one.
  DNSServiceErrorType error = calls_.queryRecord(&addressRef_, 0, 0, host.c_str(), kDNSServiceType_A,
                                                 kDNSServiceClass_IN, AddressReply, this);
  if (error != kDNSServiceErr_NoError || addressRef_ == nullptr) {
    EndAddressLookup();
    return false;
  }
  addressFor_ = fullName;
  // A deadline other than 0 marks a lookup as open; ProcessEvents and OnAddressReply both go by
  // it.
  addressDeadline_ = Quorvane::Time::GetMonotonicMilliseconds() + kAddressWaitMs;
  return true;
}

void LocalDiscovery::EndAddressLookup() {
  if (addressRef_ != nullptr) {
    calls_.refDeallocate(addressRef_);
    addressRef_ = nullptr;
  }
  addressFor_.clear();
  addressDeadline_ = 0;
}

void LocalDiscovery::OnAddressReply(DNSServiceFlags flags, DNSServiceErrorType error, uint16_t rrtype, uint16_t rdlen,
                                    const void* rdata) {
  if (addressDeadline_ == 0) return;  // answered already
  // An unusable reply leaves the deadline running: a later reply can still answer, else the host
  // name is reported when the time is up.
  if (error != kDNSServiceErr_NoError || (flags & kFlagAdd) == 0 || rrtype != kDNSServiceType_A || rdlen != 4 ||
      rdata == nullptr)
    return;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, rdata, text, sizeof text) == nullptr) return;
  // The reference is released by the next lookup or the object's end, not inside its own reply.
  const String fullName = addressFor_;
  // The lookup is closed before the handler runs, so further replies on the same reference are
  // ignored.
  addressFor_.clear();
  addressDeadline_ = 0;
  // Lets ProcessEvents start the next resolve as soon as this callback has returned.
  resolving_ = false;
  ReportResolved(fullName, Text(text));
}

void LocalDiscovery::ReportResolved(const String& fullName, const String& host) {
  auto found = services_.find(fullName);
  // The service may have been removed while its address was being looked up; then there is nothing
  // to report.
  if (found == services_.end() || peerHandler == nullptr || fullName == ownFullName_) return;
  const String name = found->second.name;  // copies: the handler may change the map
  const int32_t port = found->second.port;
  peerHandler(name.c_str(), host.c_str(), port, true, handlerUser);
}

}  // namespace Downloader
