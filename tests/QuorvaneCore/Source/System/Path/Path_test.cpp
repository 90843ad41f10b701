/*
 * Pins down path helpers that search, split, join and convert file paths, using tables with one
 * row per edge case. The searches return pointers into their argument, while the other calls write
 * to a caller's buffer whose size counts the terminating zero. Several buffers start with known
 * text, so a call that writes nothing, or leaves old text behind, shows up in the comparison.
 */
#include "Quorvane/Sys/Path.h"

#include <gtest/gtest.h>

#include <cstring>

namespace String = Quorvane::String;

namespace {

TEST(PathSearch, FileNameAndExtensions) {
  // Only a dot after the last separator counts, so "archive.d/name" has no extension, and the last
  // dot wins, so "name.tar.gz" gives "gz". A leading dot counts too.
  struct Case {
    const char* path;
    const char* fileName;
    const char* extension;
    const char* extensionWithDot;
  } cases[] = {
      {"archive.d/name", "name", "", ""},
      {"name.tar.gz", "name.tar.gz", "gz", ".gz"},
      {".profile", ".profile", "profile", ".profile"},
      {"dir\\sub/", "", "", ""},
      {"a\\b.c\\d", "d", "", ""},
      {"C:\\x\\y.TXT", "y.TXT", "TXT", ".TXT"},
      {"plain", "plain", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(String::FindFileName(c.path), c.fileName);
    EXPECT_STREQ(String::FindExtension(c.path), c.extension);
    EXPECT_STREQ(String::FindExtensionWithDot(c.path), c.extensionWithDot);
  }
  // No extension: the pointer is the terminating zero of the argument itself.
  char name[] = "folder.x/file";
  EXPECT_EQ(String::FindExtension(name), name + std::strlen(name));
  EXPECT_STREQ(String::FindFileName(nullptr), "");
  EXPECT_STREQ(String::FindExtension(static_cast<const char*>(nullptr)), "");
  EXPECT_STREQ(String::FindExtensionWithDot(nullptr), "");
}

TEST(PathSplit, DirectoryAndName) {
  // Each part is cut to its own size: 5 bytes keep "long" of "long/dir/", and 3 keep "na" of
  // "name". Uncut, the directory keeps its last separator.
  struct Case {
    const char* path;
    int dirSize;
    int nameSize;
    const char* dir;
    const char* name;
  } cases[] = {
      {"a\\b/c.txt", 64, 64, "a\\b/", "c.txt"},
      {"c.txt", 64, 64, "", "c.txt"},
      {"/x/", 64, 64, "/x/", ""},
      {"long/dir/name", 5, 3, "long", "na"},
      {nullptr, 64, 64, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    char dir[64] = "junk";
    char name[64] = "junk";
    String::SplitPath(c.path, dir, c.dirSize, name, c.nameSize);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
  }
  char dir[8] = "keep";
  String::SplitPath("a/b", dir, sizeof dir, nullptr, 0);
  EXPECT_STREQ(dir, "a/");
}

TEST(PathSeparators, AddTrailingSeparator) {
  // Separator 0 lets the path decide: a backslash in it brings a backslash, otherwise a slash is
  // used. An explicit separator also replaces a different one at the end.
  struct Case {
    const char* path;
    int size;
    char separator;
    const char* expected;
  } cases[] = {
      {"a\\b", 16, 0, "a\\b\\"},
      {"a/b\\", 16, '/', "a/b/"},
      {"", 16, 0, "/"},
      {"a/b/", 16, 0, "a/b/"},
      {"name", 16, 0, "name/"},
      {"abcd", 5, '/', "abc/"},  // a full buffer gives up its last character
      {"abc", 1, '/', "abc"},    // too small to hold anything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buffer[16];
    std::strcpy(buffer, c.path);
    String::AddTrailingSeparator(buffer, c.size, c.separator);
    EXPECT_STREQ(buffer, c.expected);
  }
  String::AddTrailingSeparator(nullptr, 16, '/');
}

TEST(PathSeparators, JoinPath) {
  // The joint gets exactly one separator, and the first separator found sets the style for the
  // name: "C:\\data" turns "/sub/x.txt" into "\\sub\\x.txt".
  struct Case {
    const char* dir;
    const char* name;
    unsigned size;
    const char* expected;
  } cases[] = {
      {"a/b", "\\\\c", 64, "a/b/c"},
      {"C:\\data", "/sub/x.txt", 64, "C:\\data\\sub\\x.txt"},
      {"", "x", 64, "x"},
      {nullptr, "x/y\\z", 64, "x/y/z"},
      {"dir/", nullptr, 64, "dir/"},
      {"abcdef", "ghij", 8, "abcdef/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char out[64] = "junk";
    EXPECT_EQ(String::JoinPath(out, c.size, c.dir, c.name), out);
    EXPECT_STREQ(out, c.expected);
  }
  char out[4] = "abc";
  // With no room at all the result is null and the buffer keeps its text.
  EXPECT_EQ(String::JoinPath(out, 0, "d", "n"), nullptr);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(String::JoinPath(nullptr, 10, "d", "n"), nullptr);
}

TEST(PathSeparators, ConversionCopies) {
  // Five bytes hold four characters and the zero, so the copy stops after "a/b/".
  char small[5] = "xxxx";
  EXPECT_EQ(String::CopyWithSlashes("a\\b\\cdefgh", small, sizeof small), small);
  EXPECT_STREQ(small, "a/b/");
  char buffer[32];
  String::CopyWithBackslashes("x/y/z", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "x\\y\\z");
  char source[] = "p/q";
  String::CopyWithBackslashes(source, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "p\\q");
  String::CopyWithSlashes(nullptr, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "keep");
  String::CopyWithSlashes("a", buffer, 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(String::CopyWithSlashes("a", nullptr, 4), nullptr);
}

}  // namespace
