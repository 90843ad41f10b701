/*
 * Works out where the installer puts things and answers questions about path text, from registry
 * paths and free space to the folding of script paths. The user's folders start in HomeInSlashes
 * and leave through AsFolder in "\" form with a trailing separator; GetLocationRoots strips that
 * separator again, and FoldScriptPath and IsProtectedFolder compare against the bare roots. The
 * base install location is settled once per process, while the location roots are gathered anew on
 * each call and so follow the installer state. Disk questions go to Quorvane::File, and leftovers
 * are deleted only after the conflict manager has confirmed their names.
 */
#include "ConflictManager/InstallerPaths.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/Volumes.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/NextRandom.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace STL = Quorvane::STL;

namespace {

bool IsSeparator(char character) { return character == '/' || character == '\\'; }

// A folder can be made (and is removed again) directly inside the candidate.
bool Probe(const STL::String& candidate) {
  // The name is joined on directly, so the candidate must already end with a separator; without
  // one the probe folder would be made beside it.
  const STL::String probe = FormatText("%sQuorvane Installer Temporary - %08x", candidate.c_str(), NextRandom());
  if (!Quorvane::File::CreateDirectory(probe.c_str(), false)) return false;
  Quorvane::File::RemoveDirectory(probe.c_str());
  return true;
}

STL::String AsFolder(STL::String path) {
  path = ToBackslashes(path);
  EnsureTrailingChar(path, '\\');
  return path;
}

// The value of "NAME=..." in the XDG user-dirs file, with $HOME expanded; empty when absent.
STL::String ReadUserDir(const char* name, const STL::String& home) {
  STL::String file;
  // A relative XDG_CONFIG_HOME is ignored and the lookup goes to ~/.config, so the result never
  // depends on the current folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    file = STL::String(config) + "/user-dirs.dirs";
  } else {
    file = home + "/.config/user-dirs.dirs";
  }
  FILE* input = std::fopen(file.c_str(), "r");
  if (input == nullptr) return STL::String();
  STL::String result;
  char line[4096];
  const size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, input) != nullptr) {
    // The "=" must follow at once, so a longer name that merely begins with this one does not
    // match. Matching starts in the first column, which also skips comment lines.
    if (std::strncmp(line, name, nameLength) != 0 || line[nameLength] != '=') continue;
    STL::String value(line + nameLength + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home "/home/ann", "$HOME/Desktop" becomes "/home/ann/Desktop".
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // The loop goes on after a match, so the last usable assignment wins, as it would if a shell
    // read the file. Relative values are dropped.
    if (!value.empty() && value[0] == '/') result = value;
  }
  std::fclose(input);
  return result;
}

// The home folder in "/" form without a trailing slash, except for "/" itself. An absolute HOME
// wins, then the password database; empty when neither gives an absolute path.
STL::String HomeInSlashes() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // The entry lives in static storage that a later call may overwrite, so its folder is copied
    // into a string below.
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return STL::String();
  STL::String text(home);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

STL::String UserFolder(const char* variable, const char* fallback) {
  const STL::String home = HomeInSlashes();
  // Stopping here keeps an unknown home from producing a folder such as "\Desktop\" at the root.
  if (home.empty()) return STL::String();
  STL::String folder = ReadUserDir(variable, home);
  if (folder.empty()) folder = home + "/" + fallback;
  return AsFolder(folder);
}

STL::String Stripped(STL::String path) {
  path = ToBackslashes(path);
  StripTrailingSeparators(path);
  return path;
}

bool CollectFolderEntry(const Quorvane::File::EnumEntry* entry) {
  // The context is ListFolderTree's pair: files first, folders second.
  auto* lists = static_cast<std::pair<PathList, PathList>*>(entry->context);
  STL::String full(entry->directory);
  StripTrailingSeparators(full);
  full += '\\';
  full += entry->name;
  (entry->isDirectory ? lists->second : lists->first).push_back(std::move(full));
  return true;
}

}  // namespace

