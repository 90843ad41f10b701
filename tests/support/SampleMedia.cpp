/*
 * Builds a source archive and the install script that unpacks it, and records what a correct
 * install should leave behind. BuildSampleMedia generates the contents first, since the archive,
 * the expected files and the sizes in the script all come from the same bytes. The Ogg file has to
 * be encoded and decoded before the script is assembled, because its repack line carries the size
 * of the decoded WAV. Contents depend only on an entry's index, so the raw entries are the same in
 * every run.
 */
#include "support/SampleMedia.h"

#include <cstdint>
#include <vector>

#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "support/OggSamples.h"
#include "support/TempDir.h"
#include "support/ZFileArchives.h"

namespace QuorvaneTest {

namespace {

namespace V = Quorvane::Vakra;

struct SourceEntry {
  const char* name;
  uint32_t flags;
  uint8_t type;  // compression type byte; 0 stores the entry
};

// Order matters: an entry's index picks its size and seed in BuildSampleMedia and its element of
// contents in WriteSourceArchive.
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

// Game-like records: compressible, but not one repeated byte.
std::string Contents(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // Each run of 16 bytes shares one value, 31 above the previous run's modulo 256. Alone that
    // would repeat every 4096 bytes, so the first byte of a run also gains i / 1024. With seed 1,
    // byte 1024 is 200 and bytes 1025 to 1039 are 199.
    bytes[i] = static_cast<char>(((i / 16) * 31 + seed * 7 + (i % 16 == 0 ? i >> 10 : 0)) & 0xFF);
  }
  return bytes;
}

bool WriteSourceArchive(const std::string& path, const std::vector<std::string>& contents, const std::string& ogg) {
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  bool ok = true;
  for (size_t i = 0; i < std::size(kEntries) && ok; ++i) {
    const V::CompressionPair pair{kEntries[i].type, 0};
    // The types are set anew before each add; a stored entry passes a count of 0, so its pair is
    // not counted.
    ok = ZFileSetCompressionTypes(archive, kEntries[i].type != 0 ? 1 : 0, &pair) &&
         AddFile(archive, kEntries[i].name, contents[i], kEntries[i].flags);
  }
  // The readme is added compressed with no set call of its own, so it relies on this one.
  const V::CompressionPair zlib{0x02, 0};
  ok = ok && ZFileSetCompressionTypes(archive, 1, &zlib) && AddFile(archive, "Sound\\theme.ogg", ogg, 0);
  ok = ok && AddFile(archive, "Docs\\readme.txt", kReadme, V::kEntryCompressed);
  // Closing comes first in the expression so that the archive is closed even after a failed add.
  return ZFileCloseArchive(archive) && ok;
}

}  // namespace

// On false, media may be partly filled and files may remain in the folder; script is assigned only
// after the archive is written.
bool BuildSampleMedia(const std::string& folder, SampleMedia* media) {
  media->folder = folder;
  media->archiveFiles.clear();
  media->looseFiles.clear();
  std::vector<std::string> contents;
  std::string repacks;
  // Even indexes give 12288 + 17i bytes, odd ones 70000 + 1000i: index 2 is 12322 bytes, index 3
  // is 73000.
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    // Sizes around the sector size and well past it.
    contents.push_back(Contents(i % 2 == 0 ? 4096 * 3 + 17 * i : 70000 + 1000 * i, static_cast<unsigned>(i)));
    media->archiveFiles[kEntries[i].name] = contents.back();
    repacks += std::string("<repack type=\"raw\" from=\"") + kEntries[i].name + "\" to=\"" + kEntries[i].name +
               "\" size=\"" + std::to_string(contents.back().size()) + "\"/>\n";
  }
  const std::string oggPath = folder + "/theme.ogg";
  if (!EncodeOgg({2, 22050, 9000, false}, 5, oggPath)) return false;
  // The decoder's output is the reference for the installed WAV, so an empty result ends the
  // build.
  const std::string wav = DecodeWithOggdec(oggPath);
  if (wav.empty()) return false;
  media->archiveFiles["Sound\\theme.wav"] = wav;
  repacks += "<repack type=\"ogg\" from=\"Sound\\theme.ogg\" to=\"Sound\\theme.wav\" size=\"" +
             std::to_string(wav.size()) + "\"/>\n";
  if (!WriteSourceArchive(folder + "/Data1.vkr", contents, ReadWholeFile(oggPath))) return false;

  media->looseFiles["Readme.txt"] = kReadme;
  // sizeof counts the terminating null, hence the 1 taken off: 53 becomes 52, the length of the
  // text.
  const std::string readmeSize = std::to_string(sizeof kReadme - 1);
  // The condition is never set, so only the else branch installs; the dataset is not selected and
  // installs nothing.
  media->script =
      "<multipass_install><pass/>\n"
      "<target location=\"user\">\n"
      "<archive origin=\"installer\" path=\"Data1.vkr\">\n"
      "<repack_into type=\"vkr\" container=\"Data\\base.vkr\">\n" +
      repacks +
      "</repack_into>\n"
      "<repack_into type=\"file\">\n"
      "<if true_condition=\"SampleNeverSet\">\n"
      "<then><repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Wrong.txt\" size=\"" + readmeSize + "\"/></then>\n"
      "<else><repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Readme.txt\" size=\"" + readmeSize + "\"/></else>\n"
      "</if>\n"
      "<dataset name=\"SampleExtras\"><repack type=\"raw\" from=\"Docs\\readme.txt\" to=\"Extra.txt\" size=\"" +
      readmeSize + "\"/></dataset>\n"
      "</repack_into>\n"
      "</archive>\n"
      "<registry_key where=\"user\" key_name=\"SampleGame\" value_name=\"Folder\" target_path=\"Data\\\"/>\n"
      "<registry_key where=\"user\" key_name=\"SampleGame\" value_name=\"Build\" dword=\"26\"/>\n"
      "<create_uninstall_data path=\"Uninstall.xml\"/>\n"
      "</target>\n"
      "</multipass_install>\n";
  WriteWholeFile(folder + "/InstallerFileList.xml", media->script);
  return true;
}

}  // namespace QuorvaneTest
