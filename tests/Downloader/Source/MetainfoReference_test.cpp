// Metainfo files made by outside tools (mktorrent, and libtorrent's create_torrent through
// python3-libtorrent) read by the engine: the info hash, the file list and sizes and every piece
// digest must be what libtorrent itself reads from the same file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Downloader/ResponseInfo.h"
#include "Downloader/TextUtil.h"
#include "support/RandomData.h"
#include "support/SwarmRig.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::RunCommand;

// Each torrent is read twice, once by the engine through LoadResponse and once by a Python script
// that prints what libtorrent sees, and Compare checks the two results against each other. The
// fixture writes a folder tree and a single file, and Mktorrent and Create turn either into a
// torrent with the options asked for. The tests walk through tables of piece sizes, private flags
// and web seeds. The outside programs are run through the shell, so arguments that may hold spaces
// go through Quote.
std::string Script() { return std::string(QV_TEST_SOURCE_DIR) + "/support/torrent_reference.py"; }
// Needed for paths such as "Game Data". A single quote inside the text would end the quoting
// early, so callers must not pass one.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

using QuorvaneTest::HaveLibtorrent;

// digests holds one hex SHA-1 per piece in piece order; files pairs each length with its path, in
// the torrent's order.
struct Reference {
  std::string hash, name;
  uint64_t pieceLength = 0, pieces = 0, total = 0;
  int isPrivate = 0;
  std::vector<std::string> digests;
  std::vector<std::pair<uint64_t, std::string>> files;
  std::vector<std::string> webSeeds;
};

Reference ReadReference(const std::string& torrent) {
  // Starts as a failure, so a status that is not set cannot pass for success.
  int status = 1;
  std::istringstream lines(RunCommand(std::string(QuorvaneTest::SystemPython()) + " " + Quote(Script()) + " info " + Quote(torrent), &status));
  EXPECT_EQ(status, 0) << torrent;
  Reference r;
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first space separates key from value, so a value such as "Game Data" stays whole. A
    // line without a space is all key, with an empty value.
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "hash") r.hash = value;
    if (key == "name") r.name = value;
    if (key == "piece_length") r.pieceLength = std::stoull(value);
    if (key == "pieces") r.pieces = std::stoull(value);
    if (key == "total") r.total = std::stoull(value);
    if (key == "private") r.isPrivate = std::stoi(value);
    if (key == "piece") r.digests.push_back(value);
    if (key == "webseed") r.webSeeds.push_back(value);
    if (key == "file") {
      // The value is a length, a space and a path that may itself hold spaces: "700001 Game
      // Data/Data/base.vkr" splits at index 6 into 700001 and the rest.
      const size_t second = value.find(' ');
      r.files.emplace_back(std::stoull(value.substr(0, second)), value.substr(second + 1));
    }
  }
  return r;
}

