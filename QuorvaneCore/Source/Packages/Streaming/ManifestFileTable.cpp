#include "Quorvane/Streaming/ManifestFileTable.h"

#include <cstring>
#include <functional>
#include <new>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Streaming::Manifests {

namespace {

constexpr size_t kFirstSlots = 1024;

uint32_t HashOf(std::string_view key) {
  const size_t full = std::hash<std::string_view>()(key);
  return static_cast<uint32_t>(full ^ (static_cast<uint64_t>(full) >> 32));
}

}  // namespace

ManifestFileTable::~ManifestFileTable() {
  for (size_t i = 0; i < count_; ++i) EntryAt(i).~Entry();
  for (Entry* block : blocks_) Memory::Free(block);
}

size_t ManifestFileTable::Probe(std::string_view key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t index = hash & mask;; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.entry == 0) return index;
    if (slot.hash == hash && EntryAt(slot.entry - 1).key == key) return index;
  }
}

FileItem* ManifestFileTable::Find(std::string_view key) {
  return const_cast<FileItem*>(static_cast<const ManifestFileTable*>(this)->Find(key));
}

const FileItem* ManifestFileTable::Find(std::string_view key) const {
  if (count_ == 0) return nullptr;
  const Slot& slot = slots_[Probe(key, HashOf(key))];
  return slot.entry == 0 ? nullptr : &EntryAt(slot.entry - 1).item;
}

void ManifestFileTable::Grow() {
  STL::Vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{0, 0});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    size_t index = slot.hash & mask;
    while (slots_[index].entry != 0) index = (index + 1) & mask;
    slots_[index] = slot;
  }
}

FileItem& ManifestFileTable::Fresh(std::string_view key) {
  // At most 3/4 full, so every probe ends at an empty slot.
  if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
  const uint32_t hash = HashOf(key);
  Slot& slot = slots_[Probe(key, hash)];
  if (slot.entry != 0) {
    Entry& entry = EntryAt(slot.entry - 1);
    entry.item = FileItem();
    return entry.item;
  }
  if (count_ % kEntriesPerBlock == 0) {
    blocks_.push_back(static_cast<Entry*>(
        Memory::Allocate(sizeof(Entry) * kEntriesPerBlock, 0, __FILE__, __LINE__, "Manifest files")));
  }
  Entry* entry = new (&EntryAt(count_)) Entry{arena_.Store(key), FileItem()};
  ++count_;
  slot = Slot{hash, static_cast<uint32_t>(count_)};
  return entry->item;
}

FileItem& ManifestFileTable::Store(std::string_view key, const FileItem& item) {
  FileItem& stored = Fresh(key);
  auto keep = [this](std::string_view text) { return text.empty() ? std::string_view() : Keep(text); };
  stored.name = keep(item.name);
  stored.fileName = keep(item.fileName);
  stored.path = keep(item.path);
  stored.absolutePath = keep(item.absolutePath);
  stored.reserved = keep(item.reserved);
  stored.transportItem = keep(item.transportItem);
  stored.size = item.size;
  stored.transport = item.transport;
  stored.flags = item.flags;
  stored.fileVersion = keep(item.fileVersion);
  stored.validServers = item.validServers;
  return stored;
}

}  // namespace Quorvane::Streaming::Manifests
