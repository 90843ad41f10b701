// sample-metainfo: the metainfo file of a folder, made with the download engine's own writer, so
// that the downloader can fetch the sample installation data from a swarm. With a pieces folder
// it also writes each piece as a file named by its number, the layout the downloader's HTTP
// fallback asks a web server for.
//   sample-metainfo FOLDER ANNOUNCE_URL OUT.torrent [PIECES_FOLDER]
// It prints the download's info hash on a line "info hash <40 hexadecimal digits>".
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Downloader/ResponseInfo.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Using.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPieceLength = 16384;

std::string Encoded(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: sample-metainfo FOLDER ANNOUNCE_URL OUT.torrent [PIECES_FOLDER]\n");
    return 2;
  }
  Quorvane::Using::GlobalUse use;
  const fs::path folder = fs::absolute(argv[1]).lexically_normal();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "sample-metainfo: %s is no folder\n", argv[1]);
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "sample-metainfo: %s holds no files\n", argv[1]);
    return 1;
  }
  Downloader::ResponseInfo info;
  info.name = folder.filename().string().c_str();
  info.pieceLength = kPieceLength;
  std::string piece, digests;
  int pieceNumber = 0;
  const std::string piecesFolder = argc == 5 ? argv[4] : "";
  if (!piecesFolder.empty()) fs::create_directories(piecesFolder);
  const auto finishPiece = [&] {
    Quorvane::Hash::SHA1Context context;
    Quorvane::Hash::SHA1Init(&context);
    Quorvane::Hash::SHA1Update(&context, piece.data(), piece.size());
    uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
    Quorvane::Hash::SHA1Final(&context, digest);
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
    if (!piecesFolder.empty()) std::ofstream(piecesFolder + "/" + std::to_string(pieceNumber), std::ios::binary) << piece;
    ++pieceNumber;
    piece.clear();
  };
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Downloader::TorrentFileEntry entry;
    entry.path = file.lexically_relative(folder).generic_string().c_str();
    entry.length = bytes.size();
    info.files.push_back(entry);
    for (size_t at = 0; at < bytes.size();) {
      const size_t take = std::min<size_t>(kPieceLength - piece.size(), bytes.size() - at);
      piece.append(bytes, at, take);
      at += take;
      if (piece.size() == kPieceLength) finishPiece();
    }
  }
  if (!piece.empty()) finishPiece();
  info.pieces = Quorvane::STL::String(digests.data(), digests.size());
  info.pieceCount = pieceNumber;
  const Quorvane::STL::String encodedInfo = Downloader::EncodeInfo(info);
  const std::string metainfo = "d8:announce" + Encoded(argv[2]) + "4:info" + std::string(encodedInfo.data(), encodedInfo.size()) + "e";
  std::ofstream out(argv[3], std::ios::binary);
  out << metainfo;
  if (!out.flush()) {
    std::fprintf(stderr, "sample-metainfo: %s cannot be written\n", argv[3]);
    return 1;
  }
  // The same reader the downloader uses must take it.
  Downloader::ResponseInfo check;
  Quorvane::STL::String why;
  if (!Downloader::LoadResponse(argv[3], &check, &why)) {
    std::fprintf(stderr, "sample-metainfo: the file made is refused: %s\n", why.c_str());
    return 1;
  }
  uint8_t hash[20];
  Downloader::ComputeInfoHash(check, hash);
  std::string hex;
  for (uint8_t byte : hash) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  // The info hash on a line of its own, for a tracker's list of allowed downloads.
  std::printf("%s: %zu files, %d pieces of %llu bytes\ninfo hash %s\n", argv[3], files.size(), pieceNumber,
              static_cast<unsigned long long>(kPieceLength), hex.c_str());
  return 0;
}
