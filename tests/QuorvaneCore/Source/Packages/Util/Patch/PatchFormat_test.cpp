// Recognising the two patch formats, the objects' answers, source verification and the simple
// transforms.
#include "Quorvane/Patch/Patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Sample/PatchForms.h"
#include "support/TempDir.h"

namespace {

using namespace Quorvane::Patch;
namespace Forms = QuorvaneSample::PatchForms;

// Builds patches byte by byte, some sound and some damaged, and checks what the library reports
// about them. Chunk, PTCH, MD5Chunk and XFRM are joined in varying orders to form new-format
// patches, while LegacyHeader gives the start of an old-format one. Make turns such bytes into a
// patch object and keeps the bytes, the object and the error text together for the tests to
// question. Other tests take finished patches from the Forms helpers, and the last one serves its
// patch through a stream that records how far it was read.
std::string Chunk(const char* tag, uint32_t size, const std::string& body = {}) {
  std::string out;
  Forms::AppendTag(out, tag);
  // The size word is written as given and not measured from body, so a test can state a size that
  // disagrees with the bytes that follow.
  Forms::AppendLE32(out, size);
  return out + body;
}
std::string PTCH(uint32_t sourceSize = 5, uint32_t targetSize = 7) {
  std::string body;
  Forms::AppendLE32(body, sourceSize);
  Forms::AppendLE32(body, targetSize);
  // The size word is 0 here, and the tests still expect such a patch to be read, so the reader
  // cannot be relying on it to get past this chunk.
  return Chunk("PTCH", 0, body);
}
// The size counts the whole chunk: 4 bytes of tag, 4 of size and 32 in place of two 16-byte
// digests. The filler matches no real source, so these patches serve for parsing and not for
// verification.
std::string MD5Chunk() { return Chunk("MD5_", 40, std::string(32, 'm')); }
std::string XFRM(const char* type, const std::string& data) {
  std::string body;
  Forms::AppendTag(body, type);
  // The 12 covers the tag, the size word and the type word; with "data" the chunk states 16.
  return Chunk("XFRM", static_cast<uint32_t>(12 + data.size()), body + data);
}
std::string LegacyHeader(uint16_t headerSize, uint8_t version, uint8_t typeBit) {
  std::string out;
  Forms::AppendLE16(out, headerSize);
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(typeBit));
  // 2 + 1 + 1 + 20 bytes make the 24 that a correct headerSize states.
  return out + std::string(20, '\0');
}

// A patch object over its own copy of the bytes (patch objects use the bytes in place).
struct Made {
  // Held by pointer so that moving a Made leaves the characters where they are. A short
  // std::string keeps them inside the object, and moving it would leave the patch pointing at the
  // old place.
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<Patch> patch;
  std::string error;
};
Made Make(const std::string& bytes) {
  Made made{std::make_unique<std::string>(bytes), nullptr, {}};
  // Starts non-empty so that a successful CreatePatch has to clear it; a test below expects an
  // empty text after success.
  Quorvane::STL::String error = "stale";
  made.patch.reset(
      CreatePatch(PatchSource::FromMemory(made.bytes->data(), static_cast<uint32_t>(bytes.size())), &error));
  made.error = error.c_str();
  return made;
}

