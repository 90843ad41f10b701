/*
 * Checks the parser that turns component XML into records, and the readers that fetch such XML
 * from bundles, archives and files with an offset header. Most tests run a table of cases and
 * compare the records as plain strings. Each reader gets the text its own way, and a zero byte
 * ends the list in archives and offset files. A record's source is the path the caller passed in.
 * The limits on size, depth and field length are tested just past the edge, and nesting also right
 * at it.
 */
#include "Shared/Version/ComponentXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Vakra/ZFile.h"
#include "support/ComponentFixtures.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::ComponentEntry;

// Holds a record as ordinary strings, so that whole lists can be compared with == and a mismatch
// concerns readable text and not packed tags.
struct Row {
  std::string product, name, version;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const Version::ComponentRecordList& list) {
  std::vector<Row> rows;
  for (const auto& r : list) {
    rows.push_back({Version::TagToString(r.product).c_str(), Version::TagToString(r.name).c_str(), r.version.c_str()});
  }
  return rows;
}

// The source is always "src" here, which the first test checks on each record.
bool Parse(const std::string& xml, Version::ComponentRecordList& list) {
  return Version::ParseComponentXml(list, "src", xml.data(), xml.size());
}

TEST(ComponentXml, ParsesRecordsAsTheFormatSays) {
  // Several rows pin down less obvious rules. Each piece of text replaces the one before, so
  // "1&amp;2" arrives in pieces and leaves "2", and a line break after 5 leaves just the line
  // break. Names are cut to four characters, as Windows to Wind. VS2 is renamed only as a whole
  // word. A component's start tag clears fields set before it, so a product outside any component
  // is lost. A record is added when its component closes, so it survives an error further on.
  const struct {
    const char* what;
    std::string xml;
    bool ok;
    std::vector<Row> rows;
  } cases[] = {
      {"two in order",
       QuorvaneTest::ComponentListXml({{"Kor", "enUS", "3.3.5.1"}, {"Hvex", "Mac", "2"}}),
       true,
       {{"Kor", "enUS", "3.3.5.1"}, {"Hvex", "Mac", "2"}}},
      {"no version", "<l><component><product>Kor</product><name>Game</name></component></l>", true, {{"Kor", "Game", ""}}},
      {"VS2 becomes Y2", "<l><component><product>VS2</product><name>1Plr</name><version>1</version></component></l>",
       true, {{"Y2", "1Plr", "1"}}},
      {"VS2X stays", "<l><component><product>VS2X</product><name>a</name></component></l>", true, {{"VS2X", "a", ""}}},
      {"long name cut", "<l><component><product>Kor</product><name>Windows</name></component></l>", true,
       {{"Kor", "Wind", ""}}},
      {"line break after version", "<l><component><version>5\n</version></component></l>", true, {{"", "", "\n"}}},
      {"entity splits pieces", "<l><component><version>1&amp;2</version></component></l>", true, {{"", "", "2"}}},
      {"start resets fields",
       "<l><product>Kor</product><component><name>x</name></component></l>", true, {{"", "x", ""}}},
      {"records before an error stay",
       "<l><component><product>Kor</product></component><component><product>", false, {{"Kor", "", ""}}},
      {"empty text", "", false, {}},
      {"not xml", "component", false, {}},
  };
  for (const auto& c : cases) {
    Version::ComponentRecordList list;
    EXPECT_EQ(Parse(c.xml, list), c.ok) << c.what;
    EXPECT_EQ(Rows(list), c.rows) << c.what;
    for (const auto& r : list) EXPECT_EQ(r.source, "src");
  }
}

