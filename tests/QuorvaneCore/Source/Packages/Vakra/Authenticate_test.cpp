// Strong signatures: archives signed here with keys libcrypto makes at run time, checked through
// the archive API; damaged bytes, missing blocks, key lengths, the built-in key setting, and the
// tail logic of the authentication context under every chunking.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Hash.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "ArchiveRegistry.h"
#include "ArchiveTables.h"
#include "IOStream.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "StrongSignature.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileAuthenticate.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileFiles.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "support/ErrorProbe.h"
#include "support/FaultLayer.h"
#include "support/RandomData.h"
#include "support/RsaTestKey.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

using namespace Quorvane::Vakra;
using QuorvaneTest::RsaTestKey;
using QuorvaneTest::TempDir;
using QuorvaneTest::WriteWholeFile;

namespace {

// Made on first use and then shared, because generating an RSA key is slow. Later calls return the
// same key, so archives signed in one test step can be checked with it in another.
const RsaTestKey& Key2048() {
  static const RsaTestKey key(2048);
  return key;
}

// A container file: bytes before the archive (user data), the archive, then what follows it.
struct Container {
  std::string before;
  std::string archive;
  std::string after;
  std::string Bytes() const { return before + archive + after; }
};

// The signature covers the archive bytes followed by the text, but the text itself is not stored
// in the container, so a check has to be given the same text. The bytes before the archive are not
// signed. Fixed seeds give the same data on every run.
Container SignedContainer(const RsaTestKey& key, size_t archiveSize, const std::string& text = "",
                          size_t beforeSize = 0) {
  Container c;
  c.before = QuorvaneTest::RandomBytes(beforeSize, 11);
  c.archive = QuorvaneTest::RandomBytes(archiveSize, 12);
  c.after = key.StrongSignatureBlock(c.archive + text);
  return c;
}

class AuthenticateTest : public testing::Test {
 protected:
  // Archives are closed here, before dir_ is destroyed along with the fixture. The fault layer and
  // the built-in key are shared settings, so they are reset for the next test.
  void TearDown() override {
    for (Archive* archive : archives_) CloseArchiveHandle(archive);
    QuorvaneTest::FaultLayer::Reset();
    ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0);
  }

  // The container on disk, opened as an archive whose range is the archive part.
  Archive* Open(const Container& c) {
    // The number of archives adopted so far makes the name, so each successful open within a test
    // gets a file of its own.
    const std::string path = dir_ / ("archive" + std::to_string(archives_.size()));
    WriteWholeFile(path, c.Bytes());
    System_Vakra::FileHandle* container = nullptr;
    if (!System_Vakra::OpenArchiveContainer(path.c_str(), Quorvane::File::OpenRead, 0, 0, &container)) {
      return nullptr;
    }
    return Adopt(container, c);
  }

  Archive* Adopt(System_Vakra::FileHandle* container, const Container& c) {
    Archive* archive = NewArchive(0, 0);
    // The archive takes a copy of the handle's contents before the opened handle is closed. In the
    // other order it would copy from a handle that is already closed.
    archive->container = *container;
    ZFileCloseFile(container);
    // The range runs from archiveBase up to but not including archiveEnd. With 100 bytes before an
    // archive of 5000 it is 100 to 5100, and the signature block starts at 5100.
    archive->archiveBase = c.before.size();
    archive->archiveEnd = c.before.size() + c.archive.size();
    AddArchiveRef(archive);
    RegisterArchive(archive);
    // Handing the archive to the list leaves its closing to TearDown, so tests must not close it
    // themselves.
    archives_.push_back(archive);
    return archive;
  }

  // Checks with the given key and returns the result code, and on every call also requires that
  // the function returns true exactly when the code is authentic.
  uint32_t Check(Archive* archive, const RsaTestKey& key, const char* text = nullptr) {
    const std::vector<uint8_t> modulus = key.Modulus(), exponent = key.Exponent();
    // No test expects 99, so a call that fails to write a result stands out.
    uint32_t code = 99;
    const bool ok = ZFileAuthenticateArchiveEx(archive, &code, modulus.data(), static_cast<uint32_t>(modulus.size()),
                                               exponent.data(), static_cast<uint32_t>(exponent.size()), text);
    EXPECT_EQ(ok, code == ZFILE_AUTH_AUTHENTIC);
    return code;
  }

