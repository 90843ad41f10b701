// Writes the seed corpora of the fuzz targets, made by our own writers: fuzz_make_seeds <folder>
// fills <folder>/<target>/ with one file per seed, named by its SHA-1 as libFuzzer names inputs.
// scripts/fuzz.sh --seeds runs it over tests/fuzz/corpus/.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/BetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/HetTable.h"
#include "Quorvane/Vakra/ZComp.h"
#include "support/DclImplode.h"
#include "support/PatchForms.h"
#include "support/TestData.h"

namespace {

std::string gRoot;

void Seed(const char* target, const std::string& bytes) {
  const std::string folder = gRoot + "/" + target;
  mkdir(folder.c_str(), 0777);
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  Quorvane::Hash::SHA1(digest, bytes.data(), bytes.size());
  char name[2 * sizeof digest + 1];
  for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(name + 2 * i, 3, "%02x", digest[i]);
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The decompress target's header: mode, then the raw length in three bytes.
std::string DecompressInput(uint8_t mode, size_t rawLength, const std::string& stored) {
  std::string out(1, static_cast<char>(mode));
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>(rawLength >> (8 * i)));
  return out + stored;
}

void DecompressSeeds() {
  const std::vector<std::vector<uint8_t>> samples = {QuorvaneTest::TextBytes(3000, 1),
                                                      QuorvaneTest::StructuredBytes(4096, 2),
                                                      std::vector<uint8_t>(700, 0)};
  const uint8_t types[] = {System_ZComp::kTypeZlib,       System_ZComp::kTypeBzip2,      System_ZComp::kTypeLzma,
                           System_ZComp::kTypeSparse,     System_ZComp::kTypeSparseZlib, System_ZComp::kTypeSparseBzip2};
  for (const std::vector<uint8_t>& raw : samples) {
    for (uint8_t type : types) {
      std::vector<uint8_t> stored(raw.size());
      size_t length = stored.size();
      const System_ZComp::Method method{type, 0};
      if (!System_ZComp::Compress(stored.data(), &length, nullptr, raw.data(), raw.size(), 1, &method)) continue;
      Seed("decompress", DecompressInput(0, raw.size(), std::string(stored.begin(), stored.begin() + length)));
    }
    Seed("decompress", DecompressInput(1, raw.size(), Text(QuorvaneTest::DclImplode(raw.data(), raw.size()))));
    QuorvaneTest::DclImplodeOptions literals;
    literals.literalMode = 0;
    literals.dictionaryBits = 4;
    Seed("decompress", DecompressInput(1, raw.size(), Text(QuorvaneTest::DclImplode(raw.data(), raw.size(), literals))));
  }
  Seed("decompress", DecompressInput(2, 0, Text(QuorvaneTest::TextBytes(200, 3))));
}

void PatchSeeds() {
  namespace Forms = QuorvaneTest::PatchForms;
  const std::string source = Text(QuorvaneTest::StructuredBytes(3000, 4));
  std::string target = source.substr(0, 2000) + Text(QuorvaneTest::TextBytes(500, 5)) + source.substr(2200);
  // Add the first 2000 bytes (a zero difference), take 500 new bytes, skip 200 in the source,
  // then add the rest.
  Forms::Delta delta;
  delta.targetSize = static_cast<int64_t>(target.size());
  delta.control = {{2000, 500, 200}, {800, 0, 0}};
  delta.diff.assign(2800, '\0');
  delta.diff[10] = 3;
  target[10] = static_cast<char>(target[10] + 3);
  delta.extra = target.substr(2000, 500);
  for (Forms::Form form : Forms::kAllForms) Seed("patch", Forms::MakePatch(delta, source, target, form));
  const Forms::Facts facts = Forms::FactsOf(source, target);
  Seed("patch", Forms::MakeLegacyPatch(1, facts, target));
  Seed("patch", Forms::MakeV2Patch("COPY", facts, target));
}

// The het_bet target's input: kept-attribute bits, the HET's length, the HET, the BET.
void HetBetSeed(uint32_t fileCount, uint8_t keepBits, uint32_t openFlags, uint32_t hashBits) {
  using namespace Quorvane::Vakra;
  Archive archive;
  archive.openFlags = openFlags;
  const uint32_t flags[] = {kEntryExists | kEntryCompressed, kEntryExists, kEntryExists | kEntrySingleUnit};
  for (uint32_t i = 0; i < fileCount; ++i) {
    FileEntry row{};
    row.dataPosition = 0x200 + int64_t{i} * 0x1000;
    row.storedSize = 100 + i;
    row.fileSize = 200 + 3 * i;
    row.flags = flags[i % 3];
    row.verifyMark = static_cast<uint8_t>(i % 2);
    archive.fileTable.push_back(row);
  }
  if (!BuildBetTable(&archive, true)) return;
  BetTable* bet = archive.bet.get();
  bet->SetNameHash2Size(hashBits - 8);
  HetTable* het = NewHetTable(fileCount, hashBits);
  for (uint32_t i = 0; i < fileCount; ++i) {
    const std::string name = i == 0 ? "(listfile)" : "Data\\Folder" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".bin";
    het->Insert(name.c_str(), i, bet);
  }
  std::string hetBytes(het->SavedSize(), '\0');
  std::string betBytes(bet->SavedSize(), '\0');
  het->Save(reinterpret_cast<uint8_t*>(hetBytes.data()), hetBytes.size());
  bet->Save(reinterpret_cast<uint8_t*>(betBytes.data()), betBytes.size());
  FreeHetTable(het);
  std::string input(1, static_cast<char>(keepBits));
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>(hetBytes.size() >> (8 * i)));
  Seed("het_bet", input + hetBytes + betBytes);
}

void HetBetSeeds() {
  HetBetSeed(1, 0, 0, 64);
  HetBetSeed(37, 0x08, Quorvane::Vakra::BetKeep::kVerifyMark, 64);
  HetBetSeed(300, 0, 0, 24);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  mkdir(gRoot.c_str(), 0777);
  DecompressSeeds();
  PatchSeeds();
  HetBetSeeds();
  return 0;
}