// Brings the engine's hex digits to the case the script prints, so only the digits themselves are
// compared.
std::string Lower(const Quorvane::STL::String& text) {
  std::string out(text.data(), text.size());
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A failed ASSERT returns from this function alone, so the calling test still goes on to its next
// torrent.
void Compare(const std::string& torrent, bool multiFile) {
  SCOPED_TRACE(torrent);
  Downloader::ResponseInfo info;
  Quorvane::STL::String error;
  ASSERT_TRUE(Downloader::LoadResponse(torrent.c_str(), &info, &error)) << error.c_str();
  const Reference reference = ReadReference(torrent);
  uint8_t hash[20];
  Downloader::ComputeInfoHash(info, hash);
  EXPECT_EQ(Lower(Downloader::BytesToHex(hash, 20)), reference.hash);
  EXPECT_EQ(std::string(info.name.c_str()), reference.name);
  EXPECT_EQ(info.pieceLength, reference.pieceLength);
  EXPECT_EQ(static_cast<uint64_t>(info.pieceCount), reference.pieces);
  EXPECT_EQ(info.TotalLength(), reference.total);
  // The counts must agree before the loop, which indexes the reference's list by the engine's
  // piece number.
  ASSERT_EQ(reference.digests.size(), static_cast<size_t>(info.pieceCount));
  for (int i = 0; i < info.pieceCount; ++i) {
    // The digests lie end to end at 20 bytes each, so piece 3 begins at byte 60.
    EXPECT_EQ(Lower(Downloader::BytesToHex(info.pieces.data() + 20 * i, 20)), reference.digests[static_cast<size_t>(i)])
        << "piece " << i;
  }
  ASSERT_EQ(info.files.size(), reference.files.size());
  for (size_t i = 0; i < info.files.size(); ++i) {
    // libtorrent names the files of a multi-file download below the download's own folder.
    const std::string path =
        multiFile ? std::string(info.name.c_str()) + "/" + info.files[i].path.c_str() : info.files[i].path.c_str();
    // The order counts as well: entry i must be the same file on both sides, because the pieces
    // run through the files in list order.
    EXPECT_EQ(path, reference.files[i].second) << i;
    EXPECT_EQ(info.files[i].length, reference.files[i].first) << i;
  }
}

class MetainfoReference : public ::testing::Test {
 protected:
  // The sizes are mostly not multiples of a piece, so pieces span file boundaries. The single file
  // is 2^20 + 1 bytes: with 2^20 byte pieces its second and last piece holds one byte.
  void SetUp() override {
    if (!HaveLibtorrent()) GTEST_SKIP() << "python3-libtorrent is missing";
    // A download folder with files of uneven sizes in nested folders, and a single file.
    const std::string root = dir_ / "Game Data";
    RunCommand("mkdir -p " + Quote(root + "/Data/Sub") + " " + Quote(root + "/Empty Folder Sibling"));
    Write(root + "/Data/base.vkr", 700001, 1);
    Write(root + "/Data/Sub/patch.bin", 123457, 2);
    Write(root + "/Data/Sub/tiny.txt", 3, 3);
    Write(root + "/Game.app", 65536, 4);
    Write(root + "/Empty Folder Sibling/readme", 40000, 5);
    Write(dir_ / "Installer.pkg", 1048577, 6);
  }
  void Write(const std::string& path, size_t size, uint32_t seed) {
    QuorvaneTest::WriteWholeFile(path, QuorvaneTest::RandomBytes(size, seed));
  }
  // The piece size is given as a power of two, so 18 means 262144 bytes. The counter gives each
  // torrent a new name in the test's folder.
  std::string Mktorrent(const std::string& target, int exponent, bool isPrivate, const std::string& webSeed) {
    const std::string out = dir_ / ("mk-" + std::to_string(count_++) + ".torrent");
    std::string command = "mktorrent -a http://127.0.0.1:6969/announce -l " + std::to_string(exponent) + " -o " +
                          Quote(out) + (isPrivate ? " -p" : "") + (webSeed.empty() ? "" : " -w " + Quote(webSeed)) +
                          " " + Quote(target) + " >/dev/null 2>&1";
    int status = 1;
    RunCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  // The script takes its arguments by position, so an absent web seed is passed as "-" to keep its
  // place filled.
  std::string Create(const std::string& target, uint64_t pieceSize, bool v1Only, bool isPrivate,
                     const std::string& webSeed) {
    const std::string out = dir_ / ("lt-" + std::to_string(count_++) + ".torrent");
    int status = 1;
    RunCommand(std::string(QuorvaneTest::SystemPython()) + " " + Quote(Script()) + " create " + Quote(target) + " " + Quote(out) + " " +
                   std::to_string(pieceSize) + " " + (v1Only ? "1" : "0") + " " + (isPrivate ? "1" : "0") + " " +
                   Quote(webSeed.empty() ? "-" : webSeed),
               &status);
    EXPECT_EQ(status, 0);
    return out;
  }

  QuorvaneTest::TempDir dir_;
  int count_ = 0;
};

TEST_F(MetainfoReference, MadeByMktorrent) {
  if (!QuorvaneTest::HaveTool("mktorrent")) GTEST_SKIP() << "mktorrent is missing";
  // mktorrent's piece sizes run from 32 KiB (2^15) up; 16 MiB is 2^24.
  struct Case {
    int exponent;
    bool isPrivate;
    std::string webSeed;
  };
  // 2^24 is larger than either input, which leaves a single short piece; the comma in one entry
  // gives mktorrent two web seeds at once.
  const Case cases[] = {{15, false, ""}, {16, true, ""}, {18, false, "http://127.0.0.1:8080/seed/"},
                        {20, true, "http://a.example/x,http://b.example/y"}, {24, false, ""}};
  for (const Case& c : cases) {
    Compare(Mktorrent(dir_ / "Game Data", c.exponent, c.isPrivate, c.webSeed), true);
    Compare(Mktorrent(dir_ / "Installer.pkg", c.exponent, c.isPrivate, c.webSeed), false);
  }
  // The private flag and the web seeds are what libtorrent sees too.
  const Reference privateOne = ReadReference(Mktorrent(dir_ / "Installer.pkg", 16, true, "http://s.example/"));
  EXPECT_EQ(privateOne.isPrivate, 1);
  EXPECT_EQ(privateOne.webSeeds, std::vector<std::string>{"http://s.example/"});
}

TEST_F(MetainfoReference, MadeByLibtorrent) {
  struct Case {
    uint64_t pieceSize;
    bool v1Only;
    bool isPrivate;
  };
  // 16 KiB pieces, and files padded to piece boundaries with the extra keys of a v1+v2 file.
  const Case cases[] = {{16384, true, false}, {16384, false, true}, {262144, false, false}, {1 << 24, true, true}};
  for (const Case& c : cases) {
    Compare(Create(dir_ / "Game Data", c.pieceSize, c.v1Only, c.isPrivate, "http://seed.example/"), true);
    Compare(Create(dir_ / "Installer.pkg", c.pieceSize, c.v1Only, c.isPrivate, ""), false);
  }
}

}  // namespace