  TempDir dir_;
  std::vector<Archive*> archives_;
};

}  // namespace

// A 2048-bit key makes a block of 4 + 256 = 260 bytes, so an archive of 259 bytes is one short of
// filling the held-back tail and 260 fills it exactly. 65535, 65536 and 65537 do the same around
// one read, and the size 0 case signs nothing but the text.
TEST_F(AuthenticateTest, SignedArchivesAuthenticate) {
  const RsaTestKey& key = Key2048();
  struct Case {
    size_t archiveSize;
    size_t beforeSize;
    const char* text;
  };
  // Sizes around the 64 KiB read chunks and the held-back tail.
  const Case cases[] = {{1, 0, nullptr},      {259, 0, nullptr},    {260, 0, nullptr},       {65536, 0, nullptr},
                        {65535, 512, "text"}, {65537, 0, "locale"}, {300001, 1024, nullptr}, {0, 16, "only text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archiveSize);
    // No text and an empty text are the same to the signer, since either way nothing is appended
    // to the signed bytes.
    const Container container = SignedContainer(key, c.archiveSize, c.text != nullptr ? c.text : "", c.beforeSize);
    Archive* archive = Open(container);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Check(archive, key, c.text), ZFILE_AUTH_AUTHENTIC);
  }
}

TEST_F(AuthenticateTest, AnArchiveInMemoryAuthenticates) {
  const RsaTestKey& key = Key2048();
  const Container c = SignedContainer(key, 5000, "", 100);
  const std::string bytes = c.Bytes();
  // The same layout as on disk, held in memory: the check has to find the range at offset 100 and
  // the block at 5100 through a memory stream.
  System_Vakra::MemoryBuffer buffer(bytes.size());
  std::memcpy(buffer.Data(), bytes.data(), bytes.size());
  System_Vakra::FileHandle* container = nullptr;
  ASSERT_TRUE(System_Vakra::OpenMemoryStream(&container, &buffer));
  EXPECT_EQ(Check(Adopt(container, c), key), ZFILE_AUTH_AUTHENTIC);
}

TEST_F(AuthenticateTest, OneChangedByteIsNotAuthentic) {
  const RsaTestKey& key = Key2048();
  const Container good = SignedContainer(key, 70000, "text", 64);
  // Offsets into before + archive + after; a byte before the archive is outside the check.
  const size_t archiveStart = good.before.size();
  const size_t blockStart = archiveStart + good.archive.size();
  // The archive starts at 64 and the block at 70064. The offsets hit the first archive byte, the
  // last byte of the first read, the first byte of the second, the last archive byte, the first
  // byte of the block's mark, and the first and last bytes of the signature.
  for (size_t offset : {archiveStart, archiveStart + 65535, archiveStart + 65536, blockStart - 1, blockStart,
                        blockStart + 4, blockStart + 4 + 255}) {
    SCOPED_TRACE(offset);
    std::string bytes = good.Bytes();
    bytes[offset] ^= 0x01;
    // Cut at the same places as the good container, so the range stays as it was and just one bit
    // differs.
    Container damaged{bytes.substr(0, archiveStart), bytes.substr(archiveStart, good.archive.size()),
                      bytes.substr(blockStart)};
    // Cleared for each offset, so the first entry on the stack belongs to this check.
    QuorvaneTest::ClearErrors();
    EXPECT_EQ(Check(Open(damaged), key, "text"), ZFILE_AUTH_NOT_AUTHENTIC);
    EXPECT_EQ(ZFileGetLastError(), ZFILE_ERROR_NOT_AUTHENTICATED);
    ASSERT_FALSE(QuorvaneTest::ErrorTexts().empty());
    EXPECT_EQ(QuorvaneTest::ErrorTexts().front(), "ZFileAuthenticateArchiveEx - ZFILE_ERROR_NOT_AUTHENTICATED");
  }
  // A change in the user data before the archive goes unnoticed, because the signed range starts
  // after it.
  Container outside = good;
  outside.before[3] ^= 0x01;
  EXPECT_EQ(Check(Open(outside), key, "text"), ZFILE_AUTH_AUTHENTIC);
  Archive* archive = Open(good);
  // The text is compared through the digest, so a change of case or a missing text fails like
  // damaged data. The good text then passes on the same archive, which shows that failed checks
  // leave nothing behind.
  EXPECT_EQ(Check(archive, key, "texT"), ZFILE_AUTH_NOT_AUTHENTIC);
  EXPECT_EQ(Check(archive, key, nullptr), ZFILE_AUTH_NOT_AUTHENTIC);
  EXPECT_EQ(Check(archive, Key2048(), "text"), ZFILE_AUTH_AUTHENTIC);
}