STL::String GetBaseInstallLocation() {
  // Held by pointer and never deleted, so the text stays valid even while static objects are
  // destroyed at exit.
  static STL::String* location = nullptr;
  static std::once_flag once;
  // Concurrent first callers wait for one computation. The product data must be loaded before the
  // first call, because a location defined later is not seen.
  std::call_once(once, [] {
    location = new STL::String();
    InstallerProductData& product = GetInstallerProductData();
    if (product.IsDefined("MacOS_BaseInstallLocation")) {
      const STL::String candidate = product.ExpandSymbols("{MacOS_BaseInstallLocation}");
      if (Probe(candidate)) {
        *location = candidate;
        return;
      }
    }
    // Taken without a probe: home "/home/ann" gives "\home\ann\Games\".
    const STL::String home = HomeInSlashes();
    *location = AsFolder((home.empty() ? STL::String() : home) + "/Games");
  });
  return *location;
}

STL::String GetDefaultInstallLocation() {
  STL::String location = GetBaseInstallLocation();
  STL::String appended = GetInstallerProductData().ExpandSymbols("{AppendToInstallLocation}");
  if (appended.empty()) return location;
  location += ToBackslashes(appended);
  EnsureTrailingChar(location, '\\');
  return location;
}

// A trailing separator counts as the last one: "\a\b" gives "\a\", but "\a\b\" gives itself. Strip
// the path first to go up from a folder.
STL::String GetParentFolderPath(const STL::String& path) {
  const size_t last = path.find_last_of("/\\");
  if (last == STL::String::npos) return STL::String();
  return ToBackslashes(path.substr(0, last + 1));
}

// Shortens the path one component at a time. With only "/a" present, "/a/b/c" is tried whole, then
// as "/a/b/", then as "/a/", which is returned. The root is the last resort and is not checked for
// existence.
STL::String FindExistingAncestorFolder(const STL::String& path) {
  const int rootLength = Quorvane::File::GetRootLength(path.c_str());
  const size_t root = rootLength > 0 ? std::min(static_cast<size_t>(rootLength), path.size()) : 0;
  size_t length = path.size();
  while (length > root) {
    const STL::String candidate = path.substr(0, length);
    if (Quorvane::File::Exists(candidate.c_str()) == Quorvane::File::kKindDirectory) return candidate;
    // Starting two characters back steps over the separator that ends the current candidate;
    // otherwise the same one would be found again and the loop would not end.
    const size_t separator = length >= 2 ? path.find_last_of("/\\", length - 2) : STL::String::npos;
    if (separator == STL::String::npos) break;
    length = separator + 1;
  }
  return path.substr(0, root);
}

bool IsPathUnderFolder(const STL::String& path, const STL::String& folder, bool strict) {
  if (folder.empty()) return false;
  // Ending the prefix with a separator keeps "\Games2" from counting as under "\Games". It also
  // means that "\Games" without a separator is not under itself, even when strict is false, so
  // callers that want equality compare for it separately.
  STL::String prefix = folder;
  EnsureTrailingChar(prefix, '\\');
  if (strict && path.size() <= prefix.size()) return false;
  return path.size() >= prefix.size() && Quorvane::String::EqualNoCaseN(path.c_str(), prefix.c_str(), prefix.size());
}

bool IsInSystemFolder(const STL::String& path) { return IsPathUnderFolder(path, InstallerGetSystemFolder(), false); }

bool IsOnFixedMedia(const STL::String& path) {
  if (Quorvane::File::IsPlainFile(path.c_str())) return true;
  return !IsOnEjectableMedia(ToForwardSlashes(path).c_str());
}

// "Software\Foo\InstallPath" splits into "Software\Foo" and "InstallPath".
void SplitRegistryKeyPath(const STL::String& keyPath, STL::String& key, STL::String& valueName) {
  const size_t separator = keyPath.find_last_of("/\\");
  if (separator == STL::String::npos || separator == 0 || separator + 1 == keyPath.size()) {
    key = keyPath;
    valueName.clear();
    return;
  }
  key = keyPath.substr(0, separator);
  valueName = keyPath.substr(separator + 1);
}

