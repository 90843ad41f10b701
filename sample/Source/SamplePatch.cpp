/*
 * Builds a made-up installed game and a signed patch archive that updates it, as real files below
 * one folder. A list of file records comes first, giving old contents, new contents and how the
 * patch treats each file. The installed archives, loose files, patch data and list files are
 * largely derived from it, so that they agree. Patch data is filled in before the patch archive is
 * written, and signing comes last because it appends to the finished file. The tools bsdiff,
 * bspatch and objcopy exchange their input and output through a scratch folder.
 */
#include "Sample/SamplePatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>

#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Sample/MediaTools.h"
#include "Sample/PatchForms.h"
#include "Sample/SampleSigning.h"

namespace QuorvaneSample {

namespace {

namespace V = Quorvane::Vakra;

// Paths keep the backslash form in which the archives and lists name files; Slashes converts them
// just before they are used on disk.
constexpr char kGameApplication[] = "Korrath Realms.app";
constexpr char kLauncherApplication[] = "Korrath Realms Launcher.app";
constexpr char kExecutable[] = "Korrath Realms.app\\Contents\\MacOS\\Korrath Realms";
constexpr char kCommonArchive[] = "Data\\common.VKR";
constexpr char kLocaleArchive[] = "Data\\enUS\\locale-enUS.VKR";
constexpr char kDayOnePatchArchive[] = "Data\\enUS\\patch-enUS.VKR";

// Game-like records: compressible, but not one repeated byte.
std::string Records(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Each 24-byte row starts 37 higher than the row before, and the odd factor seed | 1 steps the
  // columns. With seed 3, byte 25 is row 1, column 1, and gets 37 + 33 + 3 = 73.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i / 24) * 37 + seed * 11 + (i % 24) * (seed | 1)) & 0xFF);
  return bytes;
}

// The same records with a few runs changed and some added at the end, as a new build has them.
std::string NewBuildOf(const std::string& old, unsigned seed) {
  std::string bytes = old;
  // Runs of 40 bytes change, 1531 apart: 9000 bytes get six, at 97, 1628, 3159, 4690, 6221 and
  // 7752. Input shorter than 138 bytes gets none. Adding 40 to the position, rather than
  // subtracting it from the size, avoids unsigned wrap on short input.
  for (size_t at = 97; at + 40 < bytes.size(); at += 1531) {
    for (size_t i = 0; i < 40; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ (seed + i));
  }
  // The tail makes the size change as well, so 9000 bytes become 9777.
  return bytes + Records(777, seed + 1);
}

std::string Text(const char* title, int lines, int edition) {
  std::string text = std::string(title) + "\r\n";
  for (int i = 0; i < lines; ++i) {
    text += "Line " + std::to_string(i) + ((i + edition) % 7 == 0 ? ": changed in this edition " + std::to_string(edition)
                                                                  : ": the same in every edition") + ".\r\n";
  }
  return text;
}

// The arguments go into the XML unescaped, so they must not hold markup characters such as & or <.
std::string ComponentList(const char* product, const char* name, const char* version) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<componentlist>\n  <component>\n    <product>") +
         product + "</product>\n    <name>" + name + "</name>\n    <version>" + version +
         "</version>\n  </component>\n</componentlist>\n";
}

// The build number is written before the version, the reverse of the parameter order. Both are
// strings, so swapped arguments would still compile.
std::string InfoPlist(const std::string& version, const std::string& build) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>" + build + "</string>\n"
         "\t<key>QuorvaneFileVersion</key>\n\t<string>" + version + "</string>\n"
         "</dict>\n</plist>\n";
}

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Creates the parents from the top down, as mkdir makes one level at a time: "/a/b/c" gives "/a",
// "/a/b", then "/a/b/c". The search starts at index 1 so that a leading slash does not yield an
// empty folder name. Existing folders are accepted, which lets a build run again in the same
// place.
bool MakeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writes a file of the game folder given by its "\" path.
bool WriteGameFile(const std::string& game, const std::string& path, const std::string& bytes) {
  const std::string full = game + "/" + Slashes(path);
  // The game folder and "/" come first, so a separator is found even for a bare name such as
  // Readme.txt, whose folder is then the game folder itself.
  return MakeFolders(full.substr(0, full.find_last_of('/'))) && WriteBytes(full, bytes);
}

