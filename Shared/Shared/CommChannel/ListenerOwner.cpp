#include "ListenerOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/Containers.h"

namespace CommChannel {

namespace {

namespace Net = Quorvane::Net;

constexpr unsigned kStateEstablished = 0x01;
constexpr unsigned kStateListen = 0x0A;
constexpr size_t kMaxTableBytes = 64u << 20;

// One socket of the tables, IPv4 or IPv4-mapped; addresses as the kernel prints them (the
// 32-bit word in memory order), ports in host order.
struct SocketRow {
  bool ipv4;  // false for an IPv6 address that is neither unspecified nor IPv4-mapped
  uint32_t localAddress;
  uint16_t localPort;
  uint32_t remoteAddress;
  uint16_t remotePort;
  unsigned state;
  unsigned long uid;
};

bool ReadTable(const char* path, Quorvane::STL::String* text) {
  int handle = open(path, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return false;
  char chunk[16384];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(handle, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    text->append(chunk, static_cast<size_t>(got));
    if (text->size() > kMaxTableBytes) {
      ok = false;
      break;
    }
  }
  close(handle);
  return ok;
}

bool ParseHex(const char*& p, size_t digits, unsigned long* value) {
  *value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = p[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return false;
    *value = (*value << 4) | digit;
  }
  p += digits;
  return true;
}

// "AAAAAAAA:PPPP" (IPv4) or 32 hex digits and the port (IPv6).
bool ParseEndpoint(const char*& p, bool six, bool* ipv4, uint32_t* address, uint16_t* port) {
  unsigned long word = 0;
  *ipv4 = true;
  if (six) {
    unsigned long words[4];
    for (unsigned long& w : words) {
      if (!ParseHex(p, 8, &w)) return false;
    }
    // Words as printed: the in-memory 32-bit words of the address, so an IPv4-mapped address
    // has 0, 0, the word of ::ffff and the IPv4 word.
    const uint32_t mappedMark = htonl(0x0000FFFFu);
    const bool unspecified = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == mappedMark;
    *ipv4 = unspecified || mapped;
    word = words[3];
  } else if (!ParseHex(p, 8, &word)) {
    return false;
  }
  *address = static_cast<uint32_t>(word);
  if (*p++ != ':') return false;
  unsigned long value = 0;
  if (!ParseHex(p, 4, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

void SkipSpaces(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

void SkipField(const char*& p) {
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
  SkipSpaces(p);
}

// "sl: local remote st tx:rx tr:when retrnsmt uid ..."
bool ParseRow(const char* line, bool six, SocketRow* row) {
  const char* p = line;
  SkipSpaces(p);
  SkipField(p);  // slot number
  if (!ParseEndpoint(p, six, &row->ipv4, &row->localAddress, &row->localPort)) return false;
  SkipSpaces(p);
  bool remoteIpv4 = true;
  if (!ParseEndpoint(p, six, &remoteIpv4, &row->remoteAddress, &row->remotePort)) return false;
  row->ipv4 = row->ipv4 && remoteIpv4;
  SkipSpaces(p);
  unsigned long state = 0;
  if (!ParseHex(p, 2, &state)) return false;
  row->state = static_cast<unsigned>(state);
  SkipSpaces(p);
  SkipField(p);  // queues
  SkipField(p);  // timer
  SkipField(p);  // retransmits
  char* end = nullptr;
  row->uid = std::strtoul(p, &end, 10);
  return end != p;
}

}  // namespace

bool IsLoopback(const Net::Address& address) { return (ntohl(address.address) >> 24) == 127; }

ListenerOwner FindListenerOwner(const Net::Address& target, const Net::Address* localEnd, uid_t user) {
  const uint16_t port = ntohs(target.port);
  bool found = false;
  bool foreign = false;
  for (const bool six : {false, true}) {
    Quorvane::STL::String text;
    if (!ReadTable(six ? "/proc/net/tcp6" : "/proc/net/tcp", &text)) {
      // Without IPv6 there is no tcp6 table; without the IPv4 table nothing can be told.
      if (six && errno == ENOENT) continue;
      return ListenerOwner::kOtherUser;
    }
    size_t lineStart = text.find('\n');  // the column titles
    while (lineStart != Quorvane::STL::String::npos && lineStart + 1 < text.size()) {
      const char* line = text.c_str() + lineStart + 1;
      lineStart = text.find('\n', lineStart + 1);
      SocketRow row{};
      if (!ParseRow(line, six, &row) || !row.ipv4) continue;
      const bool listener = row.state == kStateListen && row.localPort == port &&
                            (row.localAddress == target.address || row.localAddress == 0);
      const bool acceptedEnd = localEnd != nullptr && row.state == kStateEstablished && row.localPort == port &&
                               row.localAddress == target.address && row.remoteAddress == localEnd->address &&
                               row.remotePort == ntohs(localEnd->port);
      if (!listener && !acceptedEnd) continue;
      found = true;
      if (row.uid != static_cast<unsigned long>(user)) foreign = true;
    }
  }
  if (foreign) return ListenerOwner::kOtherUser;
  return found ? ListenerOwner::kThisUser : ListenerOwner::kNone;
}

}  // namespace CommChannel
