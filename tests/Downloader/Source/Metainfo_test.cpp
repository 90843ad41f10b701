// The metainfo reader on response files with the maker's extra keys (written by the tests' own
// writer), the info hash it leads to, and the inputs it refuses.
#include <gtest/gtest.h>

#include <string>

#include "Downloader/ResponseInfo.h"
#include "Quorvane/Sys/Hash.h"
#include "support/HexText.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace {

using Downloader::ResponseInfo;
using QuorvaneTest::Bencoded;
using QuorvaneTest::MakerFile;
using QuorvaneTest::MakerMetainfo;

// Bytes in memory go through ParseMetainfo into a ResponseInfo, and the tests look at the record,
// at the hash of its re-encoded info dictionary, or at the refusal and its error text. Well-formed
// input comes from MakerMetainfo or from Bencoded values; shapes those do not suit are written out
// as raw bencode. The later tests cover LoadResponse, which reads from a path and starts each time
// from a fresh record, and ExpandUrlList, which turns bracketed ranges into separate URLs. A
// record used for a second parse is first assigned a new ResponseInfo, so that nothing of the
// earlier result can satisfy a check.
bool Parse(const std::string& bytes, ResponseInfo* info, std::string* error = nullptr) {
  Quorvane::STL::String why;
  const bool ok = Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info, &why);
  if (error != nullptr) *error = std::string(why.data(), why.size());
  return ok;
}

// The digest is 20 bytes, which makes 40 hex digits.
std::string Sha1Hex(const std::string& bytes) {
  uint8_t digest[20];
  Quorvane::Hash::SHA1(digest, bytes.data(), bytes.size());
  return QuorvaneTest::HexText(digest, sizeof digest);
}

// Hashes the dictionary rebuilt from the record, not the bytes that were parsed. A key that the
// parser loses or the encoder adds therefore shows up as a different hash.
std::string InfoHashHex(const ResponseInfo& info) {
  const auto encoded = Downloader::EncodeInfo(info);
  return Sha1Hex(std::string(encoded.data(), encoded.size()));
}

// 50000 bytes of content in pieces of 16384: three whole pieces make 49152 and the last 848 bytes
// need a fourth. The file boundary at 20000 falls inside the second piece. The priorities include
// a negative number and one beyond 32 bits, and the tags are deliberately out of order, so that
// the tests can see how each is kept.
MakerMetainfo TwoFiles() {
  MakerMetainfo m;
  m.name = "Game";
  m.pieceLength = 16384;
  m.content = std::string(20000, 'a') + std::string(30000, 'b');
  MakerFile first;
  first.path = {"Data", "base.vkr"};
  first.length = 20000;
  first.type = "streaming";
  first.streamVersion = 7;
  first.priorities = {3, -1, 4000000000};
  first.tags = {"zeta", "alpha", "mid"};
  MakerFile second;
  second.path = {"Game.app"};
  second.length = 30000;
  second.type = "alignment";
  m.files = {first, second};
  m.infoType = "mixed";
  return m;
}

