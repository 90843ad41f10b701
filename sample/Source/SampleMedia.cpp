#include "Sample/SampleMedia.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Sample/MediaTools.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"
#include "ScriptModel/BuiltInMessages.h"

namespace QuorvaneSample {

namespace {

namespace V = Quorvane::Vakra;
namespace fs = std::filesystem;

struct Flavour {
  uint32_t flags;
  uint8_t type;  // compression type byte; 0 stores the entry
};

// Every way our writer stores an entry; the sources take them in turn.
const Flavour kFlavours[] = {
    {0, 0},
    {V::kEntryCompressed, 0x02},
    {V::kEntryCompressed | V::kEntryEnciphered, 0x02},
    {V::kEntryCompressed, 0x10},
    {V::kEntryCompressed | V::kEntryEnciphered | V::kEntryKeyAdjusted, 0x10},
    {V::kEntryCompressed, 0x12},
    {V::kEntryCompressed | V::kEntryEnciphered, 0x12},
};
const char* const kFlavourNames[] = {"stored", "zlib", "zlib_enciphered", "bzip2", "bzip2_enciphered", "lzma",
                                     "lzma_enciphered"};

constexpr char kCommonArchive[] = "Data\\common.VKR";
constexpr char kExtrasArchive[] = "Data\\Extras.VKR";
constexpr char kStory[] = "Data\\story.txt";
constexpr char kMap[] = "Data\\map.dat";
constexpr char kReadme[] = "Readme.txt";
constexpr char kCredits[] = "Made by the sample team.\r\n";
// Loose in the media rather than in a source archive.
const char* const kLooseGameFiles[] = {"UninstallLocalization.xml", "Korrath Realms Launcher.app\\Contents\\Info.plist"};

// The installer's messages, every one it has, as the installation data carries them.
std::string SampleLocalization() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<localization>\n# Messages and buttons of the installer\n";
  size_t count = 0;
  const BuiltInMessage* messages = BuiltInMessages(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string key = messages[i].key;
    if (key.size() < 28) key.resize(28, ' ');
    xml += key + " " + messages[i].text + "\n";
  }
  return xml + "</localization>\n";
}

// The pages' texts and the product.
const char kProductData[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<product_data>\n"
    "DisplayProductName           Korrath Realms\n"
    "ProductName                  Korrath Realms\n"
    "ProductLocaleCode            enUS\n"
    "LogFileName                  Korrath Realms Install Log\n"
    "AppendToInstallLocation      Korrath Realms\n"
    "StartMenuShortcutName        Korrath Realms\n"
    "BaseInstallRegistryKey       Korrath Realms\\InstallPath\n"
    "MacOS_SuggestedRAM           512\n"
    "Intel_SuggestedMHz           1000\n"
    "</product_data>\n";

const char kProductVariant[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<product_data>\n"
    "ProductVariant               Standard\n"
    "</product_data>\n";

const char kPageLocalization[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<localization>\n"
    "LanguageCode                 enUS\n"
    "WelcomeTitle                 Welcome to Korrath Realms\n"
    "</localization>\n";

const char kPageVisuals[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<metrics>\n"
    "WindowWidth                  640\n"
    "WindowHeight                 480\n"
    "</metrics>\n";

const char kNotes[] =
    "<html><head><title>Korrath Realms</title></head><body>\r\n"
    "<h1>Korrath Realms 2.0.0.26</h1>\r\n<p>The first edition of the sample game.</p>\r\n</body></html>\r\n";

// The install log's page, one entry per run.
const char* const kLogTemplates[][2] = {
    {"BaseHeader.html",
     "<html>\r\n<head>\r\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
     "  <title>Korrath Realms Install Log</title>\r\n</head>\r\n<body>\r\n"},
    {"EntryStartToTitle.html", "<div class=\"entry\"><h2>"},
    {"EntryTitleToContent.html", "</h2>\r\n<pre>\r\n"},
    {"EntryContentToEnd.html", "</pre></div>\r\n"},
    {"BaseFooter.html", "</body>\r\n</html>\r\n"},
};

// Game-like records: compressible, but not one repeated byte.
std::string Contents(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(((i / 16) * 31 + seed * 7 + (i % 16 == 0 ? i >> 10 : 0)) & 0xFF);
  }
  return bytes;
}

// Lines of text that a patch makes from nothing.
std::string Story(const char* title, int lines) {
  std::string text = std::string(title) + "\r\n";
  for (int i = 0; i < lines; ++i) text += "Chapter " + std::to_string(i) + ": the road goes on.\r\n";
  return text;
}

struct ArchiveEntry {
  std::string name;
  std::string contents;
  uint32_t flags;
  uint8_t type;
};

bool AddEntry(V::Archive* archive, const ArchiveEntry& entry) {
  const V::CompressionPair pair{entry.type, 0};
  if (!ZFileSetCompressionTypes(archive, entry.type != 0 ? 1 : 0, &pair)) return false;
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, entry.name.c_str(), static_cast<uint32_t>(entry.contents.size()), entry.flags, &file)) {
    return false;
  }
  const bool written = ZFileWriteFile(file, entry.contents.data(), static_cast<uint32_t>(entry.contents.size()));
  ZFileCloseFile(file);
  return written;
}

bool WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  bool ok = true;
  for (const ArchiveEntry& entry : entries) ok = ok && AddEntry(archive, entry);
  return ZFileCloseArchive(archive) && ok;
}

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A file of the media folder given by its "\" path.
bool WriteMediaFile(const std::string& folder, const std::string& path, const std::string& bytes) {
  const fs::path full = fs::path(folder) / Slashes(path);
  std::error_code error;
  fs::create_directories(full.parent_path(), error);
  return !error && WriteBytes(full.string(), bytes);
}

// The sample's names hold no character that an XML attribute would need escaped.
std::string Repack(const char* type, const std::string& from, const std::string& to, size_t size) {
  std::string element = std::string("<repack type=\"") + type + "\"";
  if (!from.empty()) element += " from=\"" + from + "\"";
  return element + " to=\"" + to + "\" size=\"" + std::to_string(size) + "\"/>\n";
}

// A bsdiff patch that makes the target from nothing, in our form, and what bspatch makes of it.
// A copypatch applies its patch to an empty source, but bsdiff takes no empty old file: from a
// one-byte one that the target does not contain, its delta adds nothing from the old file, so the
// same delta, with the empty source's facts, fits the copypatch.
bool MakePatch(const std::string& folder, const std::string& target, PatchForms::Form form, std::string* patch,
               std::string* patched) {
  const std::string old = folder + "/patch.old", wanted = folder + "/patch.new";
  const std::string made = folder + "/patch.bsdiff", applied = folder + "/patch.out";
  bool ok = target.find('\xFF') == std::string::npos && WriteBytes(old, "\xFF") && WriteBytes(wanted, target) &&
            RunTool({"bsdiff", old, wanted, made}) && RunTool({"bspatch", old, applied, made});
  PatchForms::Delta delta;
  if (ok) {
    *patched = ReadBytes(applied);
    ok = PatchForms::ReadBsdiffFile(ReadBytes(made), &delta);
  }
  for (const auto& triple : delta.control) ok = ok && triple[0] == 0;
  if (ok) {
    *patch = PatchForms::MakePatch(delta, "", *patched, form);
    ok = !patch->empty();
  }
  for (const std::string& path : {old, wanted, made, applied}) std::remove(path.c_str());
  return ok;
}

// The source archive entries, each stored in the next way, and the script's repacks of them.
class SourceArchive {
 public:
  // Adds the entry in the next flavour and answers the repack that installs it under its name.
  std::string Raw(const std::string& source, const std::string& target, const std::string& contents) {
    const Flavour& flavour = kFlavours[next_++ % std::size(kFlavours)];
    entries_.push_back({source, contents, flavour.flags, flavour.type});
    return Repack("raw", source, target, contents.size());
  }
  void Add(ArchiveEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<ArchiveEntry>& Entries() const { return entries_; }

 private:
  std::vector<ArchiveEntry> entries_;
  size_t next_ = 0;
};

std::string ArchiveStem(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return stem.substr(0, stem.find('.'));
}

bool IsLooseGameFile(const std::string& name) {
  for (const char* loose : kLooseGameFiles) {
    if (name == loose) return true;
  }
  return false;
}

}  // namespace

bool BuildSampleMedia(const std::string& folder, SampleMedia* media) {
  *media = SampleMedia();
  SampleMedia& m = *media;
  m.folder = folder;
  m.internalArchive = folder + "/kor-final.VKR";
  m.scriptPath = kSampleScriptPath;

  // The game as the sample patch expects it installed; its own folders are only a means.
  const std::string work = folder + "/.work";
  {
    SamplePatch patch;
    std::error_code error;
    const bool made = fs::create_directories(work, error) && BuildSamplePatch(work, &patch);
    m.game = patch.installed;
    fs::remove_all(work, error);
    if (!made) return false;
  }

  SourceArchive data1, data2;
  std::string gameRepacks, localeRepacks, looseRepacks;
  // The game's archives: the base data from "Data1.vkr", the languages' from "Data2.vkr", each
  // source under its archive's stem so that equal names of two archives stay apart.
  for (const SampleGameArchive& archive : m.game.archives) {
    const bool base = archive.path == kCommonArchive;
    SourceArchive& source = base ? data1 : data2;
    std::string repacks;
    for (const SampleGameFile& file : archive.files) {
      m.archives[archive.path][file.name] = file.contents;
      if (base && file.name == kStory) {
        // Made by a patch from nothing, in our old patch form.
        std::string storyPatch, story;
        if (!MakePatch(folder, file.contents, PatchForms::Form::kLegacyBSD0, &storyPatch, &story) ||
            story != file.contents) {
          return false;
        }
        source.Add({"Patches\\story.ptch", storyPatch, V::kEntryCompressed, 0x02});
        repacks += Repack("copypatch", "Patches\\story.ptch", file.name, story.size());
      } else if (base && file.name == kMap) {
        if (!WriteMediaFile(folder, "Loose\\map.dat", file.contents)) return false;
        repacks += "<base path=\"Loose\\\">" + Repack("raw", "map.dat", file.name, file.contents.size()) + "</base>\n";
      } else {
        repacks += source.Raw(ArchiveStem(archive.path) + "\\" + file.name, file.name, file.contents);
      }
    }
    for (const std::string& hidden : archive.deletionMarkers) {
      repacks += Repack("deletemarker", "", hidden, 0);
      m.deletedEntries[archive.path].insert(hidden);
    }
    (base ? gameRepacks : localeRepacks) +=
        "<repack_into type=\"vkr\" container=\"" + archive.path + "\">\n" + repacks + "</repack_into>\n";
  }

  // The game's loose files: the bundles from "Data1.vkr", two from the media's loose files; the
  // read-me through a condition below.
  std::string readme;
  std::string looseFromMedia;
  for (const SampleGameFile& file : m.game.files) {
    m.looseFiles[Slashes(file.name)] = file.contents;
    if (file.name == kReadme) {
      readme = file.contents;
    } else if (IsLooseGameFile(file.name)) {
      if (!WriteMediaFile(folder, "Loose\\" + file.name, file.contents)) return false;
      looseFromMedia += Repack("raw", file.name, file.name, file.contents.size());
    } else {
      looseRepacks += data1.Raw("Game\\" + file.name, file.name, file.contents);
    }
  }
  if (readme.empty()) return false;

  // The extras: one repack of each converter kind into an archive of its own, which the patch
  // leaves alone.
  std::string extraRepacks;
  for (size_t i = 0; i < std::size(kFlavours); ++i) {
    // Sizes around the sector size and well past it.
    const std::string contents = Contents(i % 2 == 0 ? 4096 * 3 + 17 * i : 70000 + 1000 * i, static_cast<unsigned>(i));
    const std::string name = std::string("Data\\") + kFlavourNames[i] + ".bin";
    data1.Add({"Extras\\" + name, contents, kFlavours[i].flags, kFlavours[i].type});
    m.archives[kExtrasArchive][name] = contents;
    extraRepacks += Repack("raw", "Extras\\" + name, name, contents.size());
  }
  // Audio: oggenc's file in the archive, oggdec's WAV data expected.
  const std::string oggPath = folder + "/theme.ogg";
  if (!EncodeOgg({2, 22050, 9000, false}, 5, oggPath)) return false;
  const std::string wav = DecodeWithOggdec(oggPath);
  const std::string ogg = ReadBytes(oggPath);
  std::remove(oggPath.c_str());
  if (wav.empty() || ogg.empty()) return false;
  data1.Add({"Sound\\theme.ogg", ogg, 0, 0x02});
  m.archives[kExtrasArchive]["Sound\\theme.wav"] = wav;
  extraRepacks += Repack("ogg", "Sound\\theme.ogg", "Sound\\theme.wav", wav.size());
  // Blocks copied as they are stored.
  const std::string copied = Contents(50000, 11);
  data1.Add({"Data\\copied.bin", copied, V::kEntryCompressed, 0x02});
  m.archives[kExtrasArchive]["Data\\copied.bin"] = copied;
  extraRepacks += Repack("vkrcopy", "Data\\copied.bin", "Data\\copied.bin", copied.size());
  extraRepacks += Repack("emptyfile", "", "Data\\empty.bin", 0);
  m.archives[kExtrasArchive]["Data\\empty.bin"] = "";
  extraRepacks += Repack("deletemarker", "", "Data\\obsolete.bin", 0);
  m.deletedEntries[kExtrasArchive].insert("Data\\obsolete.bin");

  // Loose extras: a patch in our new form, a plain file, the read-me again under "Docs".
  std::string manualPatch, manual;
  if (!MakePatch(folder, Story("The manual", 150), PatchForms::Form::kV2BSDP, &manualPatch, &manual)) return false;
  if (!WriteMediaFile(folder, "Loose\\credits.txt", kCredits) || !WriteMediaFile(folder, "Loose\\manual.ptch", manualPatch)) {
    return false;
  }
  data1.Add({"Docs\\readme.txt", readme, V::kEntryCompressed, 0x02});
  m.looseFiles["Credits.txt"] = kCredits;
  m.looseFiles["Docs/Manual.txt"] = manual;
  m.looseFiles["Docs/Readme.txt"] = readme;
  m.shortcut = "Sample Readme";
  m.shortcutTarget = kReadme;
  m.missingOutput = "Missing.txt";
  m.missingInput = "Docs/missing.txt";

  if (!WriteArchive(folder + "/Data1.vkr", data1.Entries()) || !WriteArchive(folder + "/Data2.vkr", data2.Entries())) {
    return false;
  }

  const size_t readmeSize = readme.size();
  // The condition is never set, so only the else branch installs; the dataset is not selected and
  // installs nothing.
  m.script =
      "<multipass_install><pass/>\n"
      "<disc name=\"Sample\" with_file=\"kor-final.VKR\">\n"
      "<target location=\"user\">\n"
      // A game of 2.0.0.26 installed over a patched one: the later patch's archives go, as they
      // would shadow what this install writes.
      "<delete type=\"file\" path=\"Data\\patch.VKR\" optional=\"1\"/>\n"
      "<delete type=\"file\" path=\"Data\\enUS\\patch-enUS.VKR\" optional=\"1\"/>\n"
      "<archive origin=\"installer\" path=\"Data1.vkr\">\n" +
      gameRepacks +
      "<repack_into type=\"vkr\" container=\"" + std::string(kExtrasArchive) + "\">\n" + extraRepacks +
      "</repack_into>\n"
      "<repack_into type=\"file\">\n" +
      looseRepacks +
      "<if true_condition=\"SampleNeverSet\">\n"
      "<then>" + Repack("raw", "Docs\\readme.txt", "Wrong.txt", readmeSize) + "</then>\n"
      "<else>" + Repack("raw", "Docs\\readme.txt", kReadme, readmeSize) + "</else>\n"
      "</if>\n"
      "<dataset name=\"SampleExtras\">" + Repack("raw", "Docs\\readme.txt", "Extra.txt", readmeSize) +
      "</dataset>\n"
      "<base path=\"Loose\\\">\n" + looseFromMedia + Repack("raw", "credits.txt", "Credits.txt", sizeof kCredits - 1) +
      Repack("copypatch", "manual.ptch", "Docs\\Manual.txt", manual.size()) +
      "</base>\n"
      "<base path=\"Docs\\\">" + Repack("raw", "readme.txt", "Docs\\Readme.txt", readmeSize) + "</base>\n"
      "<nonfatal>" + Repack("raw", "Docs\\missing.txt", "Missing.txt", 5) + "</nonfatal>\n"
      "</repack_into>\n"
      "</archive>\n"
      "<archive origin=\"installer\" path=\"Data2.vkr\">\n" +
      localeRepacks +
      "</archive>\n"
      "<registry_key where=\"machine\" key_name=\"Korrath Realms\" value_name=\"InstallPath\" target_alias=\"\"/>\n"
      "<registry_key where=\"machine\" key_name=\"Korrath Realms\" value_name=\"Build\" dword=\"26\"/>\n"
      "<create_shortcut origin=\"user\" path=\"Readme.txt\" shortcut_name=\"Sample Readme\"/>\n"
      "<create_uninstall_data path=\"Uninstall.xml\"/>\n"
      "</target>\n"
      "</disc>\n"
      "</multipass_install>\n";

  // The internal archive last: a folder that holds it holds the whole disc.
  m.dataFiles = SampleInternalFiles(m.script);
  return WriteInternalArchive(m.internalArchive, m.dataFiles);
}

std::map<std::string, std::string> SampleInternalFiles(const std::string& script) {
  std::map<std::string, std::string> files = {
      {"InstallCD\\ALL\\Localization.xml", SampleLocalization()},
      {"InstallCD\\ALL\\ProductData.xml", kProductData},
      {"InstallCD\\ALL\\ProductVariant.xml", kProductVariant},
      {"InstallCD\\ALL\\PageLocalization.xml", kPageLocalization},
      {"InstallCD\\ALL\\PageVisuals.xml", kPageVisuals},
      {"InstallCD\\Notes\\Notes.html", kNotes},
      {kSampleScriptPath, script},
  };
  for (const auto& [name, text] : kLogTemplates) {
    files[std::string("InstallCD\\Global\\Unpack\\InstallLogTemplate\\") + name] = text;
  }
  return files;
}

bool WriteInternalArchive(const std::string& path, const std::map<std::string, std::string>& files) {
  std::vector<ArchiveEntry> internal;
  for (const auto& [name, contents] : files) internal.push_back({name, contents, V::kEntryCompressed, 0x02});
  const std::string partial = path + ".partial";
  return WriteArchive(partial, internal) && std::rename(partial.c_str(), path.c_str()) == 0;
}

std::map<std::string, std::string> SamplePatchRunFiles() {
  return {{"Localization.xml", SampleLocalization()}, {"ProductData.xml", kProductData}};
}

}  // namespace QuorvaneSample
