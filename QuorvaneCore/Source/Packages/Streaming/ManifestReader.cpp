/*
 * Reads manifests from local files, http URLs or memory into a ManifestDatabase. Read loads one
 * source and hands its text to the parser of its kind; a parser that meets the name of another
 * manifest goes back to Read through Chain. One reader serves one such tree, so visited_, depth_
 * and remote_ hold for all of it. The parsers stop at the first line they refuse and return false,
 * while what they stored before stays in the database. Each parser holds the database mutex across
 * the manifests it chains to, so the same thread must be able to lock it again.
 */
#include "ManifestReader.h"

#include <cctype>
#include <cstring>

#include "ManifestDownload.h"
#include "ManifestLines.h"
#include "Quorvane/Streaming/MakeAbsolutePath.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Streaming::Manifests {

namespace {

constexpr const char* kItemContext = "ManifestInfo::ReadDirectFileFromBuffer";
constexpr const char* kFileContext = "FileManifest::ReadDirectFileFromBuffer";
constexpr const char* kSourceContext = "SourceManifest::ReadDirectFileFromBuffer";
constexpr const char* kTransportContext = "Transport::ReadDirectFileFromBuffer";
constexpr size_t kMaxSourceUrl = 1023;
// AddSource adds server paths under this name, and file lines use it unless a server path has the
// file's own name. A file item may keep a view of it, as a literal lives as long as the program.
constexpr const char* kOldVersionBase = "old-version1-base";
// The absolute paths MakeAbsolutePath can give are shorter than this.
constexpr size_t kMaxAbsolutePath = 1024;

void Fail(const char* text) { Debug::PushError(0, text, Debug::kFacilityStorage); }

// Error texts quote outside text cut to a readable length.
int Quoted(std::string_view text) { return static_cast<int>(text.size() > 200 ? 200 : text.size()); }

const char* ContextOf(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::kItem: return kItemContext;
    case ManifestKind::kFile: return kFileContext;
    case ManifestKind::kSource: return kSourceContext;
    case ManifestKind::kTransport: return kTransportContext;
  }
  return kItemContext;
}

STL::String Text(std::string_view view) { return STL::String(view.data(), view.size()); }

}  // namespace

ManifestReader::ManifestReader(ManifestDatabase* database, const ReadOptions& options)
    : database_(database), options_(options), remote_(options.remote) {
  // Folding a path then costs one lookup a byte; the table follows the C locale in force when the
  // reader is made.
  for (int c = 0; c < 256; ++c) fold_[c] = static_cast<unsigned char>(std::tolower(c));
}

// Works byte for byte, so a folded text is as long as its source; AbsolutePathOf relies on this
// when it joins a folded folder and a folded leaf.
void ManifestReader::FoldInto(std::string_view text, STL::String* out) const {
  out->resize(text.size());
  char* to = out->data();
  for (size_t i = 0; i < text.size(); ++i) to[i] = static_cast<char>(fold_[static_cast<unsigned char>(text[i])]);
}

bool ManifestReader::Chain(ManifestKind kind, std::string_view source, const char* context) {
  const STL::String name = Text(source);
  // visited_ already ends a loop of the same names; this bounds a chain in which each manifest
  // names yet another one.
  if (depth_ >= kMaxManifestDepth) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - manifests chained more than %d deep at %.*s", context,
                       kMaxManifestDepth, Quoted(source), source.data());
    return false;
  }
  return Read(kind, name.c_str());
}