struct Entry {
  std::string name;
  std::string contents;
};

// An archive made by our writer, compressed with zlib, with deletion markers for the hidden names.
bool WriteArchive(const std::string& path, const std::vector<Entry>& entries,
                  const std::vector<std::string>& hidden = {}) {
  // The path must contain a "/"; without one the whole path would be taken for the folder and
  // created as such.
  if (!MakeFolders(path.substr(0, path.find_last_of('/')))) return false;
  // Clears an archive left by an earlier build. The result is ignored because a missing file is
  // fine.
  std::remove(path.c_str());
  V::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  const V::CompressionPair zlib{0x02, 0};
  bool ok = ZFileSetCompressionTypes(archive, 1, &zlib);
  for (const Entry& entry : entries) {
    // The handle starts as null and is closed whenever one was handed out, so a failed write does
    // not leave the entry open. Once ok is false, the remaining create and write calls are
    // skipped.
    ZFileHandle* file = nullptr;
    ok = ok && ZFileCreateFile(archive, entry.name.c_str(), static_cast<uint32_t>(entry.contents.size()),
                               V::kEntryCompressed, &file);
    ok = ok && ZFileWriteFile(file, entry.contents.data(), static_cast<uint32_t>(entry.contents.size()));
    if (file != nullptr) ZFileCloseFile(file);
  }
  for (const std::string& name : hidden) ok = ok && ZFileMarkFileDeleted(archive, name.c_str());
  // Closing stands before ok in the expression so that the archive is closed after a failure too,
  // and a failed close also counts as failure.
  return ZFileCloseArchive(archive) && ok;
}

// The patch bsdiff makes from the old to the new bytes, in one of our forms; checked with bspatch.
bool MakeFilePatch(const std::string& work, const std::string& before, const std::string& after, PatchForms::Form form,
                   std::string* patch) {
  // The scratch names are fixed, so only one patch can be made in a work folder at a time.
  const std::string old = work + "/old", wanted = work + "/new", made = work + "/diff", applied = work + "/out";
  bool ok = WriteBytes(old, before) && WriteBytes(wanted, after) && RunTool({"bsdiff", old, wanted, made}) &&
            RunTool({"bspatch", old, applied, made}) && ReadBytes(applied) == after;
  if (ok) {
    *patch = PatchForms::Convert(ReadBytes(made), before, after, form);
    // An empty result from the conversion is treated as failure, so a patched file never goes on
    // with empty patch data.
    ok = !patch->empty();
  }
  // Runs after failures too. The work folder is later removed with rmdir, which succeeds only when
  // the folder is empty.
  for (const std::string& path : {old, wanted, made, applied}) std::remove(path.c_str());
  return ok;
}

// An ELF file of the game's code whose "QUORVANECOMPONENT" section holds the component list, put
// together by objcopy as a maker's build puts its record into the executable. The symbols objcopy
// names after the work folder are stripped, so that every build of the sample makes the same bytes
// and a patch made in one folder applies to the game the disc installs from another.
bool MakeExecutable(const std::string& work, const std::string& code, const std::string& record, std::string* out) {
  const std::string codePath = work + "/code.bin", recordPath = work + "/record.xml", exe = work + "/game";
  // The first objcopy call wraps the raw bytes in an ELF file and turns the .data section it makes
  // into .text. The second names a single file, which objcopy then rewrites in place, adding the
  // record section and stripping symbols.
  bool ok = WriteBytes(codePath, code) && WriteBytes(recordPath, record) &&
            RunTool({"objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64", "--rename-section",
                     ".data=.text,alloc,load,readonly,code,contents", codePath, exe}) &&
            RunTool({"objcopy", "--add-section", "QUORVANECOMPONENT=" + recordPath, "--set-section-flags",
                     "QUORVANECOMPONENT=readonly,contents", "--strip-all", exe});
  if (ok) {
    *out = ReadBytes(exe);
    ok = !out->empty();
  }
  for (const std::string& path : {codePath, recordPath, exe}) std::remove(path.c_str());
  return ok;
}

