/*
 * Plays a UPnP Internet gateway on two threads. One answers SSDP searches with a location that
 * points at the HTTP port; the other serves the root description found there and the SOAP control
 * requests to the URL which that description names. Control writes each request to actions_ and
 * looks up or changes mappings_, both under mutex_ because the test reads them from its own
 * thread. The destructor stops both threads through one pipe before it closes the sockets.
 */
#include "support/FakeUpnpGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace QuorvaneTest {

namespace {

constexpr char kIpConnection[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Plain text search for the first opening tag of that name, so a tag with attributes is not found.
// For NewProtocol holding TCP, the opening tag has 13 characters and the closing one starts at 16,
// which leaves 3. A missing element and an empty one both give an empty string.
std::string Element(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = body.find(open);
  if (start == std::string::npos) return "";
  const size_t end = body.find("</" + name + ">", start);
  if (end == std::string::npos) return "";
  return body.substr(start + open.size(), end - start - open.size());
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

std::string Reply(const std::string& action, const std::string& fields) {
  return Envelope("<u:" + action + "Response xmlns:u=\"" + kIpConnection + "\">" + fields + "</u:" + action +
                  "Response>");
}

// Builds the body only; the caller sets the HTTP status to 500 along with it.
std::string Fault(int code) {
  return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                  "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                  std::to_string(code) + "</errorCode><errorDescription>Refused</errorDescription></UPnPError>"
                                         "</detail></s:Fault>");
}

// A timeout of -1 waits without limit. Anything on the stop descriptor wins over pending data. A
// timeout, a stop and a poll error all give false: the two loops then end, while Answer tries
// again until its deadline.
bool WaitReadable(int fd, int stop, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  return poll(fds, 2, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0 && fds[1].revents == 0;
}

}  // namespace

// Failure shows only in ready_: an early return leaves it false with no thread started, and the
// destructor closes whatever was opened.
FakeUpnpGateway::FakeUpnpGateway(const std::string& address, const Behaviour& behaviour)
    : address_(address), behaviour_(behaviour) {
  if (pipe2(stop_, O_CLOEXEC) != 0) return;
  ssdp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // Both options must be set before bind, so that several gateways can share the fixed SSDP port.
  setsockopt(ssdp_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  setsockopt(ssdp_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  inet_pton(AF_INET, address_.c_str(), &group.imr_interface);
  if (bind(ssdp_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
      setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0)
    return;

  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  http_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
  socklen_t length = sizeof(local);
  if (bind(http_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(http_, 16) != 0 ||
      getsockname(http_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return;
  // Set before the threads start, because SsdpLoop reads it without a lock.
  httpPort_ = ntohs(local.sin_port);
  ssdpThread_ = std::thread([this] { SsdpLoop(); });
  httpThread_ = std::thread([this] { HttpLoop(); });
  ready_ = true;
}

// The one byte is never read, so the pipe stays readable and wakes both threads. They are joined
// before the descriptors close, since they poll them until then.
FakeUpnpGateway::~FakeUpnpGateway() {
  if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
  if (ssdpThread_.joinable()) ssdpThread_.join();
  if (httpThread_.joinable()) httpThread_.join();
  for (int fd : {ssdp_, http_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
}

std::map<std::string, FakeUpnpGateway::Mapping> FakeUpnpGateway::Mappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_;
}

// The key needs the form Control builds (protocol, colon, external port), or requests will not
// find the entry.
void FakeUpnpGateway::SetMapping(const std::string& key, const Mapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  mappings_[key] = mapping;
}

std::vector<std::string> FakeUpnpGateway::Actions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actions_;
}

void FakeUpnpGateway::SsdpLoop() {
  for (;;) {
    if (!WaitReadable(ssdp_, stop_[0], -1)) return;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t got = recvfrom(ssdp_, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got <= 0) continue;
    const std::string search(buffer, static_cast<size_t>(got));
    if (search.rfind("M-SEARCH", 0) != 0) continue;
    // The newline ties the match to the start of a header line; the 4 characters skipped below are
    // that newline and the name with its colon.
    size_t st = search.find("\nST:");
    if (st == std::string::npos) st = search.find("\nst:");
    if (st == std::string::npos) continue;
    std::string target = search.substr(st + 4, search.find('\r', st) - st - 4);
    while (!target.empty() && target.front() == ' ') target.erase(0, 1);
    // Echoes whatever target was asked for, so a search is answered for any device or service
    // type.
    const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target +
                               "\r\nUSN: uuid:fake-" + std::to_string(httpPort_) + "::" + target +
                               "\r\nEXT:\r\nSERVER: Test/1 UPnP/1.1 Fake/1\r\nLOCATION: http://" + address_ + ":" +
                               std::to_string(httpPort_) + "/rootDesc.xml\r\n\r\n";
    sendto(ssdp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

// Serves one connection at a time, so a delayed answer also holds up the connections queued behind
// it.
void FakeUpnpGateway::HttpLoop() {
  for (;;) {
    if (!WaitReadable(http_, stop_[0], -1)) return;
    const int fd = accept4(http_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    close(fd);
  }
}

void FakeUpnpGateway::Answer(int fd) {
  std::string request;
  size_t headerEnd = std::string::npos;
  size_t bodyLength = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    // With the header ending at 200 and a body length of 50, the request is complete at 254 bytes;
    // the 4 are the two line ends that close the header.
    if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + bodyLength) break;
    if (!WaitReadable(fd, stop_[0], 1000)) continue;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got <= 0) return;
    request.append(chunk, static_cast<size_t>(got));
    if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
      // A lower-case copy for the lookup only, since header names may come in any case; 15 is the
      // length of the name with its colon.
      std::string lower = request.substr(0, headerEnd);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = lower.find("content-length:");
      if (at != std::string::npos) bodyLength = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    }
  }
  if (headerEnd == std::string::npos) return;
  // Comes before Control, so a delayed request changes no mapping and records no action until the
  // delay is over.
  if (behaviour_.answerDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.answerDelayMs));
  int status = 200;
  std::string body;
  if (request.rfind("GET /rootDesc.xml", 0) == 0) {
    ++descriptionFetches_;
    body = Description();
  } else if (request.rfind("POST /ctl/IPConn", 0) == 0) {
    // The action name follows the '#' of the SOAPAction header and ends at the closing quote or
    // line end. Without a '#' it is empty, which Control refuses with 401.
    const size_t hash = request.find('#');
    const size_t end = request.find_first_of("\"\r", hash);
    const std::string action = hash != std::string::npos ? request.substr(hash + 1, end - hash - 1) : "";
    body = Control(action, request.substr(headerEnd + 4), &status);
  } else {
    status = 404;
  }
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                             "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)!write(fd, answer.data(), answer.size());
}

// Records the action before deciding on it, so refused requests show up in Actions too. The lock
// is held throughout, which also keeps the reference into mappings_ valid below.
std::string FakeUpnpGateway::Control(const std::string& action, const std::string& body, int* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string record = action;
  for (const char* name : {"NewExternalPort", "NewProtocol", "NewInternalPort", "NewInternalClient", "NewEnabled",
                           "NewPortMappingDescription", "NewLeaseDuration"}) {
    const std::string value = Element(body, name);
    // Element cannot tell an empty element from an absent one; the second test does, so an empty
    // one is recorded as its name and '='.
    if (!value.empty() || body.find(std::string("<") + name + ">") != std::string::npos)
      record += std::string(" ") + name + "=" + value;
  }
  actions_.push_back(record);
  const std::string key = Element(body, "NewProtocol") + ":" + Element(body, "NewExternalPort");
  if (action == "GetStatusInfo") {
    return Reply(action, std::string("<NewConnectionStatus>") + (behaviour_.connected ? "Connected" : "Disconnected") +
                             "</NewConnectionStatus><NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                             "<NewUptime>100</NewUptime>");
  }
  if (action == "GetSpecificPortMappingEntry") {
    auto found = mappings_.find(key);
    if (found == mappings_.end()) {
      *status = 500;
      return Fault(714);
    }
    const Mapping& m = found->second;
    return Reply(action, "<NewInternalPort>" + m.internalPort + "</NewInternalPort><NewInternalClient>" + m.client +
                             "</NewInternalClient><NewEnabled>" + m.enabled +
                             "</NewEnabled><NewPortMappingDescription>" + m.description +
                             "</NewPortMappingDescription><NewLeaseDuration>" + m.lease + "</NewLeaseDuration>");
  }
  if (action == "AddPortMapping") {
    if (behaviour_.addError != 0) {
      *status = 500;
      return Fault(behaviour_.addError);
    }
    // The reply is a success either way; with forgetAdds, a later lookup gives 714 unless the
    // entry was there before.
    if (!behaviour_.forgetAdds) {
      // Values follow the field order of Mapping, client before internal port; all are strings, so
      // a swap would still compile. An existing entry is overwritten, and an absent element is
      // stored empty, not as the field's default.
      mappings_[key] = {Element(body, "NewInternalClient"), Element(body, "NewInternalPort"), Element(body, "NewEnabled"),
                        Element(body, "NewPortMappingDescription"), Element(body, "NewLeaseDuration")};
    }
    return Reply(action, "");
  }
  if (action == "DeletePortMapping") {
    if (mappings_.erase(key) == 0) {
      *status = 500;
      return Fault(714);
    }
    return Reply(action, "");
  }
  *status = 500;
  return Fault(401);
}

// Puts the IP connection service in the innermost of three nested devices. Of the URLs listed here
// Answer serves only /ctl/IPConn, so that path has to change in both places together.
std::string FakeUpnpGateway::Description() const {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
         "<minor>0</minor></specVersion><device><deviceType>" +
         behaviour_.rootDeviceType + "</deviceType><friendlyName>Fake</friendlyName><manufacturer>" +
         behaviour_.manufacturer + "</manufacturer><manufacturerURL>http://fake.test/</manufacturerURL><modelName>" +
         behaviour_.modelName +
         "</modelName><modelNumber>1</modelNumber><UDN>uuid:fake</UDN><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
         "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
         "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
         "</device></deviceList></device></deviceList></device></root>";
}

}  // namespace QuorvaneTest
