// The files of a manifest database by key. A manifest lists a great many, so the table keeps
// them lean: keys and item texts are copied into one arena, items sit in blocks that never move
// (pointers to them stay valid while the table lives), and an open-addressing index over the
// keys' hashes finds them. Keys are compared byte for byte; iteration is in the order the keys
// were first stored.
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
    std::string_view key;
    FileItem item;
  };

  ManifestFileTable() = default;
  ~ManifestFileTable();
  ManifestFileTable(const ManifestFileTable&) = delete;
  ManifestFileTable& operator=(const ManifestFileTable&) = delete;

  FileItem* Find(std::string_view key);
  const FileItem* Find(std::string_view key) const;
  size_t count(std::string_view key) const { return Find(key) != nullptr ? 1 : 0; }
  // The item stored under the key, made afresh (an entry of that key is replaced in place).
  FileItem& Fresh(std::string_view key);
  // A copy of the item whose texts are copied into the table.
  FileItem& Store(std::string_view key, const FileItem& item);
  // A copy of the text, followed by a NUL, that lives as long as the table.
  std::string_view Keep(std::string_view text) { return arena_.Store(text); }
  // Room for a text of that many bytes, living as long as the table.
  void* Allocate(size_t size) { return arena_.Allocate(size, 1); }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  class Iterator {
   public:
    Iterator(const ManifestFileTable* table, size_t index) : table_(table), index_(index) {}
    Entry& operator*() const { return table_->EntryAt(index_); }
    Entry* operator->() const { return &table_->EntryAt(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const ManifestFileTable* table_;
    size_t index_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

 private:
  static constexpr size_t kEntriesPerBlock = 1024;
  struct Slot {
    uint32_t hash;
    uint32_t entry;  // entry number + 1; 0 marks an empty slot
  };

  Entry& EntryAt(size_t index) const { return blocks_[index / kEntriesPerBlock][index % kEntriesPerBlock]; }
  // The slot holding the key, or the empty slot where it would go.
  size_t Probe(std::string_view key, uint32_t hash) const;
  void Grow();

  Memory::Arena arena_{256 * 1024};
  STL::Vector<Entry*> blocks_;
  STL::Vector<Slot> slots_;  // a power of two in size, at most 3/4 full
  size_t count_ = 0;
};

}  // namespace Quorvane::Streaming::Manifests