// The listed path starts out equal to the target; a caller that wants a rename overwrites it
// afterwards. Loose files pass an empty oldArchive and must also be marked as on disk, or they
// would be put in an archive with an empty name.
SamplePatchFile Patched(const char* target, const char* component, std::string before, std::string after,
                        const char* oldArchive) {
  SamplePatchFile file;
  file.target = target;
  file.listedPath = target;
  file.patchData = std::string("Patch\\") + target;
  file.component = component;
  file.kind = SamplePatchFile::kPatched;
  file.before = std::move(before);
  file.after = std::move(after);
  file.oldArchive = oldArchive;
  return file;
}

// The old contents stay empty, which later means that the installed game lacks the file. A caller
// that replaces an existing file sets before itself.
SamplePatchFile Whole(const char* target, const char* component, std::string after) {
  SamplePatchFile file;
  file.target = target;
  file.listedPath = target;
  file.patchData = std::string("Files\\") + target;
  file.component = component;
  file.kind = SamplePatchFile::kWholeFile;
  file.after = std::move(after);
  return file;
}

// Forms one line of patch.lst. The renamed file gives
// "Data\old-name.bin;Patch\Data\new-name.bin;base;Data\new-name.bin"; the fourth field appears
// only when target and listed path differ. A container follows the component after a backslash, as
// in "enUS\Data\enUS\locale-enUS.VKR".
std::string ListLine(const SamplePatchFile& file) {
  // Removed files leave here, before the listed path and patch data are read, because those fields
  // are empty for them: "D:Data\retired.bin;base".
  if (file.kind == SamplePatchFile::kRemoved) return "D:" + file.target + ";" + file.component + "\r\n";
  std::string componentField = file.component;
  if (file.noBackup) componentField += "\\nobackup";
  if (!file.container.empty()) componentField += "\\" + file.container;
  std::string line = file.listedPath + ";" + file.patchData + ";" + componentField;
  if (file.target != file.listedPath) line += ";" + file.target;
  return line + "\r\n";
}

}  // namespace

