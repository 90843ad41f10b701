// The installer's front end over the download engine: it starts the engine's network layer, its
// logging settings and region table, and makes one session from a metainfo file ("Installer.tor"
// of the installation data) with a usage-report identity and option values. A session made here
// is loaded and prepared, never run; the install thread may switch it to upload only. It offers
// nothing that starts a session.
#pragma once

#include <cstdint>

struct DownloaderSessionHandle;

// Option types of DownloaderSetOption.
enum DownloaderOption : uint32_t {
  kDownloaderOptionStreaming = 0,
  kDownloaderOptionPeerToPeer = 1,
  kDownloaderOptionHttp = 2,
  kDownloaderOptionAutoThrottle = 3,
  kDownloaderOptionUseMetafile = 4,
  kDownloaderOptionExtraArgument = 5,
};

// Starts the connection layer and its network thread, then sets the logging settings from the
// registry value "Logging" of "Quorvane Downloader" and initialises the region table (both also
// when the layer did not start). True when the layer runs.
bool DownloaderStartup();
// Null unless startup succeeded, the path names a plain file whose metainfo loads and the session
// prepares. A destination becomes the save folder of every session (the parameters are shared).
DownloaderSessionHandle* DownloaderCreateSession(const char* metainfoPath, const char* destination);
// Empty texts become "QITLM", "-1" and "Unknown". Nothing without a session.
void DownloaderSetReportParameters(DownloaderSessionHandle* handle, const char* tag, const char* version,
                                   const char* locale);
// 1 when taken (an unknown type changes nothing and is taken too); 0 without a session or once
// the session has begun work. A flag is the first byte of the value not being 0.
int DownloaderSetOption(DownloaderSessionHandle* handle, uint32_t type, const char* value);
// With the peer-to-peer switch on: no HTTP, and upload only (switch kept on) or no peer-to-peer
// at all (switch off). Nothing while the switch is off.
void DownloaderSwitchToUploadOnly(DownloaderSessionHandle* handle, uint8_t uploadOnly);
// Frees the handle with its session; 1 always.
int DownloaderDestroySession(DownloaderSessionHandle* handle);
// Stops the connection layer; sessions can no longer be made until the next startup.
void DownloaderShutdown();
