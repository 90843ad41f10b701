// Install telemetry: each report is a pair of HTTP GET announces (event=started with the report in
// "&stats=", then event=stopped) to the announce endpoint of the region the language names.
// Replies are not read; failures are ignored. A report blocks its caller for both requests, at
// most kReportTimeLimitMs together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Tracker {

enum class Region { UnitedStates, Europe, Korea, China, Taiwan };

// Reports run where someone waits (the end of an install, a download session's stop): one that
// a server keeps waiting, silent or trickling bytes, gives up after this long. Its announces share
// the time; what is left when it is up is not sent.
inline constexpr uint32_t kReportTimeLimitMs = 5000;

// Settings (each has a default): one announce host per region, the announce port (4732) and the
// 20-byte product identifier sent as info_hash.
void SetAnnounceHost(Region region, const char* host);
void SetAnnouncePort(uint16_t port);
void SetProductIdentifier(const char* identifier);

// Texts are cut to 1023 characters.
void SetAppName(const char* text);
void SetAppVersion(const char* text);
// The first language with a region chooses the endpoint for good; later ones only change ",lang=".
void SetLanguage(const char* code);
// The current settings, so that a caller that reports under its own name can restore them.
Quorvane::STL::String GetAppName();
Quorvane::STL::String GetAppVersion();
Quorvane::STL::String GetLanguage();
// Forgets the chosen endpoint: the next SetLanguage chooses it again.
void ResetAnnounceUrl();
void Disable();

void ReportStage(int32_t stage, int32_t state, int32_t error);
void ReportMessage(const char* text);

// Keeps 0-9, a-z, A-Z, '_', '.', '-', '/'; every other byte becomes %XX (upper-case digits).
Quorvane::STL::String UrlEscape(const char* text, size_t length);

// Back to the state at process start, settings included (for tests).
void Reset();

}  // namespace Tracker
