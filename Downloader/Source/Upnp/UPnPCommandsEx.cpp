/*
 * Reads and adds port mappings on a gateway through the UPnP library loaded at run time. Both
 * functions check their pointers, then the abort flag, and send their arguments through Call,
 * which parses the reply into a name/value list; they copy out what they need and clear the list.
 * They return 0 for success, -2 for a missing argument, -1 when aborted, unanswered or unreadable,
 * and otherwise the gateway's own error code.
 */
#include "Upnp/UPnPCommandsEx.h"

#include <cerrno>
#include <cstdlib>

#include "Upnp/MiniUpnpLibrary.h"
#include "Upnp/UPnPText.h"

namespace Downloader {

namespace {

// The reply's errorCode as a number; -1 when it does not read as one.
int32_t ErrorCode(const char* text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it, so an older error would be mistaken for
  // one.
  errno = 0;
  long value = std::strtol(text, &end, 10);
  // The whole text must be a number: "718" gives 718, while "", "7x" and a value beyond 32 bits
  // give -1.
  if (end == text || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}

// A value of a reply that Call parsed (so the library is loaded).
const char* Value(NameValueParserData* data, const char* name) {
  // The pointer leads into the list, so the text must be copied before ClearNameValueList.
  return LoadMiniUpnpLibrary()->GetValueFromNameValueList(data, name);
}

// Sends the action and parses the name/value pairs of the reply into data; false when no reply came.
bool Call(const char* controlUrl, const char* serviceType, const char* action, UPNParg* args,
          NameValueParserData* data) {
  const MiniUpnpLibrary* library = LoadMiniUpnpLibrary();
  if (library == nullptr) return false;
  int size = 0;
  // With -1 for the socket the library opens a connection of its own.
  char* reply = library->simpleUPnPcommand(-1, controlUrl, serviceType, action, args, &size);
  if (reply == nullptr) return false;
  library->ParseNameValue(reply, size, data);
  // The list holds copies of the values, so the reply can go now.
  std::free(reply);
  return true;
}

}  // namespace

// The caller's buffers must hold 16 bytes for internalClient, 6 for internalPort and enabled, 256
// for description and 16 for leaseDuration. The last three may be null.
int32_t GetSpecificPortMappingEntryEx(const char* controlUrl, const char* serviceType, const char* externalPort,
                                      const char* protocol, char* internalClient, char* internalPort, char* enabled,
                                      const std::atomic<int32_t>* abort, char* description, char* leaseDuration) {
  if (internalPort == nullptr || internalClient == nullptr || externalPort == nullptr || protocol == nullptr ||
      controlUrl == nullptr || serviceType == nullptr)
    return -2;
  // Emptied before the first step that can fail, so the caller finds empty texts and not old ones
  // after an error.
  internalClient[0] = '\0';
  internalPort[0] = '\0';
  if (enabled != nullptr) enabled[0] = '\0';
  if (description != nullptr) description[0] = '\0';
  if (leaseDuration != nullptr) leaseDuration[0] = '\0';
  // Looked at once, before sending; a request under way is not interrupted.
  if (abort != nullptr && abort->load() != 0) return -1;
  UPNParg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", externalPort}, {"NewProtocol", protocol},
                    {nullptr, nullptr}};
  NameValueParserData data;
  if (!Call(controlUrl, serviceType, "GetSpecificPortMappingEntry", args, &data)) return -1;
  // Stays -1 unless the reply names a client, so an answer without one does not pass for a
  // mapping.
  int32_t result = -1;
  if (const char* value = Value(&data, "NewInternalClient")) {
    CopyText(internalClient, 16, value);
    result = 0;
  }
  if (const char* value = Value(&data, "NewInternalPort")) CopyText(internalPort, 6, value);
  if (const char* value = Value(&data, "NewEnabled"); value != nullptr && enabled != nullptr)
    CopyText(enabled, 6, value);
  if (const char* value = Value(&data, "NewPortMappingDescription");
      value != nullptr && description != nullptr)
    CopyText(description, 256, value);
  if (const char* value = Value(&data, "NewLeaseDuration");
      value != nullptr && leaseDuration != nullptr)
    CopyText(leaseDuration, 16, value);
  // Read last so that an error from the gateway overrides the 0 set above.
  if (const char* value = Value(&data, "errorCode")) result = ErrorCode(value);
  LoadMiniUpnpLibrary()->ClearNameValueList(&data);
  return result;
}

// errorText, when given, needs 128 bytes. It stays empty after -2 and after an abort.
int32_t AddPortMappingEx(const char* controlUrl, const char* serviceType, const char* externalPort,
                         const char* internalPort, const char* internalClient, const char* description,
                         const char* protocol, const char* enabled, const std::atomic<int32_t>* abort,
                         const char* leaseDuration, char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (internalPort == nullptr || internalClient == nullptr || protocol == nullptr || externalPort == nullptr ||
      enabled == nullptr || controlUrl == nullptr || serviceType == nullptr)
    return -2;
  if (abort != nullptr && abort->load() != 0) return -1;
  UPNParg args[] = {{"NewRemoteHost", ""},
                    {"NewExternalPort", externalPort},
                    {"NewProtocol", protocol},
                    {"NewInternalPort", internalPort},
                    {"NewInternalClient", internalClient},
                    {"NewEnabled", enabled},
                    {"NewPortMappingDescription", description != nullptr ? description : "libminiupnpc"},
                    {"NewLeaseDuration", leaseDuration != nullptr ? leaseDuration : "0"},
                    {nullptr, nullptr}};
  NameValueParserData data;
  if (!Call(controlUrl, serviceType, "AddPortMapping", args, &data)) {
    if (errorText != nullptr) CopyText(errorText, 128, "no answer from the gateway");
    return -1;
  }
  // Here a reply without an errorCode is success, unlike in the query, which also needs a client.
  int32_t result = 0;
  if (const char* value = Value(&data, "errorCode")) result = ErrorCode(value);
  if (const char* value = Value(&data, "errorDescription"); value != nullptr && errorText != nullptr)
    CopyText(errorText, 128, value);
  LoadMiniUpnpLibrary()->ClearNameValueList(&data);
  return result;
}

}  // namespace Downloader
