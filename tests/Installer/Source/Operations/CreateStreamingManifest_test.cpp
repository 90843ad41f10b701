// The streaming manifest built from the version service and the repair configuration on the HTTP
// test server, written by an install, and read back by the streaming runtime's manifest reader.
#include "Operations/CreateStreamingManifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConflictManager/ConflictManager.h"
#include "ManifestReaders.h"
#include "Operations/FileOperationList.h"
#include "Operations/StreamingManifestText.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "support/HttpTestServer.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using QuorvaneTest::Backslashed;
using QuorvaneTest::ReadWholeFile;

// Installs streaming manifests from script elements and compares the written files byte for byte
// with what a local HTTP server supplied. The builder asks the version service for the game's
// answer, takes the address of the repair configuration from it, and combines the servers found
// there with name parts from the same answer. The finished text is cached across operations and
// tests, so the cache has to be reset before the served data changes. Install runs elements from
// parsing to commit or rollback, and CountRequests shows how often the server was really asked.
// One test also feeds the result to the runtime's manifest reader.
size_t CountRequests(const QuorvaneTest::HttpTestServer& server, const std::string& target) {
  size_t count = 0;
  for (const auto& request : server.Requests()) count += request.target == target ? 1 : 0;
  return count;
}

class StreamingManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache outlives the fixture; without this reset a test could get the manifest text built
    // for an earlier one.
    ResetStreamingManifestCacheForTesting();
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    root_ = temp_ / "Game";
    fs::create_directories(root_);
    GetInstallerState().InstallPath = Backslashed(root_ + "/").c_str();
    // This entry holds the version service's address. The last test clears it and gets the
    // initialization error.
    GetInstallerProductData().Define("LDAP", server_.Url("/version").c_str());
  }
  void TearDown() override {
    ResetStreamingManifestCacheForTesting();
    GetConflictManager().Clear();
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
  }

  // Serves a record for Kor next to an unrelated one for Hvex. The answer goes in as raw XML, so
  // characters special to XML must already be escaped. It is a list split at semicolons: value 0
  // is the configuration's address, and values 2 and 3 are the name parts.
  void Answer(const std::string& gameAnswer) {
    server_.ServeBody("/version", "<v><record program=\"Kor\" component=\"enUS\">" + gameAnswer +
                                      "</record><record program=\"Hvex\" component=\"Win\">w</record></v>");
  }

  // Reads the script, plans, creates, executes and commits one pass; the worst status.
  InstallerStatus Install(const std::string& body, bool& committed) {
    FileOperationList list;
    const std::string script = "<then>" + body + "</then>";
    InstallerStatus worst = FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list);
    ConflictManager& manager = GetConflictManager();
    manager.Clear();
    InstallerState& state = GetInstallerState();
    state.CurrentPassIndex = 1;
    state.CurrentTargetPath = Backslashed(root_ + "/").c_str();
    auto merge = [&worst](const InstallerStatus& status) { worst.MergeWorse(status); };
    for (FileOperation* op : list) merge(op->Validate());
    // Parse and validation errors leave before anything is planned, and committed keeps the value
    // the caller passed in.
    if (worst.IsError()) return worst;
    for (FileOperation* op : list) merge(op->ConflictCheck());
    InstallerStatusList statuses;
    // Passes are created only for a plan without errors, and Execute needs them to exist.
    if (!worst.IsError()) manager.CreateAllPasses(statuses);
    for (FileOperation* op : list) {
      // The test inside the loop stops further operations after the first one that fails.
      if (!worst.IsError()) merge(op->Execute());
    }
    committed = !worst.IsError() && manager.ResolveConflicts(statuses);
    // Rolls back whatever was created for the pass when an operation or the commit failed.
    if (!committed) manager.UncreateAllPasses(statuses);
    return worst;
  }

  QuorvaneTest::InstallerTestRun run_;
  QuorvaneTest::HttpTestServer server_;
  QuorvaneTest::TempDir temp_;
  std::string root_;
};

