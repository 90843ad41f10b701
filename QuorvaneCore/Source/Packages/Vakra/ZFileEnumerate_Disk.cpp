// The on-disk enumerator: a folder archive's tree through the file API, the files of a folder
// before the folders queued after it.
#include <algorithm>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Enumerator.h"

namespace Quorvane::Vakra {

namespace {

struct Listing {
  const STL::String* folder;
  STL::Deque<STL::String>* files;
  STL::Deque<STL::String>* folders;
  size_t filesBefore;
  size_t foldersBefore;
};

bool AddEntry(const File::EnumEntry* entry) {
  auto* listing = static_cast<Listing*>(entry->context);
  STL::String path = *listing->folder + entry->name;
  (entry->isDirectory ? listing->folders : listing->files)->push_back(std::move(path));
  return true;
}

// Cut to size - 1 characters and terminated, with "/" turned into "\".
void CopyRelative(char* buffer, uint32_t size, const char* relative) {
  if (buffer == nullptr || size == 0) return;
  String::Copy(buffer, relative, size);
  for (char* c = buffer; *c != '\0'; ++c) {
    if (*c == '/') *c = '\\';
  }
}

}  // namespace

OnDiskEnumerator::OnDiskEnumerator(Archive* archive, uint32_t flags, const char* folder)
    : Enumerator(archive, flags, folder) {}

// One level of the folder (which ends in a separator) onto the queues; the files it adds in
// byte order, so an enumeration does not depend on the order the system lists them in.
bool OnDiskEnumerator::List(const STL::String& folder, bool* addedFolders) {
  Listing listing{&folder, &files_, &folders_, files_.size(), folders_.size()};
  const bool ok = File::EnumerateDirectory(folder.c_str(), &listing, &AddEntry, false);
  std::sort(files_.begin() + static_cast<std::ptrdiff_t>(listing.filesBefore), files_.end());
  if (addedFolders != nullptr) *addedFolders = folders_.size() > listing.foldersBefore;
  return ok;
}

void OnDiskEnumerator::Clear() {
  files_.clear();
  folders_.clear();
}

bool OnDiskEnumerator::Start() {
  if (File::Exists(prefix_.c_str()) != File::kKindDirectory) return false;
  bool added = false;
  const bool ok = List(prefix_, &added);
  std::sort(folders_.begin(), folders_.end());
  return ok;
}

EnumerationStatus OnDiskEnumerator::Next(char* buffer, uint32_t size) {
  for (;;) {
    while (files_.empty()) {
      if (folders_.empty()) return kEnumerationEnd;
      const STL::String folder = folders_.front();
      bool added = false;
      if (Recursive()) List(folder + "/", &added);
      if (Wants(EnumerateFlag::kFolders)) {
        const char* relative = Relative(folder.c_str());
        if (std::char_traits<char>::length(relative) >= size) {
          Clear();
          return kEnumerationBufferTooSmall;
        }
        CopyRelative(buffer, size, relative);
      }
      folders_.pop_front();
      if (added) std::sort(folders_.begin(), folders_.end());
      if (Wants(EnumerateFlag::kFolders)) return kEnumerationFolder;
    }
    if (!Wants(EnumerateFlag::kFiles)) {
      files_.pop_front();
      continue;
    }
    const char* relative = Relative(files_.front().c_str());
    if (std::char_traits<char>::length(relative) >= size) {
      Clear();
      return kEnumerationBufferTooSmall;
    }
    CopyRelative(buffer, size, relative);
    files_.pop_front();
    return kEnumerationFile;
  }
}

}  // namespace Quorvane::Vakra
