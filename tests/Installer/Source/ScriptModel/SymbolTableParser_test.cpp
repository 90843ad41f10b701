/*
 * Checks the path from an XML file to a filled symbol table and back. A SymbolTableParser is bound
 * to one table and one element name; it collects the text inside that element and, at the end tag,
 * reads its lines as names and values. The third constructor argument decides whether the table is
 * emptied once the file opens, which matters when several files feed one table. Documents come
 * from plain files and from archive entries, and the returned status tells how the load went. The
 * last test covers queries on the shared product data.
 */
#include "ScriptModel/SymbolTableParser.h"

#include <gtest/gtest.h>

#include <string>

#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextScanner.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

const std::string kFixtures = std::string(QV_TEST_SOURCE_DIR) + "/Installer/Source/ScriptModel/fixtures/";

// A missing name gives "<undefined>", so it can be told from a name that is defined with an empty
// value.
std::string Value(const SymbolTable& table, const char* name) {
  auto found = table.CurrentValues().find(name);
  return found == table.CurrentValues().end() ? "<undefined>" : std::string(found->second.c_str());
}

bool Has(const InstallerStatus& status, const std::string& part) {
  return std::string(status.text.c_str()).find(part) != std::string::npos;
}

TEST(SymbolTableFile, ReadsTheLinesOfALocalizationFile) {
  LocalizationTable table;
  SymbolTableParser parser(&table, "localization", 1);
  InstallerStatus status = parser.LoadXMLFromFile((kFixtures + "Localization.xml").c_str());
  EXPECT_EQ(status.level, InstallerStatus::kWarning);
  EXPECT_TRUE(Has(status, "multiple entries with the key \"Key\"")) << status.text;
  EXPECT_EQ(Value(table, "ContactTechSupport"), "Please contact support.");
  EXPECT_EQ(Value(table, "CouldntOpenFile%s"), "Could not open %s.");
  EXPECT_EQ(Value(table, "Indented"), "kept & decoded");
  EXPECT_EQ(Value(table, "Empty"), "");
  EXPECT_EQ(Value(table, "Key"), "some value  ");
  EXPECT_EQ(Value(table, "#"), "<undefined>");
  // The five names checked above: the repeated "Key" is reported but adds no second entry.
  EXPECT_EQ(table.CurrentValues().size(), 5u);
  // Defined, so a reset keeps them.
  table.ResetToDefaults();
  EXPECT_EQ(Value(table, "Empty"), "");

  // CR LF, a lone CR and a lone LF all end a line.
  InstallerProductData product;
  SymbolTableParser productParser(&product, "product_data", 1);
  EXPECT_EQ(productParser.LoadXMLFromFile((kFixtures + "ProductData.xml").c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(Value(product, "DisplayProductName"), "Korrath Realms");
  EXPECT_EQ(Value(product, "SuggestedRAM"), "1024");
  EXPECT_EQ(Value(product, "Intel_SuggestedMHz"), "2000");
}

TEST(SymbolTableFile, ForeignElementsMissingFilesAndTheClearFlag) {
  TempDir dir;
  // An error does not mean an empty table. Under the foreign root, the metrics block ends and is
  // read before the root's own end tag raises the error, so A is 1. In the document that is not
  // well formed the end tag never comes, so the line "A 3" is not read into the table.
  const struct {
    const char* what;
    std::string document;
    int level;
    const char* message;
    const char* a;  // value of A afterwards
  } cases[] = {
      {"wrapped in a root", "<root><metrics>A 1\n</metrics></root>", 3,
       "Unknown element \"root\"! (SymbolTableParser::EndElement) (line 2 of \"", "1"},
      {"attributes ignored", "<metrics size=\"3\">A 2\n</metrics>", 0, "", "2"},
      {"empty block", "<metrics></metrics>", 0, "", "<undefined>"},
      {"not well formed", "<metrics>A 3\n", 3, "Expat: ", "<undefined>"},
      {"text outside ignored", "<metrics>A 4</metrics>", 0, "", "4"},
      // The inner end reads the text so far and empties it: the outer end reads nothing again.
      {"nested block", "<metrics>A 5\n<metrics>B 1\n</metrics>A 6\n</metrics>", 0, "", "5"},
  };
  for (const auto& c : cases) {
    PageVisuals table;
    // This leftover entry shows that the load empties the table, even when the document then turns
    // out to be malformed.
    table.Define("Old", "x");
    const std::string path = dir / "PageVisuals.xml";
    WriteWholeFile(path, c.document);
    SymbolTableParser parser(&table, "metrics", 1);
    InstallerStatus status = parser.LoadXMLFromFile(path.c_str());
    EXPECT_EQ(status.level, c.level) << c.what << ": " << status.text;
    EXPECT_TRUE(Has(status, c.message)) << c.what << ": " << status.text;
    EXPECT_EQ(Value(table, "A"), c.a) << c.what;
    EXPECT_EQ(Value(table, "Old"), "<undefined>") << c.what;  // cleared as soon as the file opened
  }

  // A file that cannot be opened leaves the table untouched; so does a second load after it.
  PageVisuals kept;
  kept.Define("Old", "x");
  SymbolTableParser parser(&kept, "metrics", 1);
  InstallerStatus missing = parser.LoadXMLFromFile((dir / "absent.xml").c_str());
  EXPECT_EQ(missing.level, InstallerStatus::kError);
  EXPECT_EQ(missing.action.code, Action::kFileError);
  EXPECT_EQ(Value(kept, "Old"), "x");
  WriteWholeFile(dir / "good.xml", "<metrics>B 1\n</metrics>");
  // A parser that has failed hands back its first status and takes nothing from the next file,
  // however good that file is. Trying again needs a new parser.
  EXPECT_EQ(parser.LoadXMLFromFile((dir / "good.xml").c_str()).text, missing.text);
  EXPECT_EQ(Value(kept, "B"), "<undefined>");

  // Without the clear flag a later file keeps what an earlier one defined.
  InstallerProductData product;
  // Both files define Name. The variant is loaded first and its value stays; the repeat in the
  // second file costs a warning, and Other is still added. The order of the two loads therefore
  // decides which value wins.
  WriteWholeFile(dir / "variant.xml", "<product_data>Name Variant\n</product_data>");
  WriteWholeFile(dir / "data.xml", "<product_data>Name Data\nOther 1\n</product_data>");
  SymbolTableParser variant(&product, "product_data", 1);
  EXPECT_EQ(variant.LoadXMLFromFile((dir / "variant.xml").c_str()).level, InstallerStatus::kOk);
  SymbolTableParser data(&product, "product_data", 0);
  EXPECT_EQ(data.LoadXMLFromFile((dir / "data.xml").c_str()).level, InstallerStatus::kWarning);
  EXPECT_EQ(Value(product, "Name"), "Variant");
  EXPECT_EQ(Value(product, "Other"), "1");
}

TEST(SymbolTableFile, WrittenTablesReadBack) {
  TempDir dir;
  SymbolTable table;
  table.Define("A&B", "x<y");
  table.Define(std::string(60, 'N').c_str(), "long");
  const std::string path = dir / "table.xml";
  {
    LineWriter writer;
    ASSERT_EQ(writer.Create(path.c_str()).level, InstallerStatus::kOk);
    writer.WriteLine("<localization>");
    ASSERT_EQ(table.WriteTable(writer).level, InstallerStatus::kOk);
    writer.WriteLine("</localization>");
    // The writer is closed before the file is read back, so that the checks see its whole content.
    ASSERT_EQ(writer.Close().level, InstallerStatus::kOk);
  }
  const std::string written = ReadWholeFile(path);
  // The name is escaped before it is padded: "A&amp;B" counts 7 characters, so 42 spaces fill the
  // column of 49, and one more space separates it from the value.
  EXPECT_NE(written.find("A&amp;B" + std::string(49 - 7, ' ') + " x&lt;y\r\n"), std::string::npos) << written;
  // A name longer than the column is not cut, and one space still separates it from the value.
  EXPECT_NE(written.find(std::string(60, 'N') + " long\r\n"), std::string::npos);

  SymbolTable back;
  SymbolTableParser parser(&back, "localization", 1);
  ASSERT_EQ(parser.LoadXMLFromFile(path.c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(Value(back, "A&B"), "x<y");
  EXPECT_EQ(Value(back, std::string(60, 'N').c_str()), "long");
}

TEST(SymbolTableFile, InstallerDataFromAnArchive) {
  TempDir dir;
  const std::string archive = dir / "installer.vkr";
  const std::string localization = ReadWholeFile(kFixtures + "Localization.xml");
  // The entries sit at two levels, one directly in Unpack and one in its English folder. The loads
  // below pass a bare file name and must find both.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(
      archive, {{"InstallCD\\ALL\\Global\\Unpack\\Localization.xml", localization},
                {"InstallCD\\ALL\\Global\\Unpack\\English\\PageVisuals.xml", "<metrics>Width 640\n</metrics>"}}));
  ASSERT_TRUE(QuorvaneTest::WithArchive(archive, 0, [&](Quorvane::Vakra::Archive* handle) {
    LocalizationTable table;
    SymbolTableParser parser(&table, "localization", 1);
    EXPECT_EQ(parser.LoadXMLFromInstallerData(handle, "Localization.xml").level, InstallerStatus::kWarning);
    EXPECT_EQ(Value(table, "ContactTechSupport"), "Please contact support.");

    PageVisuals visuals;
    SymbolTableParser visualsParser(&visuals, "metrics", 1);
    // The last argument makes the file optional; when the file is there, it is read as usual.
    EXPECT_EQ(visualsParser.LoadXMLFromInstallerData(handle, "PageVisuals.xml", 1).level, InstallerStatus::kOk);
    EXPECT_EQ(Value(visuals, "Width"), "640");

    // An optional file that is absent: ok, and the table is not even cleared.
    PageLocalization pages;
    pages.Define("Kept", "1");
    SymbolTableParser pagesParser(&pages, "localization", 1);
    EXPECT_EQ(pagesParser.LoadXMLFromInstallerData(handle, "PageLocalization.xml", 1).level, InstallerStatus::kOk);
    EXPECT_EQ(Value(pages, "Kept"), "1");
    // A required one: the open error names it.
    InstallerStatus required = pagesParser.LoadXMLFromInstallerData(handle, "PageLocalization.xml");
    EXPECT_EQ(required.level, InstallerStatus::kError);
    EXPECT_TRUE(Has(required, "(VKRFile::OpenFromArchive)")) << required.text;

    // The same file as an entry of the archive.
    LocalizationTable entry;
    SymbolTableParser entryParser(&entry, "localization", 1);
    // Takes the full path inside the archive, where LoadXMLFromInstallerData finds the folder
    // itself.
    EXPECT_EQ(entryParser.LoadXMLFromArchive(handle, "InstallCD\\ALL\\Global\\Unpack\\Localization.xml").level,
              InstallerStatus::kWarning);
    EXPECT_EQ(Value(entry, "Indented"), "kept & decoded");
  }));
}

TEST(ProductQueries, TitlesAndCodes) {
  InstallerProductData& product = GetInstallerProductData();
  // The product data outlives a single test, so entries left by an earlier one would change the
  // titles checked here.
  product.Clear();
  EXPECT_EQ(GetDisplayTitle(), "Quorvane Updater");
  // The two tables answer the same undefined name differently: product data drops the reference,
  // localization shows the name in angle brackets.
  EXPECT_EQ(product.ExpandSymbols("{Missing}"), "");
  EXPECT_EQ(GetInstallerLocalization().ExpandSymbols("{Missing}"), "<Missing>");
  product.Set("OverrideTitle", "");
  EXPECT_EQ(GetDisplayTitle(), "");
  product.Clear();
  // Without a defined code the reference comes back with its braces, although the product data's
  // own ExpandSymbols would drop it.
  EXPECT_EQ(GetProductTypeCode(), "{ProductCode}");
  EXPECT_FALSE(IsDatasetSelected({"Base"}));
  EXPECT_STREQ(GetGameApplicationName(), "Korrath Realms.app");
}

}  // namespace