bool ManifestReader::Read(ManifestKind kind, const char* source) {
  const std::string_view view(source);
  const bool url = StartsWithNoCase(view, "http://");
  if (remote_ && !url) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - a manifest from a server may not name the local file %.*s",
                       ContextOf(kind), Quoted(view), source);
    return false;
  }
  // Two spellings of one file share a canonical path and so count as one manifest, while URLs
  // compare as written. The key goes into visited_ before the load: a manifest that names itself
  // then gets true at once, and one that failed to load is not tried again by this reader.
  STL::String key = url ? STL::String(source) : Inode::GetCanonicalPath(STL::String(source));
  if (key.empty()) key = source;
  // Each manifest is read once per reading, however often it is named.
  if (!visited_.insert(key).second) return true;

  STL::String text;
  if (!Load(kind, source, url, &text)) return false;
  const bool savedRemote = remote_;
  // Once set, it holds for everything chained below a URL; putting it back afterwards lets a local
  // manifest above go on naming local files.
  remote_ = remote_ || url;
  ++depth_;
  const bool parsed = Parse(kind, text.data(), text.size());
  --depth_;
  remote_ = savedRemote;
  if (!parsed && !url) {
    if (kind == ManifestKind::kItem) Fail("Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed");
    if (kind == ManifestKind::kFile) Fail("FileManifest::ReadDirectFile - ReadDirectFileFromBuffer failed");
  }
  return parsed;
}

bool ManifestReader::Load(ManifestKind kind, const char* source, bool url, STL::String* text) {
  if (!url) {
    char* data = nullptr;
    uint32_t size = 0;
    if (!File::LoadFile(source, &data, &size, 0)) {
      switch (kind) {
        case ManifestKind::kItem: Fail("Manifests::ReadDirectFile - LoadFile failed"); break;
        case ManifestKind::kFile: Fail("FileManifest::ReadDirectFile - LoadFile failed"); break;
        case ManifestKind::kSource: Fail("SourceManifest::ReadDirectfile - failed to load file"); break;
        case ManifestKind::kTransport: Fail("Transport::ReadDirectFile - failed to load file"); break;
      }
      return false;
    }
    text->assign(data, size);
    Memory::Free(data);
    return true;
  }
  int32_t result = 0;
  const ManifestFetch fetch = options_.fetch != nullptr ? options_.fetch : &DownloadManifestText;
  if (fetch(source, text, &result)) return true;
  const char* reader = kind == ManifestKind::kSource      ? "SourceManifest::ReadIndirectFile"
                       : kind == ManifestKind::kTransport ? "Transport::ReadIndirectFile"
                                                          : "FileManifest::ReadIndirectFile";
  if (result != 0) {
    Debug::ReportError(result, Debug::kFacilityStorage, "%s - DownloadURL failed - %s", reader, source);
    if (kind == ManifestKind::kSource) Debug::PushError(result, "Failed to load source manifest.", Debug::kFacilityStorage);
    if (kind == ManifestKind::kTransport) {
      Debug::PushError(result, "Failed to load transport manifest.", Debug::kFacilityStorage);
    }
  } else if (kind == ManifestKind::kItem || kind == ManifestKind::kFile) {
    Fail("FileManifest::ReadIndirectFile - DownloadURL failed with no error");
  } else {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - DownloadURL failed", reader);
  }
  return false;
}

bool ManifestReader::Parse(ManifestKind kind, const char* text, size_t length) {
  switch (kind) {
    case ManifestKind::kItem: return ParseItemManifest(text, length);
    case ManifestKind::kFile: return ParseFileManifest(text, length);
    case ManifestKind::kSource: return ParseSourceManifest(text, length);
    case ManifestKind::kTransport: return ParseTransportManifest(text, length);
  }
  return false;
}