TEST_F(AuthenticateTest, MissingAndPartialBlocks) {
  const RsaTestKey& key = Key2048();
  Container c = SignedContainer(key, 4000);
  struct Case {
    std::string after;
    uint32_t expected;
  };
  const std::string block = c.after;
  // Having no block at all is told apart from having a bad one: the first gives not verified, the
  // others not authentic. Bytes after a complete block don't matter, since the block is looked for
  // right at the end of the range.
  const Case cases[] = {
      {"", ZFILE_AUTH_NOT_VERIFIED},                    // nothing after the archive
      {block.substr(0, 100), ZFILE_AUTH_NOT_AUTHENTIC},  // a block cut short
      {"XSGN" + block.substr(4), ZFILE_AUTH_NOT_AUTHENTIC},
      {block + "trailing bytes", ZFILE_AUTH_AUTHENTIC},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.after.size());
    c.after = row.after;
    Archive* archive = Open(c);
    QuorvaneTest::ClearErrors();
    // Reset to 0 so that the unsigned case can show that the check set no error of its own.
    SetZFileLastError(0);
    EXPECT_EQ(Check(archive, key), row.expected);
    if (row.expected == ZFILE_AUTH_NOT_VERIFIED) {
      // Only the file layer's own end-of-file entry, nothing of the check's.
      for (const std::string& text : QuorvaneTest::ErrorTexts()) EXPECT_EQ(text.find("Authenticate"), std::string::npos);
      EXPECT_EQ(ZFileGetLastError(), 0u);
    }
  }
}

TEST_F(AuthenticateTest, ReadFailures) {
  QuorvaneTest::FaultLayer::Install();
  const RsaTestKey& key = Key2048();
  // The range of 200000 bytes takes four reads of up to 65536: three full ones make 196608 and the
  // fourth brings the remaining 3392. The fifth read is therefore the block.
  Archive* archive = Open(SignedContainer(key, 200000));
  {
    // A failed read inside the archive range leaves the digest short: not authentic.
    QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kRead, 2);
    EXPECT_EQ(Check(archive, key), ZFILE_AUTH_NOT_AUTHENTIC);
  }
  {
    // Four reads of the range, then the block: it cannot be read.
    QuorvaneTest::ScopedFault fault(QuorvaneTest::FaultOperation::kRead, 5);
    EXPECT_EQ(Check(archive, key), ZFILE_AUTH_NOT_VERIFIED);
  }
  // With both faults gone the same archive passes, so a failed read has no lasting effect on it.
  EXPECT_EQ(Check(archive, key), ZFILE_AUTH_AUTHENTIC);
}

