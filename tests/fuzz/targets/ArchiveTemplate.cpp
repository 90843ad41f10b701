/*
 * Builds one small archive per process, keeps its bytes, and for each planted entry opens a
 * separate in-memory copy in which the given bytes stand as that entry's data. The constructor
 * grows the container and its header together, opens the result through a memory stream, then
 * repoints the entry's row in the open archive. The archive reads through the stream and the
 * stream through the buffer, so they are released in the reverse of the order they were set up.
 */
#include "fuzz/targets/ArchiveTemplate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveHeader.h"
#include "ArchiveTables.h"
#include "FileRows.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "Quorvane/Vakra/ZFileStream.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/ZFileArchives.h"

namespace QuorvaneFuzz {

const std::string& ArchiveTemplateBytes() {
  static const std::string bytes = [] {
    const std::vector<QuorvaneTest::ArchiveFile> files = {
        {kTemplateFiles[0], std::string(3000, 'r'), 0x200},
        {kTemplateFiles[1], "stored as it is", 0},
        {kTemplateFiles[2], std::string(2500, 's'), 0x1000200},
        {kTemplateFiles[3], "enciphered " + std::string(900, 'e'), 0x10200},
        {kTemplateFiles[4], "", 0x200},
        {"installerpatch.lst", "placeholder", 0},
    };
    const std::string path = ScratchPath("template.vkr");
    QV_FUZZ_CHECK(QuorvaneTest::MakeArchive(path, files));
    std::string made = ReadScratchFile(path);
    // The bytes live on in memory, so the scratch file is not needed again and later calls write
    // nothing.
    std::remove(path.c_str());
    QV_FUZZ_CHECK(!made.empty());
    return made;
  }();
  return bytes;
}

PlantedArchive::PlantedArchive(const char* entryName, std::string_view bytes, uint32_t openFlags) {
  const std::string& base = ArchiveTemplateBytes();
  // The bytes go in front of the tables, which move up, as the writer would have placed them.
  Quorvane::Vakra::ArchiveHeader header;
  QV_FUZZ_CHECK(Quorvane::Vakra::ParseArchiveHeader(reinterpret_cast<const uint8_t*>(base.data()), base.size(), header));
  // Only the two table positions and the archive sizes are shifted below, so a template with a
  // hi-block table or a format version of 3 or more is refused.
  QV_FUZZ_CHECK(!header.HasHiBlockTable() && header.formatVersion < 3);
  const size_t at = static_cast<size_t>(std::min(header.hashTablePosition, header.blockTablePosition));
  QV_FUZZ_CHECK(at >= header.headerSize && at <= base.size());
  // With tables at 5000 and 5400 and 100 planted bytes, the tables move to 5100 and 5500 and the
  // entry's data starts at 5000.
  header.hashTablePosition += bytes.size();
  header.blockTablePosition += bytes.size();
  header.archiveSize32 += static_cast<uint32_t>(bytes.size());
  header.archiveSize64 += bytes.size();
  std::string container = base.substr(0, at);
  container.append(bytes);
  container.append(base, at, std::string::npos);
  QV_FUZZ_CHECK(Quorvane::Vakra::SerializeArchiveHeader(header, reinterpret_cast<uint8_t*>(container.data()),
                                                        container.size()) == header.headerSize);
  container_.Resize(container.size());
  std::memcpy(container_.Data(), container.data(), container.size());
  QV_FUZZ_CHECK(System_Vakra::OpenMemoryStream(&stream_, &container_));
  if (!ZFileOpenArchiveOnStream(stream_, "planted.vkr", 0, openFlags, &archive_)) {
    archive_ = nullptr;
    return;
  }
  Quorvane::Vakra::LoadTables(archive_);
  block_ = Quorvane::Vakra::FindNamedBlock(archive_, entryName);
  if (block_ < 0) return;
  Quorvane::Vakra::FileEntry row = Quorvane::Vakra::GetFileRow(archive_, static_cast<uint32_t>(block_));
  row.dataPosition = static_cast<int64_t>(at);
  row.storedSize = bytes.size();
  row.fileSize = bytes.size();
  // The template's flags are replaced whole, so the planted bytes are read as stored, whatever
  // compression or encryption the entry was written with.
  row.flags = Quorvane::Vakra::kEntryExists;
  QV_FUZZ_CHECK(Quorvane::Vakra::SetFileRow(archive_, static_cast<uint32_t>(block_), row));
}

PlantedArchive::~PlantedArchive() {
  if (archive_ != nullptr) ZFileCloseArchive(archive_);
  if (stream_ != nullptr) ZFileCloseFile(stream_);
}

}  // namespace QuorvaneFuzz
