// Writes the seed corpora of the fuzz targets, made by our own writers: fuzz_make_seeds <folder>
// fills <folder>/<target>/ with one file per seed, named by its SHA-1 as libFuzzer names inputs.
// scripts/fuzz.sh --seeds runs it over tests/fuzz/corpus/.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Downloader/PeerWire.h"
#include "Downloader/StringTable.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Image.h"
#include "Shared/CommChannel/CommBuf.h"
#include "Shared/CommChannel/MessageReader.h"
#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Sys/Memory.h"
#include "Archive.h"
#include "ArchiveChanges.h"
#include "Attributes.h"
#include "BetTable.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "FileRows.h"
#include "HetTable.h"
#include "SpecialEntries.h"
#include "WriteCacheBackupPath.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileOpen.h"
#include "ZComp.h"
#include "support/DclImplode.h"
#include "support/ElfWriter.h"
#include "support/MetainfoWriter.h"
#include "support/MachOWriter.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "Sample/SampleMedia.h"
#include "AppleDoubleSidecar.h"
#include "Shared/Version/ComponentXml.h"
#include "ZRegFileFormat.h"
#include "support/RsaTestKey.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/ZFileArchives.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/ArchiveTemplate.h"
#include "fuzz/targets/Scratch.h"

namespace {

// The corpus folder from the command line. Seed writes below it, so main sets it before it calls
// the first of the seed functions.
std::string gRoot;
// The sample installation's script, left here by InstallScriptSeeds for XmlLoaderSeeds, which
// therefore has to run later.
std::string gSampleScript;

// Writes one input into the target's folder. The name comes from the contents, so a seed that did
// not change lands on its old file in the next run, and two equal seeds become one file. A seed
// whose bytes did change gets a new name, and its old file stays until somebody removes it.
void Seed(const char* target, const std::string& bytes) {
  const std::string folder = gRoot + "/" + target;
  // The result is ignored because the folder exists from the second seed on; a folder that really
  // cannot be made shows up when the file is opened.
  mkdir(folder.c_str(), 0777);
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  Quorvane::Hash::SHA1(digest, bytes.data(), bytes.size());
  char name[2 * sizeof digest + 1];
  // Each call writes two digits and a terminator, hence the size 3. The next pair overwrites the
  // terminator, and the last one fills the extra byte of the array.
  for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(name + 2 * i, 3, "%02x", digest[i]);
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  // A short write ends the whole run, as a truncated seed under the hash of the full contents
  // would go unnoticed.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(file);
}

// Keeps zero bytes, since the string is built from the range and not from a C string.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The decompress target's header: mode, then the raw length in three bytes.
std::string DecompressInput(uint8_t mode, size_t rawLength, const std::string& stored) {
  std::string out(1, static_cast<char>(mode));
  // The lowest byte goes first: 3000 is 0x0BB8 and becomes B8 0B 00.
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>(rawLength >> (8 * i)));
  return out + stored;
}

void DecompressSeeds() {
  // Text, structured data and a run of 700 zeros, so that each method meets input it handles
  // differently; the zeros suit the sparse ones.
  const std::vector<std::vector<uint8_t>> samples = {QuorvaneTest::TextBytes(3000, 1),
                                                      QuorvaneTest::StructuredBytes(4096, 2),
                                                      std::vector<uint8_t>(700, 0)};
  const uint8_t types[] = {System_ZComp::kTypeZlib,       System_ZComp::kTypeBzip2,      System_ZComp::kTypeLzma,
                           System_ZComp::kTypeSparse,     System_ZComp::kTypeSparseZlib, System_ZComp::kTypeSparseBzip2};
  for (const std::vector<uint8_t>& raw : samples) {
    for (uint8_t type : types) {
      std::vector<uint8_t> stored(raw.size());
      // Goes in as the room available, which is the raw size, and comes back as the compressed
      // length by which the buffer is cut below.
      size_t length = stored.size();
      const System_ZComp::Method method{type, 0};
      // A method that cannot compress this sample gives no seed, and the others still run.
      if (!System_ZComp::Compress(stored.data(), &length, nullptr, raw.data(), raw.size(), 1, &method)) continue;
      Seed("decompress", DecompressInput(0, raw.size(), std::string(stored.begin(), stored.begin() + length)));
    }
    // Mode 1 sets bit 0, which tells the target that the block is imploded and not in one of the
    // formats above.
    Seed("decompress", DecompressInput(1, raw.size(), Text(QuorvaneTest::DclImplode(raw.data(), raw.size()))));
    QuorvaneTest::DclImplodeOptions literals;
    literals.literalMode = 0;
    literals.dictionaryBits = 4;
    // The same bytes imploded once more with other settings, so that the decoder sees a second
    // literal mode and dictionary size.
    Seed("decompress", DecompressInput(1, raw.size(), Text(QuorvaneTest::DclImplode(raw.data(), raw.size(), literals))));
  }
  // Mode 2 asks for the round trip, so what follows is plain text for the compressors and not a
  // stored block; the raw length is left at 0.
  Seed("decompress", DecompressInput(2, 0, Text(QuorvaneTest::TextBytes(200, 3))));
}

void PatchSeeds() {
  namespace Forms = QuorvaneSample::PatchForms;
  // The source has 3000 bytes. The target takes its first 2000, then 500 new ones, then the source
  // from 2200 on, which makes 2000 + 500 + 800 = 3300.
  const std::string source = Text(QuorvaneTest::StructuredBytes(3000, 4));
  std::string target = source.substr(0, 2000) + Text(QuorvaneTest::TextBytes(500, 5)) + source.substr(2200);
  // Add the first 2000 bytes (a zero difference), take 500 new bytes, skip 200 in the source,
  // then add the rest.
  Forms::Delta delta;
  delta.targetSize = static_cast<int64_t>(target.size());
  // Each triple is bytes to add, bytes to insert, bytes to skip in the source. The first uses
  // source 0 to 1999, inserts 500 and moves on to 2200; the second adds the remaining 800. The
  // added parts sum to 2800, the length the difference data must have.
  delta.control = {{2000, 500, 200}, {800, 0, 0}};
  delta.diff.assign(2800, '\0');
  // One difference that is not zero, so that a reader which merely copies the source gives a wrong
  // result. The target's byte 10 is raised by the same 3 below; change one without the other and
  // the patch no longer produces its target.
  delta.diff[10] = 3;
  target[10] = static_cast<char>(target[10] + 3);
  // Taken from the target at 2000, where the inserted bytes lie; it must be exactly as long as the
  // middle number of the first triple.
  delta.extra = target.substr(2000, 500);
  for (Forms::Form form : Forms::kAllForms) Seed("patch", Forms::MakePatch(delta, source, target, form));
  // Worked out after the target got its final bytes, as the facts describe the two files the patch
  // connects.
  const Forms::Facts facts = Forms::FactsOf(source, target);
  Seed("patch", Forms::MakeLegacyPatch(1, facts, target));
  Seed("patch", Forms::MakeV2Patch("COPY", facts, target));
}

// The het_bet target's input: kept-attribute bits, the HET's length, the HET, the BET.
void HetBetSeed(uint32_t fileCount, uint8_t keepBits, uint32_t openFlags, uint32_t hashBits) {
  using namespace Quorvane::Vakra;
  Archive archive;
  // Has to be in place before BuildBetTable, which is handed the archive and gets the wish to keep
  // an attribute from nowhere else in this call.
  archive.openFlags = openFlags;
  const uint32_t flags[] = {kEntryExists | kEntryCompressed, kEntryExists, kEntryExists | kEntrySingleUnit};
  // Invented rows, no file data behind them. Row 2, for example, lies at 0x2200 with 102 bytes
  // stored, 206 raw, the third flag combination and verify mark 0. The varying sizes and flags
  // keep the table from being built of equal rows.
  for (uint32_t i = 0; i < fileCount; ++i) {
    FileEntry row{};
    row.dataPosition = 0x200 + int64_t{i} * 0x1000;
    row.storedSize = 100 + i;
    row.fileSize = 200 + 3 * i;
    row.flags = flags[i % 3];
    row.verifyMark = static_cast<uint8_t>(i % 2);
    archive.fileTable.push_back(row);
  }
  // No seed is written for a table that cannot be built.
  if (!BuildBetTable(&archive, true)) return;
  BetTable* bet = archive.bet.get();
  // The two tables share one name hash, so both sizes come from hashBits: 64 gives 56 here, 24
  // gives 16. It is set before the names go in, because Insert is given this table too.
  bet->SetNameHash2Size(hashBits - 8);
  HetTable* het = NewHetTable(fileCount, hashBits);
  for (uint32_t i = 0; i < fileCount; ++i) {
    // Row 0 carries the listfile's name; the others spread over seven folders, so row 9 is
    // Data\Folder2\File9.bin.
    const std::string name = i == 0 ? "(listfile)" : "Data\\Folder" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".bin";
    het->Insert(name.c_str(), i, bet);
  }
  std::string hetBytes(het->SavedSize(), '\0');
  std::string betBytes(bet->SavedSize(), '\0');
  het->Save(reinterpret_cast<uint8_t*>(hetBytes.data()), hetBytes.size());
  bet->Save(reinterpret_cast<uint8_t*>(betBytes.data()), betBytes.size());
  // The HET belongs to this function and is freed by hand once its bytes are saved, while the BET
  // belongs to the archive and goes with it.
  FreeHetTable(het);
  std::string input(1, static_cast<char>(keepBits));
  // The target needs this length to find where the HET ends and the BET begins.
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>(hetBytes.size() >> (8 * i)));
  Seed("het_bet", input + hetBytes + betBytes);
}

void HetBetSeeds() {
  HetBetSeed(1, 0, 0, 64);
  // Bit 3 of the byte, 0x08, is the target's bit for the verify mark. It goes together with the
  // open flag that makes the builder keep that attribute.
  HetBetSeed(37, 0x08, Quorvane::Vakra::BetKeep::kVerifyMark, 64);
  // Many rows with a short hash: 300 names on 24 bits, where the other seeds use 64.
  HetBetSeed(300, 0, 0, 24);
  // The same tables stored compressed, and standing in for classic tables that cannot be read.
  HetBetSeed(37, 0x28, Quorvane::Vakra::BetKeep::kVerifyMark, 64);
  HetBetSeed(5, 0x40, 0, 64);
}

// A file that cannot be opened reads as empty. SnapshotStep counts on this when there is no backup
// beside the container; callers that need the contents make sure of the file beforehand.
std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

// The lowest byte goes first whatever the machine's own order: 64 becomes 40 00 00 00.
std::string LE32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Small archives of every kind the writer makes, with files of each storage form.
struct ArchiveKind {
  // Also the archive's file name in the work folder. SignedArchiveSeeds, ListfileAttributeSeeds
  // and WriteCacheBackupSeeds find the files again by it, the last two by names written out there,
  // so renaming a kind here breaks them.
  const char* name;
  // Becomes the first byte of the seed, so it says how the target opens this kind, not how the
  // kind is made.
  uint8_t openMode;
  Quorvane::Vakra::ArchiveCreateParams params;
  // Room reserved for user data when the archive is created. SignedArchiveSeeds passes over the
  // kinds that have any.
  uint32_t userDataSize;
};

