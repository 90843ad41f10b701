/*
 * Copies the installer's own data out of its archives onto the disk and finds the copies for the
 * interface. OpenInternalArchive turns a role into an archive path, and ExtractInternalData opens
 * that archive and extracts one file or a folder through ExtractVKRFile. EnsureUIDataFile fetches
 * a missing interface file from the preload archive or else the main one; FindUIDataFile then
 * looks in the application folder before the temporary one. Steps report an InstallerStatus, and
 * Take gathers these into one result and says whether to go on.
 */
#include "Application/InternalArchives.h"

#include <dirent.h>
#include <strings.h>

#include <climits>
#include <cstdlib>

#include "Application/DataFileIndex.h"
#include "Application/InstallerFolders.h"
#include "Application/StatusSheet.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/MediaVolumes.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ArchiveHandle.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/InstallerOgg.h"
#include "Repack/VKREnumerator.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/AttributeNameTable.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

using Text = Quorvane::STL::String;

namespace {

constexpr int32_t kInternalArchivePriority = 2000;
constexpr uint32_t kFilesBelow = 3;  // recursive, files

// The installer data's names already extracted, and whether the user skipped the case warnings;
// both used by one thread at a time (the controller, then the install thread).
AttributeNameTable& ExtractedNames() {
  static AttributeNameTable names;
  return names;
}
bool gSkipCaseWarnings = false;

const char* RoleSymbol(InternalArchiveRole role) {
  switch (role) {
    case InternalArchiveRole::kPreloadInterface:
      return "MacOS_PreloadUIData";
    case InternalArchiveRole::kMainInterface:
      return "MacOS_MainUIData";
    default:
      return "MacOS_InstallerData";
  }
}

// The role's archive location; a missing symbol falls back to the installer data's.
Text ArchiveLocation(InternalArchiveRole role) {
  InstallerProductData& data = GetInstallerProductData();
  const char* symbol = RoleSymbol(role);
  if (!data.IsDefined(symbol)) symbol = RoleSymbol(InternalArchiveRole::kInstallerData);
  // With neither symbol defined the location is empty, and OpenInternalArchive uses the
  // "{InternalArchive}" symbol instead.
  if (!data.IsDefined(symbol)) return Text();
  // The symbol's name is put in braces before it is expanded, as in "{MacOS_MainUIData}".
  return data.ExpandSymbols(FormatText("{%s}", symbol).c_str());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A name taken from the installation data may become a disk path only when it is relative and
// has no ".." component: it cannot leave the folder it is extracted into.
bool StaysInside(const Text& name) {
  // Both kinds of slash count, because names may come in either form. A colon is refused anywhere
  // in the name.
  if (name.empty() || IsSeparator(name[0]) || name.find(':') != Text::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Compares whole components, so "a/../b" is refused but "a..b" is allowed. After a trailing
    // slash the last component is empty, which passes.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return name.find_first_of("\r\n") == Text::npos;
}

InstallerStatus NameLeavesFolder(const Text& name, const char* where) {
  return InstallerStatus(InstallerStatus::kError,
                         FormatLocalizedText("The installation data names a file outside its folder: \"%s\". "
                                             "{ContactTechSupport} (%s)",
                                             name.c_str(), where),
                         Action(Action::kFileError, name));
}

bool ExistsOnDisk(const Text& path) { return Quorvane::File::Exists(ToForwardSlashes(path).c_str()) != 0; }

bool IsPlainFileOnDisk(const Text& path) { return Quorvane::File::IsPlainFile(ToForwardSlashes(path).c_str()); }

bool HasExtension(const Text& path, const char* extension) {
  const size_t dot = path.find_last_of('.');
  // The dot must come after the last separator, so "a.ogg/b" has no extension.
  const size_t separator = path.find_last_of("\\/");
  return dot != Text::npos && (separator == Text::npos || dot > separator) &&
         strcasecmp(path.c_str() + dot + 1, extension) == 0;
}

// Takes the step's status when it is at least as bad as the result so far.
bool Take(InstallerStatus& result, const InstallerStatus& step) {
  if (step.level >= result.level) result.Assign(step);
  // Judges the result gathered so far and not the step alone: after an error this stays false even
  // if a later step succeeds. Warnings let the work go on.
  return result.level <= InstallerStatus::kWarning;
}

// Writes the bytes into a file created new: an existing name is never opened, so a link put there
// cannot redirect the write.
InstallerStatus WriteNewFile(const Text& path, const void* data, size_t size) {
  InstallerStatus result;
  InstallerFile file;
  // A size of zero still creates the file and leaves it empty.
  if (Take(result, file.CreateNew(path.c_str())) && size > 0) {
    Take(result, file.Overwrite(static_cast<int>(size), data));
  }
  // Closed after a failed write as well. The status of closing counts, because buffered data may
  // fail to reach the disk only then.
  const InstallerStatus closed = file.Close();
  if (closed.level >= result.level) result.Assign(closed);
  return result;
}

// The on-disk spelling of an existing path, each component as the folder holds it; empty when a
// component cannot be found. The file layer finds names without regard to case, the folders do
// not, so the spelling asked for may exist only in another case.
Text RealSpelling(const Text& path) {
  char resolved[PATH_MAX];
  // The spelling as given is tried first; the walk through the folders below is needed only when
  // it does not resolve.
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  if (path.empty() || path[0] != '/') return Text();
  Text real;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == Text::npos) end = path.size();
    const Text component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    const Text folder = real.empty() ? Text("/") : real;
    Text found;
    if (DIR* listing = opendir(folder.c_str())) {
      while (dirent* entry = readdir(listing)) {
        // An exact match ends the search, while a match in another case is only remembered, so
        // "Logo.png" is preferred to "logo.png" when a folder holds both.
        if (component == entry->d_name) {
          found = entry->d_name;
          break;
        }
        if (found.empty() && strcasecmp(component.c_str(), entry->d_name) == 0) found = entry->d_name;
      }
      closedir(listing);
    }
    if (found.empty()) return Text();
    real += "/" + found;
  }
  // The rebuilt path may still contain links or "..", which are resolved here.
  if (realpath(real.c_str(), resolved) == nullptr) return Text();
  return resolved;
}

void CheckFileNameCase(const Text& name, const Text& found) {
  if (gSkipCaseWarnings) return;
  const Text real = RealSpelling(ToForwardSlashes(found));
  // When the real spelling cannot be found there is nothing to compare, so no warning is shown.
  if (real.empty()) return;
  // The request is usually relative while the file found has its folder in front, so only the end
  // is compared. For "UI\Logo.png" and "/tmp/UI/logo.png" the tail is "UI/logo.png": the slashes
  // count as equal, the "L" does not, and the warning appears.
  const Text tail = real.size() > name.size() ? real.substr(real.size() - name.size()) : real;
  bool same = tail.size() == name.size();
  for (size_t i = 0; same && i < name.size(); ++i) {
    const char a = name[i] == '\\' ? '/' : name[i];
    const char b = tail[i] == '\\' ? '/' : tail[i];
    same = a == b;
  }
  if (same) return;
  const InstallerStatus warning(
      InstallerStatus::kWarning,
      FormatText("A problem with filename case has been detected. The data references a file named \"%s\", but the "
                 "actual filename is \"%s\".",
                 name.c_str(), ToBackslashes(tail).c_str()));
  const Text title = FormatLocalizedText("{UnableToLoadData}");
  const Text ok = FormatLocalizedText("{OK}");
  // An answer of 2 silences these warnings for as long as the program runs.
  if (ShowStatusSheet({warning}, title.c_str(), ok.c_str(), "Skip Warnings", 1) == 2) gSkipCaseWarnings = true;
}

}  // namespace