// Every key but those of the version and of other manifests is first offered to the current item,
// and one that the item does not know has to open a new item. So with "file=a.pak", "size=10" and
// "server=s" the size goes to the file, and "server", unknown to a file, starts a server.
bool ManifestReader::ParseItemManifest(const char* text, size_t length) {
  Thread::ScopedLock lock(database_->GetMutex());
  const char* position = text;
  const char* end = text + length;
  ManifestItem* current = nullptr;
  ServerItem* currentServer = nullptr;
  FileItem* currentFile = nullptr;
  ItemTag tag;
  STL::String key;
  while (GetItemTag(&position, end, &tag)) {
    const std::string_view value = TrimWhitespace(tag.value);
    if (!tag.hasKey) {
      if (value.empty()) continue;
      Fail("ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed");
      return false;
    }
    const std::string_view keyView = TrimWhitespace(tag.key);
    key.assign(keyView.data(), keyView.size());
    // Shared by the whole reader: a chained manifest overwrites it, so it holds this line's value
    // only up to a call to Chain.
    scratch_.assign(value.data(), value.size());

    if (KeyEquals(keyView, "version")) {
      int32_t version = 0;
      if (!ParseInt32(scratch_.c_str(), &version)) {
        Debug::ReportError(0, Debug::kFacilityStorage, "%s - version %.*s is not a number", kItemContext,
                           Quoted(value), value.data());
        return false;
      }
      database_->version = version;
      // In version 1 the rest of the text, from the line after this one, has the file manifest's
      // syntax, so that parser finishes it and its result is final.
      if (version == 1) return ParseFileManifest(position, static_cast<size_t>(end - position));
      continue;
    }
    if (KeyEquals(keyView, "manifest")) {
      if (!Chain(ManifestKind::kItem, value, kItemContext)) {
        Fail("ManifestInfo::ReadDirectFileFromBuffer - manifest tag failed");
        return false;
      }
      continue;
    }
    if (KeyEquals(keyView, "manifest_partial")) {
      const STL::String location = database_->ChooseServer({}) + scratch_;
      if (!Chain(ManifestKind::kItem, location, kItemContext)) {
        Fail("ManifestInfo::ReadDirectFileFromBuffer - manifest_partial tag failed");
        return false;
      }
      continue;
    }
    const char* refusal = nullptr;
    // A file item keeps views of its texts: they must be the database's.
    const char* stored = currentFile != nullptr ? database_->files.Keep(value).data() : scratch_.c_str();
    if (current != nullptr && current->Parse(key.c_str(), stored, &refusal)) {
      if (refusal == nullptr && currentServer != nullptr && remote_ && KeyEquals(keyView, "location") &&
          StartsWithNoCase(value, "file://")) {
        // Parse has already written the location into the database's entry, so it is cleared
        // before the reading fails.
        currentServer->location.clear();
        refusal = "a \"file://\" server may only come from a local manifest";
      }
      if (refusal != nullptr) {
        Debug::ReportError(0, Debug::kFacilityStorage, "%s - %s: %.*s=%.*s", kItemContext, refusal,
                           Quoted(keyView), keyView.data(), Quoted(value), value.data());
        return false;
      }
      continue;
    }
    // Both are reset before the new item is known, or a later value would still be kept for the
    // last file or checked as the last server's location.
    currentServer = nullptr;
    currentFile = nullptr;
    if (KeyEquals(keyView, "file")) {
      if (!IsSafeRelativeName(scratch_.c_str())) {
        Debug::ReportError(0, Debug::kFacilityStorage,
                           "%s - file name is absolute, empty or has a \"..\" component: %.*s", kItemContext,
                           Quoted(value), value.data());
        return false;
      }
      // Made absolute first: the canonical-path cache keeps a relative name's first answer, and the
      // base folder differs from one start of streaming to the next.
      const STL::String fileKey = Inode::GetCanonicalPath(MakeAbsolutePath(scratch_.c_str()));
      if (fileKey.empty()) {
        Debug::ReportError(0, Debug::kFacilityStorage, "%s - no path for the file %.*s", kItemContext, Quoted(value),
                           value.data());
        return false;
      }
      // The item keeps a view of this text, so the file table has to own it; the canonical path
      // serves as the key alone.
      const std::string_view absolute = database_->files.Keep(MakeAbsolutePath(scratch_.c_str()));
      FileItem& item = database_->FileEntry(fileKey);
      item.name = item.fileName = database_->files.Keep(value);
      item.absolutePath = absolute;
      currentFile = &item;
      current = &item;
    } else if (KeyEquals(keyView, "server")) {
      currentServer = &database_->ServerEntry(scratch_);
      current = currentServer;
    } else if (KeyEquals(keyView, "serverpath")) {
      current = &database_->ServerPathEntry(scratch_);
    } else if (KeyEquals(keyView, "timeslot")) {
      current = &database_->TimeslotEntry(scratch_);
    } else if (KeyEquals(keyView, "transport")) {
      current = &database_->TransportEntry(scratch_);
    } else if (KeyEquals(keyView, "parameter")) {
      current = &database_->ParameterEntry(scratch_);
    } else {
      // An item's key that comes before any item ends here too.
      Fail("ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed");
      return false;
    }
  }
  return true;
}

