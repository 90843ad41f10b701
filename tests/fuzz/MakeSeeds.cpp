// Writes the seed corpora of the fuzz targets, made by our own writers: fuzz_make_seeds <folder>
// fills <folder>/<target>/ with one file per seed, named by its SHA-1 as libFuzzer names inputs.
// scripts/fuzz.sh --seeds runs it over tests/fuzz/corpus/.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Quorvane/CommChannel/CommBuf.h"
#include "Quorvane/CommChannel/MessageReader.h"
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
#include "support/MachOWriter.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "support/TestData.h"
#include "support/ZFileArchives.h"
#include "fuzz/FuzzTargets.h"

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
  namespace Forms = QuorvaneSample::PatchForms;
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

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

std::string LE32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Small archives of every kind the writer makes, with files of each storage form.
struct ArchiveKind {
  const char* name;
  uint8_t openMode;
  Quorvane::Vakra::ArchiveCreateParams params;
  uint32_t userDataSize;
};

std::vector<ArchiveKind> ArchiveKinds() {
  using Quorvane::Vakra::ArchiveCreateParams;
  auto params = [](uint8_t newTables, uint32_t rawChunkSize, uint8_t compressTables) {
    ArchiveCreateParams p;
    p.sectorSize = 0x1000;
    p.newTables = newTables;
    p.rawChunkSize = rawChunkSize;
    p.compressTables = compressTables;
    return p;
  };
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
  for (const auto& file : ArchiveFiles()) ok = ok && QuorvaneTest::AddFile(archive, file.name, file.contents, file.flags);
  return ZFileCloseArchive(archive) && ok;
}

std::string gFolder;

void ArchiveSeeds() {
  for (const ArchiveKind& kind : ArchiveKinds()) {
    const std::string path = gFolder + "/" + kind.name + ".vkr";
    if (!MakeKind(path, kind)) {
      std::fprintf(stderr, "cannot make the %s archive\n", kind.name);
      std::exit(1);
    }
    Seed("open_archive", std::string(1, static_cast<char>(kind.openMode)) + ReadFileBytes(path));
  }
}

void ListfileAttributeSeeds() {
  const std::string path = gFolder + "/classic.vkr";
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(path.c_str(), 0, 0, &archive)) std::exit(1);
  for (const char* entry : {Quorvane::Vakra::kNamesEntry, Quorvane::Vakra::kFileInfoEntry}) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!ZFileLoadFile(archive, entry, &data, &size, 0, 0)) std::exit(1);
    const std::string bytes(reinterpret_cast<char*>(data), size);
    QV_FREE(data);
    if (entry == Quorvane::Vakra::kNamesEntry) {
      Seed("listfile_attributes", std::string(1, '\0') + bytes);
      Seed("listfile_attributes", std::string(1, '\0') + "a\r\nb\n\nc\r\rd");
    } else {
      const uint32_t blocks = Quorvane::Vakra::FileRowCount(archive);
      Seed("listfile_attributes", std::string(1, '\1') + LE32(blocks).substr(0, 2) + bytes);
    }
  }
  ZFileCloseArchive(archive);
}

// Snapshots of a container and its backup at each step of writing changes, as a crash there
// would leave them.
std::string gChangingPath;
void SnapshotStep(const char*) {
  const std::string container = ReadFileBytes(gChangingPath);
  Quorvane::STL::String backupPath;
  Quorvane::Vakra::GetWriteCacheBackupPath(backupPath, gChangingPath.c_str());
  Seed("write_cache_backup", LE32(static_cast<uint32_t>(container.size())) + container +
                                 ReadFileBytes(backupPath.c_str()));
}

void WriteCacheBackupSeeds() {
  for (const char* kind : {"classic", "extended"}) {
    gChangingPath = gFolder + "/" + kind + ".vkr";
    Quorvane::Vakra::Archive* archive = nullptr;
    if (!ZFileOpenArchive(gChangingPath.c_str(), 0, 0x10, &archive)) std::exit(1);
    Quorvane::Vakra::SetArchiveWriteStepHook(&SnapshotStep);
    QuorvaneTest::AddFile(archive, "added.txt", Text(QuorvaneTest::TextBytes(2000, 13)));
    ZFileCloseArchive(archive);
    Quorvane::Vakra::SetArchiveWriteStepHook(nullptr);
  }
}