TEST_F(StreamingManifest, WrittenOnceQueriedAndReadBackByTheStreamingRuntime) {
  const std::string parts = server_.Url("/parts/");
  // The later values lose their leading blanks; the name takes value 3 before value 2.
  Answer(server_.Url("/repair.xml") + "; unused;  Bpart; Apart; more");
  // Of the servers in the Kor section only main and HTTPS survive. Those without an id, with an
  // empty id, with an ftp address or with a tab in the address are dropped, and so are servers of
  // another product or outside a version. The scheme is matched without regard to case but written
  // as it was given.
  server_.ServeBody("/repair.xml",
                    "<config><version product=\"Other\"><server id=\"other\" url=\"http://127.0.0.1:9/\"/></version>"
                    "<version product=\"Kor\">"
                    "<server url=\"" + parts + "\" id=\"main\" other=\"ignored\"/>"
                    "<server url=\"http://127.0.0.1:1/\"/>"
                    "<server id=\"\" url=\"http://127.0.0.1:2/\"/>"
                    "<server id=\"ftp\" url=\"ftp://127.0.0.1/\"/>"
                    "<server id=\"tab\" url=\"http://127.0.0.1/&#9;x\"/>"
                    "<server id=\"HTTPS\" url=\"HTTPS://127.0.0.1:3/\"/>"
                    "<threshold red=\"-1\" yellow=\"1\" speed=\"2\"/><threshold red=\"5\" yellow=\"6\" speed=\"7\"/>"
                    "</version><server id=\"outside\" url=\"http://127.0.0.1:4/\"/><repairconfig file=\"r.cfg\"/>"
                    "</config>");
  // The name is the lower-cased product tag, then value 3, then value 2: kor, Apart, Bpart.
  server_.ServeBody("/parts/kor-Apart-Bpart.mfil", "version=2\nparameter=region\nvalue=eu\n");
  bool committed = false;
  const InstallerStatus status = Install(
      "<create_streaming_manifest path=\"Data\\game.mfil\"/><create_streaming_manifest path=\"second.mfil\"/>",
      committed);
  ASSERT_EQ(status.level, 0) << status.text;
  ASSERT_TRUE(committed);
  // Lines are separated by CR LF with none after the last. Thresholds and the repairconfig file
  // leave no trace in the text.
  const std::string expected = "version=2\r\nserver=main\r\n\tlocation=" + parts +
                               "\r\nserver=HTTPS\r\n\tlocation=HTTPS://127.0.0.1:3/\r\n"
                               "manifest_partial=kor-Apart-Bpart.mfil";
  EXPECT_EQ(ReadWholeFile(root_ + "/Data/game.mfil"), expected);
  EXPECT_EQ(ReadWholeFile(root_ + "/second.mfil"), expected);
  // Two manifests were written from one request to each address, so the second came from the
  // cached text.
  EXPECT_EQ(CountRequests(server_, "/version"), 1u);
  EXPECT_EQ(CountRequests(server_, "/repair.xml"), 1u);
  // Each manifest counts as 4096 bytes although its text is far shorter, which makes 8192 for the
  // two.
  EXPECT_EQ(GetInstallerState().ConsumedDiskSpace, 2u * 4096u);

  // What the installer wrote, the streaming runtime reads, following it to the partial manifest.
  fs::remove(root_ + "/second.mfil");
  Quorvane::Streaming::Manifests::ManifestDatabase database;
  // Only the one reachable server takes part in choosing where the partial manifest comes from.
  std::string local = ReadWholeFile(root_ + "/Data/game.mfil");
  // Cuts from the HTTPS server's line up to the manifest_partial line, which removes both lines of
  // that server.
  local.erase(local.find("server=HTTPS"), local.find("manifest_partial") - local.find("server=HTTPS"));
  QuorvaneTest::WriteWholeFile(root_ + "/local.mfil", local);
  ASSERT_TRUE(Quorvane::Streaming::Manifests::ReadManifests(&database, (root_ + "/local.mfil").c_str()));
  ASSERT_EQ(database.servers.count("main"), 1u);
  EXPECT_EQ(std::string(database.servers["main"].location.c_str()), parts);
  Quorvane::STL::String region;
  // The local file has no parameter line, so this value can only come from the fetched partial
  // manifest.
  ASSERT_TRUE(database.GetParameter("region", &region));
  EXPECT_EQ(std::string(region.c_str()), "eu");
  // The single request is the reader's own; the installer writes the partial's name without
  // fetching it.
  EXPECT_EQ(CountRequests(server_, "/parts/kor-Apart-Bpart.mfil"), 1u);
}

TEST_F(StreamingManifest, ConfigurationRecordFromTheDocument) {
  StreamingManifestBuilder builder(nullptr, Version::Tag("Kor"));
  // Covers what is skipped: a threshold with a negative value, a server without an address and an
  // empty repairconfig name. Attribute order and unknown attributes do not matter, and the first
  // non-empty repairconfig wins over the second.
  const std::string document =
      "<r><version product=\"Kor\"><threshold red=\"-1\" yellow=\"1\" speed=\"2\"/>"
      "<threshold speed=\"7\" red=\"5\" yellow=\"6\" other=\"9\"/><server id=\"a\"/></version>"
      "<repairconfig file=\"\"/><repairconfig file=\"first.cfg\"/><repairconfig file=\"second.cfg\"/>"
      "<version product=\"Kor\"><server id=\"b\" url=\"http://h/\"/><broken></r>";
  // The unclosed broken element makes the parse fail at the closing r tag, after server b has been
  // read.
  EXPECT_FALSE(builder.ReadRepairConfig(document.data(), document.size()));
  const ManifestConfiguration& configuration = builder.Configuration();
  ASSERT_EQ(configuration.thresholds.size(), 1u);
  EXPECT_EQ(configuration.thresholds[0].red, 5);
  EXPECT_EQ(configuration.thresholds[0].yellow, 6);
  EXPECT_EQ(configuration.thresholds[0].speed, 7);
  EXPECT_EQ(std::string(configuration.repairConfigFile.c_str()), "first.cfg");
  // Servers read before the parse error stay.
  ASSERT_EQ(configuration.servers.size(), 1u);
  EXPECT_EQ(std::string(configuration.servers[0].id.c_str()), "b");
  // The tag is cut to three letters and lower-cased, so Hvex gives hve.
  EXPECT_EQ(std::string(GetProductTag(Version::Tag("Hvex")).c_str()), "hve");
}

