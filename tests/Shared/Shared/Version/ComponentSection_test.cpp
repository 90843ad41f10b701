// The component section of executables: ELF programs of the test build with the section added by
// objcopy, Mach-O programs linked by clang and ld64.lld where the machine has them, and slices
// from our own writer for the layouts the local tools cannot make, whole and damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Shared/Version/ComponentXml.h"
#include "Shared/Version/ElfSection.h"
#include "Shared/Version/MachOSection.h"
#include "support/ComponentFixtures.h"
#include "support/ElfWriter.h"
#include "support/MachOWriter.h"
#include "support/TempDir.h"

namespace {

using QuorvaneTest::MachOFat;
using QuorvaneTest::MachOSectionFixture;
using QuorvaneTest::MachOThin;

// A Mach-O section name field is 16 bytes wide and QUORVANECOMPONENT has 17 letters, so the last T
// is lost in the file.
const char* const kSection16 = "QUORVANECOMPONEN";  // the name as a Mach-O section can hold it

// The first record carries the caller's version and the second is fixed at "2", so List("a") reads
// back as {"a", "2"}. Tests use the first value to tell which section or slice was read.
std::string List(const std::string& version) {
  return QuorvaneTest::ComponentListXml({{"Hvex", "Mac", version}, {"VS2", "1Plr", "2"}});
}

std::vector<std::string> Versions(const Version::ComponentRecordList& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.version.c_str());
  return out;
}

// The reader over the file's bytes; the versions of what it read, or {"<failed>"}.
std::vector<std::string> ReadBack(const QuorvaneTest::TempDir& dir, const std::string& bytes) {
  // The counter runs on for the whole process, so each call gets a file name of its own and no
  // case can pick up the bytes of an earlier one.
  static int n = 0;
  const std::string path = dir / ("exe" + std::to_string(n++));
  QuorvaneTest::WriteWholeFile(path, bytes);
  Version::ComponentRecordList list;
  if (!Version::ReadComponentSection(path.c_str(), list)) return {"<failed>"};
  for (const auto& r : list) EXPECT_EQ(std::string(r.source.c_str()), path);
  return Versions(list);
}

// Writes the low byte first whatever the host's byte order, so 0x80000019 becomes 19 00 00 80. It
// overwrites in place and does not grow the string, so at + 4 must lie within it.
void PutLE32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The order of the names is the order of preference. An empty string means that none is installed,
// and callers use that to skip or stop.
std::string Tool(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (QuorvaneTest::HaveTool(name)) return name;
  }
  return {};
}

TEST(ComponentSection, ElfProgramWithTheSectionAdded) {
  const std::string objcopy = Tool({"objcopy", "llvm-objcopy-14", "llvm-objcopy"});
  if (objcopy.empty()) GTEST_SKIP() << "no objcopy";
  QuorvaneTest::TempDir dir;
  const std::string host = std::string(QV_TEST_HELPER_DIR) + "/component_host";
  const std::string xml = dir / "list.xml";
  // Zero bytes after the closing tag stand for padding at the end of a section, which must not be
  // taken as part of the XML.
  QuorvaneTest::WriteWholeFile(xml, List("4.3.2.1") + std::string(16, '\0'));
  const std::string program = dir / "host";
  int status = -1;
  QuorvaneTest::RunCommand(objcopy + " --add-section QUORVANECOMPONENT='" + xml + "' '" + host + "' '" + program +
                               "' 2>&1",
                           &status);
  ASSERT_EQ(status, 0);
  // Still a program that runs.
  EXPECT_EQ(QuorvaneTest::RunCommand("'" + program + "'", &status), "component host\n");
  EXPECT_EQ(status, 0);

  Version::ComponentRecordList list;
  ASSERT_TRUE(Version::ReadComponentSection(program.c_str(), list));
  EXPECT_EQ(Versions(list), (std::vector<std::string>{"4.3.2.1", "2"}));
  // The list was written with the product VS2, which the parser renames to Y2.
  EXPECT_EQ(Version::TagToString(list[1].product), "Y2");
  // The program without the section has nothing to read.
  EXPECT_FALSE(Version::ReadComponentSection(host.c_str(), list));
  // The list still held two records from the read above, so this also shows that a failed read
  // clears it.
  EXPECT_TRUE(list.empty());
}

