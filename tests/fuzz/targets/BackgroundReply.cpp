#include <strings.h>

#include <string>
#include <string_view>

#include "DownloaderApp/BackgroundReply.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

using DownloaderApp::BackgroundReply;

// "Name: value" lines as the URL layer hands a reply's headers over, without their line ends.
template <typename Each>
void ForEachHeader(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The layer hands C strings over: a NUL ends them.
    each(std::string(line.substr(0, colon)).c_str(), std::string(value).c_str());
  }
}

}  // namespace

// Byte 0: bit 0 a cached copy is there, bits 1 and 2 the body's transfer status (0 done, else a
// failure; 3 is the server's "none"), bit 3 the body sent again until it passes the 16 MB cap,
// bits 4 to 7 the size of each delivery (2^n bytes); part 0 the check's headers, part 1 the new
// copy. The date is the first "Last-Modified" header's in any case; the cache serves only for
// that date and a copy that is there; a new copy is taken only whole, within the cap, from a
// transfer that ended well, and only when it is a metainfo file.
int BackgroundReplyRead(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const auto parts = SplitParts(data + 1, size - 1);
  const std::string_view headers = parts.empty() ? std::string_view() : parts[0];
  const std::string_view body = parts.size() < 2 ? std::string_view() : parts[1];

  BackgroundReply reply;
  std::string firstDate;
  bool dated = false;
  ForEachHeader(headers, [&](const std::string& name, const std::string& value) {
    const bool date = strcasecmp(name.c_str(), "Last-Modified") == 0;
    QV_FUZZ_CHECK(BackgroundReply::IsDateHeader(name.c_str()) == date);
    QV_FUZZ_CHECK(reply.OnHeader(name.c_str(), value.c_str()) == (date && !dated));
    if (date && !dated) firstDate = value;
    dated = dated || date;
  });
  QV_FUZZ_CHECK(reply.Answered() == dated);
  QV_FUZZ_CHECK(reply.Date() == firstDate);
  if (!reply.Answered()) QV_FUZZ_CHECK(reply.OnHeader("Last-Modified", ""));

  const std::string cache = ScratchPath("background.torrent");
  if (mode & 1) QV_FUZZ_CHECK(WriteScratchFile(cache, "cached"));
  const std::string stored = reply.Date();
  const std::string other = stored + "x";
  QV_FUZZ_CHECK(reply.CacheServes(&stored, cache) == (!stored.empty() && (mode & 1) != 0));
  QV_FUZZ_CHECK(!reply.CacheServes(&other, cache));
  QV_FUZZ_CHECK(!reply.CacheServes(nullptr, cache));
  QV_FUZZ_CHECK(!reply.CacheServes(&stored, ""));

  reply.StartBody();
  // Over the cap: the body again and again, in deliveries of at least 64 KiB.
  std::string repeated;
  const bool flood = (mode & 8) != 0 && !body.empty();
  if (flood) {
    while (repeated.size() < 65536) repeated.append(body);
  }
  const std::string_view sent = flood ? std::string_view(repeated) : body;
  const size_t step = flood ? repeated.size() : size_t{1} << (mode >> 4);
  const size_t rounds = flood ? BackgroundReply::kMaxBody / repeated.size() + 1 : 1;
  size_t given = 0;
  bool taken = true;
  for (size_t round = 0; round < rounds && taken; ++round) {
    for (size_t at = 0; at < sent.size() && taken; at += step) {
      const std::string_view piece = sent.substr(at, step);
      taken = reply.Append(piece.data(), piece.size());
      if (taken) given += piece.size();
    }
  }
  QV_FUZZ_CHECK(reply.TooLarge() == !taken && taken == !flood);
  QV_FUZZ_CHECK(reply.Body().size() == given && given <= BackgroundReply::kMaxBody);
  if (!flood) QV_FUZZ_CHECK(reply.Body() == body);

  const int status = (mode >> 1) & 3;
  Downloader::ResponseInfo info;
  const bool parsed = reply.Finish(status, &info);
  Downloader::ResponseInfo direct;
  const bool valid =
      taken && Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(reply.Body().data()), reply.Body().size(), &direct);
  QV_FUZZ_CHECK(parsed == (status == 0 && taken && valid));
  if (parsed) QV_FUZZ_CHECK(info.pieceLength > 0 && info.pieceCount == direct.pieceCount);
  return 0;
}

}  // namespace QuorvaneFuzz