TEST(ComponentXml, HostileDocumentsFailWithinLimits) {
  std::string deep;
  for (size_t i = 0; i < Version::kMaxComponentXmlDepth + 1; ++i) deep += "<a>";
  // The spaces alone fill the limit, and the seven bytes of the two tags take the document over
  // it.
  std::string huge = "<l>" + std::string(Version::kMaxComponentListBytes, ' ') + "</l>";
  std::string longVersion =
      "<l><component><version>" + std::string(Version::kMaxComponentFieldBytes + 1, '9') + "</version></component></l>";
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  const char* names = "abcdefgh";
  // Each entity is ten references to the one before. With a at 10 characters, b is 100 and h
  // reaches 100 million, all from a document of well under a kilobyte. The limit therefore has to
  // hold for expanded text and not just for the input size.
  for (int i = 1; i < 8; ++i) {
    bomb += std::string("<!ENTITY ") + names[i] + " \"";
    for (int j = 0; j < 10; ++j) bomb += std::string("&") + names[i - 1] + ";";
    bomb += "\">";
  }
  bomb += "]><l><component><version>&h;</version></component></l>";
  for (const std::string* xml : {&deep, &huge, &longVersion, &bomb}) {
    Version::ComponentRecordList list;
    EXPECT_FALSE(Parse(*xml, list)) << xml->substr(0, 40);
  }
  // Within the limits the same shapes parse.
  Version::ComponentRecordList list;
  std::string shallow;
  // One level is left for the component element, so the nesting reaches the limit exactly and must
  // still be accepted.
  for (size_t i = 0; i < Version::kMaxComponentXmlDepth - 1; ++i) shallow += "<a>";
  shallow += "<component/>";
  for (size_t i = 0; i < Version::kMaxComponentXmlDepth - 1; ++i) shallow += "</a>";
  EXPECT_TRUE(Parse(shallow, list));
  // A component without any fields still yields a record.
  EXPECT_EQ(list.size(), 1u);
}

TEST(ComponentXml, BundleReader) {
  QuorvaneTest::TempDir dir;
  const std::string bundle = dir / "Halvex.bundle";
  QuorvaneTest::PutBundleComponentList(bundle, QuorvaneTest::ComponentListXml({{"Hvex", "Mac", "7"}}));
  Version::ComponentRecordList list;
  ASSERT_TRUE(Version::ReadComponentXmlFromBundle(bundle.c_str(), list));
  EXPECT_EQ(Rows(list), (std::vector<Row>{{"Hvex", "Mac", "7"}}));
  // The source is the bundle's path, not that of the list file inside it.
  EXPECT_EQ(list[0].source.c_str(), bundle);

  // A read-only list is still read.
  const std::string file = bundle + "/Contents/Resources/QuorvaneComponent.xml";
  // Without write permission the list opens only if the reader asks for read access alone.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(Version::ReadComponentXmlFromBundle(bundle.c_str(), list));

  const std::string empty = dir / "Empty.bundle";
  QuorvaneTest::PutBundleComponentList(empty, "");
  EXPECT_FALSE(Version::ReadComponentXmlFromBundle(empty.c_str(), list));
  // The list held a record from the read before, so a failed read must have cleared it.
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(Version::ReadComponentXmlFromBundle((dir / "None.bundle").c_str(), list));
  const std::string large = dir / "Large.bundle";
  QuorvaneTest::PutBundleComponentList(large, std::string(Version::kMaxComponentListBytes + 1, ' '));
  EXPECT_FALSE(Version::ReadComponentXmlFromBundle(large.c_str(), list));
}

TEST(ComponentXml, ArchiveReaderFindsTheListInItsFolder) {
  QuorvaneTest::TempDir dir;
  const std::string archive = dir / "patch-enUS.VKR";
  // Both lists have the same file name, one at the root and one in an inner folder, so the version
  // shows which was read. The inner one is followed by a zero byte and junk, which would break the
  // parse if the text did not end at the zero.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(
      archive, {{"QuorvaneComponent.xml", QuorvaneTest::ComponentListXml({{"Kor", "enUS", "root"}})},
                {"Mods\\Core.VS2Mod\\enUS.VS2Data\\QuorvaneComponent.xml",
                 QuorvaneTest::ComponentListXml({{"Y2", "enUS", "inner"}}) + std::string(3, '\0') + "junk"}}));
  // The part after # names a folder inside the archive, and the reader looks for the list there. A
  // folder without a list fails and does not fall back to the root.
  const struct {
    std::string path;
    bool ok;
    std::string version;
  } cases[] = {
      {archive, true, "root"},
      {archive + "#Mods\\Core.VS2Mod\\enUS.VS2Data", true, "inner"},
      {archive + "#Mods\\Core.VS2Mod\\frFR.VS2Data", false, ""},
      {dir / "missing.VKR", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    Version::ComponentRecordList list;
    EXPECT_EQ(Version::ReadComponentXmlFromArchive(c.path.c_str(), list), c.ok) << c.path;
    if (c.ok) {
      ASSERT_EQ(list.size(), 1u) << c.path;
      EXPECT_EQ(list[0].version.c_str(), c.version);
      EXPECT_EQ(list[0].source.c_str(), c.path);
    }
    // Holds for the failing cases too: a missing list or archive is an ordinary result and must
    // leave nothing on the error stack for later code to find.
    EXPECT_EQ(Quorvane::Debug::GetErrorStack(), nullptr) << c.path;
  }
}