std::vector<ArchiveKind> ArchiveKinds() {
  using Quorvane::Vakra::ArchiveCreateParams;
  // Sets what differs between the kinds and leaves the remaining parameters at their defaults.
  auto params = [](uint8_t newTables, uint32_t rawChunkSize, uint8_t compressTables) {
    ArchiveCreateParams p;
    p.sectorSize = 0x1000;
    p.newTables = newTables;
    p.rawChunkSize = rawChunkSize;
    p.compressTables = compressTables;
    return p;
  };
  // Some kinds differ only in how they are opened: "extended-read-classic" is made just like
  // "extended", but its mode byte is 0, so the reader is not asked for the extended tables.
  return {
      {"classic", 0, params(0, 0, 0), 0},
      {"classic-compressed-tables", QuorvaneFuzz::kOpenModeTablesAtOpen, params(0, 0, 1), 0},
      {"extended", QuorvaneFuzz::kOpenModeExtendedTables, params(1, 0, 0), 0},
      {"extended-kept-attributes", QuorvaneFuzz::kOpenModeExtendedTables | QuorvaneFuzz::kOpenModeKeepAttributes,
       params(1, 0, 1), 0},
      {"extended-read-classic", 0, params(1, 0, 0), 0},
      {"raw-chunks-user-data", QuorvaneFuzz::kOpenModeAuthenticate, params(1, 1024, 0), 600},
  };
}

const std::vector<QuorvaneTest::ArchiveFile>& ArchiveFiles() {
  // One list for all kinds. The regression test reads readme.txt and data\keyed.bin from each
  // single archive and expects at least seven names, so a change here has to be made there too.
  // The last file is empty on purpose, as a file without data is a case of its own for the reader.
  static const std::vector<QuorvaneTest::ArchiveFile> files = {
      {"readme.txt", Text(QuorvaneTest::TextBytes(6000, 7)), 0x200},
      {"data\\stored.bin", Text(QuorvaneTest::RandomBytes(1500, 8)), 0},
      {"data\\single.bin", Text(QuorvaneTest::StructuredBytes(2500, 9)), 0x1000200},
      {"data\\secret.txt", Text(QuorvaneTest::TextBytes(5000, 10)), 0x10200},
      {"data\\keyed.bin", Text(QuorvaneTest::StructuredBytes(4500, 11)), 0x30200},
      {"imploded.bin", Text(QuorvaneTest::TextBytes(3000, 12)), 0x100},
      {"empty.txt", "", 0x200},
  };
  return files;
}

bool MakeKind(const std::string& path, const ArchiveKind& kind) {
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, kind.userDataSize, &archive, &kind.params)) return false;
  bool ok = true;
  // After the first failure the && keeps further files from being added.
  for (const auto& file : ArchiveFiles()) ok = ok && QuorvaneTest::AddFile(archive, file.name, file.contents, file.flags);
  // The close stands first so that it happens even when a file could not be added; the other way
  // round a failure would leave the archive open.
  return ZFileCloseArchive(archive) && ok;
}

// The work folder, set in main halfway through the run. The functions called before that point
// must not use it.
std::string gFolder;

// Besides writing the seeds, this leaves one archive of each kind in the work folder, and three
// later functions start from those files.
void ArchiveSeeds() {
  for (const ArchiveKind& kind : ArchiveKinds()) {
    const std::string path = gFolder + "/" + kind.name + ".vkr";
    if (!MakeKind(path, kind)) {
      std::fprintf(stderr, "cannot make the %s archive\n", kind.name);
      std::exit(1);
    }
    // MakeKind has closed the archive by now, so the file read here is complete.
    Seed("open_archive", std::string(1, static_cast<char>(kind.openMode)) + ReadFileBytes(path));
  }
}

// The lowest byte goes first: 64 becomes 40 00.
std::string LE16(uint16_t value) { return std::string{static_cast<char>(value), static_cast<char>(value >> 8)}; }

// Archives signed with keys made now: the public key goes into the input before the container,
// the signature after the archive's end.
void SignedArchiveSeeds() {
  for (const int bits : {512, 1024}) {
    const QuorvaneTest::RsaTestKey key(bits);
    const std::vector<uint8_t> modulus = key.Modulus();
    const std::vector<uint8_t> exponent = key.Exponent();
    // The order the target and the regression test cut it in: two bytes of modulus length, the
    // modulus, one byte of exponent length, the exponent. A 512-bit key has a 64-byte modulus, so
    // its input starts with 40 00 after the mode byte.
    const std::string keyBytes = LE16(static_cast<uint16_t>(modulus.size())) + Text(modulus) +
                                 std::string(1, static_cast<char>(exponent.size())) + Text(exponent);
    for (const ArchiveKind& kind : ArchiveKinds()) {
      // Shares the kinds out between the keys: the 512-bit key signs the two with classic tables,
      // the 1024-bit key the three with extended tables. The kind with user data is left out,
      // which makes five signed seeds.
      if (kind.userDataSize != 0 || (kind.params.newTables != 0) != (bits == 1024)) continue;
      const std::string archive = ReadFileBytes(gFolder + "/" + kind.name + ".vkr");
      // The signature is made over exactly the bytes it is then appended to, so nothing may be put
      // between the two or changed afterwards.
      const std::string signedContainer = archive + key.StrongSignatureBlock(archive);
      // The kind's own mode stays in force; the two added bits announce the key and ask for the
      // signature to be checked with it.
      const uint8_t mode = kind.openMode | QuorvaneFuzz::kOpenModeAuthenticate | QuorvaneFuzz::kOpenModeKey;
      Seed("open_archive", std::string(1, static_cast<char>(mode)) + keyBytes + signedContainer);
    }
  }
}

// A base archive and a patch archive whose entries patch its files.
void PatchPairSeeds() {
  namespace Forms = QuorvaneSample::PatchForms;
  // The same source, target and delta as in PatchSeeds. The regression test expects the patched
  // file to have the resulting 3300 bytes.
  const std::string source = Text(QuorvaneTest::StructuredBytes(3000, 4));
  std::string target = source.substr(0, 2000) + Text(QuorvaneTest::TextBytes(500, 5)) + source.substr(2200);
  Forms::Delta delta;
  delta.targetSize = static_cast<int64_t>(target.size());
  delta.control = {{2000, 500, 200}, {800, 0, 0}};
  delta.diff.assign(2800, '\0');
  delta.diff[10] = 3;
  target[10] = static_cast<char>(target[10] + 3);
  delta.extra = target.substr(2000, 500);
  Quorvane::Vakra::ArchiveCreateParams params;
  params.sectorSize = 512;
  int index = 0;
  // Patch entries hold the new patch form, stored and compressed.
  for (Forms::Form form : {Forms::Form::kV2BSDP, Forms::Form::kV2BSD0, Forms::Form::kV2BSDP, Forms::Form::kV2BSD0}) {
    const std::string basePath = gFolder + "/base" + std::to_string(index) + ".vkr";
    const std::string patchPath = gFolder + "/patch" + std::to_string(index) + ".vkr";
    const uint32_t patchFlags = 0x100000 | (index % 2 == 0 ? 0x200 : 0);
    // Two passes, the base archive and then the patch archive. Both hold Data\file.bin, the base
    // as the plain source and the other as a patch for it; the equal name is what connects them.
    // The base also holds readme.txt, which no patch touches.
    for (const auto& [path, files] :
         {std::pair<std::string, std::vector<QuorvaneTest::ArchiveFile>>{
              basePath, {{"Data\\file.bin", source, 0x200}, {"readme.txt", "kept", 0x200}}},
          {patchPath, {{"Data\\file.bin", Forms::MakePatch(delta, source, target, form), patchFlags}}}}) {
      Quorvane::Vakra::Archive* archive = nullptr;
      // The checksum flags are set while the archive is still empty, ahead of the files they are
      // meant for.
      if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, &params) || !ZFileSetChecksumFlags(archive, 5)) std::exit(1);
      for (const auto& file : files) {
        if (!QuorvaneTest::AddFile(archive, file.name, file.contents, file.flags)) std::exit(1);
      }
      // The close is checked like the other steps, because the file is read back below and has to
      // be whole.
      if (!ZFileCloseArchive(archive)) std::exit(1);
    }
    const std::string base = ReadFileBytes(basePath);
    // The base's length comes first, since nothing else in the input shows where the base ends and
    // the patch archive starts.
    Seed("open_archive", std::string(1, static_cast<char>(QuorvaneFuzz::kOpenModePatchPair)) +
                             LE32(static_cast<uint32_t>(base.size())) + base + ReadFileBytes(patchPath));
    // Gives each pair its own file names in the work folder.
    ++index;
  }
}

void ListfileAttributeSeeds() {
  // Made by ArchiveSeeds, and read here before WriteCacheBackupSeeds changes that same file.
  const std::string path = gFolder + "/classic.vkr";
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(path.c_str(), 0, 0, &archive)) std::exit(1);
  for (const char* entry : {Quorvane::Vakra::kNamesEntry, Quorvane::Vakra::kFileInfoEntry}) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!ZFileLoadFile(archive, entry, &data, &size, 0, 0)) std::exit(1);
    // The loaded data is copied so that the buffer can be freed at once, before either branch uses
    // the bytes.
    const std::string bytes(reinterpret_cast<char*>(data), size);
    QV_FREE(data);
    // Compares addresses, not text. That works because the loop variable was copied from these
    // very constants; an equal name from elsewhere would not match.
    if (entry == Quorvane::Vakra::kNamesEntry) {
      Seed("listfile_attributes", std::string(1, '\0') + bytes);
      // Written by hand for the line ends our writer does not mix: CR LF, an empty line between
      // two LF, two CR in a row, and a last line without an end.
      Seed("listfile_attributes", std::string(1, '\0') + "a\r\nb\n\nc\r\rd");
    } else {
      // The attributes entry can be parsed only with the number of blocks it was written for, so
      // the count travels in front of it. Two of the four bytes are kept, so 9 blocks give 09 00.
      const uint32_t blocks = Quorvane::Vakra::FileRowCount(archive);
      Seed("listfile_attributes", std::string(1, '\1') + LE32(blocks).substr(0, 2) + bytes);
    }
  }
  ZFileCloseArchive(archive);
  // The entries of the archive the target plants them in, so that they fit its rows.
  const std::string templatePath = gFolder + "/template.vkr";
  // The template is written out and opened as an ordinary archive, so that its entries are read
  // the same way as those above.
  QuorvaneTest::WriteWholeFile(templatePath, QuorvaneFuzz::ArchiveTemplateBytes());
  if (!ZFileOpenArchive(templatePath.c_str(), 0, 0, &archive)) std::exit(1);
  for (const char* entry : {Quorvane::Vakra::kNamesEntry, Quorvane::Vakra::kFileInfoEntry}) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!ZFileLoadFile(archive, entry, &data, &size, 0, 0)) std::exit(1);
    const std::string bytes(reinterpret_cast<char*>(data), size);
    QV_FREE(data);
    const uint32_t blocks = Quorvane::Vakra::FileRowCount(archive);
    Seed("listfile_attributes", entry == Quorvane::Vakra::kNamesEntry
                                    ? std::string(1, '\0') + bytes
                                    : std::string(1, '\1') + LE32(blocks).substr(0, 2) + bytes);
  }
  // Closed after the last entry, as FileRowCount asks the open archive in each round.
  ZFileCloseArchive(archive);
}

