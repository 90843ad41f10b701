// The listfile: parsing, the name map checked against the hash table, and the text written back.
#include "Listfile.h"

#include <algorithm>

#include "ArchiveEntries.h"
#include "TableIO.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveTables.h"
#include "HetTable.h"
#include "FileLookup.h"
#include "Quorvane/Vakra/IOStream.h"
#include "NameHash.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

constexpr const char* kReservedNames[] = {kNamesEntry, kFileInfoEntry, kSignatureEntry, kPatchInfoEntry};
constexpr const char* kAppendedNames[] = {kNamesEntry, kFileInfoEntry};
constexpr uint32_t kListfileChunk = 4096;
// A line this long without a line end ends the reading; the rest of the listfile is ignored.
constexpr size_t kMaxListedName = 1024;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// A used hash entry waiting for its name.
struct UnnamedSlot {
  uint64_t pair;  // name hash A in the low half, B in the high half, as HashNamePair gives them
  uint32_t blockIndex;
  bool seen;
};

class SlotsByName {
 public:
  explicit SlotsByName(const STL::Vector<HashEntry>& table) {
    for (const HashEntry& entry : table) {
      if (entry.blockIndex >= kHashSlotDeleted) continue;
      const uint64_t pair = entry.nameHashA | (static_cast<uint64_t>(entry.nameHashB) << 32);
      slots_.push_back({pair, entry.blockIndex, false});
    }
    // Stable, so that the first matching entry in table order stays first among equal pairs.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const UnnamedSlot& a, const UnnamedSlot& b) { return a.pair < b.pair; });
    unseen_ = slots_.size();
  }

  // Marks every slot of the name seen; the block of the first one, or -1 when there is none.
  int64_t MarkName(const char* name) {
    const uint64_t pair = HashNamePair(name);
    auto it = std::lower_bound(slots_.begin(), slots_.end(), pair,
                               [](const UnnamedSlot& slot, uint64_t value) { return slot.pair < value; });
    if (it == slots_.end() || it->pair != pair) return -1;
    const int64_t block = it->blockIndex;
    for (; it != slots_.end() && it->pair == pair; ++it) {
      if (!it->seen) --unseen_;
      it->seen = true;
    }
    return block;
  }

  size_t Unseen() const { return unseen_; }

 private:
  STL::Vector<UnnamedSlot> slots_;
  size_t unseen_ = 0;
};

void AddListedName(Archive* archive, SlotsByName& slots, const char* name) {
  const int64_t block = slots.MarkName(name);
  if (block < 0) {
    ReportToStderr("Listfile references unknown file \"%s\"!\n", name);
    return;
  }
  archive->nameMap[STL::String(name)] = static_cast<int32_t>(block);
}

// Reads "(names)" in chunks and hands each complete line to the name map.
void ReadListedNames(Archive* archive, SlotsByName& slots) {
  System_Vakra::FileHandle* names = nullptr;
  if (!OpenTableEntry(archive, kNamesEntry, kLookupClosedArchives, &names)) return;
  char chunk[kListfileChunk];
  char line[kMaxListedName + 1];
  size_t lineLength = 0;
  uint64_t offset = 0;
  bool reading = true;
  while (reading) {
    uint32_t read = 0;
    if (!System_Vakra::IOStream::ReadAt(names, chunk, offset, sizeof chunk, &read) || read == 0) break;
    offset += read;
    for (uint32_t i = 0; i < read; ++i) {
      if (IsLineEnd(chunk[i])) {
        // Runs of line ends produce no empty names.
        if (lineLength == 0) continue;
        line[lineLength] = '\0';
        AddListedName(archive, slots, line);
        lineLength = 0;
        continue;
      }
      if (lineLength == kMaxListedName) {
        reading = false;
        break;
      }
      line[lineLength++] = chunk[i];
    }
  }
  ZFileCloseFile(names);
}

}  // namespace

bool ListfileParser::Next() {
  name_ = text_ + position_;
  appended_ = false;
  for (size_t i = position_; i < length_; ++i) {
    if (!IsLineEnd(text_[i])) continue;
    text_[i] = '\0';
    position_ = i + 1;
    if (position_ < length_ && text_[position_] == '\n') ++position_;
    return true;
  }
  position_ = length_;
  if (appendedYielded_ == 2) return false;
  name_ = kAppendedNames[appendedYielded_++];
  appended_ = true;
  return true;
}

bool IsReservedEntryName(const char* name) {
  for (const char* reserved : kReservedNames) {
    if (String::EqualNoCase(name, reserved)) return true;
  }
  return false;
}

bool AcquireListfile(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  if (archive->listfileUsers++ > 0) return archive->listfileComplete;
  LoadTables(archive);
  if (archive->hashTable.empty() && archive->het != nullptr) {
    LoadListfileHet(archive);
  } else {
    LoadListfileChecked(archive);
  }
  return archive->listfileComplete;
}

void ReleaseListfile(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  if (archive->listfileUsers > 0 && --archive->listfileUsers > 0) return;
  archive->nameMap.clear();
  archive->listfileComplete = false;
}

void LoadListfileChecked(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  archive->nameMap.clear();
  SlotsByName slots(archive->hashTable);
  for (const char* reserved : kReservedNames) {
    if (slots.MarkName(reserved) >= 0) archive->nameMap[STL::String(reserved)] = -1;
  }
  ReadListedNames(archive, slots);
  archive->listfileComplete = slots.Unseen() == 0;
  if (!archive->listfileComplete) ReportToStderr("Archive \"%s\" has an incomplete listfile!\n", archive->name);
}

void LoadListfileHet(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  archive->nameMap.clear();
  STL::Vector<uint8_t> bytes;
  archive->listfileComplete = LoadTableEntry(archive, kNamesEntry, kMaxListfileBytes, bytes);
  if (!archive->listfileComplete) return;
  STL::Vector<char> text(bytes.begin(), bytes.end());
  ListfileParser parser(text.data(), text.size());
  while (parser.Next()) {
    if (parser.IsAppendedName() || parser.Name()[0] == '\0') continue;
    archive->nameMap[STL::String(parser.Name())] = HetFindName(archive->het.get(), parser.Name(), archive->bet.get());
  }
}

void BuildListfileText(const Archive* archive, STL::String& text) {
  text.clear();
  for (const auto& [name, block] : archive->nameMap) {
    if (block == -1) continue;
    text.append(name);
    text.append("\r\n");
  }
}

}  // namespace Quorvane::Vakra