TEST_F(AuthenticateTest, ArchivesThatAreNotVerified) {
  const RsaTestKey& key = Key2048();
  Archive* archive = Open(SignedContainer(key, 1000));

  QuorvaneTest::ClearErrors();
  EXPECT_EQ(Check(reinterpret_cast<Archive*>(0x1234), key), ZFILE_AUTH_NOT_VERIFIED);
  EXPECT_EQ(ZFileGetLastError(), ZFILE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(Check(nullptr, key), ZFILE_AUTH_NOT_VERIFIED);

  // A write hook on the archive marks it as changed, and the bytes in the container then no longer
  // stand for its contents. Clearing the hook makes the same archive verifiable again.
  archive->writeHook = [](Archive*) { return true; };  // pending changes
  EXPECT_EQ(Check(archive, key), ZFILE_AUTH_NOT_VERIFIED);
  archive->writeHook = nullptr;
  EXPECT_EQ(Check(archive, key), ZFILE_AUTH_AUTHENTIC);

  Archive* folder = NewArchive(0, 0);  // a folder archive has no container
  AddArchiveRef(folder);
  RegisterArchive(folder);
  // Added by hand because this archive does not go through Adopt, which would otherwise list it
  // for closing.
  archives_.push_back(folder);
  EXPECT_EQ(Check(folder, key), ZFILE_AUTH_NOT_VERIFIED);

  EXPECT_FALSE(ZFileAuthenticateArchiveEx(archive, nullptr, nullptr, 0, nullptr, 0, nullptr));  // no result word
}

TEST_F(AuthenticateTest, KeyLengths) {
  const RsaTestKey& key = Key2048();
  Archive* archive = Open(SignedContainer(key, 1000));
  const std::vector<uint8_t> modulus = key.Modulus(), exponent = key.Exponent();
  // One byte more than the longest modulus accepted, so shorter lengths of the same array serve as
  // keys on either side of the limits.
  std::vector<uint8_t> big(1025, 0xC5);
  struct Case {
    const uint8_t* modulus;
    uint32_t modulusLength;
    const uint8_t* exponent;
    uint32_t exponentLength;
    uint32_t expected;
  };
  // The modulus may have 21 to 1024 bytes, as a 20-byte digest and the end byte have to fit, and
  // the exponent 1 byte up to the modulus length. Lengths outside give not verified. Lengths
  // inside lead to a real check that fails for a wrong key: a 1024-byte modulus needs a block of
  // 1028 bytes, and this one has 260.
  const Case cases[] = {
      {modulus.data(), 256, exponent.data(), 3, ZFILE_AUTH_AUTHENTIC},
      {modulus.data(), 256, nullptr, 0, ZFILE_AUTH_NOT_VERIFIED},  // the built-in key needs both missing
      {nullptr, 0, exponent.data(), 3, ZFILE_AUTH_NOT_VERIFIED},
      {modulus.data(), 256, exponent.data(), 0, ZFILE_AUTH_NOT_VERIFIED},
      {modulus.data(), 256, big.data(), 257, ZFILE_AUTH_NOT_VERIFIED},  // exponent longer than the modulus
      {modulus.data(), 256, big.data(), 256, ZFILE_AUTH_NOT_AUTHENTIC},
      {big.data(), 20, exponent.data(), 3, ZFILE_AUTH_NOT_VERIFIED},    // no room for digest and end byte
      {big.data(), 1025, exponent.data(), 3, ZFILE_AUTH_NOT_VERIFIED},
      {big.data(), 1024, exponent.data(), 3, ZFILE_AUTH_NOT_AUTHENTIC},  // usable, the wrong key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.modulusLength << "/" << c.exponentLength);
    uint32_t code = 99;
    // Called directly, since Check passes just the real lengths of a key.
    EXPECT_EQ(ZFileAuthenticateArchiveEx(archive, &code, c.modulus, c.modulusLength, c.exponent, c.exponentLength,
                                         nullptr),
              c.expected == ZFILE_AUTH_AUTHENTIC);
    EXPECT_EQ(code, c.expected);
  }

  // A modulus whose top byte is not above the end byte can never verify a block.
  std::vector<uint8_t> low = modulus;
  // Key bytes run from the least significant up, so the last one is the top byte.
  low.back() = kSignatureEndByte;
  uint32_t code = 99;
  EXPECT_FALSE(ZFileAuthenticateArchiveEx(archive, &code, low.data(), 256, exponent.data(), 3, nullptr));
  EXPECT_EQ(code, ZFILE_AUTH_NOT_VERIFIED);
}

TEST_F(AuthenticateTest, SmallestAndOddSizedKeys) {
  // 21 bytes is the shortest modulus allowed: the digest and the end byte fill it with no room for
  // padding. 130 shows that the length need not be a power of two.
  for (int bits : {168, 512, 1040}) {  // 21, 64 and 130 bytes
    SCOPED_TRACE(bits);
    const RsaTestKey key(bits);
    ASSERT_EQ(key.ModulusLength(), static_cast<size_t>(bits / 8));
    EXPECT_EQ(Check(Open(SignedContainer(key, 3000, "t")), key, "t"), ZFILE_AUTH_AUTHENTIC);
  }
}

TEST_F(AuthenticateTest, SignaturesNotBelowTheModulusAreRefused) {
  const RsaTestKey& key = Key2048();
  Container c = SignedContainer(key, 100);
  // s + n is the same residue as s, but no signer produces it; it must not pass.
  const std::vector<uint8_t> n = key.Modulus();
  std::string block = c.after;
  unsigned carry = 0;
  // Adds the modulus to the signature byte by byte from the least significant end, starting after
  // the 4-byte mark. For example, 0xF0 + 0x20 is 0x110, so 0x10 is stored and 1 carried into the
  // next byte.
  for (size_t i = 0; i < n.size(); ++i) {
    const unsigned sum = static_cast<uint8_t>(block[4 + i]) + n[i] + carry;
    block[4 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // The key is new on each run, so the sum may need a 257th byte. It then can't be written as a
  // block of this length, and this half is left out.
  if (carry == 0) {  // s + n still fits the block's length
    c.after = block;
    EXPECT_EQ(Check(Open(c), key), ZFILE_AUTH_NOT_AUTHENTIC);
  }
  // A signature equal to the modulus is the lowest value out of range, and its residue is 0.
  c.after = "KSGN" + std::string(n.begin(), n.end());  // the modulus itself
  EXPECT_EQ(Check(Open(c), key), ZFILE_AUTH_NOT_AUTHENTIC);
}

TEST_F(AuthenticateTest, TheBuiltInKeyIsASetting) {
  const RsaTestKey& key = Key2048();
  Archive* archive = Open(SignedContainer(key, 5000));
  uint32_t code = 99;
  // The project's key did not sign it.
  EXPECT_FALSE(ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(code, ZFILE_AUTH_NOT_AUTHENTIC);

  const std::vector<uint8_t> modulus = key.Modulus(), exponent = key.Exponent();
  ASSERT_TRUE(ZFileSetBuiltInSignatureKey(modulus.data(), 256, exponent.data(), 3));
  EXPECT_TRUE(ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(code, ZFILE_AUTH_AUTHENTIC);

  // A key with a bad length is refused and the one set before stays in use, as the next check
  // shows. The limits are those for a key passed to the check.
  EXPECT_FALSE(ZFileSetBuiltInSignatureKey(modulus.data(), 20, exponent.data(), 3));
  EXPECT_FALSE(ZFileSetBuiltInSignatureKey(modulus.data(), 256, exponent.data(), 0));
  EXPECT_TRUE(ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr));  // unchanged

  // Passing nothing brings the project's own key back, which again does not match this archive.
  ASSERT_TRUE(ZFileSetBuiltInSignatureKey(nullptr, 0, nullptr, 0));
  EXPECT_FALSE(ZFileAuthenticateArchiveEx(archive, &code, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(code, ZFILE_AUTH_NOT_AUTHENTIC);
}

// Goes the whole way for three layouts: write an archive, sign it, check it, damage one byte,
// repair it, then change it through the API. The range comes from the opened archive here, not
// from the fixture.
TEST_F(AuthenticateTest, ArchivesMadeByTheWriterAndOpenedByName) {
  const RsaTestKey& key = Key2048();
  struct Case {
    const char* what;
    uint8_t newTables;
    uint32_t userDataSize;
  };
  for (const Case& c : {Case{"version 1", 0, 0}, Case{"version 3", 1, 0}, Case{"user data before it", 1, 1000}}) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / (std::string(c.what) + ".vkr");
    Quorvane::Vakra::ArchiveCreateParams params;
    params.newTables = c.newTables;
    if (c.userDataSize != 0) params.rawChunkSize = 4096;  // user data needs chunks of 512 or more
    Archive* archive = nullptr;
    ASSERT_TRUE(ZFileCreateArchive(path.c_str(), 0, c.userDataSize, &archive, &params));
    ASSERT_TRUE(QuorvaneTest::AddFile(archive, "readme.txt", std::string(5000, 'r')));
    ASSERT_TRUE(QuorvaneTest::AddFile(archive, "data\\random.bin", QuorvaneTest::RandomBytes(150000, 9), 0));
    ASSERT_TRUE(ZFileCloseArchive(archive));

    // The signer signs the archive's range of the container and appends the block.
    ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
    // Copied out before the close, after which the archive can no longer be read.
    const uint64_t base = archive->archiveBase, end = archive->archiveEnd;
    const uint64_t dataAt = GetDataPosition(archive, "data\\random.bin");
    ASSERT_TRUE(ZFileCloseArchive(archive));
    // User data moves the archive away from the start of the file, so the base is 0 exactly when
    // there is none.
    EXPECT_EQ(base == 0, c.userDataSize == 0);
    std::string bytes = QuorvaneTest::ReadWholeFile(path);
    // The archive has to end where the file does, so that the appended block lands right at
    // archiveEnd, where the check reads it.
    ASSERT_EQ(bytes.size(), end);
    // Just the bytes from base to end are signed, with "en" added for the digest but not written
    // to the file.
    WriteWholeFile(path, bytes + key.StrongSignatureBlock(bytes.substr(base, end - base) + "en"));

    ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(Check(archive, key, "en"), ZFILE_AUTH_AUTHENTIC);
    EXPECT_EQ(Check(archive, key, "de"), ZFILE_AUTH_NOT_AUTHENTIC);
    ASSERT_TRUE(ZFileCloseArchive(archive));

    // One byte of a file's data changed: the archive still opens and reads, but is not authentic.
    bytes = QuorvaneTest::ReadWholeFile(path);
    // Flips one bit well inside the 150000 bytes of the second file. The same operation further
    // down restores the byte, so the last step starts from a correctly signed file.
    bytes[dataAt + 77] ^= 0x20;
    WriteWholeFile(path, bytes);
    ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(Check(archive, key, "en"), ZFILE_AUTH_NOT_AUTHENTIC);
    ASSERT_TRUE(ZFileCloseArchive(archive));
    bytes[dataAt + 77] ^= 0x20;
    WriteWholeFile(path, bytes);

    // Opened for writing and changed: not verified until the changes are written.
    ASSERT_TRUE(ZFileOpenArchive(path.c_str(), 0, 0x10, &archive));
    // Being open for writing is no obstacle by itself. The result changes once a file has been
    // added.
    EXPECT_EQ(Check(archive, key, "en"), ZFILE_AUTH_AUTHENTIC);
    ASSERT_TRUE(QuorvaneTest::AddFile(archive, "new.txt", "new"));
    EXPECT_EQ(Check(archive, key, "en"), ZFILE_AUTH_NOT_VERIFIED);
    ASSERT_TRUE(ZFileCloseArchiveWithoutSaving(archive));
  }
}

// Whatever the sizes of the pieces, the context must hold back exactly the last bytes fed and hash
// everything before them, since it can't know in advance where the signature starts.
TEST(AuthContext, TheTailIsIndependentOfChunking) {
  const std::string data = QuorvaneTest::RandomBytes(5000, 3);
  // The mark and a 64-byte signature make 68 bytes, so the digest covers the first 4932 of the
  // 5000.
  const size_t tailLength = 64 + 4;
  uint8_t expected[Quorvane::Hash::kSHA1DigestSize];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size() - tailLength, expected, &size, EVP_sha1(), nullptr);

  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    AuthContext* context = nullptr;
    ASSERT_TRUE(CreateAuthContext(&context, 64, 3));
    for (size_t fed = 0; fed < data.size();) {
      // Even rounds feed 0 to 9 bytes at a time, far less than the tail, and odd rounds 0 to 299,
      // which can replace the whole tail at once. Empty pieces occur too and must change nothing.
      const size_t limit = round % 2 == 0 ? 10 : 300;
      const size_t chunk = std::min<size_t>(data.size() - fed, random() % limit);
      FeedAuthContext(context, data.data() + fed, chunk);
      fed += chunk;
    }
    ASSERT_EQ(context->held, context->tailLength);
    ASSERT_EQ(std::memcmp(context->tail.data(), data.data() + data.size() - tailLength, tailLength), 0);
    uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
    // Finishing the digest uses up the context's hash state, so this comes after the other checks
    // and the context is freed next.
    Quorvane::Hash::SHA1Final(&context->sha1, digest);
    ASSERT_EQ(std::memcmp(digest, expected, sizeof digest), 0) << round;
    FreeAuthContext(context);
  }

  AuthContext* context = nullptr;
  // A 20-byte modulus has no room for the end byte, so no context is made and the pointer stays
  // null. With 21 bytes it works, even with an exponent of the same length.
  EXPECT_FALSE(CreateAuthContext(&context, 20, 3));
  EXPECT_EQ(context, nullptr);
  ASSERT_TRUE(CreateAuthContext(&context, 21, 21));
  // Just 4 of the 25 tail bytes have arrived, so verification has to fail even though the mark is
  // right.
  FeedAuthContext(context, "KSGN", 4);  // a short tail is never a signature
  const uint8_t key[21] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_FALSE(VerifyStrongSignature(context, key, key));
}