// Snapshots of a container and its backup at each step of writing changes, as a crash there
// would leave them.
std::string gChangingPath;
// Called by the archive writer, which passes nothing that leads to the container, so the path
// comes from gChangingPath. Both files are read from disk as they stand at that moment. When no
// backup exists its part is empty, and the target then gets a container with nothing to recover.
void SnapshotStep(const char*) {
  const std::string container = ReadFileBytes(gChangingPath);
  Quorvane::STL::String backupPath;
  Quorvane::Vakra::GetWriteCacheBackupPath(backupPath, gChangingPath.c_str());
  // The container's length lets the target split the input, as the backup follows without a mark.
  Seed("write_cache_backup", LE32(static_cast<uint32_t>(container.size())) + container +
                                 ReadFileBytes(backupPath.c_str()));
}

// Adds a file to archives that ArchiveSeeds made, in place. It therefore runs after
// SignedArchiveSeeds and ListfileAttributeSeeds, which want those archives unchanged.
void WriteCacheBackupSeeds() {
  for (const char* kind : {"classic", "extended"}) {
    // Set before the hook is installed, since SnapshotStep reads it at each step.
    gChangingPath = gFolder + "/" + kind + ".vkr";
    Quorvane::Vakra::Archive* archive = nullptr;
    if (!ZFileOpenArchive(gChangingPath.c_str(), 0, 0x10, &archive)) std::exit(1);
    Quorvane::Vakra::SetArchiveWriteStepHook(&SnapshotStep);
    QuorvaneTest::AddFile(archive, "added.txt", Text(QuorvaneTest::TextBytes(2000, 13)));
    // The hook is still installed here, so steps written during the close are caught as well. It
    // is taken out afterwards, or archives made later would leave snapshots too.
    ZFileCloseArchive(archive);
    Quorvane::Vakra::SetArchiveWriteStepHook(nullptr);
  }
}


// Preference files of the registry emulation, each after the byte that picks its key: text,
// number and data records, and a record of another file.
void RegistryFileSeeds() {
  // The lengths are given because the first seed starts with a zero byte, at which a plain C
  // string would end. They count the whole literal, 48 bytes for the first, and must be changed
  // along with the text.
  const std::string seeds[] = {
      std::string("\000$Local Machine\\Korrath Realms\\InstallPath\nC:/G\n", 48),
      std::string("\001#Current User\\Quorvane Downloader\\Logging\n1\n@Current User\\Quorvane Downloader\\Blob\n%00FF10%ab%%\n", 97),
      std::string("\002$Halvex\\Launcher\\Name\nx\n$Local Machine\\Other\\Name\ny\n#Halvex\\Launcher\\N\n", 72),
  };
  for (const std::string& seed : seeds) Seed("registry_file", seed);
  // Alias data of a folder, as the registry stores installed paths.
  std::string alias = std::string("QVAL") + LE32(1) + LE32(64) + LE32(0) + LE32(1234) + LE32(0) + LE32(10) + "/tmp/Games";
  Quorvane::STL::String escaped;
  // The alias is full of zero bytes from LE32. The seed below takes the escaped text as a C
  // string, so it relies on the escaping to leave no zero byte in it.
  ZRegWriteEscaped(reinterpret_cast<const uint8_t*>(alias.data()), alias.size(), escaped);
  Seed("registry_file", std::string(1, '\0') + "@Local Machine\\Korrath Realms\\GamePath\n" + escaped.c_str() +
                            "#Local Machine\\Korrath Realms\\Sub\\Build\n-26\n");
}

// Server configurations of the downloader: sections and keys, comments, CR LF, a repeated key,
// a line longer than one read, control characters.
void IniSettingsSeeds() {
  // The third seed puts a key before the first section, then a section name of 300 characters and
  // a key of 260, and ends in a value that mixes control characters with a number.
  const std::string seeds[] = {
      "[Downloader]\nminUploads=4\nmaxUploads=20\n[BackgroundDownloader]\nSendBufSize=3072\nRcvBufSize=3072\n"
      "[DownloaderFast]\nmaxAllowIn=100\nnewThreshold=1\ndirectDownloadThreshold=500000\n",
      "; comment\r\n[Downloader]\r\nminUploads = 6\r\nminUploads=9\r\nkey before=section\r\n\r\n   \r\n",
      "top=level\n[" + std::string(300, 's') + "]\n" + std::string(260, 'k') + "=v\n[S]\nk=\x01\x7f\t-1\n",
  };
  for (const std::string& seed : seeds) Seed("ini_settings", seed);
}

// Peer-wire streams over a download of 4 pieces of 1024 bytes (the last 257): a session that
// completes a piece of zeros and answers requests, a stream delivered 7 bytes at a time, and

// Tracker replies: compact and dictionary peers, a failure by text and by code, a warning with
// the direct servers and threshold, and garbage.
void TrackerReplySeeds() {
  const std::string peers("\x7f\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x00\x50", 12);
  Seed("tracker_reply", "d8:intervali1800e5:peers12:" + peers + "e");
  Seed("tracker_reply", "d5:peersld2:ip8:10.0.0.17:peer id20:abcdefghijklmnopqrst4:porti6881eeee");
  Seed("tracker_reply", "d14:failure reason38:key did not match key supplied earliere");
  // The failure reason is a number here and a text in the seed above, so the reader has to look at
  // the type before it uses the value.
  Seed("tracker_reply", "d14:failure reasoni102ee");
  Seed("tracker_reply",
       "d6:directd11:server listld5:begini0e3:endi99e3:url10:http://s1/ee9:thresholdi250000e"
       "3:url28:http://10.0.0.[1-2]/files/a/e2:ip8:10.1.2.35:peers0:7:warning4:slowe");
  // Not bencode from its first byte on, like the error page of a web server standing in front of a
  // tracker.
  Seed("tracker_reply", "<html>502</html>");
}

// Streams a peer sends us: a good handshake (byte 0 puts our info hash in) followed by a session
// of messages whole and cut into 5-byte events, our own id, another info hash, and a flood of
// requests.
void PeerHandshakeSeeds() {
  using Quorvane::STL::String;
  // The handshake's fixed size: a length byte, 19 bytes of protocol name, 8 reserved, 20 of info
  // hash and 20 of peer id.
  String handshake(68, '\0');
  uint8_t hash[20] = {0}, id[20] = {'-', 'X', 'X', '0', '0', '0', '1', '-', 'f', 'u', 'z', 'z'};
  Downloader::EncodeHandshake(hash, id, reinterpret_cast<uint8_t*>(handshake.data()));
  String session = handshake;
  // The highest bit stands for piece 0, so 0x50, or 0101 0000, names pieces 1 and 3.
  const uint8_t packed[] = {0x50};  // pieces 1 and 3, which we lack
  Downloader::AppendBitfield(&session, packed, sizeof packed);
  Downloader::AppendSignal(&session, Downloader::kMessageInterested);
  Downloader::AppendSignal(&session, Downloader::kMessageUnchoke);
  Downloader::AppendRequest(&session, 0, 0, 16384);
  Downloader::AppendHave(&session, 1);
  Downloader::AppendPieceHeader(&session, 1, 0, 16384);
  // The data that the piece header above announces. Its length must be the same 16384, or the
  // reader would take the next messages for piece data.
  session.append(16384, '\0');
  Downloader::AppendCancel(&session, 0, 0, 16384);
  Downloader::AppendSignal(&session, Downloader::kMessageChoke);
  Downloader::AppendSignal(&session, Downloader::kMessageNotInterested);
  // Built with an explicit size, as the stream is full of zero bytes.
  const std::string stream(session.data(), session.size());
  Seed("peer_handshake", std::string("\x01", 1) + stream);
  Seed("peer_handshake", std::string("\x15", 1) + stream);  // 5 bytes an event
  Seed("peer_handshake", std::string("\x03", 1) + stream);  // our own id
  Seed("peer_handshake", std::string("\x00", 1) + stream);  // another info hash
  String flood = handshake;
  Downloader::AppendSignal(&flood, Downloader::kMessageInterested);
  // The requests alternate between pieces 0 and 2 and move on by 256 bytes after each pair, up to
  // offset 59 * 256 = 15104. All 120 differ, so none can be dropped as a repeat of another.
  for (uint32_t i = 0; i < 120; ++i) Downloader::AppendRequest(&flood, (i % 2) * 2, (i / 2) * 256, 16384);
  Seed("peer_handshake", std::string("\x01", 1) + std::string(flood.data(), flood.size()));
}

// streams that end in each kind of protocol error.
void PeerWireSeeds() {
  using Quorvane::STL::String;
  // Byte by byte: 3 gives 3 + 1 = 4 pieces, 0 gives 2^10 = 1024 bytes a piece, the next two bytes
  // set the last piece's size, 1 gives store blocks of 2^(9 + 1) = 1024, and 0 delivers all at
  // once.
  const std::string head("\x03\x00\x01\x00\x01\x00", 6);
  String handshake(68, '\0');
  uint8_t hash[20] = {1}, id[20] = {2};
  Downloader::EncodeHandshake(hash, id, reinterpret_cast<uint8_t*>(handshake.data()));
  String good = handshake;
  // 0xA0 is 1010 0000, pieces 0 and 2. The have message below adds piece 3, and piece 1 is sent
  // although it was never announced.
  const uint8_t packed[] = {0xa0};
  Downloader::AppendBitfield(&good, packed, sizeof packed);
  Downloader::AppendSignal(&good, Downloader::kMessageUnchoke);
  Downloader::AppendSignal(&good, Downloader::kMessageInterested);
  Downloader::AppendHave(&good, 3);
  Downloader::AppendPieceHeader(&good, 1, 0, 1024);
  good.append(1024, '\0');
  // The last piece is the short one, so its whole length is 257 and not 1024.
  Downloader::AppendPieceHeader(&good, 3, 0, 257);
  good.append(257, '\0');
  Downloader::AppendRequest(&good, 1, 512, 512);
  Downloader::AppendCancel(&good, 1, 512, 512);
  Downloader::AppendKeepalive(&good);
  Downloader::AppendSignal(&good, Downloader::kMessageChoke);
  Downloader::AppendSignal(&good, Downloader::kMessageNotInterested);
  const std::string session(good.data(), good.size());
  Seed("peer_wire", head + session);
  // The same session, with the last settings byte changed from 0 to 7, so that messages and their
  // length fields are split across deliveries.
  Seed("peer_wire", std::string("\x03\x00\x01\x00\x01\x07", 6) + session);
  // Each stream starts from a fresh copy of the good handshake, so the appended message is the
  // first thing wrong in it and the error cannot come from anything earlier.
  const auto bad = [&](const std::function<void(String*)>& append) {
    String stream = handshake;
    append(&stream);
    Seed("peer_wire", head + std::string(stream.data(), stream.size()));
  };
  // With 4 pieces the highest index is 3, so 4 is the first one out of range.
  bad([](String* out) { Downloader::AppendHave(out, 4); });
  // A request length with the top bit set, which turns negative if it is taken as a signed 32-bit
  // number.
  bad([](String* out) { Downloader::AppendRequest(out, 0, 0, 0x80000000u); });
  // The block starts inside the last piece but runs past its end: 200 + 100 = 300, and the piece
  // has 257 bytes.
  bad([](String* out) { Downloader::AppendPieceHeader(out, 3, 200, 100), out->append(100, '\0'); });
  // A length prefix of 0x80000000 with a single byte behind it. A reader that reserved the
  // announced size before checking it would ask for 2 GiB.
  bad([](String* out) { out->append("\x80\x00\x00\x00\x07", 5); });
  bad([](String* out) { out->append("\x00\x00\x00\x02\x14\x00", 6); });
  // A bitfield message without a body: the length 1 covers just the type byte.
  bad([](String* out) { out->append("\x00\x00\x00\x01\x05", 5); });
}