bool ManifestReader::AddSource(std::string_view url, const char* context) {
  STL::String location;
  STL::String path;
  if (!SplitServerUrl(url, &location, &path)) return true;  // not a server URL: nothing to add
  if (remote_ && StartsWithNoCase(url, "file://")) {
    Debug::ReportError(0, Debug::kFacilityStorage,
                       "%s - a \"file://\" server may only come from a local manifest: %.*s", context, Quoted(url),
                       url.data());
    return false;
  }
  ServerItem server;
  server.name = location;
  server.location = location;
  database_->AddServer(location, server);
  database_->AddServerPath(kOldVersionBase, path);
  return true;
}

bool ManifestReader::ParseFileManifest(const char* text, size_t length) {
  Thread::ScopedLock lock(database_->GetMutex());
  const char* position = text;
  const char* end = text + length;
  // The file lines join the index together when the reading ends, however it ends.
  struct FlushFiles {
    ManifestFileTable& files;
    // Runs with the mutex still held, since lock was declared earlier and so is destroyed later.
    ~FlushFiles() { files.Flush(); }
  } flush{database_->files};
  // File lines are rarely shorter than this: the list of new files then never moves as it grows.
  constexpr size_t kShortLine = 24;
  database_->files.ExpectAppends(length / kShortLine);
  ItemTag tag;
  while (GetItemTag(&position, end, &tag)) {
    const std::string_view key = tag.key;
    const std::string_view value = tag.value;
    // Keywords match by their start, so their order counts: with "source" tested before
    // "sourcemanifest", the name of a manifest would go to AddSource. Values are not trimmed here,
    // so a "1" followed by a space is refused as a version.
    if (tag.hasKey && KeyStartsWith(key, "version")) {
      if (value != "1") return false;  // another version fails without an entry
    } else if (tag.hasKey && KeyStartsWith(key, "manifest")) {
      // The named manifest takes the place of the rest of this one: the lines below it are not
      // read.
      return Chain(ManifestKind::kFile, value, kFileContext);
    } else if (tag.hasKey && KeyStartsWith(key, "sourcemanifest")) {
      if (!value.empty() && !Chain(ManifestKind::kSource, value, kFileContext)) {
        Fail("FileManifest::ReadDirectFileFromBuffer - SourceManifest::Initialize failed");
        return false;
      }
    } else if (tag.hasKey && KeyStartsWith(key, "transportmanifest")) {
      if (!value.empty() && !Chain(ManifestKind::kTransport, value, kFileContext)) {
        Fail("FileManifest::ReadDirectFileFromBuffer - Transport::Initialize failed");
        return false;
      }
    } else if (tag.hasKey && KeyStartsWith(key, "source")) {
      if (!AddSource(value, kFileContext)) return false;
    } else if (tag.hasKey && KeyStartsWith(key, "bgpreloadsleep")) {
      database_->AddParameter("bgpreloadsleep", Text(value));
    } else if (!value.empty()) {
      // A line with an unknown key lands here too, and what follows its last '=' is read as a file
      // line.
      if (!ParseFileLine(value)) return false;
    }
  }
  return true;
}

