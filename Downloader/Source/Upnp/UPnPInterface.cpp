/*
 * Turns the answers to an SSDP search into one chosen gateway and sends port-mapping commands to
 * it. FindValidIGD downloads each device's description, the expat callbacks fill an IGDDescription
 * from it, and the library builds the command URLs from a copy of that record. urls_, description_
 * and lanAddress_ belong together: they are set when a device is adopted, and Reset clears them.
 * Each command passes PrepareCommand first, which runs a discovery when no URLs are held or the
 * caller asks for a new one. No lock guards this state, so one object serves one thread at a time.
 */
#include "Upnp/UPnPInterface.h"

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Upnp/MiniUpnpLibrary.h"
#include "Upnp/UPnPCommandsEx.h"
#include "Upnp/UPnPText.h"

namespace Downloader {

std::atomic<int32_t> UPnPInterface::discoveryWaitMs{5000};

namespace {

// These types are compared as whole strings, version number included, so a service ending in ":2"
// matches none of them.
constexpr char kCifType[] = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
constexpr char kIpConnectionType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr char kPppConnectionType[] = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr char kGatewayType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

bool Aborted(const std::atomic<int32_t>* abort) { return abort != nullptr && abort->load() != 0; }

// Element names without a namespace prefix ("s:device" reads as "device").
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// Character data arrives in pieces: the first piece of an element replaces the field, later
// pieces of the same element are added to it.
struct Reader {
  IGDDescription* description;
  // Set by a start tag and cleared by the first piece stored, which is how Store tells replacing
  // from appending.
  bool freshElement = false;
};

void OnDescStartElement(void* user, const XML_Char* name, const XML_Char**) {
  Reader& reader = *static_cast<Reader*>(user);
  IGDDescription& d = *reader.description;
  name = LocalName(name);
  CopyText(d.currentElement, name);
  reader.freshElement = true;
  // The root element is level 1, its device level 2 and that device's own fields level 3; the
  // device tests here and in the other callbacks rely on this count.
  d.level += 1;
  if (std::strcmp(name, "service") == 0) {
    // Without this, a service that lacks one of these elements would inherit the value of the
    // service before it.
    d.tempControlUrl[0] = d.tempEventSubUrl[0] = d.tempScpdUrl[0] = d.tempServiceType[0] = '\0';
  } else if (std::strcmp(name, "device") == 0 && d.level == 2) {
    // Embedded devices sit deeper than level 2, so they do not wipe what was read for the root
    // device.
    d.tempDeviceType[0] = d.tempFriendlyName[0] = d.tempModelName[0] = '\0';
    d.tempModelNumber[0] = d.tempManufacturer[0] = d.tempManufacturerUrl[0] = '\0';
  }
}

// Commits the temporary fields only at the closing tag, because the type that decides where they
// belong may come after the URLs.
void OnDescEndElement(void* user, const XML_Char* name) {
  Reader& reader = *static_cast<Reader*>(user);
  IGDDescription& d = *reader.description;
  name = LocalName(name);
  reader.freshElement = false;
  // Whitespace between elements also arrives as character data; with no current element,
  // OnDescData matches it to no field.
  d.currentElement[0] = '\0';
  if (std::strcmp(name, "service") == 0) {
    if (std::strcmp(d.tempServiceType, kCifType) == 0) {
      CopyText(d.cifControlUrl, d.tempControlUrl);
      CopyText(d.cifEventSubUrl, d.tempEventSubUrl);
      CopyText(d.cifScpdUrl, d.tempScpdUrl);
      CopyText(d.cifServiceType, d.tempServiceType);
    } else if (std::strcmp(d.tempServiceType, kIpConnectionType) == 0 ||
               std::strcmp(d.tempServiceType, kPppConnectionType) == 0) {
      // IP and PPP connections share one set of fields, so the last matching service in the
      // document wins.
      CopyText(d.controlUrl, d.tempControlUrl);
      CopyText(d.eventSubUrl, d.tempEventSubUrl);
      CopyText(d.scpdUrl, d.tempScpdUrl);
      CopyText(d.serviceType, d.tempServiceType);
    }
  } else if (std::strcmp(name, "device") == 0 && d.level == 2) {
    if (std::strcmp(d.tempDeviceType, kGatewayType) == 0) {
      CopyText(d.deviceType, d.tempDeviceType);
      CopyText(d.friendlyName, d.tempFriendlyName);
      CopyText(d.modelName, d.tempModelName);
      CopyText(d.modelNumber, d.tempModelNumber);
      CopyText(d.manufacturer, d.tempManufacturer);
      CopyText(d.manufacturerUrl, d.tempManufacturerUrl);
    }
  }
  // Lowered only after the tests above, so a closing tag sees the same level as its opening tag
  // did.
  d.level -= 1;
}

// Adds a piece to a field and cuts what does not fit. With size 128 and 120 characters held, a
// piece of 20 gives up 7, which makes 127 and the terminator.
void Store(Reader& reader, char* field, size_t size, const char* text, int length) {
  size_t have = reader.freshElement ? 0 : strnlen(field, size - 1);
  size_t take = std::min(static_cast<size_t>(length), size - 1 - have);
  std::memcpy(field + have, text, take);
  field[have + take] = '\0';
}

// The text from expat has no terminator, so length is its only bound.
void OnDescData(void* user, const XML_Char* text, int length) {
  Reader& reader = *static_cast<Reader*>(user);
  IGDDescription& d = *reader.description;
  const char* element = d.currentElement;
  // The sizes repeat those of the arrays in IGDDescription and must change together with them.
  struct Field {
    const char* element;
    char* field;
    size_t size;
    bool rootDeviceOnly;
  } fields[] = {
      {"URLBase", d.urlBase, 128, false},
      {"serviceType", d.tempServiceType, 128, false},
      {"controlURL", d.tempControlUrl, 128, false},
      {"eventSubURL", d.tempEventSubUrl, 128, false},
      {"SCPDURL", d.tempScpdUrl, 128, false},
      {"deviceType", d.tempDeviceType, 256, true},
      {"friendlyName", d.tempFriendlyName, 256, true},
      {"manufacturer", d.tempManufacturer, 256, true},
      {"manufacturerURL", d.tempManufacturerUrl, 256, true},
      {"modelName", d.tempModelName, 256, true},
      {"modelNumber", d.tempModelNumber, 256, true},
  };
  for (const Field& f : fields) {
    if (std::strcmp(element, f.element) != 0) continue;
    // A friendlyName inside an embedded device is at level 5 or deeper and must not replace the
    // root device's name.
    if (f.rootDeviceOnly && d.level != 3) return;
    Store(reader, f.field, f.size, text, length);
    reader.freshElement = false;
    return;
  }
}

// The library builds the control URLs from its own description record: fill it from ours.
void FillLibraryDescription(const IGDDescription& d, IGDdatas* data) {
  // Whatever is not copied below stays an empty string for the library.
  std::memset(data, 0, sizeof(*data));
  CopyText(data->urlbase, sizeof(data->urlbase), d.urlBase);
  CopyText(data->CIF.controlurl, sizeof(data->CIF.controlurl), d.cifControlUrl);
  CopyText(data->CIF.eventsuburl, sizeof(data->CIF.eventsuburl), d.cifEventSubUrl);
  CopyText(data->CIF.scpdurl, sizeof(data->CIF.scpdurl), d.cifScpdUrl);
  CopyText(data->CIF.servicetype, sizeof(data->CIF.servicetype), d.cifServiceType);
  CopyText(data->first.controlurl, sizeof(data->first.controlurl), d.controlUrl);
  CopyText(data->first.eventsuburl, sizeof(data->first.eventsuburl), d.eventSubUrl);
  CopyText(data->first.scpdurl, sizeof(data->first.scpdurl), d.scpdUrl);
  CopyText(data->first.servicetype, sizeof(data->first.servicetype), d.serviceType);
}

// "TCP" or "UDP" in any case, in upper case; null otherwise.
const char* Protocol(const char* protocol) {
  // The result is a string literal, so callers neither free it nor depend on the lifetime of their
  // own text.
  if (protocol == nullptr) return nullptr;
  if (strcasecmp(protocol, "TCP") == 0) return "TCP";
  if (strcasecmp(protocol, "UDP") == 0) return "UDP";
  return nullptr;
}

}  // namespace

bool ParseRootDescription(const char* text, int length, IGDDescription* description) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  Reader reader{description};
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(parser, OnDescStartElement, OnDescEndElement);
  XML_SetCharacterDataHandler(parser, OnDescData);
  // The final argument 1 marks the text as the complete document, so one that breaks off early is
  // reported as an error.
  const bool ok = length >= 0 && XML_Parse(parser, text, length, 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

UPnPInterface::UPnPInterface() { std::memset(&description_, 0, sizeof(description_)); }

UPnPInterface::~UPnPInterface() { Reset(); }

// Gives back what the library allocated and returns to the state before a discovery. library_
// stays loaded for the next one, and lastError_ keeps its text.
void UPnPInterface::Reset() {
  if (haveUrls_) {
    library_->FreeUPNPUrls(&urls_);
    haveUrls_ = false;
  }
  if (devices_ != nullptr) {
    library_->freeUPNPDevlist(devices_);
    devices_ = nullptr;
  }
  std::memset(&description_, 0, sizeof(description_));
  lanAddress_[0] = '\0';
}

// True means that a device was adopted; *found is true only if that device also reported a live
// connection.
bool UPnPInterface::Discover(bool* found, const std::atomic<int32_t>* abort) {
  Reset();
  *found = false;
  // A stop that came first spares the SSDP wait.
  if (Aborted(abort)) return false;
  if (library_ == nullptr) library_ = LoadMiniUpnpLibrary();
  if (library_ == nullptr) return false;
  int error = 0;
  // The nulls and the first 0 leave interface, minissdpd socket and source port to the library;
  // the second 0 selects IPv4 and 2 is the multicast TTL.
  devices_ = library_->upnpDiscover(discoveryWaitMs.load(), nullptr, nullptr, 0, 0, 2, &error);
  if (devices_ == nullptr) return false;
  const int result = FindValidIGD(abort);
  if (!haveUrls_) return false;
  *found = result == 1;
  return true;
}

// Tries the devices with falling demands: pass 1 wants the common interface service and a
// "Connected" status, pass 2 only the service, pass 3 takes the first device whose description
// could be downloaded. Returns the pass that succeeded, or 0 for none or an abort. Descriptions
// are downloaded again in each pass.
int UPnPInterface::FindValidIGD(const std::atomic<int32_t>* abort) {
  for (int pass = 1; pass <= 3; ++pass) {
    for (UPNPDev* device = devices_; device != nullptr; device = device->pNext) {
      if (Aborted(abort)) return 0;
      int size = 0;
      int status = 0;
      char localAddress[64] = {};
      char* text = static_cast<char*>(
          library_->miniwget_getaddr(device->descURL, &size, localAddress, sizeof(localAddress), device->scope_id, &status));
      if (text == nullptr) continue;
      // The parser counts levels up from the value it finds, so the record has to start at zero
      // for each device.
      std::memset(&description_, 0, sizeof(description_));
      // The result is not needed: whatever was read before a fault is judged by the test below.
      ParseRootDescription(text, size, &description_);
      std::free(text);
      if (std::strcmp(description_.cifServiceType, kCifType) == 0 || pass == 3) {
        IGDdatas data;
        FillLibraryDescription(description_, &data);
        library_->GetUPNPUrls(&urls_, &data, device->descURL, device->scope_id);
        haveUrls_ = true;
        CopyText(lanAddress_, localAddress);
        // Pass 1 has already asked for the connection status, so the later passes adopt the device
        // without it.
        if (pass >= 2) return pass;
        char connection[64] = {};
        char lastError[64] = {};
        unsigned int uptime = 0;
        if (library_->UPNP_GetStatusInfo(urls_.controlURL, description_.serviceType, connection, &uptime, lastError) == 0 &&
            std::strcmp(connection, "Connected") == 0)
          return pass;
        // GetUPNPUrls allocates the strings in urls_, so they are freed before the next device
        // overwrites them.
        library_->FreeUPNPUrls(&urls_);
        haveUrls_ = false;
        lanAddress_[0] = '\0';
      }
      std::memset(&description_, 0, sizeof(description_));
    }
  }
  return 0;
}

bool UPnPInterface::PrepareCommand(bool rediscover, const std::atomic<int32_t>* abort) {
  // Discover starts with Reset, so a rediscovery drops the gateway held so far even if it finds no
  // other.
  if (!haveUrls_ || rediscover) {
    bool found = false;
    if (!Discover(&found, abort) || !found) return false;
  }
  return true;
}

// True only when the gateway returned the mapping. In every other case, a missing mapping
// included, *exists, *enabled and *entry are left as they were. The address is only checked for
// null and not sent.
bool UPnPInterface::QueryMapping(const char* address, int32_t port, const char* protocol, bool* exists, bool* enabled,
                                 bool rediscover, const std::atomic<int32_t>* abort, MappingEntry* entry) {
  if (!PrepareCommand(rediscover, abort)) return false;
  // Holds the ten digits of 2147483647 and the terminator.
  char portText[11];
  std::snprintf(portText, sizeof(portText), "%d", port);
  if (address == nullptr) {
    std::fputs("invalid arguments\n", stderr);
    return false;
  }
  const char* proto = Protocol(protocol);
  if (proto == nullptr) {
    std::fputs("invalid protocol\n", stderr);
    return false;
  }
  if (Aborted(abort)) {
    std::fputs("user break\n", stderr);
    return false;
  }
  MappingEntry found;
  char enabledText[6] = {};
  if (GetSpecificPortMappingEntryEx(urls_.controlURL, description_.serviceType, portText, proto, found.internalClient,
                                    found.internalPort, enabledText, abort, found.description,
                                    found.leaseDuration) != 0)
    return false;
  found.exists = found.internalPort[0] != '\0';
  // Any text that does not begin with '0' counts as enabled, an empty one too.
  found.enabled = enabledText[0] != '0';
  *exists = found.exists;
  *enabled = found.enabled;
  if (entry != nullptr) *entry = found;
  return true;
}

bool UPnPInterface::AddMapping(const char* address, int32_t port, const char* protocol, const char* description,
                               bool enabled, bool rediscover, const std::atomic<int32_t>* abort, int32_t internalPort,
                               const char* leaseDuration) {
  // The reason is written ahead of each stage, so the early returns need not set one. This text
  // also stands when an abort ends the discovery.
  std::snprintf(lastError_, sizeof(lastError_), "no gateway found");
  if (!PrepareCommand(rediscover, abort)) return false;
  std::snprintf(lastError_, sizeof(lastError_), "the request was refused before it went out");
  char portText[11];
  std::snprintf(portText, sizeof(portText), "%d", port);
  char internalText[11];
  // Without a positive internalPort both sides use the same number: port 6881 with internalPort 0
  // maps 6881 to 6881.
  std::snprintf(internalText, sizeof(internalText), "%d", internalPort > 0 ? internalPort : port);
  const char* proto = Protocol(protocol);
  if (proto == nullptr) {
    std::fputs("invalid protocol\n", stderr);
    return false;
  }
  if (Aborted(abort)) {
    std::fputs("user break\n", stderr);
    return false;
  }
  if (address == nullptr || description == nullptr) {
    std::fputs("Wrong arguments\n", stderr);
    return false;
  }
  // Map, then read it back: a gateway that says yes without keeping the mapping counts as no.
  char reason[128] = {};
  const int32_t code = AddPortMappingEx(urls_.controlURL, description_.serviceType, portText, internalText, address,
                                        description, proto, enabled ? "1" : "0", abort, leaseDuration, reason);
  if (code != 0) {
    // Positive codes come from the gateway; negative ones mean that no usable answer came, so only
    // the reason text is reported.
    if (code > 0) {
      std::snprintf(lastError_, sizeof(lastError_), "the gateway answered %d %s", code, reason);
    } else {
      std::snprintf(lastError_, sizeof(lastError_), "%s", reason[0] != '\0' ? reason : "the request failed");
    }
    return false;
  }
  // Sized as the query requires; the contents are not used, since its result code alone decides.
  char client[16], internal[6], enabledText[6];
  if (GetSpecificPortMappingEntryEx(urls_.controlURL, description_.serviceType, portText, proto, client, internal,
                                    enabledText, abort) != 0) {
    std::snprintf(lastError_, sizeof(lastError_), "the gateway accepted the mapping but does not list it");
    return false;
  }
  lastError_[0] = '\0';
  return true;
}

bool UPnPInterface::DeleteMapping(int32_t port, const char* protocol, bool rediscover,
                                  const std::atomic<int32_t>* abort) {
  if (!PrepareCommand(rediscover, abort)) return false;
  char portText[11];
  std::snprintf(portText, sizeof(portText), "%d", port);
  const char* proto = Protocol(protocol);
  if (proto == nullptr) {
    std::fputs("protocol invalid\n", stderr);
    return false;
  }
  if (Aborted(abort)) {
    std::fputs("user break\n", stderr);
    return false;
  }
  // library_ is set here because URLs exist only after a discovery has loaded it. The null leaves
  // the remote host open, and abort has no effect once the call has begun.
  return library_->UPNP_DeletePortMapping(urls_.controlURL, description_.serviceType, portText, proto, nullptr) == 0;
}

}  // namespace Downloader
