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
#include "IOStream.h"
#include "NameHash.h"
#include "SpecialEntries.h"
#include "Quorvane/Vakra/ZFileErrors.h"
#include "Quorvane/Vakra/ZFileStream.h"

namespace Quorvane::Vakra {

namespace {

constexpr const char* kReservedNames[] = {kNamesEntry, kFileInfoEntry, kSignatureEntry, kPatchInfoEntry};
constexpr const char* kAppendedNames[] = {kNamesEntry, kFileInfoEntry};
constexpr uint32_t kListfileChunk = 64 * 1024;
// A line this long without a line end ends the reading; the rest of the listfile is ignored.
constexpr size_t kMaxListedName = 1024;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The used hash entries grouped by name-hash pair, each group waiting for its name. An open
// table of groups: one probe per listed name. A large archive's table lies in memory rather
// than in the cache, so callers announce a pair a few names before they need its group.
class SlotsByName {
 public:
  explicit SlotsByName(const STL::Vector<HashEntry>& table) {
    size_t used = 0;
    for (const HashEntry& entry : table) used += entry.blockIndex < kHashSlotDeleted ? 1 : 0;
    size_t capacity = 16;
    while (capacity < 2 * used) capacity *= 2;
    groups_.assign(capacity, Group{});
    mask_ = capacity - 1;
    // In table order, so that a group's block is the one of its first entry in the table.
    for (size_t i = 0; i < table.size(); ++i) {
      if (i + kTableLookahead < table.size()) Prefetch(PairOf(table[i + kTableLookahead]));
      const HashEntry& entry = table[i];
      if (entry.blockIndex >= kHashSlotDeleted) continue;
      const uint64_t pair = PairOf(entry);
      Group& group = Find(pair);
      if (group.entries++ == 0) {
        group.pair = pair;
        group.blockIndex = entry.blockIndex;
      }
    }
    unseen_ = used;
  }

  void Prefetch(uint64_t pair) const { __builtin_prefetch(&groups_[Home(pair)]); }

  // Marks every entry of the pair seen; the block of the first one, or -1 when there is none.
  int64_t MarkPair(uint64_t pair) {
    Group& group = Find(pair);
    if (group.entries == 0) return -1;
    if (group.seen == 0) unseen_ -= group.entries;
    group.seen = 1;
    return group.blockIndex;
  }
  int64_t MarkName(const char* name) { return MarkPair(HashNamePair(name)); }

  size_t Unseen() const { return unseen_; }

  // How many names ahead the groups are asked for; the table's own entries need more.
  static constexpr size_t kLookahead = 16;
  static constexpr size_t kTableLookahead = 64;

 private:
  struct Group {
    uint64_t pair = 0;  // name hash A in the low half, B in the high half, as HashNamePair gives them
    uint32_t blockIndex = 0;
    uint32_t entries : 31 = 0;  // 0: a free place
    uint32_t seen : 1 = 0;
  };

  static uint64_t PairOf(const HashEntry& entry) {
    return entry.nameHashA | (static_cast<uint64_t>(entry.nameHashB) << 32);
  }
  size_t Home(uint64_t pair) const { return static_cast<size_t>((pair * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }

  // The pair's group, or the free place where it would go.
  Group& Find(uint64_t pair) {
    size_t at = Home(pair);
    while (groups_[at].entries != 0 && groups_[at].pair != pair) at = (at + 1) & mask_;
    return groups_[at];
  }

  STL::Vector<Group> groups_;
  size_t mask_ = 0;
  size_t unseen_ = 0;
};

// Listed names on their way into the name map, in the listfile's order: each one's group is
// asked for when it comes in and used when it leaves, kLookahead names later.
class ListedNames {
 public:
  ListedNames(Archive* archive, SlotsByName& slots)
      : archive_(archive), slots_(slots), names_(SlotsByName::kLookahead * (kMaxListedName + 1)) {}
  ~ListedNames() {
    while (count_ > 0) Complete();
  }
  ListedNames(const ListedNames&) = delete;
  ListedNames& operator=(const ListedNames&) = delete;

  // Where the next name is put together (kMaxListedName characters at most).
  char* Next() { return Place((first_ + count_) % SlotsByName::kLookahead); }

  void Add(size_t length) {
    const size_t at = (first_ + count_) % SlotsByName::kLookahead;
    Place(at)[length] = '\0';
    lengths_[at] = length;
    pairs_[at] = HashNamePair(Place(at));
    slots_.Prefetch(pairs_[at]);
    if (++count_ == SlotsByName::kLookahead) Complete();
  }

 private:
  char* Place(size_t at) { return names_.data() + at * (kMaxListedName + 1); }

  void Complete() {
    const char* name = Place(first_);
    const int64_t block = slots_.MarkPair(pairs_[first_]);
    if (block < 0) {
      ReportToStderr("Listfile references unknown file \"%s\"!\n", name);
    } else {
      // The listfile is written in the map's order: each name then goes at the end, where the
      // hint points, with one comparison. A name listed twice keeps the last block.
      const auto at = archive_->nameMap.emplace_hint(archive_->nameMap.end(), STL::String(name, lengths_[first_]),
                                                     static_cast<int32_t>(block));
      at->second = static_cast<int32_t>(block);
    }
    first_ = (first_ + 1) % SlotsByName::kLookahead;
    --count_;
  }

  Archive* archive_;
  SlotsByName& slots_;
  STL::Vector<char> names_;
  size_t lengths_[SlotsByName::kLookahead] = {};
  uint64_t pairs_[SlotsByName::kLookahead] = {};
  size_t first_ = 0;
  size_t count_ = 0;
};

// Reads "(names)" in chunks and hands each complete line to the name map.
void ReadListedNames(Archive* archive, SlotsByName& slots) {
  System_Vakra::FileHandle* names = nullptr;
  if (!OpenTableEntry(archive, kNamesEntry, kLookupClosedArchives, &names)) return;
  STL::Vector<char> chunk(kListfileChunk);
  {
    ListedNames listed(archive, slots);
    char* line = listed.Next();
    size_t lineLength = 0;
    uint64_t offset = 0;
    bool reading = true;
    while (reading) {
      uint32_t read = 0;
      if (!System_Vakra::IOStream::ReadAt(names, chunk.data(), offset, kListfileChunk, &read) || read == 0) break;
      offset += read;
      for (uint32_t i = 0; i < read; ++i) {
        if (IsLineEnd(chunk[i])) {
          // Runs of line ends produce no empty names.
          if (lineLength == 0) continue;
          listed.Add(lineLength);
          line = listed.Next();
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
  ++archive->nameMapErasures;
  archive->listfileComplete = false;
}

void LoadListfileChecked(Archive* archive) {
  Thread::ScopedLock lock(archive->mutex);
  archive->nameMap.clear();
  ++archive->nameMapErasures;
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
  ++archive->nameMapErasures;
  STL::Vector<uint8_t> bytes;
  archive->listfileComplete = LoadTableEntry(archive, kNamesEntry, kMaxListfileBytes, bytes);
  if (!archive->listfileComplete) return;
  STL::Vector<char> text(bytes.begin(), bytes.end());
  ListfileParser parser(text.data(), text.size());
  while (parser.Next()) {
    if (parser.IsAppendedName() || parser.Name()[0] == '\0') continue;
    const int32_t block = HetFindName(archive->het.get(), parser.Name(), archive->bet.get());
    archive->nameMap.emplace_hint(archive->nameMap.end(), STL::String(parser.Name()), block)->second = block;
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