// ".part" files: whole records, a record cut short, a header cut short, overlapping records,
// one outside the file, and records that already make the whole file.
void PartRecordsSeeds() {
  // A record is a 16-byte header, offset and length as eight bytes each with the lowest first, and
  // then the data. The length is written as given and not compared with the data, so a record can
  // be made to lie.
  const auto record = [](uint64_t offset, int64_t length, const std::string& data) {
    std::string bytes(16, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(offset >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(static_cast<uint64_t>(length) >> (8 * i));
    return bytes + data;
  };
  const std::string a(512, 'a'), b(512, 'b');
  // The file size has its high byte first, unlike the record headers: 08 00 is 2048. The target
  // reduces it modulo the bytes that follow plus 4096, which is more than 2048 for these seeds, so
  // it arrives unchanged.
  const std::string size2048("\x08\x00", 2), size1024("\x04\x00", 2);
  // Two records that leave holes at 512 to 1023 and at 1536 to 2047.
  Seed("part_records", size2048 + record(0, 512, a) + record(1024, 512, b));
  // The second record keeps its whole 16-byte header and 84 of its 512 data bytes.
  Seed("part_records", size2048 + record(0, 512, a) + record(512, 512, b).substr(0, 100));
  // 9 bytes stop inside the header, right after the offset and the first byte of the length.
  Seed("part_records", size2048 + record(0, 512, a) + record(512, 512, b).substr(0, 9));
  // The second record covers 256 to 767 and so repeats the last 256 bytes of the first with other
  // contents.
  Seed("part_records", size2048 + record(0, 512, a) + record(256, 512, b));
  // The offset 4000 lies beyond the 2048 bytes of the file. The good record after it shows whether
  // reading goes on.
  Seed("part_records", size2048 + record(4000, 512, a) + record(512, 512, b));
  // The two halves of the file in reverse order, so that completeness cannot be judged by the last
  // record alone.
  Seed("part_records", size1024 + record(512, 512, b) + record(0, 512, a));
  // The length -1 has all bits set, the largest value there is when read as unsigned.
  Seed("part_records", size1024 + record(0, -1, a));
}

// Small Ogg Vorbis files from oggenc (mono and stereo, a tone and silence) and a cut one.
void OggSeeds() {
  const QuorvaneSample::PcmShape shapes[] = {{1, 8000, 800, false}, {2, 22050, 2205, false}, {1, 11025, 1000, true}};
  int index = 0;
  for (const QuorvaneSample::PcmShape& shape : shapes) {
    const std::string path = gFolder + "/seed" + std::to_string(index++) + ".ogg";
    // A failed encoder stops the run, so whatever EncodeOgg needs must be there on the machine
    // that makes the seeds.
    if (!QuorvaneSample::EncodeOgg(shape, 5, path)) std::exit(1);
    const std::string bytes = ReadFileBytes(path);
    Seed("ogg_to_wav", bytes);
    // The index was already raised, so 2 means the second shape, the stereo one. Two thirds of the
    // file keep its start and lose its end.
    if (index == 2) Seed("ogg_to_wav", bytes.substr(0, bytes.size() * 2 / 3));
  }
}

// Interleaved MD5 lists: two records (one key twice), an empty record, and a header lying about
// its digest total.
void MD5ListSeeds() {
  auto put32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The claimed total is a parameter and not the sum of the counts, which is how the third seed
  // gets a header that does not fit its records.
  auto list = [&](const std::vector<std::pair<uint32_t, uint32_t>>& records, uint32_t claimed) {
    std::string out;
    put32(out, 0);
    put32(out, static_cast<uint32_t>(records.size()));
    put32(out, claimed);
    for (const auto& [key, count] : records) {
      put32(out, key);
      put32(out, 0);
      put32(out, count);
      // 16 bytes for each digest, all filled with the key's low byte, so that digests given out
      // under the wrong key can be told apart.
      out += std::string(16 * count, static_cast<char>(key));
    }
    return out;
  };
  // The claim is right here: 2 + 1 + 1 = 4 digests, with key 1 in two separate records.
  Seed("md5_list", list({{1, 2}, {7, 1}, {1, 1}}, 4));
  Seed("md5_list", list({{3, 0}, {4, 1}}, 1));
  // 0x10000000 digests of 16 bytes are 2^32 bytes, which becomes 0 in 32-bit arithmetic, while the
  // list holds a single digest.
  Seed("md5_list", list({{5, 1}}, 0x10000000));
}

// Patch command files as makers write them: the commands, version conditions of each form, and
// lines that must be refused.
void PatchCommandSeeds() {
  // The last of these has a zero byte inside a file name, so its length is written out: 86 bytes,
  // to be recounted when the text changes.
  const std::string seeds[] = {
      "PatchVersion 2.0.1.27\r\nTargetVersion 1.0.1.27\r\nProductCode Kor\r\nComponent base\r\nLanguage enUS\r\n"
      "FileVersionEqualTo \"$(InstallPath)\\Korrath Realms.app\" 2.0.0.26 255.255.255.255\r\n"
      "ProductVersionLessThan $(InstallPath)\\Game.app 2.0.1.0 0xFF.0xFF.0xFF.0\r\n"
      "ComponentVersionEqualTo Kor.enUS 2.0.0.26\r\nComponentVersionLessThan \"Kor.{Platform}\" 27\r\n"
      "SetLauncher \"$(InstallPath)\\Korrath Realms Launcher.app\"\r\nSourceVersion 2.0.0.26\r\n",
      "PatchIndex 4\nKorPatchIndex 9\nUniversal\nComponentPatch tools\nDestBaseBuildNumber 12\n"
      "SourceBaseBuildNumber 11\nIgnoreBackupVkr\nFixFonts\nAllowPatchSplitting\nTest\nRepairlist x\n"
      "StandaloneBundle y\nClosedBetaHack\nToolsPatch\nDontRestartLauncher\n",
      "TargetVersion 1.0.0.1\rSetLauncher ..\\..\\evil.app\rSetLauncher /bin/sh\rLanguage x\r",
      std::string("FileVersionNotEqualTo x\0y 1.2.3.4 1.1.1.1\nComponentVersionNotEqualTo Hvex.Mac 1.2.3.x\n", 86),
  };
  for (const std::string& seed : seeds) Seed("patch_commands", seed);
}

// Patch list lines of every kind, each after the byte that picks the further readers.
void PatchListSeeds() {
  const std::string lines =
      "Data\\x.dbc;Patch\\x.dbc;base\r\nD:Data\\old.dbc;base\r\nD:Old.xml;enUS\\Data\\enUS\r\n"
      "Interface\\a.txt;Patch\\a.txt;enUS\\Data\\enUS\\locale-enUS.VKR;Interface\\b.txt\r\n"
      "Interface\\s.txt;Patch\\s.txt;enUS\\nobackup\r\nReadme.txt;Patch\\readme.txt;base\r\n"
      "Uninstall.exe;Files\\Uninstall.exe;base\r\nC:ignored;base\r\nF:Cache\\WDB\r\nx\r\n";
  // The same lines go in with different further readers switched on: none, the two of bits 0 and
  // 1, and those of bits 0 to 4.
  for (uint8_t mode : {0x00, 0x03, 0x1F}) Seed("patch_lists", std::string(1, static_cast<char>(mode)) + lines);
  // Paths that lead out of the game folder in three ways: through the parent folder, as an
  // absolute path, and with a drive letter.
  Seed("patch_lists", std::string(1, '\x02') + "..\\x;base\n/abs;base\nC:\\x;base\n");
  // Paths through the game folder's links and folders in another case (the target makes them).
  Seed("patch_lists", std::string(1, '\x00') +
                          "Outside\\x.txt;Patch\\x;base\r\nOUTSIDE\\y.txt;Patch\\y;base\r\ndangling\\z;Patch\\z;base\r\n"
                          "Inside\\a.txt;Patch\\a;base\r\nDATA\\New\\b.txt;Patch\\b;base\r\nreadme.txt\\c;Patch\\c;base\r\n"
                          "Outside;Patch\\o;base\r\n");
}

}  // namespace

// Message streams as the channel writes them: the connect message, acknowledgements, messages
// with and without payloads, several in a row.
void ChannelSeeds() {
  using namespace CommChannel;
  auto message = [](uint16_t type, uint8_t flags, uint32_t id, const std::string& payload) {
    CommBuf header{};
    header.type = type;
    header.flags = flags;
    header.requestId = id;
    // Fills all values with numbers that differ in size and sign: 0, -1000, 2, -3000 and so on. A
    // value that is swapped or loses its sign then shows when the message is read back.
    for (int i = 0; i < kValueCount; ++i) header.values[i] = (i & 1) != 0 ? -i * 1000 : i;
    // Points into the caller's string and is used up by AppendMessage below, while that string is
    // still alive.
    header.pData = const_cast<char*>(payload.data());
    header.nDataSize = static_cast<uint32_t>(payload.size());
    Quorvane::STL::Vector<uint8_t> out;
    AppendMessage(header, out);
    return std::string(out.begin(), out.end());
  };
  // Every stream goes to both channel targets.
  auto stream = [](const std::string& bytes) {
    Seed("channel_messages", bytes);
    Seed("launcher_channel", bytes);
  };
  const std::string hello = message(kMessageConnect, 0, 0, "");
  const std::string accepted = message(0, 0, 0, "");
  const std::string ack = message(kMessageAcknowledgement, kFlagIsReply, 1, "");
  const std::string status = message(0x8003, kFlagWantsReply, 2, "Installing");
  const std::string plain = message(0x8001, 0, kFirstPlainId, Text(QuorvaneTest::TextBytes(300, 21)));
  stream(hello);
  stream(accepted + ack);
  stream(status);
  stream(plain);
  // Five messages in one stream, so that the reader has to find the start of each from the size of
  // the one before it.
  stream(hello + status + ack + plain + message(kMessageAcknowledgement, kFlagIsReply, 2, "ok"));
  // What a launcher sends a channel that made requests 1 to 3: their replies, a message that
  // wants an answer, one that hands the connection to a handler of its own and what follows it.
  stream(message(0x8002, kFlagIsReply, 1, "") + message(0x8003, kFlagIsReply, 2, "two") +
                               message(0x8001, kFlagIsReply, 3, "the answer"));
  // A message that asks for an answer arrives while all three requests are still open. After that
  // only request 3 is answered, so 1 and 2 are still waiting when the stream ends.
  stream(message(0x8005, kFlagWantsReply, 9, "asks") + message(0x8001, kFlagIsReply, 3, ""));
  // The last message replies to 40000, a number that none of the channel's three requests has.
  stream(message(0x8010, 0, kFirstPlainId, "") + message(0x8011, kFlagWantsReply, 7, "x") +
                               message(0x8012, 0, kFirstPlainId + 1, "y") + message(0x8001, kFlagIsReply, 40000, ""));
}

// Shared by several targets. The second component is written on one line and carries an escaped
// ampersand in its version, so both layout and entities are covered.
const char kSeedList[] =
    "<?xml version=\"1.0\"?>\n<componentlist>\n"
    "  <component>\n    <product>Kor</product>\n    <name>enUS</name>\n    <version>4.3.2.11480</version>\n"
    "  </component>\n  <component><product>VS2</product><name>1Plr</name><version>1&amp;2</version></component>\n"
    "</componentlist>\n";

// Executables in every layout the reader walks, each holding a component list.
void ExecutableSectionSeeds() {
  using QuorvaneTest::MachOThin;
  // The zero bytes after the text act as padding, so a reader has to find the end of the list by
  // itself instead of taking the section's size for it.
  const std::string list = std::string(kSeedList) + std::string(4, '\0');
  // Mach-O gives a section name 16 bytes, so the name loses its last letter here, while the ELF
  // files below carry all 17 characters.
  const std::vector<QuorvaneTest::MachOSectionFixture> sections = {{"__TEXT", "__text", "code"},
                                                               {"__TEXT", "QUORVANECOMPONEN", list}};
  // Both word sizes and both byte orders in both formats, which makes eight files.
  for (const bool is64 : {false, true}) {
    for (const bool big : {false, true}) {
      Seed("executable_section", MachOThin(is64, big, is64 ? QuorvaneTest::kCpuX86_64 : QuorvaneTest::kCpuX86, sections));
      Seed("executable_section", QuorvaneTest::ElfWithSections(is64, big, {{".text", "code"}, {"QUORVANECOMPONENT", list}}));
    }
  }
  // A file of two slices with different byte orders, big-endian PowerPC and little-endian x86, so
  // the order has to be worked out for each slice again.
  Seed("executable_section",
       QuorvaneTest::MachOFat({{QuorvaneTest::kCpuPowerPC, MachOThin(false, true, QuorvaneTest::kCpuPowerPC, sections)},
                               {QuorvaneTest::kCpuX86, MachOThin(false, false, QuorvaneTest::kCpuX86, sections)}}));
}

void ComponentXmlSeeds() {
  Seed("component_xml", std::string(1, '\0') + kSeedList);
  // Another root name, no product and no name, and a line break inside the version.
  Seed("component_xml", std::string(1, '\0') + "<l><component><version>5\n</version></component></l>");
  // The first byte selects the version-query reply. The second record has line breaks around its
  // address, which the reader meets as part of the text.
  Seed("component_xml", std::string(1, '\1') +
                            "<versions><record program=\"Kor\" component=\"enUS\">a;b</record>\n"
                            "<record program=\"Hvex\" component=\"Wind\">\nhttp://x/\n</record></versions>");
}

// Component lists where the locators find them, behind the kind byte of component_files.
void ComponentFileSeeds() {
  Seed("component_files", std::string(1, '\0') + kSeedList);
  // 0x82 is 130, and 130 modulo 5 is 0, so this is the bundle's list again, now with bit 7 set.
  // 0x80 would not do: 128 modulo 5 is 3, an executable.
  Seed("component_files", std::string(1, '\x82') + kSeedList);
  // A complete list with keys the reader does not need, one whose executable name climbs out of
  // the bundle, and one with the name in capitals and an entity in the version.
  const char* plists[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleExecutable</key>\n  <string>Launcher</string>\n"
      "  <key>CFBundleVersion</key>\n  <string>3.3.5</string>\n"
      "  <key>QuorvaneFileVersion</key>\n  <string>1, 12, 3, 12340</string>\n"
      "  <key>CFBundleDocumentTypes</key>\n  <array><dict><key>x</key><string>y</string></dict></array>\n"
      "</dict>\n</plist>\n",
      "<plist><dict><key>CFBundleVersion</key><string>0.9</string><key>CFBundleExecutable</key>"
      "<string>../../outside</string></dict></plist>",
      "<plist><dict><key>QuorvaneFileVersion</key><string>1.2</string><key>CFBundleExecutable</key>\n"
      "<string>KORRATH</string><key>CFBundleVersion</key><string>4.3.2.1&amp;</string></dict></plist>",
  };
  for (const char* plist : plists) Seed("component_files", std::string(1, '\1') + plist);
  // An offset file: the list starts where its first four bytes say and ends at a zero byte.
  const std::string padding(60, 'p');
  // The four offset bytes count themselves: 4 + 60 = 64 is where the list begins. The word after
  // the zero byte must not end up in the list.
  Seed("component_files", std::string(1, '\2') + LE32(static_cast<uint32_t>(4 + padding.size())) + padding + kSeedList +
                              std::string(1, '\0') + "after");
  // Here the list fills its section exactly, without the zero bytes that ExecutableSectionSeeds
  // adds.
  Seed("component_files", std::string(1, '\3') +
                              QuorvaneTest::ElfWithSections(true, false, {{".text", "code"}, {"QUORVANECOMPONENT",
                                                                                               std::string(kSeedList)}}));
  Seed("component_files", std::string(1, '\4') + kSeedList);
}

// Install scripts that use every element of the script language, with the directives' media of
// the target, and the sample installation's own script.
void InstallScriptSeeds() {
  // Besides whole scripts, this holds a fragment whose root is a bare "then", a symbol table, and
  // a document with nested entities in which the 16 characters of b are made from four uses of a.
  const std::string scripts[] = {
      "<multipass_install>\n<pass/>\n"
      "<warn message=\"{Game} warns\"/>\n<log message=\"logged\"/>\n<progress message=\"Copying {W}\"/>\n"
      "<nonfatal><must_exist path=\"Data\\present.txt\" type=\"file\"/><flunk message=\"stop\"/></nonfatal>\n"
      "<launch_on_shutdown path=\"Tools\\Launcher.app\"/>\n<pad_install_size megabytes=\"4000\"/>\n"
      "<create_folder path=\"Screenshots\" option_message=\"Remove?\"/>\n"
      "<delete type=\"folder\" path=\"Empty\"/>\n<delete path=\"Old.txt\" warning=\"old file goes\"/>\n"
      "<replace symbol=\"Dir\" with=\"Data\"/><replace symbol=\"Empty\"/>\n"
      "<if true_condition=\"MacOS\" and_false_condition=\"Win32\"><then>"
      "<dataset name=\"{Optional}\"><log message=\"{Dir}\"/></dataset></then>"
      "<else><if or_true_condition1=\"A\" or_false_condition2=\"B\"><else/></if></else></if>\n"
      "</multipass_install>\n",

      "<install>\n<patch_archive path=\"patch.vkr\"/>\n<patch_archive path=\"missing.vkr\"/>\n"
      "<replace symbol=\"OriginalInstallPath\" with=\"Old\"/>\n<reuse_archive path=\"whole.vkr\"/>\n"
      "<disc name=\"Disc1\" label=\"KORRATH1\">\n<archive origin=\"installer\" path=\"Data1.vkr\">\n"
      "<repack_into type=\"vkr\" container=\"Data\\base.vkr\">\n"
      "<repack type=\"raw\" from=\"Data\\a.txt\" to=\"a.txt\" size=\"14\"/>\n"
      "<repack type=\"wav\" from=\"Sound\\a.ogg\" to=\"Sound\\a.wav\"/>\n</repack_into>\n"
      "<repack_into type=\"file\">\n<repack type=\"raw\" from=\"Readme.txt\" to=\"notes\\Readme.txt\" size=\"5\"/>\n"
      "</repack_into>\n"
      "<copy from=\"Data\\file.bin\" to=\"Copied\\file.bin\" size=\"70000\"/>\n<extract optional=\"1\"/>\n"
      "<move from=\"Old\\a.txt\" to=\"New\\a.txt\"/>\n</archive>\n</disc>\n"
      "<base path=\"Art\\{Kind}\"><target location=\"desktop\" destination=\"root\"><source/></target></base>\n"
      "<target location=\"user\"><create_shortcut path=\"p\" shortcut_name=\"n\" uninstall=\"recursive\"/></target>\n"
      "</install>\n",

      "<multipass_install>\n<pass>\n"
      "<registry_key where=\"user\" key_name=\"Korrath\\Settings\" value_name=\"Count\" dword=\"12\"/>\n"
      "<registry_key where=\"user\" key_name=\"Korrath\\Settings\" value_name=\"Name\" string=\"x\"/>\n"
      "<remove_registry_key key=\"K&amp;\" value=\"V\" flags=\"1\" />\n"
      "<add_remove_programs product=\"{ProductName}\" icon_path=\"i.icns\" uninstaller_path=\"u\"/>\n"
      "<update_add_remove_programs_version/>\n<install_directx minimum_version=\"9\" cd=\"x\"/>\n"
      "<register_file_association extension=\".kr\" file_type=\"t\" executable=\"e\" icon_index=\"1\"/>\n"
      "<register_games_explorer guid=\"{1234}\" executable=\"x\"/>\n"
      "<play_task name=\"Play\" file=\"f\" args=\"-a\" working_dir=\"w\"/>\n<play_task name=\"n\" file=\"f\" all_users=\"0\"/>\n"
      "<support_task name=\"Help\" file=\"f\"/>\n<windows_firewall_add_app executable=\"e\" display_name=\"d\"/>\n"
      "<create_uninstall_data path=\"Uninstall.xml\"/>\n<update_uninstall_data path=\"Uninstall.xml\"/>\n"
      "<create_shortcut origin=\"user\" path=\"Game.bin\" shortcut_name=\"Korrath\"/>\n"
      "<create_streaming_manifest path=\"Data\\game.mfil\"/>\n</pass>\n</multipass_install>\n",

      "<then>\n<if true_condition=\"MacOS\" and_false_condition=\"Win32\">\n<then><dataset name=\"{Optional}\"><if "
      "false_condition=\"EnoughRAM\"/></dataset></then>\n<else><if or_true_condition1=\"A\"><else/></if></else>\n</if>\n"
      "</then>\n",
      "<localization>\nContactTechSupport   Please contact support.\n# comment\nKey  value &amp; more\r\nKey again\r"
      "</localization>\n",
      "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n<if true_condition=\"&b;\"><Install/></if>\n",
  };
  for (const std::string& script : scripts) Seed("install_script", script);
  // Uninstall types, and what each element allows: a message only on a recursive folder, no
  // recursive file. A refused one ends the script, so each stands alone.
  const char* uninstall[] = {
      "<install><target location=\"user\"><create_folder path=\"Saved\" uninstall=\"recursive\" "
      "option_message=\"Remove saved games?\"/><create_folder path=\"A\" uninstall=\"skip\"/>"
      "<create_folder path=\"B\" uninstall=\"defer\"/><create_folder path=\"C\" uninstall=\"normal\"/>"
      "<create_shortcut path=\"p\" shortcut_name=\"n\" uninstall=\"defer\"/></target></install>",
      "<install><create_folder path=\"A\" uninstall=\"sometimes\"/></install>",
      "<install><create_folder path=\"A\" uninstall=\"skip\" option_message=\"m\"/></install>",
      "<install><target location=\"user\"><create_shortcut path=\"p\" shortcut_name=\"n\" uninstall=\"skip\"/>"
      "</target></install>",
      "<install><target location=\"user\"><create_shortcut path=\"p\" shortcut_name=\"n\" uninstall=\"recursive\"/>"
      "</target></install>",
      "<install><disc name=\"Disc1\" label=\"KORRATH1\"><archive origin=\"installer\" path=\"Data1.vkr\">"
      "<repack_into type=\"vkr\" container=\"Data\\base.vkr\" uninstall=\"recursive\"/></archive></disc></install>",
      "<install><disc name=\"Disc1\" label=\"KORRATH1\"><archive origin=\"installer\" path=\"Data1.vkr\">"
      "<repack_into type=\"file\" uninstall=\"defer\"><repack type=\"raw\" from=\"a\" to=\"b\" size=\"1\"/>"
      "</repack_into></archive></disc></install>",
  };
  for (const char* script : uninstall) Seed("install_script", script);
  QuorvaneSample::SampleMedia media;
  const std::string folder = gFolder + "/sample-media";
  mkdir(folder.c_str(), 0777);
  // Builds a complete sample installation just to get its script, the largest and most natural of
  // these seeds.
  if (!QuorvaneSample::BuildSampleMedia(folder, &media)) {
    std::fprintf(stderr, "cannot make the sample media\n");
    std::exit(1);
  }
  Seed("install_script", media.script);
  // Kept for XmlLoaderSeeds, which would otherwise have to build the sample media again.
  gSampleScript = media.script;
}

// Scripts and symbol tables for each loader; one larger than the reader's chunk.
void XmlLoaderSeeds() {
  const std::string table = "<localization>\nContactTechSupport   Please contact support.\nKey  value\r\n</localization>\n";
  // From a disk file and from an archive, each once with a script and once with a symbol table.
  for (char mode : {'\0', '\1'}) {
    Seed("xml_loaders", std::string(1, mode) + gSampleScript);
    Seed("xml_loaders", std::string(1, mode) + table);
  }
  // Mode 2 reads an archive's installer data, where the target looks for a symbol table and not
  // for a script.
  Seed("xml_loaders", std::string(1, '\2') + table);
  // The comment alone is 0x20000 = 131072 characters, so the warning after it can be found only by
  // a reader that goes on to further chunks.
  const std::string large = "<multipass_install>\n<!-- " + std::string(0x20000, 'c') +
                            " -->\n<pass/>\n<warn message=\"past the first chunk\"/>\n</multipass_install>\n";
  Seed("xml_loaders", std::string(1, '\0') + large);
}

void InstallerPatchListSeeds() {
  // Five fields with semicolons between them: two digests, a path, another digest and another
  // path.
  const std::string record = "00112233445566778899aabbccddeeff;ffeeddccbbaa99887766554433221100;Data\\old.dbc;"
                             "0123456789abcdef0123456789abcdef;Patches\\new.dbc";
  // The third field is empty, and the digits of the last digest are capitals, so both cases of
  // hexadecimal are read.
  const std::string whole = "ffffffffffffffffffffffffffffffff;00000000000000000000000000000000;;"
                            "0123456789ABCDEF0123456789ABCDEF;Patches\\whole.dbc";
  // Three records with three different line ends: CR LF, LF and CR.
  Seed("installer_patch_list", record + "\r\n" + whole + "\n" + record + "\r");
  // After an empty line and a line without fields, the record is cut at 40 characters: 32 digits,
  // the semicolon and 7 digits of the second digest.
  Seed("installer_patch_list", whole + "\n\nx\n" + record.substr(0, 40));
}

void UninstallXmlSeeds() {
  Seed("uninstall_xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<uninstall product=\"Korrath\">\r\n"
       "<uninstall_file path=\"C:\\Korrath\\Old.txt\" />\r\n"
       "<uninstall_file path=\"C:\\Korrath\\Kept.txt\" type=\"defer\" optional=\"1\" />\r\n"
       "<uninstall_file path=\"C:/Korrath/New.txt\" />\r\n"
       "<uninstall_folder path=\"C:\\Korrath\\Cache\" />\r\n"
       "<uninstall_folder path=\"C:\\Korrath\\Data\" type=\"recursive\" option_message=\"Remove &amp; more?\" />\r\n"
       "</uninstall>");
  // Elements nested where the first seed has them side by side, text and foreign elements between
  // them, and a path in an attribute that is not called path.
  Seed("uninstall_xml",
       "<uninstall><uninstall_folder path=\"C:\\Korrath\\Cache\"><uninstall_file path=\"C:\\Korrath\\New.txt\"/>"
       "</uninstall_folder>text &lt;kept&gt;<other a=\"1\"><uninstall_file product=\"C:\\Korrath\\Old.txt\"/></other>"
       "</uninstall>");
  // The byte E9 is a letter in the declared encoding but not valid UTF-8 by itself, so the
  // declaration has to be heeded.
  Seed("uninstall_xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><uninstall product=\"\xe9\"/>");
}

// Sidecars as our writer makes them, with the Finder information longer than 32 bytes, with the
// fork first, and with an entry of another kind.
void AppleDoubleSeeds() {
  AppleDoubleSidecar::Contents contents;
  AppleDoubleSidecar::SetType(contents, 0x54455854);
  AppleDoubleSidecar::SetCreator(contents, 0x4B4F5252);
  AppleDoubleSidecar::SetFinderFlags(contents, 0x0100);
  const std::string fork = Text(QuorvaneTest::StructuredBytes(700, 31));
  contents.resourceFork.assign(fork.begin(), fork.end());
  Quorvane::STL::Vector<uint8_t> built;
  AppleDoubleSidecar::Build(contents, built);
  Seed("apple_double", std::string(built.begin(), built.end()));
  // Contents with nothing set: the smallest sidecar our writer makes.
  AppleDoubleSidecar::Build(AppleDoubleSidecar::Contents(), built);
  Seed("apple_double", std::string(built.begin(), built.end()));
  // AppleDouble numbers have the high byte first, the reverse of LE32.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto sidecar = [&](const std::vector<std::tuple<uint32_t, std::string>>& entries) {
    // The fixed header takes 26 bytes: magic, version, 16 filler bytes and a two-byte entry count.
    // The count's high byte is always 0 here, which is enough for up to 255 entries.
    std::string head = be32(AppleDoubleSidecar::kMagic) + be32(AppleDoubleSidecar::kVersion) + std::string(16, '\0') +
                       std::string{0, static_cast<char>(entries.size())};
    // Offsets count from the start of the file, so the first entry's data begins after the header
    // and the 12-byte descriptors. With two entries that is 26 + 24 = 50; ten bytes of data then
    // put the second entry at 60.
    uint32_t offset = static_cast<uint32_t>(head.size() + 12 * entries.size());
    std::string body;
    for (const auto& [id, bytes] : entries) {
      head += be32(id) + be32(offset) + be32(static_cast<uint32_t>(bytes.size()));
      offset += static_cast<uint32_t>(bytes.size());
      body += bytes;
    }
    return head + body;
  };
  Seed("apple_double", sidecar({{AppleDoubleSidecar::kEntryResourceFork, "fork first"},
                                {AppleDoubleSidecar::kEntryFinderInfo, std::string(32, 'f') + "ATTR extended"}}));
  // Type 3 is the format's entry for a file's real name, which is neither of the two kinds used
  // above.
  Seed("apple_double", sidecar({{3, "real name"}, {AppleDoubleSidecar::kEntryFinderInfo, std::string(32, '\0')}}));
}