// Install scripts and symbol-table files: block elements, table lines, entities and an unknown element.
void InstallScriptSeeds() {
  const std::string seeds[] = {
      std::string("<then>\n<if true_condition=\"MacOS\" and_false_condition=\"Win32\">\n<then><dataset name=\"{Optional}\"><if false_condition=\"EnoughRAM\"/></dataset></then>\n<else><if or_true_condition1=\"A\"><else/></if></else>\n</if>\n</then>\n", 214),
      std::string("<localization>\nContactTechSupport   Please contact support.\n# comment\nKey  value &amp; more\r\nKey again\r</localization>\n", 119),
      std::string("<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n<if true_condition=\"&b;\"><Install/></if>\n", 101),
  };
  for (const std::string& seed : seeds) Seed("install_script", seed);
}

// Preference files of the registry emulation, each after the byte that picks its key: text,
// number and data records, and a record of another file.
void RegistryFileSeeds() {
  const std::string seeds[] = {
      std::string("\000$Local Machine\\Korrath Realms\\InstallPath\nC:/G\n", 48),
      std::string("\001#Current User\\Quorvane Downloader\\Logging\n1\n@Current User\\Quorvane Downloader\\Blob\n%00FF10%ab%%\n", 97),
      std::string("\002$Halvex\\Launcher\\Name\nx\n$Local Machine\\Other\\Name\ny\n#Halvex\\Launcher\\N\n", 72),
  };
  for (const std::string& seed : seeds) Seed("registry_file", seed);
}

// Server configurations of the downloader: sections and keys, comments, CR LF, a repeated key,
// a line longer than one read, control characters.
void IniSettingsSeeds() {
  const std::string seeds[] = {
      "[Downloader]\nminUploads=4\nmaxUploads=20\n[BackgroundDownloader]\nSendBufSize=3072\nRcvBufSize=3072\n"
      "[DownloaderFast]\nmaxAllowIn=100\nnewThreshold=1\ndirectDownloadThreshold=500000\n",
      "; comment\r\n[Downloader]\r\nminUploads = 6\r\nminUploads=9\r\nkey before=section\r\n\r\n   \r\n",
      "top=level\n[" + std::string(300, 's') + "]\n" + std::string(260, 'k') + "=v\n[S]\nk=\x01\x7f\t-1\n",
  };
  for (const std::string& seed : seeds) Seed("ini_settings", seed);
}

// Small Ogg Vorbis files from oggenc (mono and stereo, a tone and silence) and a cut one.
void OggSeeds() {
  const QuorvaneSample::PcmShape shapes[] = {{1, 8000, 800, false}, {2, 22050, 2205, false}, {1, 11025, 1000, true}};
  int index = 0;
  for (const QuorvaneSample::PcmShape& shape : shapes) {
    const std::string path = gFolder + "/seed" + std::to_string(index++) + ".ogg";
    if (!QuorvaneSample::EncodeOgg(shape, 5, path)) std::exit(1);
    const std::string bytes = ReadFileBytes(path);
    Seed("ogg_to_wav", bytes);
    if (index == 2) Seed("ogg_to_wav", bytes.substr(0, bytes.size() * 2 / 3));
  }
}

// Interleaved MD5 lists: two records (one key twice), an empty record, and a header lying about
// its digest total.
void MD5ListSeeds() {
  auto put32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto list = [&](const std::vector<std::pair<uint32_t, uint32_t>>& records, uint32_t claimed) {
    std::string out;
    put32(out, 0);
    put32(out, static_cast<uint32_t>(records.size()));
    put32(out, claimed);
    for (const auto& [key, count] : records) {
      put32(out, key);
      put32(out, 0);
      put32(out, count);
      out += std::string(16 * count, static_cast<char>(key));
    }
    return out;
  };
  Seed("md5_list", list({{1, 2}, {7, 1}, {1, 1}}, 4));
  Seed("md5_list", list({{3, 0}, {4, 1}}, 1));
  Seed("md5_list", list({{5, 1}}, 0x10000000));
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
    for (int i = 0; i < kValueCount; ++i) header.values[i] = (i & 1) != 0 ? -i * 1000 : i;
    header.pData = const_cast<char*>(payload.data());
    header.nDataSize = static_cast<uint32_t>(payload.size());
    Quorvane::STL::Vector<uint8_t> out;
    AppendMessage(header, out);
    return std::string(out.begin(), out.end());
  };
  const std::string hello = message(kMessageConnect, 0, 0, "");
  const std::string accepted = message(0, 0, 0, "");
  const std::string ack = message(kMessageAcknowledgement, kFlagIsReply, 1, "");
  const std::string status = message(0x8003, kFlagWantsReply, 2, "Installing");
  const std::string plain = message(0x8001, 0, kFirstPlainId, Text(QuorvaneTest::TextBytes(300, 21)));
  Seed("channel_messages", hello);
  Seed("channel_messages", accepted + ack);
  Seed("channel_messages", status);
  Seed("channel_messages", plain);
  Seed("channel_messages", hello + status + ack + plain + message(kMessageAcknowledgement, kFlagIsReply, 2, "ok"));
}