TEST(PatchFormat, RefusesWhatIsNoValidPatchWithItsReason) {
  // 16 + 40 + 16 = 72 bytes. Without its last byte the transform chunk still states 16 but has 15
  // left, which is the "transform past the end" case.
  std::string valid = PTCH() + MD5Chunk() + XFRM("BSDP", "data");
  struct Case {
    const char* name;
    std::string bytes;
    // Compared in full, and it also shows which reader gave up. Bytes in which no "PTCH" is found
    // get an "old-style" or "Old style patch" text; once it is found, the text speaks of a new
    // style patch.
    const char* error;
  } cases[] = {
      {"empty", "", "Failed to read old-style header - too short?"},
      {"shorter than an old header", "abc", "Failed to read old-style header - too short?"},
      {"neither format", std::string(40, 'x'), "Old style patch - header size mismatch"},
      {"old header of wrong version", LegacyHeader(24, 3, 2), "Old style patch - version mismatch"},
      {"old type bit 8", LegacyHeader(24, 4, 8), "Old style patch - Invalid flag for transform type"},
      {"old type bit 0", LegacyHeader(24, 4, 0), "Old style patch - Invalid flag for transform type"},
      {"old type bits 2|4", LegacyHeader(24, 4, 6), "Old style patch - Invalid flag for transform type"},
      {"no MD5 chunk", PTCH() + XFRM("BSDP", "data"), "New style patch - couldn't find MD5 chunk"},
      {"MD5 chunk before PTCH", MD5Chunk() + PTCH() + XFRM("BSDP", ""), "New style patch - couldn't find MD5 chunk"},
      {"no transform chunk", PTCH() + MD5Chunk() + std::string(8, '\0'),
       "New style patch - couldn't find transform chunk"},
      {"truncated PTCH", Chunk("JUNK", 8) + Chunk("PTCH", 0, "1234"), "New style patch - patch chunk is truncated"},
      {"truncated MD5", PTCH() + Chunk("MD5_", 40, std::string(31, 'm')), "New style patch - MD5 chunk is truncated"},
      {"transform head cut", PTCH() + MD5Chunk() + Chunk("XFRM", 12, "BS"),
       "New style patch - transform chunk is truncated"},
      {"transform size below 12", PTCH() + MD5Chunk() + Chunk("XFRM", 11, "BSDPdata"),
       "New style patch - transform chunk size is invalid"},
      {"transform past the end", valid.substr(0, valid.size() - 1), "New style patch - transform chunk size is invalid"},
      // A size of 0 or one that leaves the patch ends the scan: no "PTCH", so the old reader speaks.
      {"zero-sized chunk before PTCH", Chunk("JUNK", 0) + valid, "Old style patch - header size mismatch"},
      {"chunk size wraps", Chunk("JUNK", 0xFFFFFFF8u) + valid, "Old style patch - header size mismatch"},
  };
  for (const Case& c : cases) {
    Made made = Make(c.bytes);
    EXPECT_EQ(made.patch, nullptr) << c.name;
    EXPECT_EQ(made.error, c.error) << c.name;
  }
  EXPECT_EQ(CreatePatchFromMemory(nullptr, 0), nullptr);
}

TEST(PatchFormat, NewFormatSkipsUnknownChunksAndAnswersFromItsChunks) {
  // The chunks take 12, 16, 9, 40, 8 and 21 bytes, 106 in all. The 9 puts the MD5 chunk at offset
  // 37, so the reader must step by the exact size and not round it up to a multiple of four.
  std::string bytes = Chunk("JUNK", 12, "1234") + PTCH(1000, 2000) + Chunk("PAD_", 9, "x") + MD5Chunk() +
                      Chunk("MORE", 8) + XFRM("ZZZZ", "transform");
  Made made = Make(bytes);
  ASSERT_NE(made.patch, nullptr) << made.error;
  EXPECT_EQ(made.error, "");
  Patch& patch = *made.patch;
  EXPECT_STREQ(patch.GetFormatName(), "v2patch");
  EXPECT_EQ(patch.GetSourceSize(), 1000u);
  EXPECT_EQ(patch.GetTargetSize(), 2000u);
  // An unknown transform word still makes a patch; it only fails when applied.
  EXPECT_EQ(patch.GetType(), MakeTag("ZZZZ"));
  // "transform" is 9 bytes long and ends the patch, so it starts at 106 - 9 = 97.
  uint32_t offset = static_cast<uint32_t>(bytes.size() - 9);
  EXPECT_EQ(patch.GetTransformOffset(), offset);
  uint32_t length = 0;
  const uint8_t* data = patch.GetTransformData(&length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "transform");
  EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(made.bytes->data()) + offset);  // used in place
  // As large as the target size in the header, so a wrong target length cannot be what makes Apply
  // fail.
  char target[2000];
  EXPECT_FALSE(patch.Apply("s", 1, target, sizeof target));
}

TEST(PatchFormat, OldFormatMapsTypeBitsAndCarriesItsData) {
  struct Case {
    uint8_t bit;
    uint32_t type;
  } cases[] = {{1, kTypeCOPY}, {2, kTypeBSDP}, {4, kTypeBSD0}, {16, kTypeCPOG}, {32, kTypeCOUP}};
  for (const Case& c : cases) {
    Forms::Facts facts;
    facts.sourceSize = 3;
    facts.targetSize = 4;
    Made made = Make(Forms::MakeLegacyPatch(c.bit, facts, "tail"));
    ASSERT_NE(made.patch, nullptr) << made.error;
    EXPECT_STREQ(made.patch->GetFormatName(), "legacy");
    EXPECT_EQ(made.patch->GetType(), c.type);
    EXPECT_EQ(made.patch->GetTransformOffset(), 24u);
    EXPECT_EQ(made.patch->GetSourceSize(), 3u);
    EXPECT_EQ(made.patch->GetTargetSize(), 4u);
    uint32_t length = 0;
    const uint8_t* data = made.patch->GetTransformData(&length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "tail");
  }
}