// Journals ('@' the game folder) as a kill leaves them: planned and not committed, committed
// with removals left, a line cut short, an unknown header.
void CommitJournalSeeds() {
  // Replaces one archive: the old file moves aside to .Trash, then the temporary one moves into
  // its place. The order of the two M lines matters, as the second needs the name that the first
  // sets free.
  const std::string plan = "QVCOMMIT 1\n"
                           "P\t@/Data/base.vkr.1A2B3C4D.temp\nP\t@/Empty.temp\n"
                           "M\t@/Data/base.vkr\t@/Data/base.vkr.Trash\n"
                           "M\t@/Data/base.vkr.1A2B3C4D.temp\t@/Data/base.vkr\nE\n";
  Seed("commit_journal", plan);
  // The D lines use both slash directions and name a folder as well as something inside another
  // one.
  Seed("commit_journal", plan + "D\t@/Data/base.vkr.Trash\nD\t@\\Old\nD\t@/Old/Kept\nC\n");
  // Differs from the seed above in its last line, which lacks the line end, as if the write had
  // stopped one byte early.
  Seed("commit_journal", plan + "D\t@/Data/base.vkr.Trash\nC");
  // Dropping 20 characters removes the end line, the last move's target and one letter of its
  // source, so the journal ends in the middle of a move.
  Seed("commit_journal", plan.substr(0, plan.size() - 20));
  // A header of another version above lines that would otherwise be understood.
  Seed("commit_journal", "QVCOMMIT 2\nP\t@/Readme.txt\nE\n");
  Seed("commit_journal", "QVCOMMIT 1\nM\t@/Readme.txt\t@/Moved.txt\nE\n");
}

