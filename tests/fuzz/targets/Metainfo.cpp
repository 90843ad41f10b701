#include "Downloader/ResponseInfo.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

bool SafeElement(std::string_view element) {
  return !element.empty() && element != "." && element != ".." &&
         element.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

int MetainfoParse(const uint8_t* data, size_t size) {
  Downloader::ResponseInfo info;
  if (!Downloader::ParseMetainfo(data, size, &info)) return 0;
  // What was accepted keeps its promises: whole digests, as many as the length needs, sizes that
  // add up, and names that stay inside the download's folder.
  QV_FUZZ_CHECK(info.pieceLength > 0);
  QV_FUZZ_CHECK(info.pieces.size() == static_cast<size_t>(info.pieceCount) * Downloader::kPieceDigestSize);
  uint64_t total = 0;
  for (const Downloader::TorrentFileEntry& file : info.files) {
    QV_FUZZ_CHECK(!__builtin_add_overflow(total, file.length, &total));
    size_t start = 0;
    const std::string_view path(file.path.data(), file.path.size());
    if (info.files.size() == 1 && info.length == file.length && path == std::string_view(info.name)) {
      QV_FUZZ_CHECK(SafeElement(path));
      continue;
    }
    for (;;) {
      const size_t slash = path.find('/', start);
      QV_FUZZ_CHECK(SafeElement(path.substr(start, slash == std::string_view::npos ? slash : slash - start)));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  QV_FUZZ_CHECK(total / info.pieceLength + (total % info.pieceLength != 0) == static_cast<uint64_t>(info.pieceCount));
  QV_FUZZ_CHECK(info.servers.size() <= Downloader::kMaxExpandedUrls + size);
  // The rebuilt info dictionary is a dictionary again.
  const auto encoded = Downloader::EncodeInfo(info);
  size_t position = 0;
  QV_FUZZ_CHECK(Downloader::DecodeDictionary(reinterpret_cast<const uint8_t*>(encoded.data()), &position,
                                             encoded.size())
                    .IsDictionary());
  return 0;
}

}  // namespace QuorvaneFuzz