STL::String ReadRegistryPath(const char* key, const char* valueName, int flags) {
  // Room for any path the system can open; a value that fills it was cut short and names
  // something else.
  char buffer[PATH_MAX];
  // Text that takes all but the terminator's byte is refused too, since it looks the same as a
  // value that was cut there.
  const auto whole = [&buffer] { return std::strlen(buffer) + 1 < sizeof buffer; };
  STL::String result;
  uint32_t size = 0;
  // The first call passes no buffer and only asks for the size. A missing, unresolved or overlong
  // alias falls through to the text form, which must also name something that exists.
  if (ZRegLoadData(key, valueName, flags, nullptr, 0, &size) && size != 0 &&
      ZRegLoadAliasPath(key, valueName, flags, buffer, sizeof buffer) && whole()) {
    result = ToBackslashes(STL::String(buffer));
  } else {
    if (!ZRegLoadText(key, valueName, flags, buffer, sizeof buffer) || !whole()) return STL::String();
    if (Quorvane::File::Exists(buffer) == Quorvane::File::kKindMissing) return STL::String();
    result = ToBackslashes(STL::String(buffer));
  }
  if (result.empty()) return result;
  if (Quorvane::File::Exists(ToForwardSlashes(result).c_str()) == Quorvane::File::kKindDirectory) {
    EnsureTrailingChar(result, '\\');
  }
  if (valueName != nullptr && std::strcmp(valueName, "InstallPath") == 0) {
    // The separator just added must go first, or the last component would be empty.
    // "\Games\Foo.app\" then becomes "\Games\", while "\Games\Foo\" comes out unchanged.
    StripTrailingSeparators(result);
    const size_t separator = result.find_last_of("/\\");
    const char* name = result.c_str() + (separator == STL::String::npos ? 0 : separator + 1);
    if (Quorvane::String::CompareNoCase(Quorvane::String::FindExtension(name), "app") == 0) {
      result.resize(separator == STL::String::npos ? 0 : separator + 1);
    }
    EnsureTrailingChar(result, '\\');
  }
  return result;
}

STL::String ReadRegistryPathByKeyPath(const STL::String& keyPath, int flags) {
  STL::String key;
  STL::String valueName;
  SplitRegistryKeyPath(keyPath, key, valueName);
  return ReadRegistryPath(key.c_str(), valueName.c_str(), flags);
}

bool ListFolderTree(const char* root, PathList& files, PathList& folders, int depth) {
  // Depth counts the root's own level, so depth 1 succeeds only when the root has no subfolders;
  // with one, the nested call arrives here with 0.
  if (depth < 1) return false;
  // Each level collects into its own lists. Looping over the shared folders list instead would
  // break, as the nested calls append to it and may move its storage.
  std::pair<PathList, PathList> local;
  if (!Quorvane::File::EnumerateDirectory(root, &local, CollectFolderEntry, true)) return false;
  files.insert(files.end(), local.first.begin(), local.first.end());
  folders.insert(folders.end(), local.second.begin(), local.second.end());
  for (const STL::String& folder : local.second) {
    if (!ListFolderTree(folder.c_str(), files, folders, depth - 1)) return false;
  }
  return true;
}

InstallerStatus RemoveLeftoversByExtension(const char* root, const char* extension, int depth) {
  PathList files;
  PathList folders;
  // The result is ignored on purpose of coverage: after a partial listing, whatever was found is
  // still cleaned up.
  ListFolderTree(root, files, folders, depth);
  const ConflictManager& manager = GetConflictManager();
  for (const STL::String& file : files) {
    // The extension is passed without its dot, the form FindExtension returns.
    if (std::strcmp(Quorvane::String::FindExtension(file.c_str()), extension) != 0) continue;
    // A user's own file with the same extension is not a leftover.
    if (!manager.IsGeneratedName(ToBackslashes(file).c_str())) continue;
    Quorvane::File::Delete(file.c_str());
  }
  return InstallerStatus();
}