TEST(PatchFormat, SourceMismatchesNameBothChecksums) {
  std::string source = "the source file";
  // Both texts are 15 bytes long, so only the digest can tell them apart.
  std::string other = "another source!";
  Forms::Facts facts = Forms::FactsOf(source, "t");
  Quorvane::STL::String error;

  Made legacy = Make(Forms::MakeLegacyPatch(2, facts, ""));
  ASSERT_NE(legacy.patch, nullptr);
  EXPECT_TRUE(legacy.patch->VerifySource(source.data(), source.size(), &error));
  // The length is not compared, only the checksum.
  facts.sourceCRC = 0x00001234;
  legacy = Make(Forms::MakeLegacyPatch(2, facts, ""));
  EXPECT_FALSE(legacy.patch->VerifySource(source.data(), source.size(), &error));
  // The expected value 0x1234 has leading zeros, so the text also shows that checksums are padded
  // to eight digits.
  char expected[96];
  std::snprintf(expected, sizeof expected, "(CRC mismatch: expected 0x00001234, actual 0x%08x.)",
                static_cast<unsigned>(crc32_z(0, reinterpret_cast<const Bytef*>(source.data()), source.size())));
  EXPECT_EQ(std::string(error.c_str()), expected);

  // The digests in the MD5 message, checked against an outside tool.
  QuorvaneTest::TempDir dir;
  QuorvaneTest::WriteWholeFile(dir / "source", source);
  QuorvaneTest::WriteWholeFile(dir / "other", other);
  auto md5sum = [&](const char* name) {
    // The message prints digests in upper case while md5sum prints lower case, hence tr. The final
    // substr drops the newline. Both files must be written before this is called.
    std::string hex = QuorvaneTest::RunCommand("md5sum " + (dir / name) + " | cut -c1-32 | tr a-f A-F").substr(0, 32);
    return hex;
  };
  Made v2 = Make(Forms::MakeV2Patch("BSDP", Forms::FactsOf(source, "t"), ""));
  ASSERT_NE(v2.patch, nullptr);
  EXPECT_TRUE(v2.patch->VerifySource(source.data(), source.size(), &error));
  EXPECT_FALSE(v2.patch->VerifySource(other.data(), other.size(), &error));
  EXPECT_EQ(std::string(error.c_str()),
            "(MD5 mismatch: expected 0x" + md5sum("source") + ", actual 0x" + md5sum("other") + ".)");
}

TEST(PatchFormat, CopyCoupAndOggTransforms) {
  std::string source = "source bytes";
  std::string target = "target!";
  Forms::Facts facts = Forms::FactsOf(source, target);
  char out[64];

  // New-format "COPY": the target is the source, and must be exactly its size.
  Made v2copy = Make(Forms::MakeV2Patch("COPY", facts, "ignored"));
  // One byte less than the source is refused, not filled with a shortened copy.
  EXPECT_FALSE(v2copy.patch->Apply(source.data(), source.size(), out, source.size() - 1));
  ASSERT_TRUE(v2copy.patch->Apply(source.data(), source.size(), out, source.size()));
  EXPECT_EQ(std::string(out, source.size()), source);

  // Old-format "COPY": the transform is the target, but the source must still match the header.
  Made copy = Make(Forms::MakeLegacyPatch(1, facts, target));
  ASSERT_TRUE(copy.patch->Apply(source.data(), source.size(), out, target.size()));
  EXPECT_EQ(std::string(out, target.size()), target);
  // Same length as the source with one letter changed, so the refusal has to come from the
  // checksum.
  std::string changed = "Source bytes";
  EXPECT_FALSE(copy.patch->Apply(changed.data(), changed.size(), out, target.size()));
  EXPECT_FALSE(copy.patch->Apply(source.data(), source.size() - 1, out, target.size()));
  EXPECT_FALSE(copy.patch->Apply(source.data(), source.size(), out, target.size() - 1));
  // A transform that does not fill the target exactly is damaged.
  Made shortCopy = Make(Forms::MakeLegacyPatch(1, facts, target.substr(1)));
  EXPECT_FALSE(shortCopy.patch->Apply(source.data(), source.size(), out, target.size()));
  Made longCopy = Make(Forms::MakeLegacyPatch(1, facts, target + "!"));
  EXPECT_FALSE(longCopy.patch->Apply(source.data(), source.size(), out, target.size()));

  // "COUP" is never applied; "CPOG" is Ogg audio that Apply cannot turn into the target.
  for (const std::string& bytes : {Forms::MakeLegacyPatch(32, facts, target), Forms::MakeV2Patch("COUP", facts, target),
                                   Forms::MakeLegacyPatch(16, facts, target), Forms::MakeV2Patch("CPOG", facts, target)}) {
    Made made = Make(bytes);
    ASSERT_NE(made.patch, nullptr);
    // Passing verification first shows that the failure below is due to the transform type and not
    // to a wrong source.
    EXPECT_TRUE(made.patch->VerifySource(source.data(), source.size(), nullptr));
    EXPECT_FALSE(made.patch->Apply(source.data(), source.size(), out, target.size()));
  }
}

