// A download's response file: a BitTorrent metainfo file with the maker's own keys at the top
// level and in each file entry. ParseMetainfo reads one into a ResponseInfo; EncodeInfo writes the
// info dictionary back, and the SHA-1 of that is the download's info hash.
//
// Metainfo is outside input. Besides what a bad bencoding makes invalid, ParseMetainfo refuses a
// piece length of 0 or less or above 2^31 - 1, a piece list that is not a whole number of digests or whose count is
// not the total length divided by the piece length rounded up, negative sizes, totals that overflow,
// and names and path elements that could leave the download's folder ("", ".", "..", or holding
// "/", "\" or NUL), and file lists in which two paths name one file (paths are looked up
// without regard to ASCII case) or a file stands where another path needs a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Downloader/Bencode.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

inline constexpr size_t kPieceDigestSize = 20;
// ExpandUrlList gives at most this many URLs.
inline constexpr size_t kMaxExpandedUrls = 256;

// How a file of the download is stored (the storage file class that serves it).
enum FileKind : uint32_t { kFileStreaming = 0, kFileAlignment = 1, kFileLoose = 2 };

struct TorrentFileEntry {
  Quorvane::STL::String path;       // "path" elements joined with "/"; the info "name" for one file
  Quorvane::STL::String localPath;  // where it lives on disk; path until the session sets it
  uint64_t length = 0;
  uint32_t kind = kFileLoose;
  uint32_t streamVersion = 0;
  Quorvane::STL::Vector<int64_t> priorities;
  Quorvane::STL::Vector<Quorvane::STL::String> tags;  // sorted ascending, byte-wise
  // Members of the entry that neither this record nor the maker's own keys name (such as a
  // standard "md5sum"): kept so that the info hash covers them as other readers' hashes do.
  BencodeValue extra;
};

// One HTTP source of pieces.
struct ServerEntry {
  Quorvane::STL::String url;
  Quorvane::STL::String scheme;
  Quorvane::STL::String host;  // with its port
  Quorvane::STL::String path;
  Quorvane::STL::String spare;  // not written by the metainfo reader
  uint32_t number = 0;          // not written by the metainfo reader
  int32_t begin = 0;            // first piece served
  int32_t end = -1;             // last piece served; -1 for entries made from a URL list
};

struct ResponseInfo {
  Quorvane::STL::String announce;
  uint32_t creationDate = 0;
  int32_t showEula = 0;
  int32_t choosePath = -1;  // -1: not given
  int32_t pieceCount = 0;
  Quorvane::STL::String pieces;  // kPieceDigestSize bytes per piece
  uint64_t pieceLength = 0;
  uint64_t chunkLength = 0;
  uint64_t length = 0;  // a single-file download's length; 0 for several files
  Quorvane::STL::String name;
  Quorvane::STL::String launchTarget;
  Quorvane::STL::String doneLabel;
  Quorvane::STL::String downloadLabel;
  Quorvane::STL::Vector<TorrentFileEntry> files;
  Quorvane::STL::String directDownload;
  int32_t downloadType = 0;
  Quorvane::STL::Vector<ServerEntry> servers;
  Quorvane::STL::String notesUrl;
  Quorvane::STL::String locale;
  int32_t autolaunch = -1;  // -1: not given
  uint8_t disableP2P = 0;
  uint8_t ignoreRoot = 0;
  uint8_t usePieces = 1;
  uint64_t alignmentLength = 0;
  // Members of the info dictionary that neither this record nor the maker's own keys name (such
  // as a standard "private" flag), kept for the info hash.
  BencodeValue infoExtra;

  // Back to the values of a fresh record.
  void Reset();
  // The sum of the files' lengths.
  uint64_t TotalLength() const;
};

// Fills info from length bytes of metainfo. Does not reset the record first: fields whose keys are
// present are set and files and servers are appended to. False when the top level is no
// dictionary (the record is then unchanged) or the metainfo is unusable (the record then holds
// what was read before the fault); error, when given, then says why.
bool ParseMetainfo(const uint8_t* data, size_t length, ResponseInfo* info, Quorvane::STL::String* error = nullptr);
// Resets info, reads the file at path whole and parses it. False for an empty path, a file that
// cannot be read, or metainfo that ParseMetainfo refuses.
bool LoadResponse(const char* path, ResponseInfo* info, Quorvane::STL::String* error = nullptr);

// The bencoded info dictionary rebuilt from the record, keys in order.
Quorvane::STL::String EncodeInfo(const ResponseInfo& info);
// The SHA-1 of EncodeInfo's output.
void ComputeInfoHash(const ResponseInfo& info, uint8_t hash[20]);

// "|"-separated URLs, each "http://" URL whose host is dotted digits with one bracketed range of
// numbers ("http://10.0.0.[1-3,7]/x") expanded into one URL per number. Empty items stay.
Quorvane::STL::Vector<Quorvane::STL::String> ExpandUrlList(std::string_view text);

}  // namespace Downloader
