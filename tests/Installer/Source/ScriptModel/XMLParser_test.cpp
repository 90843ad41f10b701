/*
 * Checks the XML reader on which other parsers are built: a subclass overrides the callbacks, and
 * a load drives them from BeginDocument through the elements to EndDocument. Each callback returns
 * a status; the parser keeps the worst one and hands it back at the end. A refused element does
 * not stop the reading, but a syntax error or a broken limit does. The status stays with the
 * object, so it also affects later loads. Recorder turns the callbacks into a list of events that
 * the tests compare.
 */
#include "ScriptModel/XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

// Records every callback; an element named "bad" is refused, "meh" warns.
class Recorder : public XMLParser {
 public:
  std::vector<std::string> events;
  std::string text;

 protected:
  InstallerStatus BeginDocument() override {
    events.push_back("begin");
    return InstallerStatus();
  }
  InstallerStatus StartElement(const char* name, const char** attributes) override {
    std::string event = std::string("<") + name;
    // The attributes come as a flat array of names and values in turn, closed by a null name,
    // hence the step of two.
    for (const char** a = attributes; a[0] != nullptr; a += 2) event += std::string(" ") + a[0] + "=" + a[1];
    events.push_back(event + "@" + std::to_string(CurrentLine()));
    if (std::string(name) == "bad") return InstallerStatus::Error("bad element");
    if (std::string(name) == "meh") return InstallerStatus(InstallerStatus::kWarning, "meh element");
    return InstallerStatus();
  }
  InstallerStatus CharacterData(const char* t, int length) override {
    // The text has no terminating zero and may arrive in several pieces, so it is appended by its
    // length.
    text.append(t, static_cast<size_t>(length));
    return InstallerStatus();
  }
  InstallerStatus EndElement(const char* name) override {
    events.push_back(std::string("/") + name);
    return InstallerStatus();
  }
  InstallerStatus EndDocument() override {
    events.push_back("end");
    return InstallerStatus();
  }
};

bool Has(const InstallerStatus& status, const std::string& part) {
  return std::string(status.text.c_str()).find(part) != std::string::npos;
}

TEST(XMLParser, CallbacksStatusesAndLines) {
  const std::string doc = "<a x=\"1\" y=\"2\">\n<meh/>\n<bad/>\n<c>t&amp;u</c>\n</a>";
  Recorder parser;
  InstallerStatus status = parser.LoadXMLFromMemory(doc.data(), static_cast<int>(doc.size()));
  EXPECT_EQ(status.level, InstallerStatus::kError);
  EXPECT_EQ(status.text, "bad element (line 3)");  // an element's error says where it stands
  const std::vector<std::string> expected = {"begin", "<a x=1 y=2@1", "<meh@2", "/meh", "<bad@3",
                                             "/bad",  "<c@4",         "/c",     "/a",   "end"};
  EXPECT_EQ(parser.events, expected);  // elements after a refused one still arrive
  // The line breaks between the elements also arrive as character data, so the text is searched
  // rather than compared.
  EXPECT_NE(parser.text.find("t&u"), std::string::npos);

  Recorder broken;
  const std::string bad = "<a>\n<b>\n</a>";
  InstallerStatus syntax = broken.LoadXMLFromMemory(bad.data(), static_cast<int>(bad.size()));
  EXPECT_EQ(syntax.level, InstallerStatus::kError);
  EXPECT_EQ(syntax.action.code, Action::kFromText);
  EXPECT_TRUE(Has(syntax, "Expat: mismatched tag at line 3. ")) << syntax.text;
  EXPECT_TRUE(Has(syntax, "(XMLParser::LoadXMLFromMemory)"));
  EXPECT_EQ(broken.events.back(), "<b@2");  // no EndDocument
}