InstallerStatus CheckFreeSpace(const char* path, const char* argument, const char* format, uint64_t needed) {
  const STL::String folder = FindExistingAncestorFolder(ToForwardSlashes(STL::String(path != nullptr ? path : "")));
  const int64_t reported = folder.empty() ? 0 : Quorvane::File::GetFreeSpace(folder.c_str());
  // A zero or negative answer counts as no space, so an unreadable volume fails the check unless
  // nothing is needed.
  const uint64_t free = reported > 0 ? static_cast<uint64_t>(reported) : 0;
  if (free >= needed) return InstallerStatus();
  const STL::String text = FormatLocalizedText(format != nullptr ? format : "", argument != nullptr ? argument : "",
                                               FormatSize(free, false).c_str(), FormatSize(needed, false).c_str());
  // The subtraction cannot wrap, because free is below needed here: 500 needed with 200 free
  // reports 300.
  return InstallerStatus(InstallerStatus::kError, text,
                         Action(Action::kDiskFull, FormatText("%lld", static_cast<long long>(needed - free)).c_str()));
}

void ReplaceExtension(STL::String& path, const char* extension, const char* newExtension) {
  const char* current = Quorvane::String::FindExtension(path.c_str());
  // A path without an extension is left alone unless the caller passes an empty extension, which
  // asks for the new one to be appended.
  if (*current == '\0' && (extension == nullptr || extension[0] != '\0')) return;
  if (Quorvane::String::CompareNoCase(current, extension != nullptr ? extension : "") != 0) return;
  // The cut falls after the dot, which stays: "setup.tmp" with "tmp" and "exe" becomes
  // "setup.exe".
  path.resize(static_cast<size_t>(current - path.c_str()));
  path += newExtension != nullptr ? newExtension : "";
}

