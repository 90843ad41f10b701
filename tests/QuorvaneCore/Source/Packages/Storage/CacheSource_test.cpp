// The cache source serves bytes of blocks still waiting in the write queue, and nothing else.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CacheSource.h"

using Quorvane::Storage::CacheSource;

namespace {

// A write queue of whole records keyed by (entry, block offset).
class Queue final : public Quorvane::Storage::QueuedBlocks {
 public:
  const uint8_t* FindQueuedBlock(const Quorvane::Streaming::StorageEntry* entry, uint64_t blockOffset,
                                 uint32_t* count) override {
    auto found = records.find({entry, blockOffset});
    if (found == records.end()) return nullptr;
    *count = static_cast<uint32_t>(found->second.size());
    return reinterpret_cast<const uint8_t*>(found->second.data());
  }
  std::map<std::pair<const Quorvane::Streaming::StorageEntry*, uint64_t>, std::string> records;
};

}  // namespace

TEST(CacheSource, ReadsOnlyFromTheQueuedRecordOfItsEntry) {
  Queue queue;
  const auto* mine = reinterpret_cast<const Quorvane::Streaming::StorageEntry*>(0x1000);
  const auto* other = reinterpret_cast<const Quorvane::Streaming::StorageEntry*>(0x2000);
  std::string block(16384, 'a');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  queue.records[{mine, 16384}] = block;
  queue.records[{other, 0}] = std::string(16384, 'o');
  queue.records[{mine, 49152}] = std::string(100, 's');  // a short last block
  CacheSource source(mine, 16384, &queue);

  struct Case {
    int64_t offset;
    uint32_t count;
    bool ok;
  };
  const Case cases[] = {
      {16384, 16384, true}, {20000, 100, true}, {32767, 1, true},
      {0, 10, false},        // only the other entry has block 0
      {32000, 1000, false},  // runs past the record
      {49152 + 90, 20, false}, {49152 + 90, 10, true}, {-1, 1, false},
  };
  for (const Case& c : cases) {
    std::string out(c.count, '\0');
    EXPECT_EQ(source.Read(out.data(), c.offset, c.count), c.ok) << c.offset << "+" << c.count;
    if (c.ok && c.offset < 32768) {
      EXPECT_EQ(out, block.substr(c.offset - 16384, c.count)) << c.offset;
    }
  }
}
