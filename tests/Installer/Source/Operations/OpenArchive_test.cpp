// Archive blocks run through every pass: archives made by our writer, unsigned, signed with a test
// key (given in the script or set as the library's built-in key) and with damaged signatures;
// files that are missing or not archives; views; channels and unbalanced blocks.
#include "ConflictManager/ConflictManager.h"
#include "Operations/OpenArchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Operations/BeginNonfatal.h"
#include "Operations/CloseArchive.h"
#include "Operations/EndNonfatal.h"
#include "Operations/OpenPass.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "support/HexText.h"
#include "support/InstallerTestRun.h"
#include "support/RsaTestKey.h"
#include "support/ScriptRuns.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace {

using QuorvaneTest::AppendOperation;
using QuorvaneTest::ReadWholeFile;
using QuorvaneTest::RunList;
using QuorvaneTest::RunScript;
using QuorvaneTest::WriteWholeFile;

std::string S(const Quorvane::STL::String& text) { return std::string(text.c_str()); }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Hex(const std::vector<uint8_t>& bytes) { return QuorvaneTest::HexText(bytes.data(), bytes.size()); }

// What the operations inside an archive block find in the executing pass: one read of a file
// through the channel's search archives.
class ReadProbe : public FileOperation {
 public:
  ReadProbe(int32_t channel, std::string name) : channel_(channel), name_(std::move(name)) {}
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override {
    executed = true;
    for (const ArchiveEntry& entry : GetInstallerState().GetSearchArchives(channel_)) {
      ++entries;
      if (entry.archive == nullptr) continue;
      VKRFile file;
      if (file.OpenFromArchive(name_.c_str(), entry.archive).level != 0) continue;
      char buffer[256] = {0};
      uint32_t read = 0;
      if (ZFileReadFile(file.GetHandle(), buffer, sizeof buffer - 1, &read)) contents.assign(buffer, read);
    }
    return InstallerStatus();
  }
  bool executed = false;
  int entries = 0;
  std::string contents;

 private:
  int32_t channel_;
  std::string name_;
};

class ArchiveBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    base = temp.Path();
    for (char& c : base) {
      if (c == '/') c = '\\';
    }
    base += "\\";
    run.services.SetBasePath(base);
    ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "data.vkr", {{"Data\\a.txt", "alpha"}, {"readme.txt", "top"}}));
  }
  void TearDown() override {
    list.Clear();
    GetConflictManager().Clear();
    ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
  }

  // The archive with a signature block over its bytes and the text.
  void Sign(const std::string& name, const std::string& text) {
    const std::string bytes = ReadWholeFile(temp / name);
    WriteWholeFile(temp / name, bytes + key.StrongSignatureBlock(bytes + text));
  }
  std::string KeyAttribute(const std::string& text) const {
    return Hex(key.Modulus()) + "/" + Hex(key.Exponent()) + "/" + text;
  }

  // pass, [nonfatal,] archive with the attributes, a probe reading the file, end of archive.
  InstallRun RunBlock(std::vector<const char*> attributes, const std::string& file = "Data\\a.txt", bool nonfatal = false,
                     int32_t channel = 0) {
    run.services.cancel = false;
    list.Clear();
    AppendOperation<OpenPass>(list, {});
    if (nonfatal) AppendOperation<BeginNonfatal>(list, {});
    load = AppendOperation<OpenArchive>(list, attributes);
    opener = nullptr;
    for (FileOperation* operation : list) opener = dynamic_cast<OpenArchive*>(operation) ? static_cast<OpenArchive*>(operation) : opener;
    probe = new ReadProbe(channel, file);
    list.Append(probe);
    AppendOperation<CloseArchive>(list, {});
    if (nonfatal) AppendOperation<EndNonfatal>(list, {});
    return RunList(list);
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  QuorvaneTest::RsaTestKey key{512};
  std::string base;
  FileOperationList list;
  InstallerStatus load;
  OpenArchive* opener = nullptr;
  ReadProbe* probe = nullptr;
};