TEST_F(StreamingManifest, FailuresAndMissingAnswers) {
  bool committed = false;
  // No answer for the game: no servers, both name parts empty.
  server_.ServeBody("/version", "<v><record program=\"Hvex\" component=\"Win\">w</record></v>");
  ASSERT_EQ(Install("<create_streaming_manifest path=\"a.mfil\"/>", committed).level, 0);
  // The hyphens stay when the parts are empty: kor, hyphen, nothing, hyphen, nothing.
  EXPECT_EQ(ReadWholeFile(root_ + "/a.mfil"), "version=2\r\nmanifest_partial=kor--.mfil");

  // Name parts that would forge manifest lines are not used.
  ResetStreamingManifestCacheForTesting();
  // Split at semicolons, value 2 is b, a line break and server=evil, while value 3 is a plain a.
  // One bad part empties both, so the name is again kor--.mfil. The configuration address yields
  // no servers, which is no error either.
  server_.ServeBody("/version", "<v><record program=\"Kor\" component=\"enUS\">" + server_.Url("/none") +
                                    ";x;b&#10;server=evil;a</record></v>");
  ASSERT_EQ(Install("<create_streaming_manifest path=\"b.mfil\"/>", committed).level, 0);
  EXPECT_EQ(ReadWholeFile(root_ + "/b.mfil"), "version=2\r\nmanifest_partial=kor--.mfil");

  // The version service failing: an error, nothing written, nothing cached.
  ResetStreamingManifestCacheForTesting();
  QuorvaneTest::HttpTestServerRoute broken;
  broken.status = 500;
  server_.Serve("/version", broken);
  InstallerStatus failed = Install("<create_streaming_manifest path=\"c.mfil\"/>", committed);
  EXPECT_EQ(failed.level, 3);
  EXPECT_EQ(failed.action.code, 100);
  EXPECT_NE(std::string(failed.text.c_str()).find("Unable to initialize streaming."), std::string::npos);
  // The previous install left this true, so false also shows that the run got past validation and
  // failed later.
  EXPECT_FALSE(committed);
  EXPECT_FALSE(fs::exists(root_ + "/c.mfil"));
  Quorvane::STL::String text;
  // Asks again after the failure; a text cached by the failed build would come back as a success
  // here.
  EXPECT_EQ(GetStreamingManifestText(text).level, 3);

  // A registration the conflict manager refuses: with optional the check is no failure.
  fs::create_directories(root_ + "/Taken.mfil");
  for (const bool optional : {false, true}) {
    FileOperationList list;
    const std::string script = std::string("<then><create_streaming_manifest path=\"Taken.mfil\" optional=\"") +
                               (optional ? "1" : "0") + "\"/></then>";
    ASSERT_EQ(FileListParser::LoadFromMemory(script.data(), static_cast<int>(script.size()), "s.xml", &list).level, 0);
    // Drops the first round's plan, so both rounds meet only the folder on disk.
    GetConflictManager().Clear();
    const InstallerStatus checked = (*list.begin())->ConflictCheck();
    EXPECT_FALSE(checked.text.empty()) << optional;
    // Optional lowers only the level; the text and the action code remain for the caller.
    if (optional) {
      EXPECT_EQ(checked.level, 0);
      EXPECT_EQ(checked.action.code, 100);
    } else {
      EXPECT_GE(checked.level, 2);
    }
  }

  // Validation: a path, and the service's address.
  failed = Install("<create_streaming_manifest/>", committed);
  EXPECT_NE(std::string(failed.text.c_str()).find("Streaming manifest path for \"\" not specified."), std::string::npos);
  // The failed builds above cached nothing, so the text has to be built anew and the missing
  // address is noticed.
  GetInstallerProductData().Clear();
  failed = Install("<create_streaming_manifest path=\"d.mfil\"/>", committed);
  EXPECT_EQ(failed.level, 3);
  EXPECT_NE(std::string(failed.text.c_str()).find("Unable to initialize streaming."), std::string::npos);
}

}  // namespace
