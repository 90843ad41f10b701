// The two port-mapping commands whose arguments the program sets itself: the query of one
// mapping (also reading its description and lease) and the add with a description and a lease.
#pragma once

#include <atomic>
#include <cstdint>

namespace Downloader {

// 0 when the gateway has the mapping; -1 when it has none; -2 for a missing argument; a UPnP
// error code otherwise. Outputs: internalClient 16, internalPort 6, enabled 6, description 256
// and leaseDuration 16 bytes (the last two may be null).
int32_t GetSpecificPortMappingEntryEx(const char* controlUrl, const char* serviceType, const char* externalPort,
                                      const char* protocol, char* internalClient, char* internalPort, char* enabled,
                                      const std::atomic<int32_t>* abort, char* description = nullptr,
                                      char* leaseDuration = nullptr);
// 0 on success; -2 for a missing argument; the gateway's error code otherwise. A null
// description sends "libminiupnpc", a null lease "0" (no expiry). errorText (when given, 128
// bytes) gets the gateway's errorDescription, or why no answer came.
int32_t AddPortMappingEx(const char* controlUrl, const char* serviceType, const char* externalPort,
                         const char* internalPort, const char* internalClient, const char* description,
                         const char* protocol, const char* enabled, const std::atomic<int32_t>* abort,
                         const char* leaseDuration = nullptr, char* errorText = nullptr);

}  // namespace Downloader
