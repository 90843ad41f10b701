#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "DownloadURL.h"
#include "FetchFromLocation.h"
#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/URL/URL.h"
#include "TransportHttpCallback.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/LoopbackPeer.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

namespace Transport = Quorvane::Streaming::Transport;

constexpr int32_t kRecordSizes[] = {16, 64, 100, 1000};
constexpr uint64_t kFileSize = 4096;

struct Request {
  bool records;
  bool wholeFetch;
  int32_t md5Size;
  int32_t splitSize;
  int64_t offset;
  uint32_t count;
};

Request RequestOf(const uint8_t* header) {
  Request request{};
  request.records = (header[0] & 0x01) != 0;
  request.wholeFetch = (header[0] & 0x02) != 0;
  request.md5Size = kRecordSizes[(header[0] >> 2) & 3];
  request.splitSize = request.md5Size * (1 + header[3] % 8);
  request.offset = header[1] * 8;
  request.count = 1 + header[2];
  return request;
}

// One ranged transfer into the streaming callback, as a fetch makes it, and the check of the
// records it brought.
void OneTransfer(const Request& request, const std::string& url) {
  Quorvane::STL::String buffer;
  Transport::TransportHttpCallback callback(&buffer);
  const int64_t last = request.offset + request.count - 1;
  callback.SetByteRange(request.offset, last);
  if (request.records) callback.SetRecordSize(request.md5Size);
  const bool started = Quorvane::URL::Download(url.c_str(), &callback);
  if (started || callback.Completed()) callback.WaitForCompletion();
  callback.FinishChecks();
  // Never more than the range, and whole records were checked only if they arrived.
  QV_FUZZ_CHECK(callback.Received() >= 0 && callback.Received() <= static_cast<int32_t>(request.count));
  QV_FUZZ_CHECK(buffer.size() <= request.count);
  QV_FUZZ_CHECK(callback.CheckedRecords() <= callback.HandedRecords());
  if (!request.records || buffer.empty()) return;
  size_t length = buffer.size();
  if (Transport::VerifyAndStrip(buffer.data(), &length, request.md5Size)) {
    QV_FUZZ_CHECK(length < buffer.size() && length > 0);
  }
}

// The whole fetch a streaming read makes: the parts of the range, each checked, copied out.
void WholeFetch(const Request& request, const std::string& url) {
  Quorvane::Streaming::Manifests::TransportItem transport;
  transport.md5Size = request.md5Size;
  transport.splitSize = request.splitSize;
  Quorvane::Storage::FetchRequest fetch;
  fetch.location = url.c_str();
  fetch.retryCount = 1;
  if (request.records) fetch.transport = &transport;
  // Exactly the bytes asked for: the address sanitizer sees a write past them.
  std::vector<uint8_t> destination(request.count);
  const uint64_t fileSize = std::max<uint64_t>(kFileSize, request.offset + request.count);
  (void)Quorvane::Storage::FetchFromLocation(fetch, destination.data(), fileSize, request.offset, request.count);
}

}  // namespace

// Bytes 0 to 3 choose the request (records or plain data, a whole fetch or one transfer, the
// record and part sizes, the range); the rest are the server's replies, one per connection,
// separated by kPartSeparator. The replies go to the streaming HTTP handler through curl as
// they stand (but for redirects, which stay on the loopback server).
int HttpTransfer(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const Request request = RequestOf(data);
  std::vector<std::string> replies;
  for (std::string_view part : SplitParts(data + 4, size - 4)) replies.emplace_back(part);
  LoopbackPeer& server = LoopbackPeer::Named("http");
  ServeHttpReplies(server, std::move(replies));
  const std::string url = server.Url("/Data/base.vkr");

  OnFreshThread([&] { request.wholeFetch ? WholeFetch(request, url) : OneTransfer(request, url); });
  server.Serve(nullptr);
  return 0;
}

}  // namespace QuorvaneFuzz