TEST_F(ArchiveBlocks, UnsignedArchivesOpenFromEachOriginAndArePoppedAfterThePass) {
  InstallRun installer = RunBlock({"origin", "installer", "path", "data.vkr"});
  EXPECT_EQ(installer.passesDone, 6) << installer.Texts();
  EXPECT_EQ(probe->contents, "alpha");
  EXPECT_EQ(GetInstallerState().GetArchiveCount(0), 0);

  const std::string absolute = base + "data.vkr";
  RunBlock({"origin", "root", "path", absolute.c_str(), "channel", "3"}, "readme.txt", false, 3);
  EXPECT_EQ(probe->contents, "top");

  // No origin: under the current source path, which no block set, so the name is taken as written.
  InstallRun source = RunBlock({"path", absolute.c_str()});
  EXPECT_EQ(probe->contents, "alpha") << source.Texts();

  RunBlock({"origin", "installer", "path", "data.vkr", "view", "Data\\"}, "a.txt");
  EXPECT_EQ(probe->contents, "alpha");
}

TEST_F(ArchiveBlocks, SignaturesDecideWhetherTheArchiveIsUsed) {
  Sign("data.vkr", "salt");
  InstallRun scripted = RunBlock({"origin", "installer", "path", "data.vkr", "signature", KeyAttribute("salt").c_str()});
  EXPECT_EQ(scripted.passesDone, 6) << scripted.Texts();
  EXPECT_EQ(probe->contents, "alpha");
  EXPECT_FALSE(opener->IsSignaturePending());

  // No second field: the built-in key, here set to the test key.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "plain.vkr", {{"Data\\a.txt", "built in"}}));
  Sign("plain.vkr", "");
  const std::vector<uint8_t> modulus = key.Modulus(), exponent = key.Exponent();
  ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), static_cast<uint32_t>(modulus.size()), exponent.data(),
                                          static_cast<uint32_t>(exponent.size())));
  InstallRun builtIn = RunBlock({"origin", "installer", "path", "plain.vkr", "signature", ""});
  EXPECT_EQ(builtIn.passesDone, 6) << builtIn.Texts();
  EXPECT_EQ(probe->contents, "built in");

  // The wrong text, then one byte of the archive changed: neither is authentic.
  const std::string wrongText = KeyAttribute("pepper");
  // A stored file's bytes changed after signing: the archive still opens, but is not authentic.
  ASSERT_TRUE(QuorvaneTest::MakeArchive(temp / "stored.vkr", {{"Data\\a.txt", "alpha", 0}, {"Data\\m.bin", "MARKER-MARKER", 0}}));
  Sign("stored.vkr", "salt");
  std::string damaged = ReadWholeFile(temp / "stored.vkr");
  const size_t marker = damaged.find("MARKER-MARKER");
  ASSERT_NE(marker, std::string::npos);
  damaged[marker + 3] ^= 1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "wrong text" : "damaged bytes");
    if (round == 1) WriteWholeFile(temp / "data.vkr", damaged);
    // The stored archive reads "alpha" too, so the probe's finding means the same in both rounds.
    const std::string signature = round == 0 ? wrongText : KeyAttribute("salt");
    InstallRun refused = RunBlock({"origin", "installer", "path", "data.vkr", "signature", signature.c_str()});
    EXPECT_EQ(refused.passesDone, 4);
    const InstallerStatus error = refused.First(3);
    EXPECT_EQ(S(error.text), "The file \"" + temp.Path() + "/data.vkr\" is damaged. Try downloading it again.");
    EXPECT_EQ(error.action.code, Action::kFileError);
    EXPECT_FALSE(probe->executed);

    // Inside a nonfatal block the run goes on, but the archive is not read from.
    InstallRun nonfatal = RunBlock({"origin", "installer", "path", "data.vkr", "signature", signature.c_str()},
                                  "Data\\a.txt", true);
    EXPECT_EQ(nonfatal.passesDone, 6) << nonfatal.Texts();
    EXPECT_TRUE(probe->executed);
    EXPECT_EQ(probe->entries, 1);
    EXPECT_EQ(probe->contents, "");
    EXPECT_TRUE(opener->IsSignaturePending());

    // Each round stands for a run of its own, which warns once of the archive however often it
    // opens it.
    GetInstallerState().Reset();
    run.services.SetOption(kOptionWeakSignatureCheck, "1");
    InstallRun weak = RunBlock({"origin", "installer", "path", "data.vkr", "signature", signature.c_str()});
    EXPECT_EQ(weak.passesDone, 6) << weak.Texts();
    EXPECT_EQ(weak.First(2).level, 2);
    EXPECT_TRUE(Has(S(weak.First(2).text), "is damaged."));
    EXPECT_EQ(probe->contents, "alpha");
    InstallRun again = RunBlock({"origin", "installer", "path", "data.vkr", "signature", signature.c_str()});
    EXPECT_EQ(again.passesDone, 6) << again.Texts();
    EXPECT_EQ(again.First(2).level, 0) << again.Texts();
    EXPECT_EQ(probe->contents, "alpha");
    run.services.SetOption(kOptionWeakSignatureCheck, "");
  }
}