TEST(ComponentSection, MachOProgramsLinkedByTheLocalTools) {
  const std::string clang = Tool({"clang", "clang-14"});
  const std::string ld = Tool({"ld64.lld", "ld64.lld-14"});
  if (clang.empty() || ld.empty()) GTEST_SKIP() << "no clang with ld64.lld";
  QuorvaneTest::TempDir dir;
  const struct {
    const char* arch;
    const char* target;
  } arches[] = {{"x86_64", "x86_64-apple-macos10.15"}, {"arm64", "arm64-apple-macos11"}};
  // Filled in the order of the arches table, so programs[0] is x86_64. The check on the joined
  // file at the end relies on that order.
  std::vector<std::string> programs;
  for (const auto& a : arches) {
    std::string source = "__attribute__((used, section(\"__TEXT," + std::string(kSection16) +
                         "\"))) static const char list[] = \"";
    // The XML goes into a C string literal, so its quotes and line breaks have to be escaped or
    // the generated source would not compile.
    for (char c : List(a.arch)) source += c == '"' ? std::string("\\\"") : c == '\n' ? std::string("\\n") : std::string(1, c);
    source += "\";\nint main(void) { return 0; }\n";
    const std::string c = dir / (std::string(a.arch) + ".c");
    QuorvaneTest::WriteWholeFile(c, source);
    const std::string object = c + ".o";
    const std::string program = dir / a.arch;
    int status = -1;
    // Compiling and linking are separate commands joined by &&, so the linker is not run after a
    // failed compile and status covers both. Both send their errors to the log, which the skip
    // message shows.
    const std::string log = QuorvaneTest::RunCommand(clang + " -target " + a.target + " -c '" + c + "' -o '" + object +
                                                         "' 2>&1 && " + ld + " -arch " + a.arch +
                                                         " -platform_version macos 11.0 11.0 -e _main -o '" + program +
                                                         "' '" + object + "' 2>&1",
                                                     &status);
    // A clang without the target or a linker that refuses the options says nothing about the
    // reader, so the test is skipped and not failed.
    if (status != 0) GTEST_SKIP() << "cannot link a Mach-O program here: " << log;
    Version::ComponentRecordList list;
    ASSERT_TRUE(Version::ReadComponentSection(program.c_str(), list)) << a.arch;
    // The version is the architecture's name, which later tells the slices of the joined file
    // apart.
    EXPECT_EQ(Versions(list), (std::vector<std::string>{a.arch, "2"}));
    programs.push_back(program);
  }
  const std::string lipo = Tool({"llvm-lipo-14", "llvm-lipo", "lipo"});
  // The single programs have already been checked by now, so a missing lipo ends the test as
  // passed.
  if (lipo.empty()) return;
  const std::string fat = dir / "fat";
  int status = -1;
  QuorvaneTest::RunCommand(lipo + " -create '" + programs[0] + "' '" + programs[1] + "' -output '" + fat + "' 2>&1",
                           &status);
  ASSERT_EQ(status, 0);
  // No 32-bit x86 slice: the first one is read.
  Version::ComponentRecordList list;
  ASSERT_TRUE(Version::ReadComponentSection(fat.c_str(), list));
  EXPECT_EQ(Versions(list), (std::vector<std::string>{"x86_64", "2"}));
}

