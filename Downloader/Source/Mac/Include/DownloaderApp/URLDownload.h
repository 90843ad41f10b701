// Small HTTP fetches outside the download engine, on the main run loop: a request with a data
// callback is a GET, one without is a HEAD. Every callback runs on the main run loop's thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Statuses of the final data call.
inline constexpr int kURLStatusSuccess = 0;  // also a transfer a callback ended
inline constexpr int kURLStatusFailure = 1;
inline constexpr int kURLStatusNotFound = 3;

// Called with a data block (done 0); with no bytes, length 0 and done 0 once the headers are in;
// and last with done 1 and a status. Answering false cancels the transfer, which then ends with
// done 1 and status 0.
using URLDataCallback = bool (*)(void* userData, const char* bytes, size_t length, int done, int status);
// Called once per response header, in the order the server sent them; false skips the rest and
// ends the transfer (done 1, status 0).
using URLHeaderCallback = bool (*)(void* userData, const char* name, const char* value);

// Escapes the URL text (bytes a URL cannot hold become percent escapes of their UTF-8 form) and
// starts the request on the main run loop without waiting. False, with no callback ever, when it
// is no http or https URL with a host. Any thread.
bool StartURLDownload(const char* url, URLDataCallback dataCallback, URLHeaderCallback headerCallback, void* userData);
bool StartURLDownloadNoHeaders(const char* url, URLDataCallback dataCallback, void* userData);
