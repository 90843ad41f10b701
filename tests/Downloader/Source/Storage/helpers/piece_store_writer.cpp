// Downloads the pieces of a response file from its own content into a folder, as the piece store
// of a session would, for a test that kills it at random moments: piece_store_writer <response
// file> <content file> <folder> <seed>. Prints "present N" for each piece found at start (the
// check is on), "ready", then "stored N" for each piece once its store returned, and "done".
// Each line is one write, so that what it printed before a kill is all there.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Downloader/DownloadParams.h"
#include "Downloader/ResponseInfo.h"
#include "Downloader/StorageWrapper.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Downloader::ResponseInfo info;
  if (!Downloader::LoadResponse(argv[1], &info)) return 3;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Quorvane::STL::Vector<Downloader::TorrentFileEntry> files;
  for (Downloader::TorrentFileEntry entry : info.files) {
    entry.localPath = Quorvane::STL::String(argv[3]) + "/" + entry.path;
    files.push_back(entry);
  }
  Downloader::DownloadParams params;
  params.checkHashes = true;
  params.blockSize = 4096;
  Downloader::StorageWrapper store;
  if (!store.Initialize(info, files, params, nullptr)) {
    Say(std::string("failed ") + store.LastError().c_str());
    return 4;
  }
  std::vector<uint32_t> missing;
  for (uint32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
    if (store.HasPiece(piece)) {
      Say("present " + std::to_string(piece));
    } else {
      missing.push_back(piece);
    }
  }
  Say("ready");
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[4])));
  std::shuffle(missing.begin(), missing.end(), random);
  for (uint32_t piece : missing) {
    struct Block {
      uint32_t begin, length;
    };
    std::vector<Block> blocks;
    while (store.HasRequests(piece)) {
      Block block{};
      store.NewBlockRequest(piece, &block.begin, &block.length);
      blocks.push_back(block);
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    const size_t start = static_cast<size_t>(piece) * info.pieceLength;
    for (const Block& block : blocks) {
      if (start + block.begin + block.length > content.size()) return 5;
      const int result = store.StoreBlock(piece, block.begin,
                                          reinterpret_cast<const uint8_t*>(content.data()) + start + block.begin, block.length);
      if (result != Downloader::kBlockDone) {
        Say("error " + std::to_string(result) + " " + store.LastError().c_str());
        return 6;
      }
    }
    if (store.HasPiece(piece)) Say("stored " + std::to_string(piece));
  }
  Say(store.IsDone() ? "done" : "unfinished");
  return store.IsDone() ? 0 : 7;
}