// Values are chosen to tell apart rules that would agree on plain 0 and 1. A 2 becomes 1 for
// disableP2P, where anything but 0 counts, but 0 for usePieces, where only 1 counts. Where two
// keys fill one field, as with the launch targets, they hold different values, so the check shows
// which one was taken.
TEST(Metainfo, ReadsTheMakersKeys) {
  MakerMetainfo m = TwoFiles();
  m.launchTarget = "Game.app";
  m.macLaunchTarget = "Data/base.vkr";  // the second of the two wins
  m.doneLabel = "Play";
  m.downloadLabel = "Get";
  m.notesUrl = "http://notes.example/x";
  m.locale = "enUS";
  m.showEula = 1;
  m.choosePath = 0;
  m.autolaunch = 1;
  m.disableP2P = 2;  // not 0: set
  m.ignoreRoot = 1;
  m.usePieces = 2;   // not exactly 1: off
  m.downloadType = 3;
  m.chunkLength = 4096;
  m.alignmentLength = 1048576;
  m.creationDate = 0x1234567890;  // only the low 32 bits are kept
  m.directDownload = "http://10.0.0.[1-2]:8080/patch|http://cdn.example/p";
  m.hasServerList = true;
  m.serverList = {{0, 1, "http://a.example/x"}, {2, 3, "http://b.example/y"}};

  ResponseInfo info;
  std::string error;
  ASSERT_TRUE(Parse(QuorvaneTest::WriteMakerMetainfo(m), &info, &error)) << error;
  EXPECT_EQ(info.announce, m.announce.c_str());
  // 0x1234567890 needs 37 bits; dropping all above the low 32 leaves 0x34567890.
  EXPECT_EQ(info.creationDate, 0x34567890u);
  EXPECT_EQ(info.launchTarget, "Data/base.vkr");
  EXPECT_EQ(info.doneLabel, "Play");
  EXPECT_EQ(info.downloadLabel, "Get");
  EXPECT_EQ(info.notesUrl, "http://notes.example/x");
  EXPECT_EQ(info.locale, "enUS");
  EXPECT_EQ(info.showEula, 1);
  EXPECT_EQ(info.choosePath, 0);
  EXPECT_EQ(info.autolaunch, 1);
  EXPECT_EQ(info.disableP2P, 1);
  EXPECT_EQ(info.ignoreRoot, 1);
  EXPECT_EQ(info.usePieces, 0);
  EXPECT_EQ(info.downloadType, 3);
  EXPECT_EQ(info.chunkLength, 4096u);
  EXPECT_EQ(info.alignmentLength, 1048576u);
  EXPECT_EQ(info.pieceLength, 16384u);
  EXPECT_EQ(info.pieceCount, 4);
  // The single-file length stays 0 when the torrent has a file list; the sizes are then in the
  // entries.
  EXPECT_EQ(info.length, 0u);
  EXPECT_EQ(info.name, "Game");

  ASSERT_EQ(info.files.size(), 2u);
  EXPECT_EQ(info.files[0].path, "Data/base.vkr");
  EXPECT_EQ(info.files[0].localPath, "Data/base.vkr");
  EXPECT_EQ(info.files[0].length, 20000u);
  EXPECT_EQ(info.files[0].kind, Downloader::kFileStreaming);
  EXPECT_EQ(info.files[0].streamVersion, 7u);
  // Priorities keep the order and the full 64-bit values they were written with, unlike the tags
  // below, which come back sorted.
  EXPECT_EQ(info.files[0].priorities, (Quorvane::STL::Vector<int64_t>{3, -1, 4000000000}));
  ASSERT_EQ(info.files[0].tags.size(), 3u);
  // Written as zeta, alpha, mid and read back as alpha, mid, zeta.
  EXPECT_EQ(info.files[0].tags[0], "alpha");
  EXPECT_EQ(info.files[0].tags[2], "zeta");
  EXPECT_EQ(info.files[1].kind, Downloader::kFileAlignment);
  EXPECT_EQ(info.files[1].streamVersion, 0u);

  // "direct download" entries (expanded, the port dropped) come before "server list" ones.
  ASSERT_EQ(info.servers.size(), 5u);
  // Five servers in all: the range [1-2] gives two, the item after the "|" gives one, and the
  // server list gives two. The ":8080" after the bracket is gone from the expanded URLs, and the
  // path is held without its leading slash.
  EXPECT_EQ(info.servers[0].url, "http://10.0.0.1/patch");
  EXPECT_EQ(info.servers[1].url, "http://10.0.0.2/patch");
  EXPECT_EQ(info.servers[1].scheme, "http://");
  EXPECT_EQ(info.servers[1].host, "10.0.0.2");
  EXPECT_EQ(info.servers[1].path, "patch");
  EXPECT_EQ(info.servers[2].url, "http://cdn.example/p");
  // A direct download entry has no range of its own and gets 0 to -1, while the entries of the
  // server list keep the begin and end they were given.
  EXPECT_EQ(info.servers[2].begin, 0);
  EXPECT_EQ(info.servers[2].end, -1);
  EXPECT_EQ(info.servers[3].url, "http://a.example/x");
  EXPECT_EQ(info.servers[4].begin, 2);
  EXPECT_EQ(info.servers[4].end, 3);
  // The text itself is kept unexpanded next to the servers made from it.
  EXPECT_EQ(info.directDownload, m.directDownload.c_str());
}