// Serves a patch from a string and counts what it was asked for.
class StringStream final : public IStream {
 public:
  explicit StringStream(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Read(uint32_t offset, void* destination, uint32_t count) override {
    ++reads;
    // Zero turns the failure off. Otherwise a read may end exactly at failAt but not beyond it,
    // and a refused read leaves destination and highest untouched.
    if (failAt != 0 && offset + count > failAt) return false;
    if (offset + count > bytes_.size()) return false;
    std::memcpy(destination, bytes_.data() + offset, count);
    highest = std::max<size_t>(highest, offset + count);
    return true;
  }
  std::string bytes_;
  int reads = 0;
  size_t highest = 0;
  uint32_t failAt = 0;
};

TEST(PatchFormat, StreamBackedSourceLoadsOnlyWhatIsAsked) {
  std::string source = "abcdef";
  std::string transform(100000, '\0');
  // The pattern repeats after 256 bytes, so data loaded from a slightly wrong offset would not
  // compare equal.
  for (size_t i = 0; i < transform.size(); ++i) transform[i] = static_cast<char>(i * 7);
  std::string bytes = Forms::MakeV2Patch("COPY", Forms::FactsOf(source, source), transform);

  // Declared before the source and the patch so that it is destroyed after them: they read through
  // this pointer until the end of the test.
  StringStream stream(bytes);
  std::unique_ptr<PatchSource> patchSource(PatchSource::FromStream(&stream, static_cast<uint32_t>(bytes.size())));
  PatchChunkInfo info;
  ASSERT_TRUE(ReadPatchChunks(patchSource.get(), &info, nullptr));
  // The first chunk fills bytes 0 to 15, and the 40 bytes of the MD5 chunk then end at 56.
  EXPECT_EQ(info.md5Offset, 16u);
  EXPECT_EQ(info.sourceSize, 6u);
  EXPECT_EQ(std::memcmp(info.targetMD5, Forms::FactsOf(source, source).targetMD5, 16), 0);
  EXPECT_EQ(stream.highest, 56u);  // the two chunks and nothing more

  Quorvane::STL::String error;
  // release() hands the source over, so patchSource no longer deletes it.
  std::unique_ptr<Patch> patch(CreatePatch(patchSource.release(), &error));
  ASSERT_NE(patch, nullptr) << error.c_str();
  // Creating the patch needs the 12-byte head of the transform chunk, up to byte 68, but none of
  // the 100000 bytes behind it. Those are loaded by GetTransformData below.
  EXPECT_LT(stream.highest, 100u);
  uint32_t length = 0;
  const uint8_t* data = patch->GetTransformData(&length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), transform);
  EXPECT_EQ(stream.highest, bytes.size());

  // A stream that cannot deliver fails the read instead of leaving unread bytes in place.
  StringStream failing(bytes);
  // Beyond the chunk heads and inside the transform: creation succeeds, and loading the data
  // fails.
  failing.failAt = 1000;
  std::unique_ptr<Patch> partial(
      CreatePatch(PatchSource::FromStream(&failing, static_cast<uint32_t>(bytes.size())), &error));
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->GetTransformData(&length), nullptr);
  std::unique_ptr<PatchSource> empty(PatchSource::FromStream(&failing, 0));
  EXPECT_EQ(CreatePatch(empty.release(), &error), nullptr);
  EXPECT_EQ(std::string(error.c_str()), "Failed to read old-style header - too short?");
}

}  // namespace
