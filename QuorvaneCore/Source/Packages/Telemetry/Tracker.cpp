/*
 * Reports installation stages and messages as pairs of HTTP GETs shaped like BitTorrent tracker
 * announces: a started one that carries the stats text, then a stopped one. The setters fill one
 * state shared under gLock; a report copies what it needs from it into a text and two URLs, then
 * sends them with the lock released. Nothing goes out until SetLanguage has met a code of the
 * region table, and Disable silences reporting until Reset. The sending thread waits for both
 * requests, within one common time limit.
 */
#include "Quorvane/Telemetry/Tracker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Quorvane/Sys/MachineIdentity.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/URL/URL.h"
#include "TrackerHttpDataDownloadCallBack.h"

namespace Tracker {
namespace {

using Quorvane::STL::String;

constexpr size_t kMaxText = 1023;
constexpr int kRegionCount = 5;
// Indexed by the numeric value of Region, so the order here must follow that enum.
constexpr const char* kDefaultHosts[kRegionCount] = {
    "us.announce.quorvane.com", "eu.announce.quorvane.com", "kr.announce.quorvane.com",
    "cn.announce.quorvane.com", "tw.announce.quorvane.com"};
constexpr const char* kDefaultProductIdentifier = "QVINSKORRATHREALMERS";
constexpr uint16_t kDefaultPort = 4732;

struct State {
  String hosts[kRegionCount];
  uint16_t port = kDefaultPort;
  String productIdentifier = kDefaultProductIdentifier;
  String appName, appVersion, language;
  // While false, BuildAnnounce refuses to build a URL, whatever region holds.
  bool regionChosen = false;
  Region region = Region::UnitedStates;
  bool disabled = false;
  String peerId, key;  // empty until the first announce URL is built

  State() {
    for (int i = 0; i < kRegionCount; ++i) hosts[i] = kDefaultHosts[i];
  }
};

// The module's state. Reports run on the install thread while the application may disable them
// from another; one lock keeps every read whole.
Quorvane::Thread::Mutex gLock;  // guards State(); taken alone
// Call with gLock held and drop the reference before releasing it; the lock guards the contents,
// not just the lookup.
State& TheState() {
  static State* state = new State();  // never destroyed: a report may run during exit
  return *state;
}

// Null gives an empty string. strnlen stops at the limit, so a longer text is cut to its first
// 1023 bytes.
String Cut(const char* text) {
  if (!text) return String();
  return String(text, strnlen(text, kMaxText));
}

// Ignores case but needs the whole code: "enus" matches, "en" does not. Without a match *region
// stays unset, so callers must test the result first.
bool RegionOf(const char* code, Region* region) {
  static const struct {
    const char* code;
    Region region;
  } kTable[] = {{"enUS", Region::UnitedStates}, {"esMX", Region::UnitedStates}, {"deDE", Region::Europe},
                {"enGB", Region::Europe},       {"esES", Region::Europe},       {"frFR", Region::Europe},
                {"ruRU", Region::Europe},       {"koKR", Region::Korea},        {"zhCN", Region::China},
                {"zhTW", Region::Taiwan}};
  for (const auto& row : kTable) {
    if (strcasecmp(row.code, code) == 0) {
      *region = row.region;
      return true;
    }
  }
  return false;
}

// Needs gLock held. Both values are made once and then kept, so the started and stopped announces
// of a pair carry the same identity.
void EnsureIdentity(State& state) {
  if (state.peerId.empty()) {
    Quorvane::System::MachineIdentity identity{};
    Quorvane::System::GetMachineIdentity(&identity);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 10; ++i) {
      // High half first: byte 0x3F adds "3F", and ten bytes give the 20 characters of a peer id.
      state.peerId += kHex[identity.bytes[i] >> 4];
      state.peerId += kHex[identity.bytes[i] & 15];
    }
  }
  if (state.key.empty()) {
    // Eight digits, each from '0' to '8'.
    for (int i = 0; i < 8; ++i) state.key += static_cast<char>('0' + std::rand() % 9);
  }
}

// The announce URL for the stats text (empty for the stopped announce); false when reporting is off.
bool BuildAnnounce(const String& stats, bool started, String* url) {
  Quorvane::Thread::ScopedLock lock(gLock);
  State& state = TheState();
  if (state.disabled || !state.regionChosen) return false;
  EnsureIdentity(state);
  char port[16];
  std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(state.port));
  *url = "http://";
  *url += state.hosts[static_cast<int>(state.region)];
  *url += ":";
  *url += port;
  *url += "/announce?info_hash=";
  *url += UrlEscape(state.productIdentifier.data(), state.productIdentifier.size());
  *url += "&peer_id=";
  *url += UrlEscape(state.peerId.data(), state.peerId.size());
  *url += "&key=";
  *url += UrlEscape(state.key.data(), state.key.size());
  *url += "&port=4732&uploaded=0";
  // The pair mimics a download that begins and completes: left goes from 1 to 0 while downloaded
  // goes from 0 to 1.
  if (started) {
    *url += "&downloaded=0&left=1&event=started";
    // The report rides escaped, so its commas, ampersands and spaces cannot break the query.
    *url += "&stats=";
    *url += UrlEscape(stats.data(), stats.size());
  } else {
    *url += "&downloaded=1&left=0&event=stopped";
  }
  return true;
}

