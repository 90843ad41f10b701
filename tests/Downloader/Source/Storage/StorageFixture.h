// Downloads for the storage tests: random content cut into files, its response file written by the
// tests' own writer and read back by the engine, each file's local path in a test folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageWrapper.h"
#include "support/MetainfoWriter.h"
#include "support/RandomData.h"

namespace StorageTest {

struct FileLayout {
  std::string path;
  uint64_t length;
  std::string type;  // "" loose, "alignment", "streaming"
  std::vector<std::string> tags = {};
};

struct Download {
  std::string content;
  std::string metainfo;  // the response file
  Downloader::ResponseInfo info;
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files;
  std::vector<uint64_t> starts;

  std::string Piece(uint32_t piece) const {
    return content.substr(static_cast<size_t>(piece) * info.pieceLength, info.pieceLength);
  }
};

// Alignment files hold zeros, as their pieces' digests expect.
inline Download MakeDownload(const std::vector<FileLayout>& layouts, uint64_t pieceLength, unsigned seed,
                             const std::string& folder) {
  Download d;
  QuorvaneTest::MakerMetainfo maker;
  maker.pieceLength = pieceLength;
  for (size_t i = 0; i < layouts.size(); ++i) {
    const FileLayout& layout = layouts[i];
    d.starts.push_back(d.content.size());
    d.content += layout.type == "alignment" ? std::string(layout.length, '\0')
                                          : QuorvaneTest::RandomBytes(layout.length, seed + static_cast<unsigned>(i));
    QuorvaneTest::MakerFile file;
    for (size_t at = 0, slash; at <= layout.path.size(); at = slash + 1) {
      slash = layout.path.find('/', at);
      if (slash == std::string::npos) slash = layout.path.size();
      file.path.push_back(layout.path.substr(at, slash - at));
    }
    file.length = layout.length;
    file.type = layout.type;
    file.tags = layout.tags;
    if (layout.type == "streaming") file.streamVersion = 7;
    maker.files.push_back(file);
  }
  maker.content = d.content;
  d.metainfo = QuorvaneTest::WriteMakerMetainfo(maker);
  Quorvane::STL::String error;
  EXPECT_TRUE(Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(d.metainfo.data()), d.metainfo.size(), &d.info,
                                        &error))
      << error;
  for (Downloader::TorrentFileEntry entry : d.info.files) {
    entry.localPath = Quorvane::STL::String(folder.c_str()) + "/" + entry.path;
    d.files.push_back(entry);
  }
  return d;
}

inline Downloader::DownloadParams Params(bool checkHashes = true, int32_t blockSize = 16384) {
  Downloader::DownloadParams params;
  params.checkHashes = checkHashes;
  params.blockSize = blockSize;
  return params;
}

// Stores the piece block by block as the store hands the blocks out; the last result.
inline int StorePiece(Downloader::StorageWrapper& store, const Download& d, uint32_t piece) {
  const std::string bytes = d.Piece(piece);
  int result = Downloader::kBlockDone;
  while (store.HasRequests(piece)) {
    uint32_t begin = 0, length = 0;
    if (!store.NewBlockRequest(piece, &begin, &length)) return -1;
    result = store.StoreBlock(piece, begin, reinterpret_cast<const uint8_t*>(bytes.data()) + begin, length);
    if (result != Downloader::kBlockDone) return result;
  }
  return result;
}

}  // namespace StorageTest