// The answer is fixed, so FindUIDataFile looks in an "English" subfolder before the folder itself.
const char* InstallerGetBundleLanguage() { return "English"; }

bool FileExistsInArchive(Quorvane::Vakra::Archive* archive, const char* path) {
  return archive != nullptr && path != nullptr && ZFileFileExists(archive, path, 0, nullptr) != 0;
}

InstallerStatus OpenInternalArchive(VKRArchive& archive, InternalArchiveRole role, uint32_t flags) {
  const Text location = ArchiveLocation(role);
  Text path;
  if (!location.empty()) {
    // The location holds three fields parted by colons: the title for the request to the user, the
    // volume, and the archive's path on it.
    const Text title = GetDelimitedField(location.c_str(), ':', 0);
    const Text volume = GetDelimitedField(location.c_str(), ':', 1);
    const Text relative = GetDelimitedField(location.c_str(), ':', 2);
    path = GetBasePath() + relative;
    if (!IsOnFixedMedia(path)) {
      // The volume is searched for first, and the user is asked only when that finds nothing. An
      // empty answer from both ends the opening with kCancel.
      Text medium = FindMediaVolume(volume.c_str(), relative.c_str());
      if (medium.empty()) medium = RequestMediaFromUser(volume.c_str(), relative.c_str(), title.c_str());
      if (medium.empty()) return InstallerStatus(InstallerStatus::kCancel);
      path = medium + relative;
    }
  } else {
    path = GetSymbols().ExpandSymbols("{InternalArchive}");
  }
  // The archive belongs to the caller's object, which has to live for as long as the data is being
  // read.
  return archive.OpenContainer(path.c_str(), kInternalArchivePriority, flags);
}