// Manifests of every kind the reader knows, behind the target's kind byte.
void ManifestSeeds() {
  // Its last line names a further manifest, so this text also serves as a link in the chain below.
  const std::string item =
      "version=2\nserver=s1\nlocation=http://127.0.0.1:8080/\nmaxretry=3\ncandeactivate=1\ntimeslotid=night\n"
      "timeslot=night\nstarttime=22:00\nendtime=2:30\nusage=40\nserverpath=p\npath=data/\n"
      "transport=t\nmd5size=16384\nsplitsize=1048576\nparameter=x\nvalue=y\n"
      "file=dir/f.bin\nname=f.bin\nsize=5000000\npath=p\ntransportitem=t\nflags=4\nfileversion=7\n"
      "validserver=s1\nmanifest=http://127.0.0.1:8080/next.mfil\n";
  const std::string file =
      "version=1\nsource=http://127.0.0.1:8080/base/dir\nbgpreloadsleep=25\na.bin;100;3;1\nb.bin;200;4\n"
      "folder;0;1;0\ntransportmanifest=http://127.0.0.1:8080/t.txt\n";
  Seed("manifest", std::string(1, '\0') + item);
  Seed("manifest", std::string(1, '\1') + file);
  // Spaces around a key and its value, CR LF line ends and an empty line, none of which the
  // server's manifests above contain.
  Seed("manifest", std::string(1, '\2') + "  server = local \r\n\r\nlocation=file:///srv/\r\n" + item);
  Seed("manifest", std::string(1, '\3') + "version=1\n" + file.substr(10));
  // Chained: each part after a separator is what the next manifest fetched reads.
  const std::string sep(1, QuorvaneFuzz::kPartSeparator);
  const std::string source = "version=1\nsource=http://127.0.0.1:8080/old/\nData\\a.bin;http://127.0.0.1:8080/srv/a/\n";
  const std::string transport = "version=1\nt;16384;1048576\nsmall;16;64\n";
  const std::string chainedFile = "version=1\nsourcemanifest=http://127.0.0.1:8080/s.txt\n"
                                  "transportmanifest=http://127.0.0.1:8080/t.txt\nfolder/a.bin;100;3;1\n";
  // The parts stand in the order they are fetched. The first manifest asks for one, gets the item
  // manifest, whose last line asks for the next, and that file manifest then asks for its source
  // manifest and its transport manifest. Parts in another order would reach the wrong readers.
  Seed("manifest", std::string(1, '\0') + "version=2\nmanifest=http://127.0.0.1:8080/next.mfil\n" + sep + item + sep +
                       chainedFile + sep + source + sep + transport);
  Seed("manifest", std::string(1, '\1') + chainedFile + sep + source + sep + transport);
  Seed("manifest", std::string(1, '\4') + source);
  Seed("manifest", std::string(1, '\5') + transport);
}

// Replies of an HTTP server (kPartSeparator between them) behind the request bytes of
// http_transfer: byte 0 records (bit 0), a whole fetch (bit 1), the record size (bits 2 and 3);
// byte 1 the offset / 8; byte 2 the count - 1; byte 3 the records per part - 1.
std::string RecordsOf(const std::string& data, size_t recordSize) {
  // Puts the 32 hexadecimal digits of its MD5 behind each record, so 64 bytes in records of 16
  // become 4 * (16 + 32) = 192 bytes. A last record may be shorter and still gets its digest.
  std::string out;
  for (size_t at = 0; at < data.size(); at += recordSize) {
    const std::string record = data.substr(at, recordSize);
    uint8_t digest[16];
    Quorvane::Hash::MD5(digest, record.data(), record.size());
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    out += record + hex;
  }
  return out;
}