// Reads name;size;version;flags, so "maps/a.bsp;120;2;1" is a file of 120 bytes with the version
// "2" and flags 1. Every check comes before Append, so a refused line leaves no entry.
bool ManifestReader::ParseFileLine(std::string_view line) {
  const LineFields fields = SplitFileLine(line);
  if (fields.count < 1) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - file line without a name: %.*s", kFileContext,
                       Quoted(line), line.data());
    return false;
  }
  const std::string_view name = fields.field[0];
  if (!IsSafeRelativeName(name)) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - file name is absolute, empty or has a \"..\" component: %.*s",
                       kFileContext, Quoted(line), line.data());
    return false;
  }
  // Both stay 0 without their field, so "maps;", a name alone, counts as a folder below.
  int64_t size = 0;
  int32_t flags = 0;
  if (fields.count >= 2 && (!ParseInt64(fields.field[1], &size) || size < 0 || size > kMaxFileSize)) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - file size is not a valid size: %.*s", kFileContext,
                       Quoted(line), line.data());
    return false;
  }
  if (fields.count >= 4 && !ParseInt32(fields.field[3], &flags)) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - file flags are not a number: %.*s", kFileContext,
                       Quoted(line), line.data());
    return false;
  }
  // A size of 0 names a folder, made when it is missing.
  if (size == 0) {
    const STL::String folder = Text(name);
    if (!File::IsDirectory(folder.c_str())) File::CreateDirectory(folder.c_str(), true);
  }
  // The key is the canonical path: the absolute one with forward slashes, folded to lower case.
  const std::string_view absolute = AbsolutePathOf(name, &fileKey_);
  if (absolute.empty()) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - no path for the file %.*s", kFileContext, Quoted(name),
                       name.data());
    return false;
  }
  ManifestFileTable& files = database_->files;
  // Append does not look for an earlier entry of the same key: both stay until Flush, where the
  // later line's item replaces the earlier one's.
  FileItem& item = files.Append(fileKey_);
  // The name is most often the absolute path's tail: the same bytes serve both.
  const size_t tail = absolute.size() - name.size();
  // tail wraps round when the name is the longer one, so the sizes are compared before it is used.
  // For "maps/a.bsp" in "/game/maps/a.bsp" tail is 6, and the byte before it, at 5, is the '/'
  // that shows that the match starts a component.
  const bool nameIsTail = absolute.size() > name.size() && absolute[tail - 1] == '/' && absolute.ends_with(name);
  item.name = item.fileName = item.transportItem = nameIsTail ? absolute.substr(tail) : files.Keep(name);
  item.path = kOldVersionBase;
  item.size = static_cast<uint64_t>(size);
  item.flags = flags;
  // The line lies in the manifest's text, which Read drops after parsing, so the version needs a
  // copy in the file table.
  if (fields.count >= 3) item.fileVersion = files.Keep(fields.field[2]);
  item.absolutePath = absolute;
  // As AddFileItem: a transport or server path named like the file takes its place.
  if (!database_->transports.empty() && database_->transports.count(item.name) != 0) item.transportItem = item.name;
  // Looks at the server paths known when the line is read, such as those that a source manifest
  // named further up gave for single files.
  if (!database_->serverPaths.empty() && database_->serverPaths.count(item.name) != 0) item.path = item.name;
  return true;
}

// Tries a small table of recent folders first and folderPaths_ only on a miss; null means that the
// folder has not been remembered yet. The table keeps pointers into folderPaths_, so that map must
// not move or drop its elements while the reader lives.
const ManifestReader::FolderMap::value_type* ManifestReader::FindFolder(std::string_view folder) {
  // The folder's length and its last eight bytes (where sibling folders differ), mixed.
  uint64_t tail = 0;
  const size_t count = folder.size() < sizeof tail ? folder.size() : sizeof tail;
  std::memcpy(&tail, folder.data() + folder.size() - count, count);
  const uint64_t mixed = (tail ^ (folder.size() << 56)) * 0x9E3779B97F4A7C15ull;
  // The top byte gives an index from 0 to 255. recent is a reference, so setting it below renews
  // the slot itself.
  const FolderMap::value_type*& recent = recentFolders_[mixed >> 56];
  // Different folders can share a slot, so the whole name is compared.
  if (recent != nullptr && recent->first == folder) return recent;
  auto found = folderPaths_.find(folder);
  if (found == folderPaths_.end()) return nullptr;
  recent = &*found;
  return recent;
}

