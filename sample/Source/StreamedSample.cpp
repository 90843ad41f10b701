/*
 * Makes install media for an archive that is put together from several sources, and the server
 * files that hold that archive in full. Each file of the full archive is assigned a source: an
 * identical copy in the old archive, a patch against an older copy, a patch that makes it from
 * nothing, or the server alone. One seeded generator supplies sizes and contents, so the order of
 * the draws decides the bytes. Building comes first; publishing then reads the full archive back,
 * cuts it into checksummed parts and writes the manifest to the media folder.
 */
#include "Sample/StreamedSample.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "Quorvane/Sys/Hash.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileSettings.h"
#include "Sample/MediaTools.h"
#include "Sample/PatchForms.h"
#include "Sample/SampleMedia.h"

namespace QuorvaneSample {

namespace {

namespace V = Quorvane::Vakra;

// CRC-32 and MD5 of every file, zlib for what is compressed: the settings the installer's
// streamed target writes with, so a file it makes again is stored byte for byte the same.
constexpr uint32_t kChecksums = 0x5;
constexpr uint8_t kZlib = 0x02;

// The flag is per entry, because sound files are stored uncompressed beside compressed data.
struct Entry {
  std::string name;
  std::string contents;
  bool compressed;
};

// Game-like data: runs of records that compress, with noise between them.
std::string Contents(size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  const uint32_t base = random();
  for (size_t i = 0; i < size; ++i) {
    // Every third block of 64 bytes is noise, starting with the first: bytes 0 to 63 are random,
    // 64 to 191 are records, 192 to 255 are random again. Within the records the value changes
    // every 16 bytes.
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<char>(random()) : static_cast<char>((i / 16 * 31 + base) & 0x7F);
  }
  return bytes;
}

// An older version: the same size, a few stretches rewritten.
std::string OlderVersion(const std::string& current, std::mt19937& random) {
  // Rewrites at most 800 bytes, as four stretches of up to 200 that may overlap or be cut off at
  // the end. The input must not be empty, since its size is used as a divisor.
  std::string older = current;
  for (int stretch = 0; stretch < 4; ++stretch) {
    const size_t at = random() % older.size();
    for (size_t i = at; i < older.size() && i < at + 200; ++i) older[i] = static_cast<char>(random());
  }
  return older;
}

bool WriteArchive(const std::string& path, const std::vector<Entry>& entries) {
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  const V::CompressionPair zlib{kZlib, kZlib};
  // Both settings are made before the first entry is created, because they affect how the entries
  // are stored.
  bool ok = ZFileSetChecksumFlags(archive, kChecksums) && ZFileSetCompressionTypes(archive, 1, &zlib);
  for (const Entry& entry : entries) {
    ZFileHandle* file = nullptr;
    ok = ok && ZFileCreateFile(archive, entry.name.c_str(), static_cast<uint32_t>(entry.contents.size()),
                               entry.compressed ? V::kEntryCompressed : 0, &file);
    ok = ok && ZFileWriteFile(file, entry.contents.data(), static_cast<uint32_t>(entry.contents.size()));
    if (file != nullptr) ZFileCloseFile(file);
  }
  // Closes first and combines the results afterwards, so the archive is closed even when an entry
  // failed.
  return ZFileCloseArchive(archive) && ok;
}

// Where each file's stored data lies in the archive.
bool ReadLayout(const std::string& path, std::vector<StreamedSampleFile>& files) {
  // The finished archive is opened again and asked for each file by name, so the offsets are those
  // really on disk. The order of the list does not matter.
  V::Archive* archive = nullptr;
  if (!ZFileOpenArchive(path.c_str(), 0, 0, &archive)) return false;
  bool ok = true;
  for (StreamedSampleFile& file : files) {
    ZFileHandle* handle = nullptr;
    ok = ok && ZFileOpenFile(archive, file.name.c_str(), 0, &handle) != 0;
    // Leaves the loop only when no file was opened, so there is no handle to release; the archive
    // itself is still closed below.
    if (!ok) break;
    file.storedOffset = ZFileGetStoredOffset(handle);
    file.storedSize = ZFileGetStoredSize(handle);
    ZFileCloseFile(handle);
  }
  ZFileCloseArchive(archive);
  return ok;
}

// bsdiff's patch from the old to the new bytes in our new form, checked with bspatch.
bool MakeFilePatch(const std::string& work, const std::string& before, const std::string& after, std::string* patch) {
  // The scratch files lie directly in the given folder under fixed names, so patches have to be
  // made one after another.
  const std::string old = work + "/old", wanted = work + "/new", made = work + "/diff", applied = work + "/out";
  bool ok = WriteBytes(old, before) && WriteBytes(wanted, after) && RunTool({"bsdiff", old, wanted, made}) &&
            RunTool({"bspatch", old, applied, made}) && ReadBytes(applied) == after;
  if (ok) {
    *patch = PatchForms::Convert(ReadBytes(made), before, after, PatchForms::Form::kV2BSDP);
    ok = !patch->empty();
  }
  for (const std::string& path : {old, wanted, made, applied}) std::remove(path.c_str());
  return ok;
}

// A patch that makes the file from nothing. bsdiff takes no empty old file; from a one-byte one
// that the file does not contain, its delta takes nothing from the old file, so the same delta
// with the empty source's facts makes the file from nothing.
bool MakeWholeFilePatch(const std::string& work, const std::string& after, std::string* patch) {
  const std::string old = work + "/old", wanted = work + "/new", made = work + "/diff";
  // The check for 0xFF comes first and stops everything else. If the new file contained that byte,
  // bsdiff could match it with the one-byte old file.
  bool ok = after.find('\xFF') == std::string::npos && WriteBytes(old, "\xFF") && WriteBytes(wanted, after) &&
            RunTool({"bsdiff", old, wanted, made});
  PatchForms::Delta delta;
  ok = ok && PatchForms::ReadBsdiffFile(ReadBytes(made), &delta);
  // The first number of a bsdiff control triple counts bytes taken from the old file. One that is
  // not zero would make the delta depend on the placeholder byte, so it is refused.
  for (const auto& triple : delta.control) ok = ok && triple[0] == 0;
  if (ok) {
    *patch = PatchForms::MakePatch(delta, "", after, PatchForms::Form::kV2BSDP);
    ok = !patch->empty();
  }
  for (const std::string& path : {old, wanted, made}) std::remove(path.c_str());
  return ok;
}

// Returns the MD5 of the bytes in hex, not the bytes themselves: 32 lower-case characters for
// input of any length.
std::string Hex(const std::string& bytes) {
  uint8_t digest[16];
  Quorvane::Hash::MD5(digest, bytes.data(), bytes.size());
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    // The high half comes first, so 0x3a gives "3a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// The servers' form of the archive: records of kRecordBytes, each followed by its MD5 in hex.
constexpr size_t kRecordBytes = 16384;
// A full part covers 4 * 16384 = 65536 bytes of the archive and is 65664 bytes long with its four
// checksums.
constexpr size_t kPartRecords = 4;

// Text lines without the byte 0xFF, for the files a patch holds whole.
std::string TextContents(size_t size, std::mt19937& random) {
  std::string text;
  while (text.size() < size) text += "Scroll " + std::to_string(random() % 100000) + ": the road goes on.\r\n";
  // The loop stops at or past the wanted size, so this usually cuts the last line short.
  text.resize(size);
  return text;
}

}  // namespace

// The folder must already exist, as only the Media folder inside it is created. Any failure
// returns false and leaves the files made so far.
bool BuildStreamedSample(const std::string& folder, const StreamedSampleOptions& options, StreamedSample* sample) {
  *sample = StreamedSample();
  sample->folder = folder;
  sample->media = folder + "/Media";
  sample->fullArchive = folder + "/Big.vkr";
  if (mkdir(sample->media.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::mt19937 random(options.seed);

  std::vector<Entry> full;
  std::vector<Entry> old;
  std::vector<Entry> patches;
  std::string patchList;
  for (int32_t i = 0; i < options.files; ++i) {
    // Both limits are included: 1000 and 5000 give 1000 + random() % 4001. The largest size must
    // not be below the smallest.
    const uint32_t size = options.smallest + random() % (options.largest - options.smallest + 1);
    StreamedSampleFile file;
    // Sound is stored as it is; everything else compressed.
    const bool sound = i % 7 == 3;
    file.name = sound ? "Sound\\track" + std::to_string(i) + ".ogg" : "Data\\file" + std::to_string(i) + ".bin";
    const int kind = i % 10;
    const int identical = options.identicalTenths;
    // The last digit of the index selects the source. With identicalTenths 6, files 0 to 5 are
    // identical, 6 is patched, 7 is whole, and 8 and 9 are remote; the pattern repeats from 10.
    // With 10, all are identical.
    file.source = kind < identical        ? StreamedSource::kIdentical
                  : kind == identical     ? StreamedSource::kPatched
                  : kind == identical + 1 ? StreamedSource::kWhole
                                          : StreamedSource::kRemote;
    // Files too large to patch fall back to the server. This is settled before the contents are
    // made, since they depend on the source.
    if (file.source != StreamedSource::kRemote && file.source != StreamedSource::kIdentical &&
        size > options.largestPatched) {
      file.source = StreamedSource::kRemote;
    }
    // Whole files need text because MakeWholeFilePatch refuses contents with the byte 0xFF.
    file.contents = file.source == StreamedSource::kWhole ? TextContents(size, random) : Contents(size, random);
    full.push_back({file.name, file.contents, !sound});

    const std::string patchName = "Patches\\" + std::to_string(i) + ".ptch";
    std::string patch;
    if (file.source == StreamedSource::kIdentical) {
      old.push_back({file.name, file.contents, !sound});
    } else if (file.source == StreamedSource::kPatched) {
      const std::string older = OlderVersion(file.contents, random);
      old.push_back({file.name, older, !sound});
      // With the option set, the patch is made from a further altered version, while the old
      // archive and the list line still use the first one, so patch and installed file do not
      // belong together. The extra draws also change the files that follow.
      const std::string base = options.patchesForAnotherBase ? OlderVersion(older, random) : older;
      if (!MakeFilePatch(folder, base, file.contents, &patch)) return false;
      patches.push_back({patchName, patch, true});
      // The fields are the MD5 of the new file, the MD5 of the old file, its name, the MD5 of the
      // patch and the patch's name.
      patchList += Hex(file.contents) + ";" + Hex(older) + ";" + file.name + ";" + Hex(patch) + ";" + patchName + "\r\n";
    } else if (file.source == StreamedSource::kWhole) {
      if (!MakeWholeFilePatch(folder, file.contents, &patch)) return false;
      patches.push_back({patchName, patch, true});
      // With no old file, 32 zeros take the place of its MD5 and its name is left empty.
      patchList += Hex(file.contents) + ";00000000000000000000000000000000;;" + Hex(patch) + ";" + patchName + "\r\n";
    }
    // Remote files reach this point without an entry in the old or patch archive. Their stored
    // offset and size are filled in later, like those of the others.
    sample->files.push_back(file);
  }
  // Added after the loop, when the list has a line for each patch.
  patches.push_back({"installerpatch.lst", patchList, true});
  // The layout is read last, because it needs the full archive written and closed.
  if (!WriteArchive(sample->fullArchive, full) || !WriteArchive(sample->media + "/Old.vkr", old) ||
      !WriteArchive(sample->media + "/Patch.vkr", patches) || !ReadLayout(sample->fullArchive, sample->files)) {
    return false;
  }
  // This size goes into the script and the manifest, and publishing compares the archive with it.
  sample->size = ReadBytes(sample->fullArchive).size();
  sample->script =
      "<multipass_install><pass/>\n"
      "<disc name=\"Streamed\" with_file=\"InstallerFileList.xml\">\n"
      "<patch_archive path=\"Patch.vkr\"/>\n"
      "<target location=\"user\">\n"
      "<archive origin=\"installer\" path=\"Old.vkr\">\n"
      "<repack_into type=\"streamvkr\" container=\"" + std::string("Data\\Big.vkr") + "\" size=\"" +
      std::to_string(sample->size) + "\" conflict=\"replace\">\n"
      "</repack_into>\n"
      "</archive>\n"
      "</target>\n"
      "</disc>\n"
      "</multipass_install>\n";
  // The script also as the disc's internal archive holds it, for the installer program.
  return WriteBytes(sample->media + "/InstallerFileList.xml", sample->script) &&
         WriteInternalArchive(sample->media + "/kor-final.VKR", SampleInternalFiles(sample->script));
}

// Needs a sample that was built successfully, with its full archive and media folder still in
// place.
bool PublishStreamedSample(const StreamedSample& sample, const std::string& serverFolder, const std::string& location) {
  const std::string parts = serverFolder + "/parts/Data";
  // Parents stand before children, since mkdir creates one level at a time.
  for (const std::string& folder : {serverFolder, serverFolder + "/parts", parts}) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  const std::string data = ReadBytes(sample.fullArchive);
  // Refuses an archive that is missing, empty or no longer the size recorded when it was built.
  if (data.size() != sample.size || data.empty()) return false;
  std::string part;
  size_t records = 0;
  size_t number = 0;
  bool ok = true;
  for (size_t at = 0; at < data.size() && ok; at += kRecordBytes) {
    const std::string record = data.substr(at, kRecordBytes);
    part += record + Hex(record);
    // A part is written when it has four records or the data ends. For 100000 bytes there are
    // seven records, the last of 1696 bytes; part 0 takes four, and part 1 takes three and is
    // 34464 + 96 = 34560 bytes long.
    if (++records == kPartRecords || at + kRecordBytes >= data.size()) {
      ok = WriteBytes(parts + "/Big.vkr." + std::to_string(number++), part);
      part.clear();
      records = 0;
    }
  }
  const std::string name = sample.manifestName;
  // The split size counts archive bytes without the checksums between them, so it is 65536
  // although a full part file is longer.
  const std::string manifest =
      "version=2\nserver=origin\nlocation=" + location + "\nmaxretry=2\ncandeactivate=1\n" +
      "serverpath=" + name + "-path\npath=parts/\n" +
      "transport=" + name + "-transport\nmd5size=" + std::to_string(kRecordBytes) +
      "\nsplitsize=" + std::to_string(kRecordBytes * kPartRecords) + "\n" +
      "file=" + name + "\nname=" + name + "\nsize=" + std::to_string(sample.size) + "\npath=" + name +
      "-path\ntransportitem=" + name + "-transport\nvalidserver=origin\n";
  // The manifest is written only when every part was, so a failed run does not write one that
  // announces missing parts.
  return ok && WriteBytes(sample.media + "/Installer.mfil", manifest);
}

}  // namespace QuorvaneSample