STL::String FormatToString(const char* format, ...) {
  // The result holds at most 4095 characters.
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  Quorvane::String::VFormat(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

void AfterRegistryPathReadHook(STL::String&) {}
void AfterLeftoverCleanupHook() {}

STL::String InstallerGetHomeFolder() {
  const STL::String home = HomeInSlashes();
  return home.empty() ? STL::String() : AsFolder(home);
}

STL::String InstallerGetDesktopFolder() { return UserFolder("XDG_DESKTOP_DIR", "Desktop"); }
STL::String InstallerGetDocumentsFolder() { return UserFolder("XDG_DOCUMENTS_DIR", "Documents"); }
STL::String InstallerGetSystemFolder() { return "\\usr\\"; }

// Each call reads the user-dirs file again for the desktop and the documents folder, so avoid it
// in tight loops. Unset locations are left out, and two entries may be equal or nested.
PathList GetLocationRoots() {
  PathList roots;
  const InstallerState& state = GetInstallerState();
  for (const STL::String& folder : {state.InstallPath, state.BaseUninstallPath, InstallerGetDesktopFolder(),
                                    InstallerGetDocumentsFolder()}) {
    STL::String root = Stripped(folder);
    if (!root.empty()) roots.push_back(std::move(root));
  }
  return roots;
}

namespace {

// Most paths have nothing to fold.
bool IsPlainScriptPath(const STL::String& path) {
  bool plain = true;
  for (size_t index = 0; plain && index < path.size(); ++index) {
    if (IsSeparator(path[index])) {
      const char next = index + 1 < path.size() ? path[index + 1] : '\0';
      // A doubled separator at the very start is left alone, since it may belong to the root;
      // anywhere later it needs folding.
      if (index > 0 && IsSeparator(next)) plain = false;
      // Only whole "." and ".." components count: "\a\.." needs folding, while "\a\.hidden" and
      // "\a\..b" do not.
      if (next == '.' && (index + 2 >= path.size() || IsSeparator(path[index + 2]) ||
                          (path[index + 2] == '.' && (index + 3 >= path.size() || IsSeparator(path[index + 3]))))) {
        plain = false;
      }
    }
  }
  // The first component of a relative path has no separator before it, so the loop misses it. A
  // name such as "..b" is caught here as well, which only costs a fold that leaves it unchanged.
  if (path.compare(0, 2, "..") == 0 || path.compare(0, 2, ".\\") == 0 || path == ".") plain = false;
  return plain;
}

// Rebuilds the path from a stack of components, with ".." popping one. On failure out is not
// touched.
bool FoldScriptPath(const STL::String& path, STL::String& out) {
  const STL::String text = ToBackslashes(path);
  const int rootLength = Quorvane::File::GetRootLength(text.c_str());
  const size_t root = rootLength > 0 ? std::min(static_cast<size_t>(rootLength), text.size()) : 0;
  // ".." may not climb above the location the path starts in.
  size_t floor = 0;
  for (const STL::String& location : GetLocationRoots()) {
    // The equality test is needed because IsPathUnderFolder rejects the location itself when it
    // has no trailing separator.
    if (!IsPathUnderFolder(text, location, false) && Quorvane::String::CompareNoCase(text.c_str(), location.c_str()) != 0) continue;
    size_t depth = 0;
    for (size_t index = root; index < location.size(); ++index) {
      // Counts the places where a component starts, so "\home\ann\Games" has depth 3.
      if ((index == root || IsSeparator(location[index - 1])) && !IsSeparator(location[index])) ++depth;
    }
    // With nested locations the deepest one that holds the path sets the limit.
    floor = std::max(floor, depth);
  }
  STL::Vector<STL::String> parts;
  size_t start = root;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == STL::String::npos) end = text.size();
    const STL::String part = text.substr(start, end - start);
    if (part == "..") {
      // Under "\home\ann\Games" the floor is 3: "\home\ann\Games\Foo\.." pops to 3 parts and
      // passes, and one more ".." fails. With floor 0 this also keeps pop_back off an empty list.
      if (parts.size() <= floor) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  out = text.substr(0, root);
  for (size_t index = 0; index < parts.size(); ++index) {
    if (index != 0) out += '\\';
    out += parts[index];
  }
  // A trailing separator marks a folder and is kept. When no parts remain, out is the bare root
  // and must not gain a second one.
  if (!parts.empty() && IsSeparator(text.back())) out += '\\';
  return true;
}

}  // namespace

bool CanonicalizeScriptPath(const STL::String& path, STL::String& out) {
  if (!IsPlainScriptPath(path)) return FoldScriptPath(path, out);
  out = path;
  return true;
}

bool CanonicalizeScriptPath(STL::String&& path, STL::String& out) {
  // Folding takes the path by const reference, so the caller's string is moved from only when it
  // is plain.
  if (!IsPlainScriptPath(path)) return FoldScriptPath(path, out);
  out = std::move(path);
  return true;
}

bool IsProtectedFolder(const STL::String& key) {
  const STL::String folder = Stripped(key);
  const int rootLength = Quorvane::File::GetRootLength(folder.c_str());
  // Also catches an empty key, which is thereby protected.
  if (folder.size() <= static_cast<size_t>(rootLength > 0 ? rootLength : 0)) return true;
  PathList guarded = GetLocationRoots();
  // Home is not among the location roots, so it is added here.
  const STL::String home = Stripped(InstallerGetHomeFolder());
  if (!home.empty()) guarded.push_back(home);
  for (const STL::String& root : guarded) {
    // The arguments are swapped against the usual order, asking whether the root lies below the
    // folder. A root "\home\ann\Games" thus protects "\home\ann" and "\home", but not
    // "\home\ann\Games\Foo".
    if (Quorvane::String::CompareNoCase(root.c_str(), folder.c_str()) == 0 || IsPathUnderFolder(root, folder, true)) return true;
  }
  return false;
}
