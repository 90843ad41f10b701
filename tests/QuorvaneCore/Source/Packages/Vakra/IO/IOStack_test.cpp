// Unit stacks: one per word, the units a word names in their order, compacted columns, and
// words that name no bottom unit.
#include "IOStackManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IOStream.h"
#include "IOUnit.h"

using namespace System_Vakra;

namespace {

// Units that note their name and pass the request on.
thread_local std::vector<std::string>* gCalls = nullptr;

template <char Name>
bool Note(const IOUnit* self, IORequest* request) {
  if (gCalls != nullptr) gCalls->push_back(std::string(1, Name));
  return PassOn(self, request);
}

bool Answer(const IOUnit*, IORequest*) {
  if (gCalls != nullptr) gCalls->push_back("bottom");
  return true;
}

const IOUnit kBottom = MakeUnit(0x1000, {.open = Answer, .readAt = Answer, .writeAt = Answer, .flush = Answer});
const IOUnit kUnitA = MakeUnit(0x2000, {.readAt = Note<'A'>, .writeAt = Note<'A'>});
const IOUnit kUnitB = MakeUnit(0x8000, {.readAt = Note<'B'>, .flush = Note<'B'>});
const IOUnit kNothing = MakeUnit(0, {});

std::vector<std::string> Calls(const IOUnit* top, IOOperation operation) {
  std::vector<std::string> calls;
  gCalls = &calls;
  IORequest request;
  request.operation = operation;
  const bool result = Dispatch(top, &request);
  gCalls = nullptr;
  calls.push_back(result ? "true" : "false");
  return calls;
}

// Every operation's handlers from the top down, nulls left out.
std::vector<std::vector<IOUnitHandler>> Columns(const IOUnit* top) {
  std::vector<std::vector<IOUnitHandler>> columns(kOperationCount);
  for (const IOUnit* record = top; record != nullptr; record = record->below) {
    for (size_t slot = 0; slot < kOperationCount; ++slot) {
      if (record->handlers[slot] != nullptr) columns[slot].push_back(record->handlers[slot]);
    }
  }
  return columns;
}

}  // namespace

TEST(IOStack, PassingOnReachesTheNextImplementer) {
  IOUnit top = DefaultUnit();
  PushUnit(&top, kBottom);
  PushUnit(&top, kUnitA);
  PushUnit(&top, kUnitB);
  EXPECT_EQ(top.unitBits, 0xB000u);
  using V = std::vector<std::string>;
  EXPECT_EQ(Calls(&top, IOOperation::ReadAt), (V{"B", "A", "bottom", "true"}));
  EXPECT_EQ(Calls(&top, IOOperation::WriteAt), (V{"A", "bottom", "true"}));
  EXPECT_EQ(Calls(&top, IOOperation::Flush), (V{"B", "bottom", "true"}));
  EXPECT_EQ(Calls(&top, IOOperation::Open), (V{"bottom", "true"}));
  // No unit above the default implements GetSize: the default answers.
  EXPECT_EQ(Calls(&top, IOOperation::GetSize), (V{"false"}));

  // A unit without handlers changes no column; its bits do not enter the bit word.
  const auto before = Columns(&top);
  PushUnit(&top, kNothing);
  EXPECT_EQ(Columns(&top), before);
  EXPECT_EQ(top.unitBits, 0xB000u);
  EXPECT_EQ(Calls(&top, IOOperation::ReadAt), (V{"B", "A", "bottom", "true"}));
  FreeUnitRecords(&top);
}

TEST(IOStack, OneStackPerWord) {
  EXPECT_EQ(GetUnitStack(0x11), GetUnitStack(0x11));
  EXPECT_NE(GetUnitStack(0x11), GetUnitStack(0x1));
  EXPECT_NE(GetUnitStack(0xD1), GetUnitStack(0x51));
  EXPECT_EQ(GetUnitStack(0x11)->unitBits, 0x11u);
  EXPECT_EQ(GetUnitStack(0x51)->unitBits, 0x11u);  // the empty unit adds no bit
  EXPECT_EQ(GetUnitStack(0xD1)->unitBits, 0x11u);  // 0x80 alone pushes nothing
  EXPECT_EQ(GetUnitStack(0x202)->unitBits, 0x202u);
  EXPECT_EQ(GetUnitStack(0x3)->unitBits, 0x2u);    // one bottom unit only: the entry unit wins

  // Threads asking for a new word at once all get the same stack.
  std::vector<const IOUnit*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = GetUnitStack(0x7711); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const IOUnit*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(IOStack, WordsWithoutABottomUnitAnswerFalse) {
  for (uint32_t word : {0u, 0x20u, 0x40u}) {
    SCOPED_TRACE(word);
    IOStream* stream = AllocateStream();
    SetStreamStack(stream, word);
    FileHandle handle(stream);
    uint8_t byte = 0;
    uint32_t read = 99;
    EXPECT_FALSE(IOStream::ReadAt(&handle, &byte, 0, 1, &read));
    EXPECT_EQ(read, 99u);
    EXPECT_FALSE(IOStream::WriteAt(&handle, &byte, 0, 1));
    EXPECT_FALSE(IOStream::Flush(&handle));
    EXPECT_FALSE(IOStream::SetSize(&handle, 4));
    EXPECT_EQ(IOStream::GetSize(&handle), UINT64_MAX);
  }
  // Empty handles: Flush and SetSize have nothing to do, the rest fails.
  FileHandle empty;
  EXPECT_TRUE(IOStream::Flush(&empty));
  EXPECT_TRUE(IOStream::SetSize(&empty, 4));
  EXPECT_EQ(IOStream::GetSize(&empty), UINT64_MAX);
  EXPECT_FALSE(IOStream::ReadAt(nullptr, nullptr, 0, 1, nullptr));
}