// Returns the absolute path as a view that the file table owns and leaves its folded form in *key;
// an empty view means that there is no path. MakeAbsolutePath runs for the first file of a folder,
// and later ones join their last component to the folder's remembered path: once "maps/a.bsp" has
// given "/game/maps/", "maps/b.bsp" needs only a copy.
std::string_view ManifestReader::AbsolutePathOf(std::string_view name, STL::String* key) {
  const size_t slash = name.rfind('/');
  // The folder keeps its '/', so "maps/a.bsp" splits into "maps/" and "a.bsp"; a name with no '/'
  // has the empty folder, which is remembered like any other.
  const std::string_view folder = name.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  const std::string_view leaf = name.substr(folder.size());
  ManifestFileTable& files = database_->files;
  // A plain last component joins its folder's absolute path unchanged; anything else takes the
  // full computation.
  const bool plainLeaf = !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('\\') == std::string_view::npos;
  if (plainLeaf) {
    const FolderMap::value_type* known = FindFolder(folder);
    if (known != nullptr && known->second.absolute.size() + leaf.size() < kMaxAbsolutePath) {
      const FolderPath& path = known->second;
      const size_t total = path.absolute.size() + leaf.size();
      // One byte more than the view covers, so that its data also ends like a C string.
      auto* text = static_cast<char*>(files.Allocate(total + 1));
      std::memcpy(text, path.absolute.data(), path.absolute.size());
      std::memcpy(text + path.absolute.size(), leaf.data(), leaf.size());
      text[total] = '\0';
      key->resize(total);
      char* folded = key->data();
      std::memcpy(folded, path.folded.data(), path.folded.size());
      for (size_t i = 0; i < leaf.size(); ++i) {
        folded[path.folded.size() + i] = static_cast<char>(fold_[static_cast<unsigned char>(leaf[i])]);
      }
      return std::string_view(text, total);
    }
  }
  const STL::String absolute = MakeAbsolutePath(Text(name).c_str());
  if (absolute.empty()) return std::string_view();
  // The folder is remembered only when the result ends in '/' and the unchanged leaf; otherwise
  // the computation altered the name, and joining later leaves could give other paths than it
  // does.
  if (plainLeaf && absolute.size() > leaf.size() && std::string_view(absolute).ends_with(leaf) &&
      absolute[absolute.size() - leaf.size() - 1] == '/') {
    FolderPath path;
    path.absolute = absolute.substr(0, absolute.size() - leaf.size());
    FoldInto(path.absolute, &path.folded);
    folderPaths_.try_emplace(STL::String(folder), static_cast<FolderPath&&>(path));
  }
  FoldInto(absolute, key);
  return files.Keep(absolute);
}

// Takes two kinds of entry: "source=" adds a server and its path, while "name;URL" adds only a
// server path under that name, which ParseFileLine finds when a file has the same name.
bool ManifestReader::ParseSourceManifest(const char* text, size_t length) {
  Thread::ScopedLock lock(database_->GetMutex());
  const char* position = text;
  const char* end = text + length;
  ItemTag tag;
  while (GetItemTag(&position, end, &tag)) {
    if (tag.hasKey && KeyStartsWith(tag.key, "version")) {
      if (tag.value != "1") return false;
    } else if (tag.hasKey && KeyStartsWith(tag.key, "source")) {
      if (!AddSource(tag.value, kSourceContext)) return false;
    } else if (!tag.value.empty()) {
      std::string_view name;
      std::string_view url;
      // A line without ';' is passed over, and so is a URL that SplitServerUrl does not take;
      // among these lines only an overlong URL fails the manifest.
      if (!SplitValuePair(tag.value, &name, &url)) continue;
      if (url.size() > kMaxSourceUrl) {
        Debug::ReportError(0, Debug::kFacilityStorage, "%s - source URL longer than %zu characters for %.*s",
                           kSourceContext, kMaxSourceUrl, Quoted(name), name.data());
        return false;
      }
      STL::String location;
      STL::String path;
      if (SplitServerUrl(url, &location, &path)) database_->AddServerPath(Text(name), path);
    }
  }
  return true;
}

