#include "Quorvane/Streaming/ManifestFileTable.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Quorvane::Streaming::Manifests {

namespace {

constexpr size_t kFirstSlots = 1024;
// Fewer pending entries than this go straight in: sorting them would not pay.
constexpr size_t kSortedFlush = 4096;

uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// A seed no sender can know, so that no list of names can be made to share one hash and turn
// the index into a long search.
uint64_t NewSeed(const void* table) {
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return Mix(now ^ 0x9E3779B97F4A7C15ull, reinterpret_cast<uintptr_t>(table) | 1);
}

int Log2(size_t power) {
  int bits = 0;
  while ((size_t{1} << bits) < power) ++bits;
  return bits;
}

}  // namespace

ManifestFileTable::ManifestFileTable() : seed_(NewSeed(this)) {}

uint32_t ManifestFileTable::HashOf(std::string_view key) const {
  // Eight bytes at a time, each word folded in through a full 64 x 64 multiply.
  constexpr uint64_t kOdd = 0xA0761D6478BD642Full;
  uint64_t hash = seed_ ^ Mix(key.size(), kOdd);
  const char* p = key.data();
  size_t left = key.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    hash = Mix(hash ^ word, kOdd);
  }
  if (left > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, left);
    hash = Mix(hash ^ word, kOdd);
  }
  hash = Mix(hash, seed_ | 1);
  return static_cast<uint32_t>(hash >> 32);
}

ManifestFileTable::~ManifestFileTable() {
  // The blocks themselves go with the arena.
  for (size_t i = 0; i < entries_; ++i) EntryAt(i).~Entry();
}

size_t ManifestFileTable::Probe(std::string_view key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t index = hash >> shift_;; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.entry == 0) return index;
    if (slot.hash == hash && EntryAt(slot.entry - 1).key == key) return index;
  }
}

void ManifestFileTable::Reserve(size_t keys) {
  if (keys > std::numeric_limits<uint32_t>::max() / 2) keys = std::numeric_limits<uint32_t>::max() / 2;
  size_t slots = slots_.empty() ? kFirstSlots : slots_.size();
  while (keys * 4 > slots * 3) slots *= 2;
  if (slots != slots_.size()) Rehash(slots);
}

void ManifestFileTable::Rehash(size_t slots) {
  STL::Vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slots, Slot{0, 0});
  shift_ = 32 - Log2(slots);
  const size_t mask = slots - 1;
  // The old slots run in hash order, so the new ones fill from front to back.
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    size_t index = slot.hash >> shift_;
    while (slots_[index].entry != 0) index = (index + 1) & mask;
    slots_[index] = slot;
  }
}

ManifestFileTable::Entry& ManifestFileTable::NewEntry(std::string_view key) {
  if (entries_ % kEntriesPerBlock == 0) {
    blocks_.push_back(static_cast<Entry*>(arena_.Allocate(sizeof(Entry) * kEntriesPerBlock, alignof(Entry))));
  }
  Entry* entry = new (&EntryAt(entries_)) Entry{arena_.Store(key), FileItem()};
  ++entries_;
  return *entry;
}

void ManifestFileTable::Insert(Slot slot) {
  const size_t mask = slots_.size() - 1;
  size_t index = slot.hash >> shift_;
  // The new entry's key is read only when a hash matches: most inserts touch the slots alone.
  for (; slots_[index].entry != 0; index = (index + 1) & mask) {
    Slot& found = slots_[index];
    if (found.hash != slot.hash) continue;
    Entry& later = EntryAt(slot.entry - 1);
    Entry& earlier = EntryAt(found.entry - 1);
    if (earlier.key != later.key) continue;
    // The later entry's item takes the earlier one's place.
    earlier.item = std::move(later.item);
    later.key = std::string_view();
    return;
  }
  slots_[index] = slot;
  ++live_;
}

void ManifestFileTable::Flush() {
  if (pending_.empty()) return;
  Reserve(live_ + pending_.size());
  if (pending_.size() < kSortedFlush) {
    for (const Slot& slot : pending_) Insert(slot);
  } else {
    // By the top byte of the hash, keeping the order within each (a later entry of a key comes
    // after the earlier one): each run then touches one small stretch of the index.
    size_t starts[257] = {};
    for (const Slot& slot : pending_) ++starts[(slot.hash >> 24) + 1];
    for (size_t i = 1; i < 257; ++i) starts[i] += starts[i - 1];
    STL::Vector<Slot> sorted(pending_.size());
    for (const Slot& slot : pending_) sorted[starts[slot.hash >> 24]++] = slot;
    for (const Slot& slot : sorted) Insert(slot);
  }
  pending_.clear();
}

FileItem* ManifestFileTable::Find(std::string_view key) {
  Flush();
  if (live_ == 0) return nullptr;
  const Slot& slot = slots_[Probe(key, HashOf(key))];
  return slot.entry == 0 ? nullptr : &EntryAt(slot.entry - 1).item;
}

FileItem& ManifestFileTable::Append(std::string_view key) {
  const uint32_t hash = HashOf(key);
  Entry& entry = NewEntry(key);
  pending_.push_back(Slot{hash, static_cast<uint32_t>(entries_)});
  return entry.item;
}

FileItem& ManifestFileTable::Fresh(std::string_view key) {
  Flush();
  Reserve(live_ + 1);
  const uint32_t hash = HashOf(key);
  Slot& slot = slots_[Probe(key, hash)];
  if (slot.entry != 0) {
    Entry& entry = EntryAt(slot.entry - 1);
    entry.item = FileItem();
    return entry.item;
  }
  Entry& entry = NewEntry(key);
  slot = Slot{hash, static_cast<uint32_t>(entries_)};
  ++live_;
  return entry.item;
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