TEST(XMLParser, FilesAreReadInChunks) {
  TempDir dir;
  // No bytes at all, exactly 128 KiB, one byte more, and a size that takes several times that.
  for (size_t size : {size_t{0}, size_t{131072}, size_t{131073}, size_t{400000}}) {
    std::string doc;
    if (size != 0) {
      doc = "<r>";
      // The tags and the final line break take 8 bytes: 3 for the start tag and 5 for the rest.
      // The text therefore has size - 8 characters, as the line break after the root is not
      // character data.
      doc += std::string(size - 8, 'x');
      doc += "</r>\n";
    }
    ASSERT_EQ(doc.size(), size);
    const std::string path = dir / ("doc" + std::to_string(size) + ".xml");
    WriteWholeFile(path, doc);
    Recorder parser;
    InstallerStatus status = parser.LoadXMLFromFile(path.c_str());
    if (size == 0) {
      EXPECT_TRUE(Has(status, "Expat: no element found at line 1 of \"" + path + "\"")) << status.text;
      // BeginDocument runs before the first byte is parsed, so it is recorded even for an empty
      // file.
      EXPECT_EQ(parser.events, std::vector<std::string>{"begin"});
      continue;
    }
    EXPECT_EQ(status.level, InstallerStatus::kOk) << size;
    EXPECT_EQ(parser.text.size(), size - 8) << size;
    EXPECT_EQ(parser.events.back(), "end");
  }
}

TEST(XMLParser, HostileDocumentsStopWithTheirLine) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  // Each entity refers ten times to the one before it. With 10 characters in "a", the ninth step,
  // "j", would expand to 10 to the power of 10 characters from a document of a few hundred bytes.
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&" + std::string(1, static_cast<char>('a' + i - 1)) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<r>&j;</r>\n";
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<e>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  // One character over the limit, on the second line, so the message must also name the right
  // line.
  const std::string huge = "<r>\n<e v=\"" + std::string(XMLParser::kMaxAttributeLength + 1, 'v') + "\"/></r>";
  const std::string external = "<!DOCTYPE r [<!ENTITY x SYSTEM \"/etc/passwd\">]><r>&x;</r>";
  const struct {
    const char* what;
    std::string doc;
    const char* message;
  } cases[] = {
      {"entity amplification", laughs, "Expat: limit on input amplification factor"},
      {"deep nesting", deep, "Expat: elements nested too deeply at line 1."},
      {"huge attribute", huge, "Expat: attribute value too long at line 2."},
  };
  for (const auto& c : cases) {
    Recorder parser;
    InstallerStatus status = parser.LoadXMLFromMemory(c.doc.data(), static_cast<int>(c.doc.size()));
    EXPECT_EQ(status.level, InstallerStatus::kError) << c.what;
    EXPECT_TRUE(Has(status, c.message)) << c.what << ": " << status.text;
    // The parser has to stop during the expansion; checking after it would be too late, as the
    // text would already have been delivered.
    EXPECT_LT(parser.text.size(), 1000000u) << c.what;
  }
  // An external entity is never read.
  Recorder parser;
  parser.LoadXMLFromMemory(external.data(), static_cast<int>(external.size()));
  // The account file named by the entity normally has a "root" entry, so that word in the text
  // would show that the file was read.
  EXPECT_EQ(parser.text.find("root"), std::string::npos);
}

TEST(XMLParser, AFailedParserReadsNoMore) {
  TempDir dir;
  WriteWholeFile(dir / "ok.xml", "<r/>");
  Recorder parser;
  InstallerStatus first = parser.LoadXMLFromFile((dir / "missing.xml").c_str());
  EXPECT_EQ(first.level, InstallerStatus::kError);
  // The second file exists and is well formed, yet the first error comes back and no callback
  // runs.
  EXPECT_EQ(parser.LoadXMLFromFile((dir / "ok.xml").c_str()).text, first.text);
  EXPECT_TRUE(parser.events.empty());

  // Sequential loads on one object: the status only grows worse.
  Recorder twice;
  const std::string warn = "<meh/>";
  EXPECT_EQ(twice.LoadXMLFromMemory(warn.data(), 6).level, InstallerStatus::kWarning);
  // The second document gives no cause for a warning; the level is carried over from the first
  // load. Unlike an error, a warning does not keep the parser from reading on.
  EXPECT_EQ(twice.LoadXMLFromFile((dir / "ok.xml").c_str()).level, InstallerStatus::kWarning);
  EXPECT_EQ(twice.events.back(), "end");
}

}  // namespace
