#include "Sample/SampleMedia.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Sample/MediaTools.h"
#include "Sample/OggSamples.h"
#include "Sample/PatchForms.h"

namespace QuorvaneSample {

namespace {

namespace V = Quorvane::Vakra;

struct SourceEntry {
  const char* name;
  uint32_t flags;
  uint8_t type;  // compression type byte; 0 stores the entry
};

const SourceEntry kEntries[] = {
    {"Data\\stored.bin", 0, 0},
    {"Data\\zlib.bin", V::kEntryCompressed, 0x02},
    {"Data\\zlib_enciphered.bin", V::kEntryCompressed | V::kEntryEnciphered, 0x02},
    {"Data\\bzip2.bin", V::kEntryCompressed, 0x10},
    {"Data\\bzip2_enciphered.bin", V::kEntryCompressed | V::kEntryEnciphered | V::kEntryKeyAdjusted, 0x10},
    {"Data\\lzma.bin", V::kEntryCompressed, 0x12},
    {"Data\\lzma_enciphered.bin", V::kEntryCompressed | V::kEntryEnciphered, 0x12},
};

const char kReadme[] = "The sample game.\r\nInstalled from its sample media.\r\n";
const char kCredits[] = "Made by the sample team.\r\n";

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

bool AddEntry(V::Archive* archive, const char* name, const std::string& contents, uint32_t flags, uint8_t type) {
  const V::CompressionPair pair{type, 0};
  if (!ZFileSetCompressionTypes(archive, type != 0 ? 1 : 0, &pair)) return false;
  ZFileHandle* file = nullptr;
  if (!ZFileCreateFile(archive, name, static_cast<uint32_t>(contents.size()), flags, &file)) return false;
  const bool written = ZFileWriteFile(file, contents.data(), static_cast<uint32_t>(contents.size()));
  ZFileCloseFile(file);
  return written;
}

struct ArchiveEntry {
  std::string name;
  std::string contents;
  uint32_t flags;
  uint8_t type;
};

bool WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  bool ok = true;
  for (const ArchiveEntry& entry : entries) {
    ok = ok && AddEntry(archive, entry.name.c_str(), entry.contents, entry.flags, entry.type);
  }
  return ZFileCloseArchive(archive) && ok;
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

std::string Repack(const char* type, const std::string& from, const std::string& to, size_t size) {
  std::string element = std::string("<repack type=\"") + type + "\"";
  if (!from.empty()) element += " from=\"" + from + "\"";
  return element + " to=\"" + to + "\" size=\"" + std::to_string(size) + "\"/>\n";
}

}  // namespace

bool BuildSampleMedia(const std::string& folder, SampleMedia* media) {
  *media = SampleMedia();
  media->folder = folder;
  std::vector<ArchiveEntry> source;
  std::string archiveRepacks;
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    // Sizes around the sector size and well past it.
    const std::string contents =
        Contents(i % 2 == 0 ? 4096 * 3 + 17 * i : 70000 + 1000 * i, static_cast<unsigned>(i));
    source.push_back({kEntries[i].name, contents, kEntries[i].flags, kEntries[i].type});
    media->archiveFiles[kEntries[i].name] = contents;
    archiveRepacks += Repack("raw", kEntries[i].name, kEntries[i].name, contents.size());
  }

  // Audio: oggenc's file in the archive, oggdec's WAV data expected.
  const std::string oggPath = folder + "/theme.ogg";
  if (!EncodeOgg({2, 22050, 9000, false}, 5, oggPath)) return false;
  const std::string wav = DecodeWithOggdec(oggPath);
  const std::string ogg = ReadBytes(oggPath);
  std::remove(oggPath.c_str());
  if (wav.empty() || ogg.empty()) return false;
  source.push_back({"Sound\\theme.ogg", ogg, 0, 0x02});
  media->archiveFiles["Sound\\theme.wav"] = wav;
  archiveRepacks += Repack("ogg", "Sound\\theme.ogg", "Sound\\theme.wav", wav.size());

  // Blocks copied as they are stored.
  const std::string copied = Contents(50000, 11);
  source.push_back({"Data\\copied.bin", copied, V::kEntryCompressed, 0x02});
  media->archiveFiles["Data\\copied.bin"] = copied;
  archiveRepacks += Repack("vkrcopy", "Data\\copied.bin", "Data\\copied.bin", copied.size());

