/*
 * Replaces the table of DNS-SD calls with functions that work on the current FakeDnsService.
 * Starting an operation creates a Ref that holds the caller's callback and context; a test then
 * queues a reply on the newest Ref of a kind, which makes its pipe readable. The callback runs
 * later, when the code under test processes that reference. Deallocating closes the pipe and
 * destroys the Ref along with any replies still queued.
 */
#include "support/FakeDnsService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace QuorvaneTest {

// The calls are plain functions with no object argument, so they find the fake through this
// pointer. It holds one object, so two fakes must not live at the same time.
FakeDnsService* FakeDnsService::current = nullptr;

namespace {

using Ref = FakeDnsService::Ref;

// The handle given to callers is the address of a Ref in disguise, so it is meaningful only to the
// functions of this table.
Ref* AsRef(DNSServiceRef ref) { return reinterpret_cast<Ref*>(ref); }
DNSServiceRef AsService(Ref* ref) { return reinterpret_cast<DNSServiceRef>(ref); }

DNSServiceErrorType DNSSD_API FakeRegister(DNSServiceRef* out, DNSServiceFlags, uint32_t, const char* name,
                                           const char* type, const char* domain, const char*, uint16_t port, uint16_t,
                                           const void*, DNSServiceRegisterReply callback, void* context) {
  FakeDnsService& fake = *FakeDnsService::current;
  // Both early returns leave *out as the caller set it: one reports the chosen error, the other
  // reports success without a reference.
  if (fake.registerError != kDNSServiceErr_NoError) return fake.registerError;
  if (fake.registerLeavesNull) return kDNSServiceErr_NoError;
  Ref* ref = fake.NewRef(FakeDnsService::kRegister);
  ref->name = name != nullptr ? name : "";
  ref->type = type != nullptr ? type : "";
  ref->domain = domain != nullptr ? domain : "";
  ref->portNetworkOrder = port;
  // One untyped field serves all kinds of callback. Each reply function casts it back to the type
  // belonging to the kind it looked up.
  ref->callback = reinterpret_cast<void*>(callback);
  ref->context = context;
  *out = AsService(ref);
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API FakeBrowse(DNSServiceRef* out, DNSServiceFlags, uint32_t, const char* type,
                                         const char*, DNSServiceBrowseReply callback, void* context) {
  FakeDnsService& fake = *FakeDnsService::current;
  if (fake.browseError != kDNSServiceErr_NoError) return fake.browseError;
  Ref* ref = fake.NewRef(FakeDnsService::kBrowse);
  ref->type = type != nullptr ? type : "";
  ref->callback = reinterpret_cast<void*>(callback);
  ref->context = context;
  *out = AsService(ref);
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API FakeResolve(DNSServiceRef* out, DNSServiceFlags, uint32_t, const char* name,
                                          const char* type, const char* domain, DNSServiceResolveReply callback,
                                          void* context) {
  FakeDnsService& fake = *FakeDnsService::current;
  // Recorded before the refusal check, so refused resolves are listed too. Name, type and domain
  // must not be null here, unlike in a registration.
  fake.resolvesStarted.push_back(std::string(name) + "|" + type + "|" + domain);
  if (std::find(fake.refuseResolveOf.begin(), fake.refuseResolveOf.end(), name) != fake.refuseResolveOf.end())
    return kDNSServiceErr_Unknown;
  Ref* ref = fake.NewRef(FakeDnsService::kResolve);
  ref->name = name;
  ref->type = type;
  ref->domain = domain;
  ref->callback = reinterpret_cast<void*>(callback);
  ref->context = context;
  *out = AsService(ref);
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType DNSSD_API FakeProcess(DNSServiceRef ref) { return FakeDnsService::current->Process(AsRef(ref)); }

int DNSSD_API FakeSockFd(DNSServiceRef ref) { return AsRef(ref)->fds[0]; }

void DNSSD_API FakeDeallocate(DNSServiceRef ref) { FakeDnsService::current->Release(AsRef(ref)); }

}  // namespace

// The address query is not among these entries; AnswerAddressQueries adds it to the table.
FakeDnsService::FakeDnsService()
    : calls_{FakeRegister, FakeBrowse, FakeResolve, FakeProcess, FakeSockFd, FakeDeallocate} {
  current = this;
  previous_ = Downloader::SetDnsServiceCalls(&calls_);
}

FakeDnsService::~FakeDnsService() {
  // The earlier table goes back first, so the fake is no longer installed while its pipes are
  // closed and current is cleared. References still live are closed without being added to
  // deallocated.
  Downloader::SetDnsServiceCalls(previous_);
  for (auto& ref : live_) {
    close(ref->fds[0]);
    close(ref->fds[1]);
  }
  current = nullptr;
}

Ref* FakeDnsService::NewRef(Kind kind) {
  auto ref = std::make_unique<Ref>();
  ref->kind = kind;
  // Non-blocking ends keep a read from an empty pipe from hanging the test.
  if (pipe2(ref->fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  if (lowestDescriptor > 0) {
    // Takes the lowest free descriptor at or above the limit: with a limit of 1024, descriptor 5
    // becomes 1024 or higher. Close-on-exec has to be asked for again, since a duplicate doesn't
    // inherit it.
    const int moved = fcntl(ref->fds[0], F_DUPFD_CLOEXEC, lowestDescriptor);
    if (moved < 0) return nullptr;
    close(ref->fds[0]);
    ref->fds[0] = moved;
  }
  // The vector owns the Ref through a pointer, so its address, which is also the caller's handle,
  // stays the same when the vector grows.
  live_.push_back(std::move(ref));
  return live_.back().get();
}

Ref* FakeDnsService::Live(Kind kind) const {
  // New references are appended, so searching from the back finds the newest.
  for (auto it = live_.rbegin(); it != live_.rend(); ++it)
    if ((*it)->kind == kind) return it->get();
  return nullptr;
}

void FakeDnsService::Queue(Ref* ref, std::function<void()> reply) {
  ref->replies.push_back(std::move(reply));
  // One byte per reply keeps the pipe readable for as long as replies wait: after two are queued
  // and one is processed, one byte remains.
  const char byte = 1;
  (void)!write(ref->fds[1], &byte, 1);
}

// The reference must be live. What a registration asked for is copied here, before the Ref is
// destroyed, so LastRegistered changes on release and not when the registration starts.
void FakeDnsService::Release(Ref* ref) {
  deallocated.push_back(ref->kind);
  if (ref->kind == kRegister) {
    lastRegistered_ = std::make_unique<Ref>();
    lastRegistered_->name = ref->name;
    lastRegistered_->type = ref->type;
    lastRegistered_->domain = ref->domain;
    lastRegistered_->portNetworkOrder = ref->portNetworkOrder;
  }
  close(ref->fds[0]);
  close(ref->fds[1]);
  live_.erase(std::find_if(live_.begin(), live_.end(), [ref](const auto& held) { return held.get() == ref; }));
}

DNSServiceErrorType FakeDnsService::Process(Ref* ref) {
  // An error leaves the reply and its byte in place, so processing can go on once processError is
  // cleared.
  if (processError != kDNSServiceErr_NoError) return processError;
  if (ref->replies.empty()) return kDNSServiceErr_NoError;
  char byte;
  (void)!read(ref->fds[0], &byte, 1);
  // The reply is moved out and removed before it runs, because its callback may deallocate this
  // reference and destroy the queue. For the same reason ref is not used after the call.
  std::function<void()> reply = std::move(ref->replies.front());
  ref->replies.pop_front();
  reply();
  return kDNSServiceErr_NoError;
}

bool FakeDnsService::ConfirmRegistration(const std::string& name, DNSServiceErrorType error) {
  Ref* ref = Live(kRegister);
  if (ref == nullptr) return false;
  // The name may differ from the one registered, which is how a rename is played. The type gets a
  // final dot, so _qvdn._tcp is reported as _qvdn._tcp. with one.
  Queue(ref, [ref, name, error] {
    auto callback = reinterpret_cast<DNSServiceRegisterReply>(ref->callback);
    callback(AsService(ref), 0, error, name.c_str(), (ref->type + ".").c_str(), "local.", ref->context);
  });
  return true;
}

bool FakeDnsService::BrowseReply(bool added, const std::string& name, const std::string& type,
                                 const std::string& domain, DNSServiceErrorType error) {
  Ref* ref = Live(kBrowse);
  if (ref == nullptr) return false;
  Queue(ref, [ref, added, name, type, domain, error] {
    auto callback = reinterpret_cast<DNSServiceBrowseReply>(ref->callback);
    // Without the add flag the reply announces that the instance has gone.
    callback(AsService(ref), added ? kDNSServiceFlagsAdd : 0, 1, error, name.c_str(), type.c_str(), domain.c_str(),
             ref->context);
  });
  return true;
}

bool FakeDnsService::ResolveReply(const std::string& fullName, const std::string& host, uint16_t port,
                                  DNSServiceErrorType error) {
  Ref* ref = Live(kResolve);
  if (ref == nullptr) return false;
  Queue(ref, [ref, fullName, host, port, error] {
    auto callback = reinterpret_cast<DNSServiceResolveReply>(ref->callback);
    // The test gives the port in host order and the callback receives it in network order. The TXT
    // record is empty.
    callback(AsService(ref), 0, 1, error, fullName.c_str(), host.c_str(), htons(port), 0, nullptr, ref->context);
  });
  return true;
}

// Each query is recorded and succeeds; the requested record type is ignored, since AddressReply
// chooses the type it reports.
DNSServiceErrorType DNSSD_API FakeDnsService::FakeQueryRecord(DNSServiceRef* out, DNSServiceFlags, uint32_t,
                                                              const char* fullName, uint16_t, uint16_t,
                                                              DNSServiceQueryRecordReply callback, void* context) {
  FakeDnsService& fake = *current;
  fake.queriesStarted.push_back(fullName != nullptr ? fullName : "");
  Ref* ref = fake.NewRef(kQuery);
  ref->name = fullName != nullptr ? fullName : "";
  ref->callback = reinterpret_cast<void*>(callback);
  ref->context = context;
  *out = AsService(ref);
  return kDNSServiceErr_NoError;
}

bool FakeDnsService::AddressReply(const std::string& rdata, uint16_t rrtype) {
  Ref* ref = Live(kQuery);
  if (ref == nullptr) return false;
  Queue(ref, [ref, rdata, rrtype] {
    auto callback = reinterpret_cast<DNSServiceQueryRecordReply>(ref->callback);
    // The length comes from the string's size, so rdata may contain zero bytes, as addresses often
    // do. The name reported is the one queried.
    callback(AsService(ref), kDNSServiceFlagsAdd, 1, kDNSServiceErr_NoError, ref->name.c_str(), rrtype,
             kDNSServiceClass_IN, static_cast<uint16_t>(rdata.size()), rdata.data(), 120, ref->context);
  });
  return true;
}

}  // namespace QuorvaneTest
