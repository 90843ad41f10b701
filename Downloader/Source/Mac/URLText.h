// The URL text as the URL helper requests it.
#pragma once

#include <string>

namespace DownloaderAppDetail {

// Bytes a URL cannot hold (controls, space, non-ASCII and the few ASCII marks outside the URL
// alphabet) become percent escapes; '%' is kept, so an escaped URL stays as it is. False when the
// text is no http or https URL with a host.
bool EscapeURLText(const char* url, std::string* escaped);

}  // namespace DownloaderAppDetail