TEST_F(ArchiveBlocks, FilesThatDoNotOpenAsArchives) {
  WriteWholeFile(temp / "notes.vkr", std::string(4096, 'n'));
  WriteWholeFile(temp / "empty.vkr", "");
  const struct {
    const char* path;
    std::string text;
  } cases[] = {
      {"missing.vkr", "The file \"" + temp.Path() + "/missing.vkr\" was not found. Contact technical support. (OpenArchive::Execute)"},
      {"notes.vkr", "/notes.vkr\". Contact technical support. (OpenArchive::Execute)"},
      {"empty.vkr", "/empty.vkr\". Contact technical support. (OpenArchive::Execute)"},
      {"..\\outside.vkr", "must stay inside its folder. Contact technical support. (OpenArchive::Execute)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    InstallRun failed = RunBlock({"origin", "installer", "path", c.path});
    EXPECT_EQ(failed.passesDone, 4);
    EXPECT_TRUE(Has(S(failed.First(3).text), c.text)) << failed.Texts();
    EXPECT_FALSE(probe->executed);
    InstallRun optional = RunBlock({"origin", "installer", "path", c.path, "optional", "1"});
    if (Has(c.path, "..")) continue;
    EXPECT_EQ(optional.passesDone, 6) << optional.Texts();
    EXPECT_EQ(probe->entries, 1);
  }
  // "true" reads as 0: not optional.
  EXPECT_EQ(RunBlock({"origin", "installer", "path", "missing.vkr", "optional", "true"}).passesDone, 4);

  // Inside nonfatal a missing archive pushes nothing, so its end finds every stack empty.
  InstallRun unbalanced = RunBlock({"origin", "installer", "path", "missing.vkr"}, "Data\\a.txt", true);
  EXPECT_EQ(unbalanced.passesDone, 6) << unbalanced.Texts();
  EXPECT_EQ(probe->entries, 0);
}

TEST_F(ArchiveBlocks, BadAttributes) {
  const struct {
    std::vector<const char*> attributes;
    const char* text;
    bool atLoad;
  } cases[] = {
      {{"origin", "installer"}, "Path left unspecified. Contact technical support. (OpenArchive::Validate)", false},
      {{"path", "a.vkr", "channel", "8"}, "Invalid channel 8. Contact technical support. (OpenArchive::Validate)", false},
      {{"path", "a.vkr", "input", "-1"}, "Invalid channel -1. Contact technical support. (OpenArchive::Validate)", false},
      {{"path", "a.vkr", "origin", "Disc"}, "Unrecognized origin \"Disc\". Contact technical support. (OpenArchive::SetOrigin)", true},
      {{"path", "a.vkr", "name", "x"}, "Unrecognized attribute \"name\". (AttributeParser::Parse)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    InstallRun result = RunBlock(c.attributes);
    if (c.atLoad) {
      EXPECT_EQ(S(load.text), c.text);
    } else {
      EXPECT_EQ(result.passesDone, 0);
      EXPECT_EQ(S(result.First(3).text), c.text);
    }
  }
}

TEST_F(ArchiveBlocks, ScriptElementsReachTheOperations) {
  InstallRun script = RunScript(list, "<multipass_install><pass/><archive origin=\"installer\" path=\"data.vkr\">"
                                     "<must_exist path=\"x\" type=\"file\"/></archive></multipass_install>");
  EXPECT_EQ(script.load.level, 0) << script.Texts();
  // The check of the conflict pass sees no pushed archive, so it looks on disk.
  EXPECT_TRUE(Has(S(script.First(3).text), "The required file \"x\" is missing.")) << script.Texts();
}

}  // namespace
