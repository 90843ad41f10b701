// An in-process stand-in for the DNS-SD client calls, for the paths the real daemon will not
// take on request: refusals, failed resolves, processing errors, renames. Each reference it hands
// out has a pipe, readable while replies are queued on it, so select sees it like the real one;
// processing a result runs one queued reply. Installed for the process while the object lives.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Downloader/DnsServiceCalls.h"

namespace QuorvaneTest {

class FakeDnsService {
 public:
  enum Kind { kRegister, kBrowse, kResolve, kQuery };
  struct Ref {
    Kind kind;
    int fds[2] = {-1, -1};
    std::deque<std::function<void()>> replies;
    std::string name, type, domain;
    uint16_t portNetworkOrder = 0;
    void* callback = nullptr;
    void* context = nullptr;
  };

  FakeDnsService();
  ~FakeDnsService();
  FakeDnsService(const FakeDnsService&) = delete;
  FakeDnsService& operator=(const FakeDnsService&) = delete;

  const Downloader::DnsServiceCalls& Calls() const { return calls_; }

  // What the next calls answer.
  DNSServiceErrorType registerError = kDNSServiceErr_NoError;
  bool registerLeavesNull = false;
  DNSServiceErrorType browseError = kDNSServiceErr_NoError;
  std::vector<std::string> refuseResolveOf;  // instance names whose resolve cannot start
  DNSServiceErrorType processError = kDNSServiceErr_NoError;
  int lowestDescriptor = 0;  // the references' readable ends are moved to this number or above

  // Replies queued on the live references (none when there is no such reference).
  bool ConfirmRegistration(const std::string& name, DNSServiceErrorType error = kDNSServiceErr_NoError);
  bool BrowseReply(bool added, const std::string& name, const std::string& type = "_qvdn._tcp.",
                   const std::string& domain = "local.", DNSServiceErrorType error = kDNSServiceErr_NoError);
  bool ResolveReply(const std::string& fullName, const std::string& host, uint16_t port,
                    DNSServiceErrorType error = kDNSServiceErr_NoError);
  // Off until asked for: the table then has the address-record query, whose replies carry rdata
  // as given (4 bytes for an address), of record type rrtype.
  void AnswerAddressQueries() { calls_.queryRecord = &FakeQueryRecord; }
  bool AddressReply(const std::string& rdata, uint16_t rrtype = kDNSServiceType_A);
  // Every address query started, by host name, in order.
  std::vector<std::string> queriesStarted;

  Ref* Live(Kind kind) const;  // the newest live reference of that kind
  // Every resolve started, as "name|type|domain", in order.
  std::vector<std::string> resolvesStarted;
  // Every deallocation, by kind, in order.
  std::vector<Kind> deallocated;
  int LiveCount() const { return static_cast<int>(live_.size()); }
  const Ref* LastRegistered() const { return lastRegistered_.get(); }

  static FakeDnsService* current;
  Ref* NewRef(Kind kind);
  static DNSServiceErrorType DNSSD_API FakeQueryRecord(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                       const char* fullName, uint16_t rrtype, uint16_t rrclass,
                                                       DNSServiceQueryRecordReply callback, void* context);
  void Queue(Ref* ref, std::function<void()> reply);
  void Release(Ref* ref);
  DNSServiceErrorType Process(Ref* ref);

 private:
  Downloader::DnsServiceCalls calls_;
  const Downloader::DnsServiceCalls* previous_ = nullptr;
  std::vector<std::unique_ptr<Ref>> live_;
  std::unique_ptr<Ref> lastRegistered_;  // a copy of what the last registration asked for
};

}  // namespace QuorvaneTest
