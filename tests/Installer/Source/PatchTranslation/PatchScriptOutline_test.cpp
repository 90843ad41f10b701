// The outline check of the patch-mode scripts, on the checked-in sample script with one block
// broken at a time: each break is named.
#include <gtest/gtest.h>

#include <string>

#include "PatchScriptOutline.h"
#include "support/TempDir.h"

namespace {

// Starts from a sample script in which the outline finds no fault, breaks one block per case by
// text replacement, and expects the returned fault text to hold a fragment that names the break.
// Replaced changes only the first match and hands the text back unchanged when there is none. The
// loop therefore first checks that each broken script differs from the good one.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(PatchScriptOutline, EachBrokenBlockIsNamed) {
  const std::string script =
      QuorvaneTest::ReadWholeFile(std::string(QV_TEST_SOURCE_DIR) + "/Installer/Source/PatchTranslation/golden/sample-patch.xml");
  ASSERT_NE(script.find("</install>"), std::string::npos);
  // The baseline: were the sample faulty already, a case could pass on a fault it did not cause.
  EXPECT_EQ(PatchRunTest::PatchScriptOutlineFaults(script), "");
  const std::string rule(72, '=');
  const struct {
    const char* what;
    std::string broken;
    // Only a fragment is sought, because one break can bring several faults. A failed block leaves
    // the read position where it was, so the wrong pad size also yields "no version log line".
    const char* fault;
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + script, "byte-order mark"},
      {"a bare LF", Replaced(script, "<install>\r\n", "<install>\n"), "LF alone"},
      {"no CR LF at the end", script.substr(0, script.size() - 2), "last line"},
      {"another pad size", Replaced(script, "megabytes=\"50\"", "megabytes=\"40\""), "no header"},
      {"a short key", Replaced(script, "/010001/ARCHIVE", "/ARCHIVE"), "public key"},
      {"a lower-case modulus", Replaced(script, "with=\"73", "with=\"7a"), "public key"},
      {"no delete list banner", Replaced(script, "Remove hard disk files", "Remove files"), "no delete list"},
      {"an archive opened without its signature", Replaced(script, " signature=\"{PublicKey}\">", ">"), "no patch archive"},
      {"the patch notes gone", Replaced(script, "    <!-- patch notes -->\r\n", ""), "no patch notes"},
      {"the archives banner with two blanks",
       Replaced(script, "   <!-- Patching to files in archives -->", "  <!-- Patching to files in archives -->"),
       "no patching in archives"},
      {"no post-patch actions", Replaced(script, "Post-patch actions", "Afterwards"), "no post-patch"},
      {"an opened archive left open", Replaced(script, "\r\n  </archive>\r\n", "\r\n"), "no footer"},
      {"an archive closed twice", Replaced(script, "\r\n  </archive>\r\n", "\r\n  </archive>\r\n  </archive>\r\n"), "no footer"},
      {"a line after the end", script + "\r\n", "after the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops at a pattern that no longer occurs in the sample, which would otherwise test the good
    // script.
    ASSERT_NE(c.broken, script);
    EXPECT_NE(PatchRunTest::PatchScriptOutlineFaults(c.broken).find(c.fault), std::string::npos)
        << PatchRunTest::PatchScriptOutlineFaults(c.broken);
  }
}

}  // namespace