// An absent choosePath or autolaunch reads as -1, which keeps it apart from an explicit 0 such as
// the choosePath of the test above. The other switches have no such third state: usePieces is on
// and disableP2P is off unless the keys say otherwise.
TEST(Metainfo, DefaultsOfAbsentKeys) {
  MakerMetainfo m;
  m.content = std::string(5000, 'x');
  ResponseInfo info;
  ASSERT_TRUE(Parse(QuorvaneTest::WriteMakerMetainfo(m), &info));
  EXPECT_EQ(info.choosePath, -1);
  EXPECT_EQ(info.autolaunch, -1);
  EXPECT_EQ(info.usePieces, 1);
  EXPECT_EQ(info.disableP2P, 0);
  EXPECT_EQ(info.chunkLength, info.pieceLength);  // absent: the piece length
  EXPECT_EQ(info.length, 5000u);
  ASSERT_EQ(info.files.size(), 1u);
  // A single-file torrent still gets one entry in the file list, with the torrent's name as its
  // path, so code that walks the files needs no special case. The total is in info.length as well.
  EXPECT_EQ(info.files[0].path, "Game");
  EXPECT_EQ(info.files[0].kind, Downloader::kFileLoose);
  EXPECT_TRUE(info.servers.empty());
}

// The maker's keys never change the info hash: it is the hash of the standard info dictionary.
TEST(Metainfo, InfoHashLeavesOutTheMakersKeys) {
  // Both layouts are tried, since the maker's keys stand in the file entries as well as in the
  // info dictionary itself. The expected hash comes from the tests' own encoder, which keeps it
  // independent of EncodeInfo.
  const MakerMetainfo m = TwoFiles();
  ResponseInfo info;
  ASSERT_TRUE(Parse(QuorvaneTest::WriteMakerMetainfo(m), &info));
  EXPECT_EQ(InfoHashHex(info), Sha1Hex(QuorvaneTest::StandardInfo(m)));

  MakerMetainfo single;
  single.content = std::string(40000, 's');
  single.infoType = "streaming";
  // The assignment gives back the record itself, so this both clears it and passes its address.
  ASSERT_TRUE(Parse(QuorvaneTest::WriteMakerMetainfo(single), &(info = ResponseInfo())));
  EXPECT_EQ(InfoHashHex(info), Sha1Hex(QuorvaneTest::StandardInfo(single)));
}

// Standard keys the record does not hold ("private", a file's "md5sum") stay in the hash.
TEST(Metainfo, InfoHashKeepsOtherStandardKeys) {
  // 100 bytes fit into one piece, so this is a single digest of 20 bytes.
  const std::string pieces = QuorvaneTest::PieceDigests(std::string(100, 'p'), 16384);
  const Bencoded file = Bencoded::SortedDict({{"length", Bencoded::Int(100)},
                                              {"md5sum", Bencoded::Str("0123456789abcdef0123456789abcdef")},
                                              {"path", Bencoded::List({Bencoded::Str("f")})},
                                              {"tags", Bencoded::List({Bencoded::Str("t")})}});
  const Bencoded infoWithTags = Bencoded::SortedDict({{"files", Bencoded::List({file})},
                                                      {"name", Bencoded::Str("n")},
                                                      {"piece length", Bencoded::Int(16384)},
                                                      {"pieces", Bencoded::Str(pieces)},
                                                      {"private", Bencoded::Int(1)}});
  // The same dictionary with only "tags" taken out. If the hashes agree, the maker's key was
  // dropped while "md5sum" and "private" were both kept; losing either would change the bytes that
  // are hashed.
  const Bencoded plainFile = Bencoded::SortedDict({{"length", Bencoded::Int(100)},
                                                   {"md5sum", Bencoded::Str("0123456789abcdef0123456789abcdef")},
                                                   {"path", Bencoded::List({Bencoded::Str("f")})}});
  const Bencoded plainInfo = Bencoded::SortedDict({{"files", Bencoded::List({plainFile})},
                                                   {"name", Bencoded::Str("n")},
                                                   {"piece length", Bencoded::Int(16384)},
                                                   {"pieces", Bencoded::Str(pieces)},
                                                   {"private", Bencoded::Int(1)}});
  ResponseInfo info;
  ASSERT_TRUE(Parse(Bencoded::Dict({{"info", infoWithTags}}).Encode(), &info));
  EXPECT_EQ(InfoHashHex(info), Sha1Hex(plainInfo.Encode()));
}