// Gives for example "app=Setup,ver=1.2,lang=enUS", to which the reports append their fields. The
// lock is released on return, before BuildAnnounce takes it again.
String StatsPrefix() {
  Quorvane::Thread::ScopedLock lock(gLock);
  State& state = TheState();
  String stats = "app=";
  stats += state.appName;
  stats += ",ver=";
  stats += state.appVersion;
  stats += ",lang=";
  stats += state.language;
  return stats;
}

void SendAnnounces(const String& stats) {
  String started, stopped;
  // Both URLs are built before either is sent, so a refusal for one means that neither goes out.
  if (!BuildAnnounce(stats, true, &started) || !BuildAnnounce(stats, false, &stopped)) return;
  // A deadline for the pair, not a time-out for each: a server that trickles bytes keeps an idle
  // time-out from ever firing. What is left of it bounds each announce, connecting included.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReportTimeLimitMs);
  TrackerHttpDataDownloadCallBack callback;
  for (const String* url : {&started, &stopped}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Stopping here also keeps a zero from reaching SetTotalTimeoutMs, where it would mean no
    // limit, and a negative rest from turning into a huge unsigned one. With a limit of 5000 ms
    // and 3000 spent on the first announce, the second gets 2000.
    if (left <= 0) return;
    callback.SetTimeoutMs(static_cast<uint32_t>(left));
    callback.SetTotalTimeoutMs(static_cast<uint32_t>(left));
    Quorvane::URL::Download(url->c_str(), &callback);
    // The callback serves both requests, so the signal of one is consumed before the next. The
    // outcome is ignored: a failed started announce does not hold back the stopped one.
    callback.TakeCompletion();
  }
}

}  // namespace

// A null host or a region outside the table leaves the current host in place.
void SetAnnounceHost(Region region, const char* host) {
  const int index = static_cast<int>(region);
  if (!host || index < 0 || index >= kRegionCount) return;
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().hosts[index] = Cut(host);
}

void SetAnnouncePort(uint16_t port) {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().port = port;
}

// Null keeps the current identifier, whereas a null application name or version empties that
// field.
void SetProductIdentifier(const char* identifier) {
  if (!identifier) return;
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().productIdentifier = Cut(identifier);
}

void SetAppName(const char* text) {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().appName = Cut(text);
}

void SetAppVersion(const char* text) {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().appVersion = Cut(text);
}

// The first known code fixes the region; later calls change only the language. After "enUS" and
// then "koKR", reports say koKR but still go to the United States host.
void SetLanguage(const char* code) {
  Quorvane::Thread::ScopedLock lock(gLock);
  State& state = TheState();
  state.language = Cut(code);
  Region region;
  if (!state.regionChosen && RegionOf(state.language.c_str(), &region)) {
    state.region = region;
    state.regionChosen = true;
  }
}

// Returns a copy made under the lock, so a later setter cannot change it in the caller's hands.
String GetAppName() {
  Quorvane::Thread::ScopedLock lock(gLock);
  return TheState().appName;
}

String GetAppVersion() {
  Quorvane::Thread::ScopedLock lock(gLock);
  return TheState().appVersion;
}

String GetLanguage() {
  Quorvane::Thread::ScopedLock lock(gLock);
  return TheState().language;
}

// Stops reports until SetLanguage is next given a known code, which may then pick another region.
// Hosts, port and identity are kept.
void ResetAnnounceUrl() {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().regionChosen = false;
}

void Disable() {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState().disabled = true;
}

void ReportStage(int32_t stage, int32_t state, int32_t error) {
  String stats = StatsPrefix();
  // Room enough for two numbers of 11 characters each, the longest an int32_t prints, with their
  // labels.
  char fields[64];
  std::snprintf(fields, sizeof fields, ",stg=%d,sta=%d", stage, state);
  stats += fields;
  // Zero stands for no error and leaves the field out: stage 3, state 1 adds ",stg=3,sta=1", and
  // error 12 adds ",err=12" after it.
  if (error != 0) {
    std::snprintf(fields, sizeof fields, ",err=%d", error);
    stats += fields;
  }
  SendAnnounces(stats);
}

void ReportMessage(const char* text) {
  String stats = StatsPrefix();
  stats += ",msg=";
  stats += Cut(text);
  SendAnnounces(stats);
}

// Works on bytes, not characters: a space becomes "%20", a percent sign "%25", and each byte of a
// UTF-8 sequence gets its own escape.
String UrlEscape(const char* text, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  String out;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, since a byte above 127 in a signed char would give a negative index into kHex.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
        c == '-' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Restores the default hosts, port and product identifier, lifts Disable, and forgets the region
// and identity, so the next announce makes a new key.
void Reset() {
  Quorvane::Thread::ScopedLock lock(gLock);
  TheState() = State();
}

}  // namespace Tracker