  // Patches, in the archive (old form) and loose (new form).
  std::string storyPatch, story, manualPatch, manual;
  if (!MakePatch(folder, Story("The story", 400), PatchForms::Form::kLegacyBSD0, &storyPatch, &story) ||
      !MakePatch(folder, Story("The manual", 150), PatchForms::Form::kV2BSDP, &manualPatch, &manual)) {
    return false;
  }
  source.push_back({"Patches\\story.ptch", storyPatch, V::kEntryCompressed, 0x02});
  media->archiveFiles["Data\\story.txt"] = story;
  archiveRepacks += Repack("copypatch", "Patches\\story.ptch", "Data\\story.txt", story.size());

  archiveRepacks += Repack("emptyfile", "", "Data\\empty.bin", 0);
  media->archiveFiles["Data\\empty.bin"] = "";
  archiveRepacks += Repack("deletemarker", "", "Data\\retired.bin", 0);
  media->deletedEntries["Data\\retired.bin"] = "";

  source.push_back({"Docs\\readme.txt", kReadme, V::kEntryCompressed, 0x02});
  if (!WriteArchive(folder + "/Data1.vkr", source)) return false;

  // Loose files of the media, read under the disc's folder and the base.
  const std::string map = Contents(30000, 23);
  if (mkdir((folder + "/Loose").c_str(), 0755) != 0 || !WriteBytes(folder + "/Loose/map.dat", map) ||
      !WriteBytes(folder + "/Loose/credits.txt", kCredits) || !WriteBytes(folder + "/Loose/manual.ptch", manualPatch)) {
    return false;
  }
  media->archiveFiles["Data\\map.dat"] = map;
  media->looseFiles["Readme.txt"] = kReadme;
  media->looseFiles["Docs/Readme.txt"] = kReadme;
  media->looseFiles["Credits.txt"] = kCredits;
  media->looseFiles["Docs/Manual.txt"] = manual;
  media->shortcut = "Sample Readme";
  media->shortcutTarget = "Readme.txt";
  media->missingOutput = "Missing.txt";
  media->missingInput = "Docs/missing.txt";

  const size_t readmeSize = sizeof kReadme - 1;
  // The condition is never set, so only the else branch installs; the dataset is not selected and
  // installs nothing.
  media->script =
      "<multipass_install><pass/>\n"
      "<disc name=\"Sample\" with_file=\"InstallerFileList.xml\">\n"
      "<target location=\"user\">\n"
      "<archive origin=\"installer\" path=\"Data1.vkr\">\n"
      "<repack_into type=\"vkr\" container=\"Data\\base.vkr\">\n" +
      archiveRepacks +
      "<base path=\"Loose\\\">\n" + Repack("raw", "map.dat", "Data\\map.dat", map.size()) +
      "</base>\n"
      "</repack_into>\n"
      "<repack_into type=\"file\">\n"
      "<if true_condition=\"SampleNeverSet\">\n"
      "<then>" + Repack("raw", "Docs\\readme.txt", "Wrong.txt", readmeSize) + "</then>\n"
      "<else>" + Repack("raw", "Docs\\readme.txt", "Readme.txt", readmeSize) + "</else>\n"
      "</if>\n"
      "<dataset name=\"SampleExtras\">" + Repack("raw", "Docs\\readme.txt", "Extra.txt", readmeSize) +
      "</dataset>\n"
      "<base path=\"Loose\\\">\n" + Repack("raw", "credits.txt", "Credits.txt", sizeof kCredits - 1) +
      Repack("copypatch", "manual.ptch", "Docs\\Manual.txt", manual.size()) +
      "</base>\n"
      "<base path=\"Docs\\\">" + Repack("raw", "readme.txt", "Docs\\Readme.txt", readmeSize) + "</base>\n"
      "<nonfatal>" + Repack("raw", "Docs\\missing.txt", "Missing.txt", 5) + "</nonfatal>\n"
      "</repack_into>\n"
      "</archive>\n"
      "<registry_key where=\"user\" key_name=\"SampleGame\" value_name=\"Folder\" target_path=\"Data\\\"/>\n"
      "<registry_key where=\"user\" key_name=\"SampleGame\" value_name=\"Build\" dword=\"26\"/>\n"
      "<create_shortcut origin=\"user\" path=\"Readme.txt\" shortcut_name=\"Sample Readme\"/>\n"
      "<create_uninstall_data path=\"Uninstall.xml\"/>\n"
      "</target>\n"
      "</disc>\n"
      "</multipass_install>\n";
  return WriteBytes(folder + "/InstallerFileList.xml", media->script);
}

}  // namespace QuorvaneSample