// The range is inclusive and the total size is given as unknown. Content-Length comes from the
// body and not from the range, so a caller can make the two disagree. Each header in extra must
// bring its own CR LF, as the blank line follows directly.
std::string Partial(uint64_t first, uint64_t last, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
         "/*\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

void HttpTransferSeeds() {
  const std::string sep(1, QuorvaneFuzz::kPartSeparator);
  // Two of the bytes hold a number less one, so 99 asks for 100 bytes and 0 means one record in a
  // part.
  auto request = [](uint8_t mode, uint8_t offset8, uint8_t countLess1, uint8_t recordsLess1) {
    return std::string{static_cast<char>(mode), static_cast<char>(offset8), static_cast<char>(countLess1),
                       static_cast<char>(recordsLess1)};
  };
  const std::string data = Text(QuorvaneTest::TextBytes(256, 41));
  // Plain ranges: exact, chunked, after a redirect and an interim reply, and refused forms.
  Seed("http_transfer", request(0, 1, 99, 0) + Partial(8, 107, data.substr(0, 100), "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"));
  // Chunks of 4 and 6 bytes make up the ten of the range 0 to 9, and the reply carries no
  // Content-Length.
  Seed("http_transfer", request(0, 0, 9, 0) +
                            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/4096\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n");
  Seed("http_transfer", request(2, 0, 49, 0) + "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n" + sep +
                            "HTTP/1.1 100 Continue\r\n\r\n" + Partial(0, 49, data.substr(0, 50)));
  // The server ignores the range and sends the whole file with status 200.
  Seed("http_transfer", request(2, 0, 49, 0) + "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n" + data.substr(0, 50));
  Seed("http_transfer", request(2, 0, 49, 0) + "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // Records of 16 bytes with their digests: one transfer, and whole fetches of one and two parts.
  const std::string records = RecordsOf(data.substr(0, 64), 16);
  // 96 bytes are two records of 16 with their 32 digits each, asked for as they lie on the server.
  Seed("http_transfer", request(1, 0, 95, 0) + Partial(0, 95, records.substr(0, 96)));
  // Now the count is of data bytes: 32 of them are two records, for which the same 96 bytes have
  // to come over the wire.
  Seed("http_transfer", request(3, 0, 31, 1) + Partial(0, 95, records.substr(0, 96)));
  // 64 data bytes at two records a part take two transfers, hence two replies.
  Seed("http_transfer", request(3, 0, 63, 1) + Partial(0, 95, records.substr(0, 96)) + sep + Partial(0, 95, records.substr(96)));
  std::string damaged = records.substr(0, 96);
  // Changes one bit of the first record's data and leaves its digest alone, so the check must
  // notice it.
  damaged[3] ^= 1;
  Seed("http_transfer", request(3, 0, 31, 1) + Partial(0, 95, damaged));
  // Records of 64 bytes, the range starting inside the first.
  const std::string wide = RecordsOf(data.substr(0, 128), 64);
  // Mode 7 also sets the record size to 64. Bytes 8 to 107 are wanted, which touches both records,
  // so all of 2 * 96 = 192 bytes are sent and the first 8 have to be dropped again.
  Seed("http_transfer", request(7, 1, 99, 3) + Partial(0, wide.size() - 1, wide));
}

// The version service's answer ('@' the loopback server) and the repair configuration it names.
void StreamingManifestSeeds() {
  const std::string sep(1, QuorvaneFuzz::kPartSeparator);
  const std::string reply = "<?xml version=\"1.0\"?><versions>\n"
                            "<record program=\"Kor\" component=\"enUS\"> @/repair.xml; 1 ;PartB;PartA</record>\n"
                            "<record program=\"Hvex\" component=\"Win\">@/launcher/;x</record>\n</versions>\n";
  const std::string config = "<?xml version=\"1.0\"?>\n<repair>\n<version product=\"Kor\">\n"
                             "<server id=\"s1\" url=\"http://cdn.example/kor/\"/>\n<server url=\"https://b/\" id=\"s2\"/>\n"
                             "<server id=\"local\" url=\"file:///srv/\"/>\n"
                             "<threshold speed=\"100\" red=\"10\" yellow=\"50\"/>\n<repairconfig file=\"kor.cfg\"/>\n"
                             "</version>\n<version product=\"Other\"><server id=\"x\" url=\"http://x/\"/></version>\n</repair>\n";
  Seed("streaming_manifest", reply + sep + config);
  // No second part, so the configuration that the reply names is not there to be fetched.
  Seed("streaming_manifest", reply);
  Seed("streaming_manifest", "<versions><record program=\"Kor\" component=\"enUS\">http://elsewhere/r.xml;1;B;A</record>"
                             "</versions>" + sep + config);
}

// Partial files: a trailer that fits, one of the old format, and a finished file.
std::string PartialFileBytes(uint32_t size, uint32_t version, uint32_t format, uint32_t block, uint8_t mode) {
  std::string out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(size);
  put32(version);
  // The mode takes the two low bits of the size's first byte. 40000 is 0x9C40, so mode 1 turns 40
  // into 41. The sizes used below are multiples of 4, so no bit of them is lost.
  out[0] = static_cast<char>((out[0] & ~3) | mode);
  std::string data(size, 'd');
  // Rounds up, as a last block that is not full needs its bit too: 40000 bytes in blocks of 16384
  // are 3 blocks.
  const uint32_t blocks = (size + block - 1) / block;
  // One bit for each block, rounded up to whole bytes. 0x05 marks the first and third of every
  // eight, so with 3 blocks the middle one is missing.
  std::string bitmap((blocks + 7) / 8, '\x05');
  out += data + bitmap + "ptv3";
  put32(format);
  put32(version);
  put32(size);
  put32(0);
  put32(block);
  return out;
}

void PartialTrailerSeeds() {
  Seed("partial_trailer", PartialFileBytes(40000, 9, 3, 16384, 1));
  // 5000 bytes in blocks of 100 are 50 blocks, which makes a bitmap of several bytes, 7 of them.
  Seed("partial_trailer", PartialFileBytes(5000, 2, 3, 100, 1));
  Seed("partial_trailer", PartialFileBytes(40000, 9, 2, 16384, 3));
  // Cut after the 8 settings bytes and the 3000 data bytes, so neither bitmap nor trailer is left.
  Seed("partial_trailer", PartialFileBytes(3000, 1, 3, 1024, 0).substr(0, 8 + 3000));
}

// The background server's replies: a date among other headers (and a second one), none, a
// failed or refused transfer, and a body over the cap; new copies that are metainfo files or not.
void BackgroundReplySeeds() {
  QuorvaneTest::MakerMetainfo patch;
  patch.content = std::string(30000, 'b');
  const std::string metainfo = QuorvaneTest::WriteMakerMetainfo(patch);
  // The header appears twice, in different case and a day apart, so it matters which one the
  // reader takes.
  const std::string dated = "Content-Type: application/x-bittorrent\r\nLast-Modified: Tue, 03 Mar 2026 10:00:00 GMT\r\n"
                            "last-modified: Wed, 04 Mar 2026 10:00:00 GMT\r\n";
  const char separator = QuorvaneFuzz::kPartSeparator;
  Seed("background_reply", std::string(1, '\x01') + dated + separator + metainfo);
  // The date header is there but empty, a different case from having none.
  Seed("background_reply", std::string(1, '\xc0') + "Content-Length: 10\r\nLAST-MODIFIED:\r\n" + separator + metainfo);
  // The first 200 bytes of a metainfo file: it starts well and breaks off.
  Seed("background_reply", std::string(1, '\x30') + "Server: x\r\n" + separator + metainfo.substr(0, 200));
  Seed("background_reply", std::string(1, '\x07') + dated + separator + "<html>not found</html>");
  Seed("background_reply", std::string(1, '\x02') + dated + separator + metainfo);
  Seed("background_reply", std::string(1, '\x09') + dated + separator + metainfo);
}

// Response files of the maker's kind, a tracker reply, and bencode of every kind.
void MetainfoSeeds() {
  QuorvaneTest::MakerMetainfo single;
  single.content = std::string(40000, 's');
  Seed("metainfo", QuorvaneTest::WriteMakerMetainfo(single));
  QuorvaneTest::MakerMetainfo many;
  many.content = std::string(50000, 'm');
  // The file sizes must add up to the content above, 20000 + 30000 = 50000. One entry has all its
  // optional fields filled, the other none.
  many.files = {{{"Data", "base.vkr"}, 20000, "streaming", 7, {3, -1}, {"b", "a"}},
                {{"Game.app"}, 30000, "alignment", -1, {}, {}}};
  many.directDownload = "http://10.0.0.[1-3]:80/patch|http://cdn.example/p";
  many.hasServerList = true;
  many.serverList = {{0, 1, "http://a.example/x"}, {2, 3, "http://b.example/y"}};
  many.showEula = 1;
  many.chunkLength = 4096;
  many.launchTarget = "Game.app";
  const std::string manyBytes = QuorvaneTest::WriteMakerMetainfo(many);
  Seed("metainfo", manyBytes);
  // A metainfo file is also a good bencode seed, being the richest dictionary at hand.
  Seed("bencode", manyBytes);
  Seed("bencode", "d8:intervali1800e5:peersld2:ip9:127.0.0.14:porti6881eee3:url21:http://10.0.0.[1-2]/xe");
  // The smallest 64-bit number, a number with a leading zero, which is not canonical, an empty
  // string, and an empty list and dictionary.
  Seed("bencode", "li-9223372036854775808ei03e0:4:spamle" "de" "e");
  // The keys stand in the wrong order, b before a, while canonical bencode sorts them.
  Seed("bencode", "d1:bi1e1:ai2ee");
}

// HTTP replies, each after its two bytes of settings: delivered whole and in small pieces.
void HttpReplySeeds() {
  const std::string replies[] = {
      "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nuntil the end",
      "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-13/100\r\n\r\nwxyz",
      "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/x\r\n\r\n",
      "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
  };
  for (const std::string& reply : replies) {
    // Cap bits of 15 allow a body of 2^15 = 32768 bytes, more than any of these replies has, and
    // bit 0 is clear, so the server closes normally. The length 2 is needed because the first byte
    // is zero.
    Seed("http_reply", std::string("\0\xf0", 2) + reply);
    // Three bytes a delivery, and a reset in place of the close. That matters most for the reply
    // whose body ends with the connection.
    Seed("http_reply", std::string("\x03\xf1", 2) + reply);
  }
}

// Puts separators between the parts but none after the last. A part must not contain the separator
// itself, or the target would see one part more and move all later ones along. Empty parts keep
// their place.
std::string Parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) joined += (i == 0 ? "" : std::string(1, QuorvaneFuzz::kPartSeparator)) + parts[i];
  return joined;
}

// The shipped strings files, whole and cut to their first lines, and hand-made lines for the
// escapes, the formats and the lines that are skipped.
void StringsFileSeeds() {
  const std::string folder = std::string(QV_SOURCE_DIR) + "/Downloader/Resources/Strings/";
  const std::string english = ReadFileBytes(folder + "enUS.strings");
  Seed("strings_files", english);
  std::vector<std::string> heads;
  for (const char* code : Downloader::kStringLanguages) {
    const std::string file = ReadFileBytes(folder + code + ".strings");
    // Cuts at the first line end from byte 700 on, so no line is split, and no multi-byte
    // character either. A shorter file finds no such line end and is taken whole.
    heads.push_back(file.substr(0, file.find('\n', 700)));
  }
  // One part for each language, as the target builds its table from them.
  Seed("strings_files", Parts(heads));
  // Among these are an unknown escape, a line without an equals sign, one without a name, a format
  // that breaks off after its percent sign, and a second Count whose conversions come in another
  // order than the first.
  Seed("strings_files", "# comment\r\nCount=%d of %s\r\nBig=%lld at %.1f\nTab=a\\tb\\nc\\\\d\nBad=\\q\nno key\n=x\n"
                        "Pct=100%%\nPos=%1$s\nPtr=%p %n\nEnd=%\nCount=%s then %d\n");
}

// The game's files as an installed game holds them.
void GameLocaleSeeds() {
  const std::string plist =
      "<plist version=\"1.0\"><dict><key>QuorvaneFileVersion</key><string>2.6.1.7140</string></dict></plist>";
  // The low three bits choose the files and the rest picks the language archive. Here that is the
  // interface archive with its kor.ini and language archive 2; part 1 is empty because bit 1 is
  // clear.
  Seed("game_locale", std::string(1, '\x01' | (2 << 3)) + Parts({"[General]\nLanguage=de\r\nCountry=DE\n", "", plist}));
  Seed("game_locale", std::string(1, '\x03' | (15 << 3)) + Parts({"Language=e1", "SET LANGUAGE = \"frFR\"\n", plist}));
  Seed("game_locale", std::string(1, '\x02' | (6 << 3)) + Parts({"", "SET gxResolution \"800x600\"\nSET LANGUAGE = \"koKR\"\n"}));
  Seed("game_locale", std::string(1, '\x06' | (1 << 3)) + Parts({"", "SET LANGUAGE = \"enGB\"\n", "<plist/>"}));
  // The quoted value is never closed, and the file ends inside it.
  Seed("game_locale", std::string(1, '\x02' | (0 << 3)) + Parts({"", "LANGUAGE = \"x"}));
}

// Pictures of the sizes the interface uses, in the forms a skin holds them.
void SkinArchiveSeeds() {
  const auto png = [](int width, int height) {
    Platform::UI::ImageRef image = Platform::UI::Image::Blank(width, height);
    image->Draw([&](Platform::UI::Canvas& canvas) {
      canvas.FillRect(Platform::UI::Rect(0, 0, width, height), Platform::UI::Color{0.2, 0.4, 0.6, 1.0});
    });
    return image->EncodePNG();
  };
  // An uncompressed 24-bit BMP of 2 by 2, rows padded to 4 bytes.
  std::string bmp = "BM" + LE32(70) + LE32(0) + LE32(54) + LE32(40) + LE32(2) + LE32(2) + LE16(1) + LE16(24) +
                    LE32(0) + LE32(16) + LE32(2835) + LE32(2835) + LE32(0) + LE32(0);
  // Two rows of 6 bytes with 2 of padding each, 16 bytes in all. Together with the 54 of the
  // headers that gives the 70 stated as the file size.
  bmp += std::string("\x10\x20\x30\x40\x50\x60\0\0\x70\x80\x90\xa0\xb0\xc0\0\0", 16);
  const std::string button = png(24, 12), large = png(64, 40);
  // A picture's place in the list decides which of the skin's pictures it becomes, so empty parts
  // have to stay in to keep the later ones in position.
  Seed("skin_archive", std::string(1, 0) + Parts({button, large, png(8, 8), bmp, bmp, png(3, 5), "", large}));
  Seed("skin_archive", std::string(1, 1) + Parts({"", button, "", "", bmp, "", "", large}));
  // 40 bytes end inside the BMP's 54 bytes of headers.
  Seed("skin_archive", std::string(1, 2) + Parts({button, "", "", bmp.substr(0, 40), "", png(1, 1), "", ""}));
  // Half a PNG, and a GIF that consists of nothing but its signature.
  Seed("skin_archive", std::string(1, 4) + Parts({"", button.substr(0, button.size() / 2), large, "", "", "", "GIF89a"}));
}

// Replies a tracker or a web server gives, through the URL forms the client takes.
void HttpGetSeeds() {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 27\r\n\r\nd8:intervali1800e5:peers0:e";
  Seed("http_get", std::string(1, 0) + Parts({"/announce?info_hash=%01%02&port=6881&event=started", ok}));
  // The second reply answers the new connection that the client opens to follow the redirect.
  Seed("http_get", std::string(1, 1) + Parts({"/a", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", ok}));
  Seed("http_get", std::string(1, 2) + Parts({"", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"}));
  // 4 sets bit 2, which supplies the '/' that part 0 lacks, and as 4 modulo 3 is 1 it also selects
  // the URL's form 1.
  Seed("http_get", std::string(1, 4) + Parts({"scrape", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}));
  // The redirect leads back to the same address, so the client must stop by itself.
  Seed("http_get", std::string(1, 0) + Parts({"/loop", "HTTP/1.0 301 Moved\r\nLocation: /loop\r\n\r\n"}));
  // 100 bytes are promised and 5 arrive before the connection ends.
  Seed("http_get", std::string(1, 0) + Parts({"/cut", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"}));
  // A line break in the URL, which would start a header line of its own if it were copied into the
  // request.
  Seed("http_get", std::string(1, 0) + Parts({"/bad path\r\nX: y", ok}));
  // An IPv6 address with a port above 65535, the highest there is.
  Seed("http_get", std::string(1, 0) + Parts({"http://[::1]:99999/x", ""}));
  Seed("http_get", std::string(1, 0) + Parts({"http:\\\\example.invalid:8080", ""}));
}

// A tracker's answers to each event of an announce, and its failures.
void TrackerAnnounceSeeds() {
  const auto reply = [](const std::string& status, const std::string& body) {
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string peers = "d8:intervali1800e5:peers12:" + std::string("\x7f\0\0\x01\x1a\xe1\x0a\0\0\x02\x1a\xe2", 12) + "e";
  // A space, a line break, an ampersand and a percent sign, all of which have to be escaped before
  // the key can go into a URL.
  const std::string key = "a1b2 c3\r\n&%";
  Seed("tracker_announce", std::string(1, 1) + Parts({"4f2a", reply("200 OK", peers)}));
  Seed("tracker_announce", std::string(1, 0) + Parts({key, reply("200 OK", "d14:failure reason38:key did not match key supplied earliere")}));
  Seed("tracker_announce", std::string(1, 0) + Parts({"", reply("200 OK", "d14:failure reasoni201ee")}));
  Seed("tracker_announce", std::string(1, 1) + Parts({"", reply("200 OK", "d14:failure reasoni101ee")}));
  Seed("tracker_announce", std::string(1, 0) + Parts({"", reply("200 OK", "d15:warning message4:slow8:intervali60e5:peers0:e")}));
  // 0x10 sets bit 4, the session that stops, here with a body that is not bencode.
  Seed("tracker_announce", std::string(1, 0x10) + Parts({"", reply("200 OK", "<html>not bencode</html>")}));
  Seed("tracker_announce", std::string(1, 4) + Parts({"", reply("404 Not Found", "")}));
  Seed("tracker_announce", std::string(1, 4) + Parts({"", reply("410 Gone", "")}));
  // 0x28 is bits 3 and 5 together: peer-to-peer off and no local address.
  Seed("tracker_announce", std::string(1, 0x28) + Parts({"", reply("400 Bad Request", "")}));
  Seed("tracker_announce", std::string(1, 1) + Parts({"", "HTTP/1.0 302 Found\r\nLocation: /moved\r\n\r\n", reply("200 OK", peers)}));
  Seed("tracker_announce", std::string(1, 3) + Parts({"", reply("200 OK", peers)}));
  // The server's reply is empty: the connection brings no status line at all.
  Seed("tracker_announce", std::string(1, 1) + Parts({"", ""}));
}

// The product data and page texts of a shipped installer, the launcher's run conditions, and a
// script whose blocks test them.
void InstallConditionSeeds() {
  const std::string product = "<product_data>\nProductLocaleCode  deDE\nMacOS_SuggestedRAM  512\n"
                              "Intel_SuggestedMHz  1800\nDisplayProductName  Korrath\n</product_data>\n";
  const std::string pages = "<localization>\nLanguageCode  deDE\nTitle  Installer\n</localization>\n";
  const std::string script =
      "<install>\n<if true_condition=\"EnoughRAM\" and_true_condition=\"deDE\"><then><log message=\"ok\"/></then>"
      "<else><warn message=\"low\"/></else></if>\n<if or_true_condition1=\"Repair\" or_false_condition2=\"MacOS\">"
      "<then><log message=\"repair\"/></then></if>\n</install>\n";
  Seed("install_conditions", Parts({product, pages, "Repair,FullInstallDH", script}));
  // Values at the edges: more memory than a machine has, a negative clock rate, a text that refers
  // to itself, and a list of conditions with empty items at its start, middle and end.
  Seed("install_conditions", Parts({"<product_data>\nSuggestedRAM  99999999\nIntel_SuggestedMHz  -1\n</product_data>\n",
                                    "<localization>\nLanguageCode  {LanguageCode}\n</localization>\n", ",,a,,b,", script}));
  // Nothing in the product data or the texts, and a script that tests a condition with an empty
  // name.
  Seed("install_conditions", Parts({"", "", "MigrationInstallDH", "<install><if false_condition=\"\"/></install>"}));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // Comes before everything else, because Seed builds its paths from it.
  gRoot = argv[1];
  mkdir(gRoot.c_str(), 0777);
  DecompressSeeds();
  PatchSeeds();
  HetBetSeeds();
  ManifestSeeds();
  PartialTrailerSeeds();
  MetainfoSeeds();
  // The functions up to here make their seeds in memory, so they can run before there is a work
  // folder.
  HttpReplySeeds();
  // The work folder goes with the scratch folder at exit.
  gFolder = QuorvaneFuzz::ScratchPath("seeds");
  mkdir(gFolder.c_str(), 0777);
  // Must come first among the functions that use the work folder's archives. The signed and
  // listfile seeds read these files as they were made, and WriteCacheBackupSeeds then changes two
  // of them.
  ArchiveSeeds();
  SignedArchiveSeeds();
  PatchPairSeeds();
  ListfileAttributeSeeds();
  WriteCacheBackupSeeds();
  ChannelSeeds();
  ExecutableSectionSeeds();
  ComponentXmlSeeds();
  ComponentFileSeeds();
  // Before XmlLoaderSeeds, which takes the sample script from it.
  InstallScriptSeeds();
  XmlLoaderSeeds();
  InstallerPatchListSeeds();
  UninstallXmlSeeds();
  AppleDoubleSeeds();
  CommitJournalSeeds();
  RegistryFileSeeds();
  HttpTransferSeeds();
  StreamingManifestSeeds();
  OggSeeds();
  MD5ListSeeds();
  PatchCommandSeeds();
  PatchListSeeds();
  IniSettingsSeeds();
  PeerWireSeeds();
  PartRecordsSeeds();
  TrackerReplySeeds();
  PeerHandshakeSeeds();
  StringsFileSeeds();
  GameLocaleSeeds();
  SkinArchiveSeeds();
  HttpGetSeeds();
  TrackerAnnounceSeeds();
  InstallConditionSeeds();
  BackgroundReplySeeds();
  // Reached when all seeds were written, since a failed write ends the program with 1 inside Seed.
  return 0;
}
