// One HTTP/1.0 GET that the calling thread waits for; one at a time in the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/HttpClient.h"

namespace Downloader {

inline constexpr uint32_t kDefaultHttpGetTimeout = 30000;

// True when a reply came: a 2xx whose whole body is in *reply, or a status of 400 or more (then
// *reply is empty). False when the request failed (*error says why), timed out or was stopped
// through *stop. *elapsed: on success the connect time, on failure the time to the failure (ms).
bool HttpGetSync(const char* url, Quorvane::STL::String* reply, const std::atomic<bool>* stop, int32_t* status,
                 uint32_t* elapsed, HttpRequestHook hook, HttpError* error = nullptr);
// The whole request's time-out (30 s at start) and the body's cap (1 MiB at start).
void SetHttpGetTimeout(uint32_t milliseconds);
void SetHttpGetBodyLimit(size_t bytes);

}  // namespace Downloader