TEST(ComponentXml, SplitArchivePath) {
  Quorvane::STL::String archive, inner;
  // The split is at the first #, so any further one stays in the inner part.
  Version::SplitArchivePath("a.VKR#b#c", archive, inner);
  EXPECT_EQ(archive, "a.VKR");
  EXPECT_EQ(inner, "b#c");
  Version::SplitArchivePath("a.VKR", archive, inner);
  EXPECT_EQ(archive, "a.VKR");
  // The inner part held "b#c" from the first call, so this shows that a path without # clears it.
  EXPECT_EQ(inner, "");
}

TEST(ComponentXml, OffsetFileReader) {
  QuorvaneTest::TempDir dir;
  const std::string xml = QuorvaneTest::ComponentListXml({{"Tool", "Mac", "9"}});
  // The file starts with a four-byte offset in the host's byte order, is filled with x up to that
  // offset and goes on with the tail. Offset 16 gives 4 header bytes, 12 of filler and then the
  // list. From 4096 up the filler is left out, so an offset of 1 << 30 points past the end without
  // a gigabyte being written. Offsets under 4 would cut into the header.
  auto offsetFile = [&](uint32_t offset, const std::string& tail) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &offset, 4);
    bytes.resize(offset < 4096 ? offset : 4, 'x');
    return bytes + tail;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"at the end of the file", offsetFile(16, xml), true},
      {"ended by a zero", offsetFile(8, xml + std::string(1, '\0') + "<<garbage"), true},
      {"offset past the end", offsetFile(1u << 30, xml), false},
      {"short header", "ab", false},
      {"list too large", offsetFile(4, xml + std::string(Version::kMaxComponentListBytes, ' ')), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir / ("f" + std::to_string(n++));
    QuorvaneTest::WriteWholeFile(path, c.bytes);
    Version::ComponentRecordList list;
    EXPECT_EQ(Version::ReadComponentFile(path.c_str(), list), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Rows(list), (std::vector<Row>{{"Tool", "Mac", "9"}})) << c.what;
    }
  }
  Version::ComponentRecordList list;
  EXPECT_FALSE(Version::ReadComponentFile((dir / "none").c_str(), list));
}

TEST(ComponentXml, GameBundleRecordFromItsVersion) {
  QuorvaneTest::TempDir dir;
  const struct {
    const char* version;
    bool ok;
    Row row;
  } cases[] = {
      {"4.3.2.11480", true, {"Kor", "Game", "11480"}},
      {"0.9.0.77", true, {"KorT", "Game", "77"}},
      {"", false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string bundle = dir / ("G" + std::to_string(n++) + ".app");
    QuorvaneTest::MakeBundle(bundle, {{"QuorvaneFileVersion", c.version}});
    Version::ComponentRecordList list;
    EXPECT_EQ(Version::ReadGameBundleComponent(bundle.c_str(), list), c.ok) << c.version;
    if (c.ok) {
      EXPECT_EQ(Rows(list), std::vector<Row>{c.row});
      EXPECT_EQ(list[0].source.c_str(), bundle);
    } else {
      EXPECT_TRUE(list.empty());
    }
  }
}

}  // namespace
