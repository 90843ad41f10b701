// The files of a manifest database by key. A manifest lists a great many, so the table keeps
// them lean: keys and item texts are copied into one arena, items sit in blocks that never move
// (pointers to them stay valid while the table lives), and an open-addressing index over the
// keys' hashes finds them. Keys are compared byte for byte; storing under a key already present
// replaces that entry's item in place. Iteration is in the order the keys were first stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Quorvane/Streaming/ManifestItems.h"
#include "Quorvane/Sys/Arena.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

class ManifestFileTable {
 public:
  struct Entry {
    std::string_view key;  // no text: the entry was replaced by a later one of its key
    FileItem item;
  };

  ManifestFileTable();
  ~ManifestFileTable();
  ManifestFileTable(const ManifestFileTable&) = delete;
  ManifestFileTable& operator=(const ManifestFileTable&) = delete;

  FileItem* Find(std::string_view key);
  size_t count(std::string_view key) { return Find(key) != nullptr ? 1 : 0; }
  // The item stored under the key, made afresh.
  FileItem& Fresh(std::string_view key);
  // A copy of the item whose texts are copied into the table.
  FileItem& Store(std::string_view key, const FileItem& item);
  // A fresh item for the key that joins the index at the next Flush (every lookup flushes first):
  // the lines of a long manifest then join in one sweep over the index, in the order of their
  // hashes, instead of one probe at a random place each. Of several items of one key the last
  // one stays. The reference is good until the flush.
  FileItem& Append(std::string_view key);
  void Flush();
  // Room for that many appended items before the next flush (memory not yet used costs nothing).
  void ExpectAppends(size_t count) { pending_.reserve(pending_.size() + count); }

  // A copy of the text, followed by a NUL, that lives as long as the table.
  std::string_view Keep(std::string_view text) { return arena_.Store(text); }
  // Room for a text of that many bytes, living as long as the table.
  void* Allocate(size_t size) { return arena_.Allocate(size, 1); }
  // Room in the index for that many keys in all.
  void Reserve(size_t keys);

  size_t size() {
    Flush();
    return live_;
  }
  bool empty() { return size() == 0; }

  class Iterator {
   public:
    Iterator(ManifestFileTable* table, size_t index) : table_(table), index_(index) { SkipReplaced(); }
    Entry& operator*() const { return table_->EntryAt(index_); }
    Entry* operator->() const { return &table_->EntryAt(index_); }
    Iterator& operator++() {
      ++index_;
      SkipReplaced();
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    void SkipReplaced() {
      while (index_ < table_->entries_ && table_->EntryAt(index_).key.data() == nullptr) ++index_;
    }
    ManifestFileTable* table_;
    size_t index_;
  };
  Iterator begin() {
    Flush();
    return Iterator(this, 0);
  }
  Iterator end() { return Iterator(this, entries_); }

 private:
  static constexpr size_t kEntriesPerBlock = 4096;
  struct Slot {
    uint32_t hash;
    uint32_t entry;  // entry number + 1; 0 marks an empty slot
  };

  Entry& EntryAt(size_t index) const { return blocks_[index / kEntriesPerBlock][index % kEntriesPerBlock]; }
  Entry& NewEntry(std::string_view key);
  uint32_t HashOf(std::string_view key) const;
  // The slot holding the key, or the empty slot where it would go. The index is the hash's top
  // bits, so slots run in the order of the hashes.
  size_t Probe(std::string_view key, uint32_t hash) const;
  void Insert(Slot slot);
  void Rehash(size_t slots);

  Memory::Arena arena_{256 * 1024};
  STL::Vector<Entry*> blocks_;
  size_t entries_ = 0;       // entries made, replaced ones included
  size_t live_ = 0;          // entries in the index
  STL::Vector<Slot> slots_;  // a power of two in size, at most 3/4 full
  int shift_ = 32;           // 32 - log2(slots)
  STL::Vector<Slot> pending_;  // appended, not yet in the index
  uint64_t seed_;              // of the hash, this table's own
};

}  // namespace Quorvane::Streaming::Manifests
