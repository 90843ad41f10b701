// Metainfo files for tests, written independently of the engine's encoder: a small bencode
// builder (members written in the order given, so tests can also write unsorted or repeated
// keys) and a writer of response files with the maker's extra keys at the top level and in each
// file entry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QuorvaneTest {

class Bencoded {
 public:
  static Bencoded Int(int64_t value);
  static Bencoded Str(std::string bytes);
  static Bencoded List(std::vector<Bencoded> elements = {});
  // Members in the order given.
  static Bencoded Dict(std::vector<std::pair<std::string, Bencoded>> members = {});
  // Members sorted by key, as a canonical writer puts them.
  static Bencoded SortedDict(std::vector<std::pair<std::string, Bencoded>> members);

  Bencoded& Add(std::string key, Bencoded value);  // a dictionary member, at the end
  Bencoded& Push(Bencoded value);                  // a list element
  std::string Encode() const;

 private:
  enum class Kind { kInt, kStr, kList, kDict } kind_ = Kind::kInt;
  int64_t integer_ = 0;
  std::string bytes_;
  std::vector<Bencoded> elements_;
  std::vector<std::pair<std::string, Bencoded>> members_;
};

struct MakerFile {
  std::vector<std::string> path;
  uint64_t length = 0;
  std::string type;  // "streaming", "alignment", anything else, or empty for none
  int64_t streamVersion = -1;  // -1: absent
  std::vector<int64_t> priorities;
  std::vector<std::string> tags;  // written in this order
};

// A response file of the maker's kind: every extra key is written when it has a value.
struct MakerMetainfo {
  std::string announce = "http://127.0.0.1:6969/announce";
  std::string name = "Game";
  uint64_t pieceLength = 16384;
  std::string pieces;             // computed from the content when empty and content is set
  std::string content;            // the download's bytes, files end to end, for the piece digests
  std::vector<MakerFile> files;   // empty: a single file of content's length
  std::string infoType;           // the info dictionary's "type"
  int64_t creationDate = 1200000000;
  std::string launchTarget, macLaunchTarget, doneLabel, downloadLabel, directDownload, notesUrl, locale;
  int64_t showEula = -1, choosePath = -1, autolaunch = -1, disableP2P = -1, ignoreRoot = -1, usePieces = -1;
  int64_t downloadType = -1, chunkLength = -1, alignmentLength = -1;
  struct Server {
    int64_t begin;
    int64_t end;
    std::string url;
  };
  std::vector<Server> serverList;
  bool hasServerList = false;
};

std::string WriteMakerMetainfo(const MakerMetainfo& metainfo);
// The info dictionary as a standard writer makes it (name, piece length, pieces, length or files
// with length and path only), in canonical form.
std::string StandardInfo(const MakerMetainfo& metainfo);
// The SHA-1 digests of content's pieces, end to end.
std::string PieceDigests(const std::string& content, uint64_t pieceLength);

}  // namespace QuorvaneTest