const char kSeedList[] =
    "<?xml version=\"1.0\"?>\n<componentlist>\n"
    "  <component>\n    <product>Kor</product>\n    <name>enUS</name>\n    <version>4.3.2.11480</version>\n"
    "  </component>\n  <component><product>VS2</product><name>1Plr</name><version>1&amp;2</version></component>\n"
    "</componentlist>\n";

// Executables in every layout the reader walks, each holding a component list.
void ExecutableSectionSeeds() {
  using QuorvaneTest::MachOThin;
  const std::string list = std::string(kSeedList) + std::string(4, '\0');
  const std::vector<QuorvaneTest::MachOSectionFixture> sections = {{"__TEXT", "__text", "code"},
                                                               {"__TEXT", "QUORVANECOMPONEN", list}};
  for (const bool is64 : {false, true}) {
    for (const bool big : {false, true}) {
      Seed("executable_section", MachOThin(is64, big, is64 ? QuorvaneTest::kCpuX86_64 : QuorvaneTest::kCpuX86, sections));
      Seed("executable_section", QuorvaneTest::ElfWithSections(is64, big, {{".text", "code"}, {"QUORVANECOMPONENT", list}}));
    }
  }
  Seed("executable_section",
       QuorvaneTest::MachOFat({{QuorvaneTest::kCpuPowerPC, MachOThin(false, true, QuorvaneTest::kCpuPowerPC, sections)},
                               {QuorvaneTest::kCpuX86, MachOThin(false, false, QuorvaneTest::kCpuX86, sections)}}));
}

void ComponentXmlSeeds() {
  Seed("component_xml", std::string(1, '\0') + kSeedList);
  Seed("component_xml", std::string(1, '\0') + "<l><component><version>5\n</version></component></l>");
  Seed("component_xml", std::string(1, '\1') +
                            "<versions><record program=\"Kor\" component=\"enUS\">a;b</record>\n"
                            "<record program=\"Hvex\" component=\"Wind\">\nhttp://x/\n</record></versions>");
}

// Manifests of every kind the reader knows, behind the target's kind byte.
void ManifestSeeds() {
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
  Seed("manifest", std::string(1, '\2') + "  server = local \r\n\r\nlocation=file:///srv/\r\n" + item);
  Seed("manifest", std::string(1, '\3') + "version=1\n" + file.substr(10));
}

// Partial files: a trailer that fits, one of the old format, and a finished file.
std::string PartialFileBytes(uint32_t size, uint32_t version, uint32_t format, uint32_t block, uint8_t mode) {
  std::string out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(size);
  put32(version);
  out[0] = static_cast<char>((out[0] & ~3) | mode);
  std::string data(size, 'd');
  const uint32_t blocks = (size + block - 1) / block;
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
  Seed("partial_trailer", PartialFileBytes(5000, 2, 3, 100, 1));
  Seed("partial_trailer", PartialFileBytes(40000, 9, 2, 16384, 3));
  Seed("partial_trailer", PartialFileBytes(3000, 1, 3, 1024, 0).substr(0, 8 + 3000));
}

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
  ManifestSeeds();
  PartialTrailerSeeds();
  char pattern[] = "/tmp/qvseeds-XXXXXX";
  gFolder = mkdtemp(pattern);
  ArchiveSeeds();
  ListfileAttributeSeeds();
  WriteCacheBackupSeeds();
  ChannelSeeds();
  ExecutableSectionSeeds();
  ComponentXmlSeeds();
  InstallScriptSeeds();
  RegistryFileSeeds();
  OggSeeds();
  MD5ListSeeds();
  IniSettingsSeeds();
  std::system(("rm -rf '" + gFolder + "'").c_str());
  return 0;
}
