// The UPnP client library's functions, taken from it at first use instead of linked: a program
// that never maps a port (the installer, which links the engine) does not map the library.
#pragma once

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnpreplyparse.h>

namespace Downloader {

#define QV_MINIUPNP_FUNCTIONS(X)                                                                 \
  X(upnpDiscover) X(freeUPNPDevlist) X(miniwget_getaddr) X(GetUPNPUrls) X(FreeUPNPUrls)          \
  X(UPNP_GetStatusInfo) X(UPNP_DeletePortMapping) X(simpleUPnPcommand) X(ParseNameValue)         \
  X(GetValueFromNameValueList) X(ClearNameValueList)

struct MiniUpnpLibrary {
#define QV_MINIUPNP_POINTER(name) decltype(&::name) name = nullptr;
  QV_MINIUPNP_FUNCTIONS(QV_MINIUPNP_POINTER)
#undef QV_MINIUPNP_POINTER
};

// Loaded once for the process on the first call, never unloaded; null when the library or one of
// its functions is missing, after the reason went to the error output (once).
const MiniUpnpLibrary* LoadMiniUpnpLibrary();

}  // namespace Downloader