// Reads name;md5size;splitsize with a ';' after each, as in "a.pak;4096;0;". The name and md5size
// are required, while splitsize keeps its default when it is missing.
bool ManifestReader::ParseTransportLine(std::string_view line) {
  const LineFields fields = SplitTransportLine(line);
  TransportItem item;
  if (fields.count >= 1) item.name = Text(fields.field[0]);
  if (item.name.empty()) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - transport line without a name: %.*s", kTransportContext,
                       Quoted(line), line.data());
    return false;
  }
  const char* refusal = nullptr;
  // The item's own Parse checks the range, so this syntax and the key=value one keep the same
  // limits.
  if (fields.count >= 2) item.Parse("md5size", Text(fields.field[1]).c_str(), &refusal);
  else refusal = "transport md5size is not a record size from 1 to 64 MiB";
  if (refusal == nullptr && fields.count >= 3) item.Parse("splitsize", Text(fields.field[2]).c_str(), &refusal);
  if (refusal != nullptr) {
    Debug::ReportError(0, Debug::kFacilityStorage, "%s - %s: %.*s", kTransportContext, refusal, Quoted(line),
                       line.data());
    return false;
  }
  database_->AddTransport(item.name, item);
  return true;
}

bool ManifestReader::ParseTransportManifest(const char* text, size_t length) {
  Thread::ScopedLock lock(database_->GetMutex());
  const char* position = text;
  const char* end = text + length;
  ItemTag tag;
  while (GetItemTag(&position, end, &tag)) {
    if (tag.hasKey && KeyStartsWith(tag.key, "version")) {
      if (tag.value != "1") return false;
    } else if (!tag.value.empty()) {
      if (!ParseTransportLine(tag.value)) return false;
    }
  }
  return true;
}

// Each call makes a new reader, so a manifest read by an earlier call is read again.
bool ReadManifests(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options) {
  if (database == nullptr || pathOrUrl == nullptr) return false;
  ManifestReader reader(database, options);
  return reader.Read(ManifestKind::kItem, pathOrUrl);
}

bool ManifestInfo::ReadDirectFileFromBuffer(ManifestDatabase* database, const char* text, size_t length,
                                            const ReadOptions& options) {
  if (database == nullptr || text == nullptr) return false;
  ManifestReader reader(database, options);
  return reader.Parse(ManifestKind::kItem, text, length);
}

bool FileManifest::ReadDirectFile(ManifestDatabase* database, const char* path, const ReadOptions& options) {
  if (database == nullptr || path == nullptr) return false;
  ManifestReader reader(database, options);
  return reader.Read(ManifestKind::kFile, path);
}

bool FileManifest::ReadIndirectFile(ManifestDatabase* database, const char* url, const ReadOptions& options) {
  return ReadDirectFile(database, url, options);
}

bool FileManifest::ReadDirectFileFromBuffer(ManifestDatabase* database, const char* text, size_t length,
                                            const ReadOptions& options) {
  if (database == nullptr || text == nullptr) return false;
  ManifestReader reader(database, options);
  return reader.Parse(ManifestKind::kFile, text, length);
}

// No name means that there is no source manifest to read, which counts as success; a null database
// still fails.
bool SourceManifest::Initialize(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options) {
  if (database == nullptr) return false;
  if (pathOrUrl == nullptr || pathOrUrl[0] == '\0') return true;
  ManifestReader reader(database, options);
  return reader.Read(ManifestKind::kSource, pathOrUrl);
}

namespace Transport {

// As with SourceManifest::Initialize, a null or empty name succeeds without reading anything.
bool Initialize(ManifestDatabase* database, const char* pathOrUrl, const ReadOptions& options) {
  if (database == nullptr) return false;
  if (pathOrUrl == nullptr || pathOrUrl[0] == '\0') return true;
  ManifestReader reader(database, options);
  return reader.Read(ManifestKind::kTransport, pathOrUrl);
}

}  // namespace Transport

}  // namespace Quorvane::Streaming::Manifests