// Stops at the first failure and returns false, leaving whatever was already written on disk and
// the patch only partly filled in.
bool BuildSamplePatch(const std::string& folder, SamplePatch* patch) {
  *patch = SamplePatch();
  SamplePatch& p = *patch;
  p.folder = folder;
  p.gameFolder = folder + "/Game";
  p.patchFolder = folder + "/Patch";
  p.archiveName = "kor-patch.VKR";
  p.archivePath = p.patchFolder + "/" + p.archiveName;
  p.signatureText = "ARCHIVE";
  p.gameApplication = kGameApplication;
  p.installedVersion = "2.0.0.26";
  p.installedLocales = {"enUS", "deDE"};
  p.patchedComponents = {"base", "enUS"};
  p.patchVersion = "2.0.1.27";
  p.targetVersion = "2.0.1.27";
  p.sourceVersion = "2.0.0.26";
  p.component = "base";
  p.language = "enUS";
  p.launcherPath = kLauncherApplication;
  p.sourceBaseBuildNumber = "26";
  p.destBaseBuildNumber = "27";
  const std::string work = folder + "/work";
  // The three folders must exist before the first tool runs, since the tools work on files inside
  // the work folder.
  if (!MakeFolders(p.gameFolder) || !MakeFolders(p.patchFolder) || !MakeFolders(work)) return false;

  using F = PatchForms::Form;
  std::vector<SamplePatchFile>& files = p.files;
  // Base data in "Data\common.VKR".
  files.push_back(Patched("Data\\story.txt", "base", Text("The story", 300, 1), Text("The story", 340, 2), kCommonArchive));
  files.push_back(Patched("Data\\map.dat", "base", Records(60000, 3), NewBuildOf(Records(60000, 3), 5), kCommonArchive));
  {
    SamplePatchFile renamed = Patched("Data\\new-name.bin", "base", Records(9000, 7), NewBuildOf(Records(9000, 7), 8),
                                      kCommonArchive);
    // Only the listed path takes the old name. The installed archive stores the file under it,
    // while the target and the patch data keep the new one.
    renamed.listedPath = "Data\\old-name.bin";
    files.push_back(renamed);
  }
  files.push_back(Whole("Data\\newzone.dat", "base", Records(20000, 9)));
  {
    // Listed path and patch data stay empty, so the file adds no data to the patch archive and is
    // installed under its target name.
    SamplePatchFile removed;
    removed.target = "Data\\retired.bin";
    removed.component = "base";
    removed.kind = SamplePatchFile::kRemoved;
    removed.before = Records(3000, 10);
    removed.oldArchive = kCommonArchive;
    files.push_back(removed);
  }
  {
    SamplePatchFile expansion = Whole("Data\\frontier.dat", "base", Records(5000, 11));
    expansion.expansionOnly = true;
    files.push_back(expansion);
  }
  // Language data: the base language archive, and the day-one patch archive holding newer
  // versions of two of its files.
  {
    SamplePatchFile strings = Patched("Interface\\strings.txt", "enUS", Text("Strings", 200, 1), Text("Strings", 210, 2),
                                      kLocaleArchive);
    strings.container = kLocaleArchive;
    files.push_back(strings);
  }
  files.push_back(Patched("Interface\\help.txt", "enUS", Text("Help", 120, 1), Text("Help", 125, 2), kLocaleArchive));
  {
    // The patch starts from edition 1 in the base language archive, although the day-one archive
    // is given edition 2 below. The revert flag puts the file in revert.lst, and the patch fits
    // only the older copy.
    SamplePatchFile quests = Patched("Interface\\quests.txt", "enUS", Text("Quests", 150, 1), Text("Quests", 160, 3),
                                     kLocaleArchive);
    quests.revert = true;
    files.push_back(quests);
  }
  {
    SamplePatchFile splash = Patched("Interface\\splash.txt", "enUS", Text("Splash", 40, 1), Text("Splash", 44, 2),
                                     kLocaleArchive);
    splash.noBackup = true;
    files.push_back(splash);
  }
  // Unlike the quests, this patch starts from edition 2, the copy in the day-one archive; the base
  // language archive gets edition 1 below.
  files.push_back(Patched("Interface\\credits.txt", "enUS", Text("Credits", 60, 2), Text("Credits", 66, 3),
                          kDayOnePatchArchive));
  {
    SamplePatchFile record = Whole("QuorvaneComponent.xml", "enUS", ComponentList("Kor", "enUS", "27"));
    // Setting the old contents makes this a replacement: version 26 is installed and the patch
    // carries version 27 whole.
    record.before = ComponentList("Kor", "enUS", "26");
    record.oldArchive = kLocaleArchive;
    files.push_back(record);
  }
  // Loose files of the game folder.
  p.oldExecutableRecord = ComponentList("Kor", "Game", "26");
  p.newExecutableRecord = ComponentList("Kor", "Game", "27");
  std::string oldExecutable, newExecutable;
  const std::string code = Records(24000, 13);
  // Both executables come from the same code bytes, the second with the changes of a new build, so
  // that the patch between them has common data to reuse.
  if (!MakeExecutable(work, code, p.oldExecutableRecord, &oldExecutable) ||
      !MakeExecutable(work, NewBuildOf(code, 14), p.newExecutableRecord, &newExecutable)) {
    return false;
  }
  // Takes and returns a copy, so it can wrap the result of Patched or Whole directly. The flag
  // keeps the file out of the archives and adds it to hdfiles.lst.
  const auto onDisk = [](SamplePatchFile file) {
    file.onDisk = true;
    return file;
  };
  files.push_back(onDisk(Patched(kExecutable, "base", oldExecutable, newExecutable, "")));
  files.push_back(onDisk(Patched("Korrath Realms.app\\Contents\\Info.plist", "base", InfoPlist("2.0.0.26", "26"),
                                 InfoPlist("2.0.1.27", "27"), "")));
  {
    SamplePatchFile list = onDisk(Whole("Korrath Realms.app\\Contents\\Resources\\QuorvaneComponent.xml", "base",
                                        ComponentList("Kor", "Game", "27")));
    list.before = ComponentList("Kor", "Game", "26");
    files.push_back(list);
  }
  {
    SamplePatchFile readme = onDisk(Patched("Readme.txt", "base", Text("Read me", 30, 1), Text("Read me", 33, 2), ""));
    readme.optional = true;
    files.push_back(readme);
  }
  files.push_back(onDisk(Whole("UninstallLocalization.xml", "base", "<localization>\nUninstall Uninstall\n</localization>\n")));

  // The patch data: bsdiff's patches in each of our forms in turn, whole files as they are.
  const F forms[] = {F::kLegacyBSD0, F::kV2BSD0, F::kV2BSDP, F::kLegacyBSDP};
  size_t made = 0;
  for (SamplePatchFile& file : files) {
    if (file.kind == SamplePatchFile::kWholeFile) file.data = file.after;
    if (file.kind != SamplePatchFile::kPatched) continue;
    // The counter advances only for patched files. The first four cover all the forms; the
    // eleventh, Readme.txt, has counter 10, and 10 % 4 = 2 selects kV2BSDP.
    if (!MakeFilePatch(work, file.before, file.after, forms[made++ % std::size(forms)], &file.data)) return false;
  }

  // The installed game.
  std::map<std::string, std::vector<Entry>> archives;
  for (const SamplePatchFile& file : files) {
    // Loose files are gathered separately, and a file without old contents is new in the patch, so
    // it must not appear in the installed game.
    if (file.onDisk || file.before.empty()) continue;
    // The removed file has no listed path and falls back to its target.
    archives[file.oldArchive].push_back({file.listedPath.empty() ? file.target : file.listedPath, file.before});
  }
  // The day-one patch archive holds what the base language archive had first.
  archives[kLocaleArchive].push_back({"Interface\\credits.txt", Text("Credits", 60, 1)});
  archives[kDayOnePatchArchive].push_back({"Interface\\quests.txt", Text("Quests", 150, 2)});
  // The order matters: entry 0 supplies the contents of tips.txt, and entry 1 supplies the name of
  // the deletion marker, both by index further down.
  p.takenOver = {{"Interface\\tips.txt", kDayOnePatchArchive, Text("Tips", 25, 1), false},
                 {"Interface\\oldmenu.txt", kDayOnePatchArchive, "", true}};
  archives[kDayOnePatchArchive].push_back({"Interface\\tips.txt", p.takenOver[0].contents});
  archives[kCommonArchive].push_back({"Sound\\theme.dat", Records(4000, 15)});
  archives["Data\\enUS\\speech-enUS.VKR"].push_back({"Sound\\voice-enUS.dat", Records(3000, 16)});
  // Has the same name as the patched enUS file but lies in the German archive. No patch entry
  // covers the deDE data.
  archives["Data\\deDE\\locale-deDE.VKR"].push_back({"Interface\\strings.txt", Text("Zeichenketten", 50, 1)});
  archives["Data\\deDE\\speech-deDE.VKR"].push_back({"Sound\\voice-deDE.dat", Records(3000, 17)});
  p.backupLocale = "enUS";
  p.backupFiles = {{"Readme.txt", Text("Read me", 30, 1)}, {"Docs\\Manual.txt", Text("Manual", 20, 1)}};
  // Must come before the map is turned into the installed description, or the backup archive would
  // be missing from it.
  for (const auto& [name, contents] : p.backupFiles) archives["Data\\enUS\\backup-enUS.VKR"].push_back({name, contents});
  for (const auto& [name, entries] : archives) {
    SampleGameArchive archive;
    archive.path = name;
    for (const Entry& entry : entries) archive.files.push_back({entry.name, entry.contents});
    if (name == kDayOnePatchArchive) archive.deletionMarkers.push_back(p.takenOver[1].name);
    p.installed.archives.push_back(archive);
  }
  for (const SamplePatchFile& file : files) {
    if (file.onDisk && !file.before.empty()) p.installed.files.push_back({file.target, file.before});
  }
  // The launcher's version file is installed only; it is not among the patched files and so gets
  // no line in the lists.
  p.installed.files.push_back({std::string(kLauncherApplication) + "\\Contents\\Info.plist", InfoPlist("2.0.0.26", "26")});
  // These two match the delete lines below: one is named directly, the other lies in the folder
  // named by "F:Cache\Legacy".
  p.installed.leftovers = {{"Logs\\old-session.log", "An old session.\r\n"}, {"Cache\\Legacy\\index.dat", Records(500, 18)}};

  // The disk contents are written from the installed description itself, so a comparison against
  // that description sees what was really stored.
  for (const SampleGameArchive& archive : p.installed.archives) {
    std::vector<Entry> entries;
    for (const SampleGameFile& file : archive.files) entries.push_back({file.name, file.contents});
    if (!WriteArchive(p.gameFolder + "/" + Slashes(archive.path), entries, archive.deletionMarkers)) return false;
  }
  for (const std::vector<SampleGameFile>* list : {&p.installed.files, &p.installed.leftovers}) {
    for (const SampleGameFile& file : *list) {
      if (!WriteGameFile(p.gameFolder, file.name, file.contents)) return false;
    }
  }

  // The patch archive.
  p.commands =
      "PatchVersion " + p.patchVersion + "\r\n"
      "TargetVersion " + p.targetVersion + "\r\n"
      "ProductCode Kor\r\n"
      "Component " + p.component + "\r\n"
      "Language " + p.language + "\r\n";
  p.conditions = {
      "FileVersionEqualTo \"$(InstallPath)\\Korrath Realms.app\" 2.0.0.26 255.255.255.255",
      "ProductVersionLessThan \"$(InstallPath)\\Korrath Realms.app\" 2.0.1.0 0xFF.0xFF.0xFF.0",
      "ComponentVersionEqualTo Kor.enUS 2.0.0.26",
      "ComponentVersionLessThan Kor.Game 2.0.1.27",
  };
  // The conditions are kept as a list and also copied into the script, in the same order.
  for (const std::string& condition : p.conditions) p.commands += condition + "\r\n";
  // The name after Repairlist must match the entry name under which the patch list is stored
  // below.
  p.commands +=
      "SetLauncher \"$(InstallPath)\\" + p.launcherPath + "\"\r\n"
      "SourceBaseBuildNumber " + p.sourceBaseBuildNumber + "\r\n"
      "DestBaseBuildNumber " + p.destBaseBuildNumber + "\r\n"
      "SourceVersion " + p.sourceVersion + "\r\n"
      "Repairlist patch.lst\r\n";

  std::string patchList, revertList, diskList, optionalList, expansionList;
  std::vector<Entry> contents;
  for (const SamplePatchFile& file : files) {
    patchList += ListLine(file);
    // Uses the listed path, whereas the disk, optional and expansion lists use the target.
    if (file.revert) revertList += file.listedPath + ";" + file.component + "\r\n";
    if (file.onDisk) diskList += file.target + ";" + file.component + "\r\n";
    if (file.optional) optionalList += file.target + "\r\n";
    if (file.expansionOnly) expansionList += file.target + "\r\n";
    // Only removed files lack a patch data path. Whole files store their new contents here,
    // patched ones their converted patch.
    if (!file.patchData.empty()) contents.push_back({file.patchData, file.data});
  }
  p.deleteLines = {"Logs\\old-session.log", "F:Cache\\Legacy"};
  std::string deleteList;
  for (const std::string& line : p.deleteLines) deleteList += line + "\r\n";
  contents.push_back({"patch.cmd", p.commands});
  contents.push_back({"patch.lst", patchList});
  contents.push_back({"revert.lst", revertList});
  contents.push_back({"hdfiles.lst", diskList});
  contents.push_back({"optional.lst", optionalList});
  contents.push_back({"expansiononly.lst", expansionList});
  contents.push_back({"delete.lst", deleteList});
  // The archive has to be closed before it is signed, because the signature covers its final
  // bytes.
  if (!WriteArchive(p.archivePath, contents) || !SignArchiveFile(p.archivePath, p.signatureText)) return false;
  // The helpers have deleted their scratch files, so the folder should be empty; a failure to
  // remove it does not fail the build.
  rmdir(work.c_str());
  return true;
}

}  // namespace QuorvaneSample