InstallerStatus ExtractVKRFile(Quorvane::Vakra::Archive* archive, const char* source, const char* destination) {
  const Text target = destination != nullptr ? destination : "";
  // An existing target counts as done: it is neither compared nor overwritten, so repeated
  // requests cost little.
  if (ExistsOnDisk(target)) return InstallerStatus();
  InstallerStatus result;
  VKRFile::ByteBuffer data;
  // The whole file is read into memory before anything is created, so a failed read leaves no
  // empty folder or file behind.
  if (!Take(result, VKRFile::ReadWholeFile(source, archive, data))) return result;

  const Text folder = GetParentFolderPath(target);
  const Text diskFolder = ToForwardSlashes(folder);
  // A target without a folder part needs no folder and skips the creation.
  if (!diskFolder.empty() && !Quorvane::File::IsDirectory(diskFolder.c_str()) &&
      !Quorvane::File::CreateDirectory(diskFolder.c_str(), true)) {
    return InstallerStatus(
        InstallerStatus::kError,
        FormatLocalizedText("{CouldntCreateFolder%s} {ContactTechSupport} (ExtractVKRFile)", diskFolder.c_str()),
        Action(Action::kWriteError, diskFolder));
  }

  if (HasExtension(target, "ogg")) {
    Text wav = target;
    // An Ogg file is stored decoded under another name: for "a/b.ogg" only "a/b.wav" is written.
    ReplaceExtension(wav, "ogg", "wav");
    if (wav.size() > 1023) wav.resize(1023);
    OggWavBuffer decoded;
    if (!Take(result, InstallerDecompressOgg(data.Data(), static_cast<uint32_t>(data.Size()), decoded))) return result;
    // The check above looks at the Ogg name, so the sound is written again: the old WAV goes
    // first (a link is removed, never followed).
    if (ExistsOnDisk(wav)) Quorvane::File::Delete(ToForwardSlashes(wav).c_str());
    Take(result, WriteNewFile(wav, decoded.Data(), decoded.Size()));
    return result;
  }
  Take(result, WriteNewFile(target, data.Data(), data.Size()));
  return result;
}

InstallerStatus ExtractArchiveFolder(Quorvane::Vakra::Archive* archive, const char* prefix, const char* destination) {
  // A null archive stands for the first registered one.
  if (archive == nullptr) archive = Quorvane::Vakra::NextRegisteredArchive(nullptr);
  // Both texts are joined to the names without a separator, and a name that starts with one is
  // refused below. A prefix or destination that is a folder must therefore end in its own
  // separator.
  const Text base = prefix != nullptr ? prefix : "";
  const Text folder = destination != nullptr ? destination : "";
  InstallerStatus result;
  VKREnumerator enumerator;
  if (!Take(result, enumerator.Open(archive, base.c_str(), kFilesBelow))) return result;
  for (;;) {
    Text name;
    // An empty name marks the end of the listing.
    if (!Take(result, enumerator.Next(name)) || name.empty()) break;
    if (!StaysInside(name)) {
      Take(result, NameLeavesFolder(name, "ExtractArchiveFolder"));
      // One bad name ends the whole extraction; files written before it stay on disk.
      break;
    }
    if (!Take(result, ExtractVKRFile(archive, (base + name).c_str(), (folder + name).c_str()))) break;
  }
  return result;
}

