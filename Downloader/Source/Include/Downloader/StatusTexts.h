// The localized texts of engine values: activities, session results, alerts, byte counts, rates,
// time left and the lines of the connection information. Every text comes from the process-wide
// StringTable.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Codes 0 to 5 of the download state, with the label as the text's argument; above 5 the fixed
// text "<Unknown Activity Code>".
Quorvane::STL::String GetActivityText(uint32_t activity, const char* label);
// The text of a session's result code; subcode: the missing bytes (2) or the error number (5).
Quorvane::STL::String FormatSessionError(uint32_t code, uint64_t subcode);
// Codes 0 to 17; empty for any other code.
Quorvane::STL::String GetAlertText(uint32_t alert);
// Codes 1 to 17; empty for 0 and any code above 17.
Quorvane::STL::String GetAlertHelpUrl(uint32_t alert);

// Three significant digits in bytes, KB, MB or GB ("1.50 KB", "11.7 MB", "1023 bytes"); "--"
// for 0 when dashesForZero is set.
Quorvane::STL::String FormatByteCount(uint64_t count, bool dashesForZero);
// "1024.00 KB/s" up to 1 MiB per second, "1.00 MB/s" above.
Quorvane::STL::String FormatRate(uint32_t bytesPerSecond);
// "About 2 hours", "About 90 minutes", "Less than 2 minutes".
Quorvane::STL::String FormatTimeLeft(uint32_t seconds);

Quorvane::STL::String FormatDownloadHashInfo(const char* infoHashText);
// The peer id's bytes (NUL bytes included) in printable form.
Quorvane::STL::String FormatPeerIdInfo(const Quorvane::STL::String& peerId);
// "address:port", inside "LocalAddressInfo" unless plain; empty for an empty address.
Quorvane::STL::String FormatLocalAddressInfo(const char* address, int32_t port, bool plain);
// The address with the mapping device's names when the port is mapped, inside
// "PublicAddressInfo" unless plain.
Quorvane::STL::String FormatPublicAddressInfo(const char* address, bool mapped, const char* friendlyName,
                                              const char* modelName, bool plain);
Quorvane::STL::String FormatUploadedInfo(uint64_t count);
Quorvane::STL::String FormatDownloadedInfo(uint64_t count);
Quorvane::STL::String FormatCompletedInfo(uint64_t done, uint64_t total, int32_t percent);
Quorvane::STL::String FormatUploadRateInfo(uint32_t rate);
Quorvane::STL::String FormatDownloadRateInfo(uint32_t rate);
// Empty when total is 0; else "done of total", then " - " and the time left when it is not 0.
Quorvane::STL::String FormatDownloadProgress(uint64_t done, uint64_t total, uint32_t secondsLeft);
// 0 normal, 1 slow, 2 fast; any other mode gives the label with an empty name.
Quorvane::STL::String FormatDownloadSpeedInfo(int32_t speedMode);

}  // namespace Downloader
