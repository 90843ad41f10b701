/*
 * Supplies the defaults for a transfer: a GET that runs asynchronously, with a 60-second time-out
 * and no total limit, and notifications that do nothing. A callback overrides only what its
 * request needs to differ in.
 */
#include "Quorvane/URL/DownloadCallback.h"

namespace Quorvane::URL {

DownloadCallback::~DownloadCallback() = default;
const char* DownloadCallback::GetIfModifiedSince() { return nullptr; }
bool DownloadCallback::WantsBody() { return true; }
void DownloadCallback::OnLastModified(const char*) {}
void DownloadCallback::OnContentLength(int64_t) {}
void DownloadCallback::OnResponseOk() {}
void DownloadCallback::OnStatusCode(int32_t) {}
uint32_t DownloadCallback::GetTimeoutMs() { return 60000; }
uint32_t DownloadCallback::GetTotalTimeoutMs() { return 0; }
ByteRange DownloadCallback::GetByteRange() { return ByteRange{}; }
bool DownloadCallback::ShouldStop() { return false; }
bool DownloadCallback::IsSynchronous() { return false; }
// Null means no POST; an empty string still makes one.
const char* DownloadCallback::GetPostBody() { return nullptr; }
const char* DownloadCallback::GetContentType() { return nullptr; }
Cookie DownloadCallback::GetCookie() { return Cookie{}; }
void DownloadCallback::OnBodyArriving(const void*, uint64_t) {}

}  // namespace Quorvane::URL