InstallerStatus ExtractInternalData(const char* name, bool folder, InternalArchiveRole role, uint32_t flags) {
  const Text requested = name != nullptr ? name : "";
  // Only requests for the installer's data are remembered by name. Those for the two interface
  // archives rely on ExtractVKRFile's look at the disk.
  const bool installerData = role != InternalArchiveRole::kPreloadInterface && role != InternalArchiveRole::kMainInterface;
  int ignored = 0;
  // A name already recorded returns success without opening the archive, so no medium is asked for
  // again.
  if (installerData && ExtractedNames().Find(requested.c_str(), ignored)) return InstallerStatus();

  VKRArchive archive;
  InstallerStatus opened = OpenInternalArchive(archive, role, flags);
  if (opened.level > InstallerStatus::kWarning) return opened;
  // Recorded only after the archive has opened, so a request that was cancelled at the medium can
  // be made again.
  if (installerData) ExtractedNames().Insert(requested.c_str(), 1);

  const Text temporary = GetTemporaryDataFolder();
  if (folder) return ExtractArchiveFolder(archive.Get(), requested.c_str(), temporary.c_str());
  Text source = requested;
  // Sounds are looked up as Ogg: a request for "click.wav" reads "click.ogg", and ExtractVKRFile
  // decodes it back to "click.wav".
  ReplaceExtension(source, "wav", "ogg");
  const Text relative = GetDataFileIndex().MakeRelative(source, 0);
  // Checked before the name is joined to the temporary folder, since the joined path would no
  // longer show where the name began.
  if (!StaysInside(relative)) return NameLeavesFolder(relative, "ExtractInternalData");
  return ExtractVKRFile(archive.Get(), source.c_str(), (temporary + relative).c_str());
}

InstallerStatus EnsureUIDataFile(const char* name) {
  const Text requested = name != nullptr ? name : "";
  const Text temporary = ToBackslashes(GetTemporaryDataFolder());
  Text full = ToBackslashes(requested);
  // A name that already holds the temporary folder is used as it stands; others are joined to that
  // folder. The case of letters does not matter here.
  if (!Quorvane::String::FindNoCase(full.c_str(), temporary.c_str(), full.size()) || temporary.empty()) {
    char joined[1025];
    Quorvane::String::JoinPath(joined, sizeof joined, temporary.c_str(), requested.c_str());
    full = joined;
  }
  if (ExistsOnDisk(full)) return InstallerStatus();

  InstallerStatus status;
  {
    // Opened only to learn whether the preload archive can be used. The scope closes it before
    // ExtractInternalData opens it again.
    VKRArchive archive;
    status.Assign(OpenInternalArchive(archive, InternalArchiveRole::kPreloadInterface, 0));
  }
  // Stricter than the other checks: here even a warning ends the attempt.
  if (status.level >= InstallerStatus::kWarning) return status;
  const Text inArchive = GetDataFileIndex().MakeRelative(requested, 1);
  status.Assign(ExtractInternalData(inArchive.c_str(), false, InternalArchiveRole::kPreloadInterface, 0));
  if (status.level > InstallerStatus::kWarning) {
    // The main archive is tried only when the preload one fails, and its status is taken only when
    // it is better than a warning. Otherwise the caller sees the first failure.
    const InstallerStatus second = ExtractInternalData(inArchive.c_str(), false, InternalArchiveRole::kMainInterface, 0);
    if (second.level < InstallerStatus::kWarning) status.Assign(second);
  }
  return status;
}

Text FindUIDataFile(const char* name, InstallerStatus& status, bool extract) {
  const Text requested = name != nullptr ? name : "";
  // Without extraction the status keeps the value the caller passed in, and it is still read
  // below, so it must be set beforehand.
  if (extract) status.Assign(EnsureUIDataFile(requested.c_str()));
  const Text language = InstallerGetBundleLanguage();
  const Text application = InstallerFolders::ApplicationFolder();
  Text found;
  for (const Text& candidate : {application + language + "/" + requested, application + requested}) {
    // The first match stays, so the language's subfolder goes before the plain folder. A file in
    // the application folder is used even if the extraction failed.
    if (found.empty() && !application.empty() && IsPlainFileOnDisk(candidate)) found = candidate;
  }
  if (found.empty()) {
    if (status.level > InstallerStatus::kWarning) return Text();
    const Text temporary = ToForwardSlashes(GetTemporaryDataFolder());
    for (const Text& candidate : {temporary + language + "/" + requested, temporary + requested}) {
      if (found.empty() && !temporary.empty() && IsPlainFileOnDisk(candidate)) found = candidate;
    }
  }
  // Nothing was found, yet there was no error: the name comes back as requested, so a result that
  // is not empty does not prove that the file exists.
  if (found.empty()) return requested;
  CheckFileNameCase(requested, found);
  return ToForwardSlashes(found);
}

Text LocateUIDataFile(const char* name, InstallerStatus& status) { return FindUIDataFile(name, status, true); }
