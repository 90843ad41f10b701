// Memory streams: their own buffer or the caller's, bounds, growth, and an archive entry read
// from a container held in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/Buffer.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "IOStream.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/StreamOpeners.h"
#include "Quorvane/Vakra/ZFileStream.h"

using namespace System_Vakra;

// The steps share one stream, so their order matters: its size goes from 32768 to 40004, then 10,
// then 20, and each check relies on the size left before it.
TEST(MemoryStreams, OwnBufferBoundsAndGrowth) {
  FileHandle* handle = nullptr;
  ASSERT_TRUE(OpenMemoryStream(&handle, nullptr));
  EXPECT_EQ(IOStream::GetSize(handle), 32768u);
  // The 0xEE fill makes the comparison with zeros meaningful: only bytes the read really stored
  // can turn to 0.
  std::vector<uint8_t> bytes(32768, 0xEE);
  uint32_t read = 0;
  ASSERT_TRUE(IOStream::ReadAt(handle, bytes.data(), 0, 32768, &read));
  EXPECT_EQ(read, 32768u);
  EXPECT_EQ(bytes, std::vector<uint8_t>(32768, 0));

  // Writing past the end grows the stream to 40000 + 4 = 40004 bytes. The read at 39996 then spans
  // the last four gap bytes, which must be zero, and the four written ones.
  ASSERT_TRUE(IOStream::WriteAt(handle, "tail", 40000, 4));
  EXPECT_EQ(IOStream::GetSize(handle), 40004u);
  uint8_t gap[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(IOStream::ReadAt(handle, gap, 39996, 8, &read));
  EXPECT_EQ(std::memcmp(gap, "\0\0\0\0tail", 8), 0);

  ASSERT_TRUE(IOStream::ReadAt(handle, gap, 40004, 8, &read));  // at the end: no bytes
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(IOStream::ReadAt(handle, gap, 40005, 1, &read));
  // Cut to 32 bits this offset would be 0, a valid one, so the failure shows that the full 64-bit
  // value is checked.
  EXPECT_FALSE(IOStream::ReadAt(handle, gap, 1ull << 32, 1, &read));
  EXPECT_FALSE(IOStream::WriteAt(handle, gap, (1ull << 32) - 4, 4));  // would reach 4 GiB
  EXPECT_FALSE(IOStream::WriteAt(handle, gap, 1ull << 63, 1));
  EXPECT_FALSE(IOStream::SetSize(handle, 1ull << 32));
  EXPECT_TRUE(IOStream::Flush(handle));

  ASSERT_TRUE(IOStream::SetSize(handle, 10));
  EXPECT_EQ(IOStream::GetSize(handle), 10u);
  ASSERT_TRUE(IOStream::SetSize(handle, 20));
  ASSERT_TRUE(IOStream::ReadAt(handle, bytes.data(), 0, 20, &read));
  EXPECT_EQ(read, 20u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), std::vector<uint8_t>(20, 0));

  ASSERT_TRUE(ZFileWriteFile(handle, "abc", 3));  // the position starts at 0
  ASSERT_TRUE(ZFileWriteFile(handle, "def", 3));
  ASSERT_TRUE(IOStream::ReadAt(handle, gap, 0, 6, &read));
  EXPECT_EQ(std::memcmp(gap, "abcdef", 6), 0);
  ZFileCloseFile(handle);
}

TEST(MemoryStreams, TheCallersBufferOutlivesTheStream) {
  MemoryBuffer buffer(5);
  std::memcpy(buffer.Data(), "12345", 5);
  FileHandle* handle = nullptr;
  ASSERT_TRUE(OpenMemoryStream(&handle, &buffer));
  EXPECT_EQ(IOStream::GetSize(handle), 5u);
  // Offset 4 holds the '5', which 'A' replaces, while 'B' extends the buffer to six bytes. Data()
  // is asked for again after the close, as growth may move the storage.
  ASSERT_TRUE(IOStream::WriteAt(handle, "AB", 4, 2));
  ZFileCloseFile(handle);
  ASSERT_EQ(buffer.Size(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), 6), "1234AB");
}

TEST(MemoryStreams, AnEntryOfAContainerInMemory) {
  MemoryBuffer bytes(4096);
  for (size_t i = 0; i < bytes.Size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  FileHandle* container = nullptr;
  ASSERT_TRUE(OpenMemoryStream(&container, &bytes));
  Quorvane::Vakra::Archive* archive = Quorvane::Vakra::NewArchive(0, 0);
  // The archive keeps its own copy of the handle, so the entry must still be readable after the
  // opener's handle is closed. The bytes are declared first and outlive both.
  archive->container = *container;
  ZFileCloseFile(container);
  Quorvane::Vakra::AddArchiveRef(archive);
  Quorvane::Vakra::RegisterArchive(archive);

  Quorvane::Vakra::FileEntry row{};
  row.dataPosition = 1000;
  row.storedSize = row.fileSize = 300;
  row.flags = Quorvane::Vakra::kEntryExists;
  FileHandle* entry = nullptr;
  ASSERT_TRUE(OpenEntryStream("in-memory", archive, row, 0, 0x20, &entry));  // serialised
  std::vector<uint8_t> out(400);
  uint32_t read = 0;
  // Only 200 of the 400 bytes asked for remain after offset 100 of the 300-byte entry. The first
  // comes from container offset 1000 + 100 = 1100, with the value 7700 mod 256 = 20.
  ASSERT_TRUE(IOStream::ReadAt(entry, out.data(), 100, 400, &read));
  ASSERT_EQ(read, 200u);
  for (uint32_t i = 0; i < read; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>((1100 + i) * 7)) << i;
  ZFileCloseFile(entry);
  Quorvane::Vakra::CloseArchiveHandle(archive);
}