TEST(Metainfo, RebuildsEdgeShapesOfTheInfoDictionary) {
  // A single file of length 0 is written back as one entry of a file list.
  ResponseInfo info;
  // An empty file needs no pieces, so an empty digest string is the right count here and the input
  // is accepted.
  ASSERT_TRUE(Parse("d4:infod6:lengthi0e4:name1:z12:piece lengthi16384e6:pieces0:ee", &info));
  const auto encoded = Downloader::EncodeInfo(info);
  EXPECT_EQ(std::string(encoded.data(), encoded.size()),
            "d5:filesld6:lengthi0e4:pathl1:zeee4:name1:z12:piece lengthi16384e6:pieces0:e");
  // The chunk length is the root's; one inside the info dictionary is not read.
  ASSERT_TRUE(Parse("d12:chunk lengthi0e4:infod12:chunk lengthi5e6:lengthi0e4:name1:z12:piece lengthi7e6:pieces0:ee",
                    &(info = ResponseInfo())));
  // The root's chunk length is 0, which counts as absent and falls back to the piece length of 7.
  // A result of 5 would mean that the key inside the info dictionary had been read.
  EXPECT_EQ(info.chunkLength, 7u);
}

TEST(Metainfo, SkipsServerListElementsThatDoNotFit) {
  const std::string pieces = QuorvaneTest::PieceDigests("abc", 16384);
  // Five elements, of which the first and the last fit. The others lack the url, hold begin as a
  // string, or are no dictionary; each is left out on its own without failing the whole parse.
  const Bencoded servers = Bencoded::List({
      Bencoded::SortedDict({{"begin", Bencoded::Int(0)}, {"end", Bencoded::Int(1)}, {"url", Bencoded::Str("http://a/1")}}),
      Bencoded::SortedDict({{"begin", Bencoded::Int(0)}, {"end", Bencoded::Int(1)}}),  // no url
      Bencoded::SortedDict({{"begin", Bencoded::Str("0")}, {"end", Bencoded::Int(1)}, {"url", Bencoded::Str("http://b/")}}),
      Bencoded::Int(5),
      Bencoded::SortedDict({{"begin", Bencoded::Int(4)}, {"end", Bencoded::Int(9)}, {"url", Bencoded::Str("http://c/3")}}),
  });
  const Bencoded info = Bencoded::SortedDict({{"length", Bencoded::Int(3)},
                                              {"name", Bencoded::Str("n")},
                                              {"piece length", Bencoded::Int(16384)},
                                              {"pieces", Bencoded::Str(pieces)}});
  ResponseInfo parsed;
  ASSERT_TRUE(Parse(Bencoded::SortedDict({{"info", info}, {"server list", servers}}).Encode(), &parsed));
  ASSERT_EQ(parsed.servers.size(), 2u);
  // The entries that remain close up and keep their order, so the fifth element becomes index 1,
  // still with its own begin of 4.
  EXPECT_EQ(parsed.servers[0].url, "http://a/1");
  EXPECT_EQ(parsed.servers[1].url, "http://c/3");
  EXPECT_EQ(parsed.servers[1].begin, 4);
  // A "server list" that is no list adds nothing.
  ASSERT_TRUE(Parse(Bencoded::SortedDict({{"info", info}, {"server list", Bencoded::Str("x")}}).Encode(),
                    &(parsed = ResponseInfo())));
  EXPECT_TRUE(parsed.servers.empty());
}