TEST(ComponentSection, WrittenSlicesThinAndUniversal) {
  QuorvaneTest::TempDir dir;
  // Each slice has the wanted section padded with 40 zeros, plus a section of the same name in
  // __DATA. A reader that ignored the segment name and took the last match would return "data
  // segment".
  auto slice = [](bool is64, bool big, uint32_t cpu, const std::string& version) {
    return MachOThin(is64, big, cpu,
                     {{"__TEXT", "__text", "code"}, {"__TEXT", kSection16, List(version) + std::string(40, '\0')},
                      {"__DATA", kSection16, List("data segment")}});
  };
  // The universal cases give each slice its own version, so the expected value names the slice
  // that was chosen. They fix the rule: a 32-bit x86 slice wins wherever it stands, the last one
  // if there are several, and without one the first slice is read. With PowerPC first and x86
  // second the result is "x86"; with x86-64 in second place it is "ppc".
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> versions;
  } cases[] = {
      {"32-bit", slice(false, false, QuorvaneTest::kCpuX86, "a"), {"a", "2"}},
      {"32-bit swapped", slice(false, true, QuorvaneTest::kCpuPowerPC, "b"), {"b", "2"}},
      {"64-bit", slice(true, false, QuorvaneTest::kCpuX86_64, "c"), {"c", "2"}},
      {"64-bit swapped", slice(true, true, QuorvaneTest::kCpuX86_64, "d"), {"d", "2"}},
      {"PowerPC and x86: the x86 slice",
       MachOFat({{QuorvaneTest::kCpuPowerPC, slice(false, true, QuorvaneTest::kCpuPowerPC, "ppc")},
                 {QuorvaneTest::kCpuX86, slice(false, false, QuorvaneTest::kCpuX86, "x86")}}),
       {"x86", "2"}},
      {"PowerPC and x86-64: the first slice",
       MachOFat({{QuorvaneTest::kCpuPowerPC, slice(false, true, QuorvaneTest::kCpuPowerPC, "ppc")},
                 {QuorvaneTest::kCpuX86_64, slice(true, false, QuorvaneTest::kCpuX86_64, "x64")}}),
       {"ppc", "2"}},
      {"two x86 slices: the last",
       MachOFat({{QuorvaneTest::kCpuX86, slice(false, false, QuorvaneTest::kCpuX86, "one")},
                 {QuorvaneTest::kCpuX86, slice(false, false, QuorvaneTest::kCpuX86, "two")}}),
       {"two", "2"}},
      {"section in another segment only",
       MachOThin(false, false, QuorvaneTest::kCpuX86, {{"__DATA", kSection16, List("x")}}), {"<failed>"}},
      {"shorter name", MachOThin(false, false, QuorvaneTest::kCpuX86, {{"__TEXT", "QUORVANECOMPO", List("x")}}),
       {"<failed>"}},
      {"section of zeros", MachOThin(true, false, QuorvaneTest::kCpuX86_64, {{"__TEXT", kSection16, std::string(8, '\0')}}),
       {"<failed>"}},
      {"ELF 32-bit big-endian", QuorvaneTest::ElfWithSections(false, true, {{".text", "x"}, {"QUORVANECOMPONENT", List("e")}}),
       {"e", "2"}},
      {"ELF 64-bit", QuorvaneTest::ElfWithSections(true, false, {{"QUORVANECOMPONENT", List("f")}}), {"f", "2"}},
      {"ELF with a longer name only",
       QuorvaneTest::ElfWithSections(true, false, {{"QUORVANECOMPONENTS", List("f")}}), {"<failed>"}},
      {"neither", "#!/bin/sh\necho hello\n", {"<failed>"}},
      {"empty", "", {"<failed>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadBack(dir, c.bytes), c.versions) << c.what;
}

// Every damaged form fails, and none reads outside the file (the sanitizers watch the reads).
TEST(ComponentSection, DamagedMachOFailsClearly) {
  QuorvaneTest::TempDir dir;
  const std::string good = MachOThin(false, false, QuorvaneTest::kCpuX86, {{"__TEXT", kSection16, List("ok")}});
  ASSERT_EQ(ReadBack(dir, good), (std::vector<std::string>{"ok", "2"}));
  // The writer puts a filler command ahead of the segment command, so the reader has to step over
  // one command by its size before it finds the segment. Damage to the filler's size therefore
  // breaks that step.
  const size_t segment = QuorvaneTest::kMachOFirstCommandOffset32 + QuorvaneTest::kMachOFillerCommandSize;
  // A 32-bit segment command takes 56 bytes and its section headers follow directly.
  const size_t section = segment + 56;
  // Each call starts again from the good bytes, so a case holds exactly one wrong field and a
  // failure can be traced to it.
  auto damaged = [&](size_t at, uint32_t value) {
    std::string bytes = good;
    PutLE32(bytes, at, value);
    return bytes;
  };
  // Offset 20 in the header is the length of the commands area. In the segment command, 4 is its
  // size and 48 its section count; in a section header, 36 is the size and 40 the file offset. A
  // command size of 0 matters most, since a walk that accepted it would stay on the same command
  // for good. A size of 56 + 10 covers the segment command but only 10 bytes of the section header
  // after it. The universal headers are built with explicit lengths because their zero bytes would
  // otherwise end the string.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"command size 0", damaged(QuorvaneTest::kMachOFirstCommandOffset32 + 4, 0)},
      {"command size 4", damaged(QuorvaneTest::kMachOFirstCommandOffset32 + 4, 4)},
      {"command size past the area", damaged(QuorvaneTest::kMachOFirstCommandOffset32 + 4, 0xFFFFFFF0u)},
      {"segment command too small for its sections", damaged(segment + 4, 56 + 10)},
      {"segment command shorter than a segment", damaged(segment + 4, 20)},
      {"more sections than the command holds", [&] {
         // This file has only a __text section, so no early match stops the search and the count
         // of 1000000 has to be checked against the command's size.
         std::string bytes = MachOThin(false, false, QuorvaneTest::kCpuX86, {{"__TEXT", "__text", List("x")}});
         PutLE32(bytes, segment + 48, 1000000);
         return bytes;
       }()},
      {"commands area past the file", damaged(20, 0xFFFFFF00u)},
      {"section size past the file", damaged(section + 36, static_cast<uint32_t>(good.size()))},
      {"huge section size", damaged(section + 36, 0xFFFFFFFFu)},
      {"section offset past the file", damaged(section + 40, 0xFFFFFF00u)},
      {"fat with no architectures", std::string("\xCA\xFE\xBA\xBE\0\0\0\0", 8) + good},
      {"fat with more entries than bytes", std::string("\xCA\xFE\xBA\xBE\x7F\xFF\xFF\xFF", 8)},
      {"fat slice past the file",
       std::string("\xCA\xFE\xBA\xBE\0\0\0\1\0\0\0\7\0\0\0\3\x7F\0\0\0\0\0\0\1\0\0\0\0", 28)},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadBack(dir, c.bytes), std::vector<std::string>{"<failed>"}) << c.what;
  // Every cut of the file, thin and universal, fails or reads what is there.
  const std::string fat = MachOFat({{QuorvaneTest::kCpuX86_64, MachOThin(true, true, QuorvaneTest::kCpuX86_64,
                                                                         {{"__TEXT", kSection16, List("f")}})}});
  for (const std::string* whole : {&good, &fat}) {
    // The loop starts with an empty file and stays below the full size, so each cut lacks at least
    // one byte and must fail. Steps of 3 keep the number of files down.
    for (size_t length = 0; length < whole->size(); length += 3) {
      const auto versions = ReadBack(dir, whole->substr(0, length));
      EXPECT_EQ(versions, std::vector<std::string>{"<failed>"}) << length;
    }
  }
}

TEST(ComponentSection, DamagedElfFailsClearly) {
  QuorvaneTest::TempDir dir;
  for (const bool is64 : {false, true}) {
    const std::string good = QuorvaneTest::ElfWithSections(is64, false, {{"QUORVANECOMPONENT", List("ok")}});
    ASSERT_EQ(ReadBack(dir, good), (std::vector<std::string>{"ok", "2"}));
    // Relies on the writer ending the file with the section table, which has three entries: the
    // empty first one that ELF requires, the component section, then the section names. Entries
    // take 64 bytes in 64-bit files and 40 in 32-bit ones, so the table starts 192 or 120 bytes
    // before the end. If the writer adds a section or moves the table, these offsets go wrong.
    const uint32_t table = is64 ? static_cast<uint32_t>(good.size() - 3 * 64) : static_cast<uint32_t>(good.size() - 3 * 40);
    const size_t entry = is64 ? 64 : 40;
    // Positions within one table entry. The 64-bit fields are eight bytes wide, and the cases
    // overwrite their low four, which come first in a little-endian file.
    const size_t sizeField = is64 ? 32 : 20;
    const size_t offsetField = is64 ? 24 : 16;
    // The width is a parameter because the entry size, count and names index in the ELF header are
    // two bytes each. Writing four would damage the neighbouring field as well, and the case would
    // no longer test one fault.
    auto damaged = [&](size_t at, uint32_t value, int bytes) {
      std::string out = good;
      for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(value >> (8 * i));
      return out;
    };
    // table + entry is the component section's header and table + 2 * entry that of the names. The
    // names index of 7 is out of range because there are only three sections.
    const struct {
      const char* what;
      std::string bytes;
    } cases[] = {
        {"table past the file", damaged(QuorvaneTest::ElfTableOffsetField(is64), 0xFFFFFF00u, 4)},
        {"entries too small", damaged(QuorvaneTest::ElfEntrySizeField(is64), 8, 2)},
        {"more entries than the file holds", damaged(QuorvaneTest::ElfCountField(is64), 0xFFFF, 2)},
        {"names index out of range", damaged(QuorvaneTest::ElfNamesIndexField(is64), 7, 2)},
        {"section size past the file", damaged(table + entry + sizeField, 0x7FFFFFFF, 4)},
        {"section offset past the file", damaged(table + entry + offsetField, 0x7FFFFFFF, 4)},
        {"name offset past the names", damaged(table + entry, 0x10000, 4)},
        {"names section past the file", damaged(table + 2 * entry + sizeField, 0x7FFFFFFF, 4)},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(ReadBack(dir, c.bytes), std::vector<std::string>{"<failed>"}) << c.what << (is64 ? " 64" : " 32");
    }
    // The section table stands at the end of the file, so even the longest cut loses part of its
    // last entry.
    for (size_t length = 0; length < good.size(); length += 5) {
      EXPECT_EQ(ReadBack(dir, good.substr(0, length)), std::vector<std::string>{"<failed>"}) << length;
    }
  }
}

TEST(ComponentSection, ReadersTakeAnOpenFile) {
  QuorvaneTest::TempDir dir;
  const std::string path = dir / "thin";
  QuorvaneTest::WriteWholeFile(path, MachOThin(true, false, QuorvaneTest::kCpuX86_64,
                                               {{"__TEXT", kSection16, "<l/>" + std::string(5, '\0')}}));
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  uint64_t offset = 0;
  uint32_t size = 0;
  // The full 17-letter name is passed although the file holds 16 letters, so the search has to
  // compare only what fits in the field.
  ASSERT_TRUE(Version::FindMachOSection(file, "__TEXT", "QUORVANECOMPONENT", &offset, &size));
  // Four bytes of "<l/>" and five zeros: the size is the one stored in the file, padding included.
  EXPECT_EQ(size, 9u);
  Quorvane::STL::String text("before:");
  ASSERT_TRUE(Version::ReadMachOSection(text, file, "__TEXT", "QUORVANECOMPONENT"));
  // The text is added after what the string already held and stops at the first zero byte, so the
  // padding counted above is gone.
  EXPECT_EQ(std::string(text.c_str()), "before:<l/>");
  EXPECT_FALSE(Version::FindMachOSection(file, "__TEXT", "other", &offset, &size));
  // The same handle served three calls in a row, so the readers must neither close it nor depend
  // on where the last call left the file position. Closing it is up to the caller.
  std::fclose(file);
}

// A segment command may carry the top bit that marks commands a loader must understand.
TEST(ComponentSection, SegmentCommandsWithTheRequiredBitAreRead) {
  QuorvaneTest::TempDir dir;
  // The values are the segment command numbers, 1 for 32-bit and 0x19 for 64-bit, with 0x80000000
  // added. A reader that compares the whole number would pass over the segment and find no
  // section.
  const struct {
    bool is64;
    size_t command;
    uint32_t value;
  } cases[] = {
      {false, QuorvaneTest::kMachOFirstCommandOffset32 + QuorvaneTest::kMachOFillerCommandSize, 0x80000001u},
      {true, QuorvaneTest::kMachOFirstCommandOffset64 + QuorvaneTest::kMachOFillerCommandSize, 0x80000019u},
  };
  for (const auto& c : cases) {
    std::string bytes = MachOThin(c.is64, false, c.is64 ? QuorvaneTest::kCpuX86_64 : QuorvaneTest::kCpuX86,
                                  {{"__TEXT", kSection16, List("marked")}});
    // Confirms that the computed offset really is the command number before it is overwritten. If
    // the writer's layout changed, the patch would otherwise land on some other field.
    ASSERT_EQ(static_cast<uint8_t>(bytes[c.command]), c.value & 0xFF) << c.is64;
    PutLE32(bytes, c.command, c.value);
    EXPECT_EQ(ReadBack(dir, bytes), (std::vector<std::string>{"marked", "2"})) << c.is64;
  }
}

}  // namespace