TEST(Metainfo, RefusesBadInput) {
  // The reader sees no file content, so this digest need not match the paths and lengths used
  // below. What counts is its size: 20 bytes, one piece, enough for a total of 1 to 16384 bytes.
  const std::string pieces1 = QuorvaneTest::PieceDigests(std::string(10, 'q'), 16384);
  // Builds a single-file torrent that is valid apart from what the caller changes. An empty pieces
  // argument stands for the one good digest, so this helper cannot write an empty digest string.
  auto single = [&](Bencoded length, std::string name = "n", Bencoded pieceLength = Bencoded::Int(16384),
                    std::string pieces = "") {
    return Bencoded::Dict({{"info", Bencoded::SortedDict({{"length", length},
                                                          {"name", Bencoded::Str(name)},
                                                          {"piece length", pieceLength},
                                                          {"pieces", Bencoded::Str(pieces.empty() ? pieces1 : pieces)}})}})
        .Encode();
  };
  // One file of 10 bytes whose path is given element by element, so that empty, "." or
  // slash-bearing elements reach the reader as they are.
  auto withPath = [&](std::vector<std::string> path, int64_t length = 10) {
    Bencoded list = Bencoded::List();
    for (const std::string& p : path) list.Push(Bencoded::Str(p));
    const Bencoded file = Bencoded::SortedDict({{"length", Bencoded::Int(length)}, {"path", list}});
    return Bencoded::Dict({{"info", Bencoded::SortedDict({{"files", Bencoded::List({file})},
                                                          {"name", Bencoded::Str("n")},
                                                          {"piece length", Bencoded::Int(16384)},
                                                          {"pieces", Bencoded::Str(pieces1)}})}})
        .Encode();
  };
  // Files of 10 bytes each at these paths.
  auto withPaths = [&](std::vector<std::vector<std::string>> paths) {
    // Unlike withPath this makes several files, for conflicts between paths. Even three of them
    // come to 30 bytes and still need just one piece, so the digest count is not what gets these
    // inputs refused.
    Bencoded files = Bencoded::List();
    for (const auto& path : paths) {
      Bencoded list = Bencoded::List();
      for (const std::string& p : path) list.Push(Bencoded::Str(p));
      files.Push(Bencoded::SortedDict({{"length", Bencoded::Int(10)}, {"path", list}}));
    }
    return Bencoded::Dict({{"info", Bencoded::SortedDict({{"files", files},
                                                          {"name", Bencoded::Str("n")},
                                                          {"piece length", Bencoded::Int(16384)},
                                                          {"pieces", Bencoded::Str(pieces1)}})}})
        .Encode();
  };
  // Takes the files value ready made, so it can be of the wrong type or hold broken entries.
  auto withFiles = [&](Bencoded files, std::string pieces) {
    return Bencoded::Dict({{"info", Bencoded::SortedDict({{"files", files},
                                                          {"name", Bencoded::Str("n")},
                                                          {"piece length", Bencoded::Int(16384)},
                                                          {"pieces", Bencoded::Str(pieces)}})}})
        .Encode();
  };
  const Bencoded goodPath = Bencoded::List({Bencoded::Str("a")});
  // 16385 bytes is one more than a piece, which gives two digests, 40 bytes.
  const std::string twoPieces = QuorvaneTest::PieceDigests(std::string(16385, 'r'), 16384);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each entry is meant to break one rule, so that its label says which check has gone when it is
  // accepted. The piece count must be exact: 10 bytes with two digests is refused, and so is 16385
  // bytes with one. The NUL case gives its length of 3, as a plain literal would end at the NUL.
  // The overflow needs three files: two of INT64_MAX add up to 2^64 - 2, which still fits into 64
  // unsigned bits, and the third goes past it.
  const Case cases[] = {
      {"not bencode", "hello"},
      {"a list at the top", "li1ee"},
      {"no info dictionary", "d8:announce1:xe"},
      {"info is no dictionary", "d4:infoi1ee"},
      {"piece length 0", single(Bencoded::Int(10), "n", Bencoded::Int(0))},
      {"negative piece length", single(Bencoded::Int(10), "n", Bencoded::Int(-16384))},
      {"a piece length of 2^31", single(Bencoded::Int(10), "n", Bencoded::Int(int64_t{1} << 31))},
      {"piece length no integer", single(Bencoded::Int(10), "n", Bencoded::Str("16384"))},
      {"negative length", single(Bencoded::Int(-10))},
      {"pieces not whole digests", single(Bencoded::Int(10), "n", Bencoded::Int(16384), pieces1 + "x")},
      {"more pieces than the length needs", single(Bencoded::Int(10), "n", Bencoded::Int(16384), twoPieces)},
      {"fewer pieces than the length needs", single(Bencoded::Int(16385))},
      {"an empty name", single(Bencoded::Int(10), "")},
      {"a name with a slash", single(Bencoded::Int(10), "a/b")},
      {"a name ..", single(Bencoded::Int(10), "..")},
      {"an empty path element", withPath({"", "b"})},
      {"a path element .", withPath({"a", ".", "b"})},
      {"a path element ..", withPath({"..", "etc"})},
      {"a path element with /", withPath({"a/b"})},
      {"a path element with \\", withPath({"a\\b"})},
      {"a path element with NUL", withPath({std::string("a\0b", 3)})},
      {"an empty path list", withPath({})},
      {"one path twice", withPaths({{"d", "f"}, {"x"}, {"d", "f"}})},
      {"paths that differ only in case", withPaths({{"Data", "f.bin"}, {"data", "F.BIN"}})},
      {"a file that is also a folder, file first", withPaths({{"a"}, {"a", "b"}})},
      {"a file that is also a folder, folder first", withPaths({{"a", "b", "c"}, {"a", "b"}})},
      {"a file that is a folder in another case", withPaths({{"A", "b"}, {"a"}})},
      {"files no list", withFiles(Bencoded::Str("x"), pieces1)},
      {"a file entry no dictionary", withFiles(Bencoded::List({Bencoded::Int(1)}), pieces1)},
      {"a file without a path", withFiles(Bencoded::List({Bencoded::SortedDict({{"length", Bencoded::Int(10)}})}), pieces1)},
      {"a path that is no list",
       withFiles(Bencoded::List({Bencoded::SortedDict({{"length", Bencoded::Int(10)}, {"path", Bencoded::Str("a")}})}),
                 pieces1)},
      {"a negative file length",
       withFiles(Bencoded::List({Bencoded::SortedDict({{"length", Bencoded::Int(-1)}, {"path", goodPath}})}), "")},
      {"priorities no list",
       withFiles(Bencoded::List({Bencoded::SortedDict(
                     {{"length", Bencoded::Int(10)}, {"path", goodPath}, {"priorities", Bencoded::Int(1)}})}),
                 pieces1)},
      {"tags no list",
       withFiles(Bencoded::List({Bencoded::SortedDict(
                     {{"length", Bencoded::Int(10)}, {"path", goodPath}, {"tags", Bencoded::Str("t")}})}),
                 pieces1)},
      {"lengths that overflow",
       withFiles(Bencoded::List({Bencoded::SortedDict({{"length", Bencoded::Int(INT64_MAX)}, {"path", goodPath}}),
                                 Bencoded::SortedDict({{"length", Bencoded::Int(INT64_MAX)}, {"path", goodPath}}),
                                 Bencoded::SortedDict({{"length", Bencoded::Int(INT64_MAX)}, {"path", goodPath}})}),
                 pieces1)},
      {"a negative chunk length",
       "d12:chunk lengthi-1e4:infod6:lengthi10e4:name1:n12:piece lengthi16384e6:pieces20:" + pieces1 + "ee"},
      {"a repeated key", "d4:infod6:lengthi10e6:lengthi10e4:name1:n12:piece lengthi16384e6:pieces20:" + pieces1 + "ee"},
  };
  for (const Case& c : cases) {
    ResponseInfo info;
    std::string error;
    // A refusal must come with a reason, so the error text is checked as well as the result.
    EXPECT_FALSE(Parse(c.bytes, &info, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Names that only share a beginning are different files.
  for (const auto& paths : std::vector<std::vector<std::vector<std::string>>>{{{"a"}, {"ab"}, {"a.b", "c"}},
                                                                             {{"a", "b"}, {"a", "bc"}, {"b", "a"}}}) {
    // The counterpart of the folder conflicts above: "a" beside "ab" and "a.b/c" is no conflict,
    // because paths clash by whole elements and not by their leading characters.
    ResponseInfo info;
    std::string error;
    EXPECT_TRUE(Parse(withPaths(paths), &info, &error)) << error;
  }
  // A top level that does not decode leaves the record as it was.
  ResponseInfo info;
  info.name = "kept";
  // The input ends right after the key, before a value, so decoding itself fails and no field has
  // been written yet.
  EXPECT_FALSE(Parse("d4:info", &info));
  EXPECT_EQ(info.name, "kept");
}

TEST(Metainfo, UnsortedKeysAndStrayBytes) {
  const std::string pieces = QuorvaneTest::PieceDigests(std::string(10, 'u'), 16384);
  // Sorted order would be length, name, piece length, pieces; here the keys are given in another
  // order, which the reader has to accept.
  const std::string info = Bencoded::Dict({{"pieces", Bencoded::Str(pieces)},
                                           {"name", Bencoded::Str("u")},
                                           {"piece length", Bencoded::Int(16384)},
                                           {"length", Bencoded::Int(10)}})
                               .Encode();
  ResponseInfo parsed;
  // The "e" right after the info dictionary closes the top level; what follows it is ignored
  // rather than refused.
  ASSERT_TRUE(Parse("d8:announce1:a4:info" + info + "e and then some bytes", &parsed));
  EXPECT_EQ(parsed.name, "u");
  EXPECT_EQ(parsed.length, 10u);
}

TEST(Metainfo, LoadResponse) {
  QuorvaneTest::TempDir dir;
  MakerMetainfo m = TwoFiles();
  QuorvaneTest::WriteWholeFile(dir / "good.torrent", QuorvaneTest::WriteMakerMetainfo(m));
  // Sound bencode, but "info" is an integer, so the refusal comes from the content and not from
  // the decoder.
  QuorvaneTest::WriteWholeFile(dir / "bad.torrent", "d4:infoi1ee");
  ResponseInfo info;
  // Set so that a load that only filled in fields would have something old to carry along.
  info.name = "stale";
  ASSERT_TRUE(Downloader::LoadResponse((dir / "good.torrent").c_str(), &info));
  EXPECT_EQ(info.files.size(), 2u);
  // Each load starts from a fresh record.
  ASSERT_TRUE(Downloader::LoadResponse((dir / "good.torrent").c_str(), &info));
  // Files added to those of the first load would make 4.
  EXPECT_EQ(info.files.size(), 2u);
  Quorvane::STL::String error;
  EXPECT_FALSE(Downloader::LoadResponse((dir / "bad.torrent").c_str(), &info, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Downloader::LoadResponse((dir / "missing.torrent").c_str(), &info));
  // The last good load left the name "Game" here. An empty name and a choosePath of -1 show that a
  // failed load clears the record too, so a caller cannot go on using the previous torrent's data
  // after a failure.
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(info.choosePath, -1);
  EXPECT_FALSE(Downloader::LoadResponse("", &info));
}

TEST(ExpandUrlList, RangesAndPlainItems) {
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  };
  // Items are split at "|" and an empty item stays an empty URL, so even an empty text gives one.
  // A bracket takes single numbers and ranges separated by commas: [1-3,7] gives 1, 2, 3 and 7. A
  // descending range gives nothing, and [1-2-3] gives just its first number. Text after the
  // bracket is dropped up to the next slash, which is how a port disappears. Items that do not
  // have the expected form, such as an https address, come through unchanged.
  const Case cases[] = {
      {"http://10.0.0.[1-3,7]/announce",
       {"http://10.0.0.1/announce", "http://10.0.0.2/announce", "http://10.0.0.3/announce", "http://10.0.0.7/announce"}},
      {"http://10.0.0.[1-2]:8080/x/y", {"http://10.0.0.1/x/y", "http://10.0.0.2/x/y"}},
      {"http://10.0.0.[3-1]/a", {}},
      {"http://10.0.0.[1-2-3]/a", {"http://10.0.0.1/a"}},
      {"http://a|b||c", {"http://a", "b", "", "c"}},
      {"", {""}},
      {"http://1a.0.0.[1-2]/x", {"http://1a.0.0.[1-2]/x"}},  // a letter after the first character
      {"http://10.0.0.1/[1-2]", {"http://10.0.0.1/[1-2]"}},  // the range after the path's "/"
      {"https://10.0.0.[1-2]/x", {"https://10.0.0.[1-2]/x"}},
      {"http://10.0.0.[5]/x", {"http://10.0.0.5/x"}},
  };
  for (const Case& c : cases) {
    const auto urls = Downloader::ExpandUrlList(c.text);
    std::vector<std::string> got;
    // Built from pointer and size, so the whole string is compared whatever it holds.
    for (const auto& url : urls) got.emplace_back(url.data(), url.size());
    EXPECT_EQ(got, c.urls) << c.text;
  }
  // A range from outside never makes more than the limit of URLs.
  EXPECT_EQ(Downloader::ExpandUrlList("http://1.[0-2147483647]/x").size(), Downloader::kMaxExpandedUrls);
  // 2147483647 is the largest signed 32-bit number. A counter of that type cannot step past it, so
  // this checks that the expansion both reaches the last number and ends there.
  EXPECT_EQ(Downloader::ExpandUrlList("http://1.[2147483646-2147483647]/x").back(), "http://1.2147483647/x");
}

}  // namespace
