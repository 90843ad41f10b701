// The metainfo reader: the bytes of a response file into a ResponseInfo.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <span>

#include "Downloader/ResponseInfo.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"

namespace Downloader {

namespace {

using Quorvane::STL::String;

// Keys of an info dictionary and of its file entries that the record holds or that are the
// maker's own (the maker's never take part in the info hash).
constexpr std::string_view kInfoKeysRead[] = {"files", "name", "piece length", "pieces", "type"};
constexpr std::string_view kFileKeysRead[] = {"length", "path", "priorities", "streamVersion", "tags", "type"};

// Always returns false, so a caller can report and give up in one statement: return Refuse(...).
// The message is cut to 511 characters, and a null error drops it without changing the result. The
// format attribute lets the compiler check the arguments against the format.
bool Refuse(String* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Refuse(String* error, const char* format, ...) {
  if (error != nullptr) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    error->assign(text);
  }
  return false;
}

// An absent key leaves the field as it was, which lets two keys feed one field, the later read
// winning.
void ReadText(const BencodeValue& dictionary, std::string_view key, String* field) {
  const BencodeValue& member = dictionary[key];
  if (member.IsValid()) *field = member.string();
}

// Keeps only the low 32 bits and refuses nothing: 4294967297 is stored as 1. Going through
// uint32_t first gives negative numbers a defined result too, so -1 becomes 0xFFFFFFFF before the
// cast to T.
template <typename T>
void ReadLow32(const BencodeValue& dictionary, std::string_view key, T* field) {
  const BencodeValue& member = dictionary[key];
  if (member.IsValid()) *field = static_cast<T>(static_cast<uint32_t>(member.integer()));
}

// A size: absent leaves the field, a negative number is refused.
bool ReadSize(const BencodeValue& dictionary, std::string_view key, uint64_t* field) {
  const BencodeValue& member = dictionary[key];
  if (!member.IsValid()) return true;
  if (member.integer() < 0) return false;
  *field = static_cast<uint64_t>(member.integer());
  return true;
}

// An absent type and an unknown one both count as loose, so a new type name in the metainfo does
// not make the parse fail.
uint32_t KindOf(const BencodeValue& type) {
  if (!type.IsValid()) return kFileLoose;
  if (type.string() == "streaming") return kFileStreaming;
  if (type.string() == "alignment") return kFileAlignment;
  return kFileLoose;
}

// A name that becomes one component of a path on disk.
const char* PathElementFault(const String& element) {
  // The words returned complete the caller's sentence, as in "file 3: a path element is empty";
  // null means the element can be used.
  if (element.empty()) return "is empty";
  if (element == "." || element == "..") return "names a folder step";
  for (char c : element) {
    // Both kinds of slash are refused on every platform, so one element can never stand for
    // several path components.
    if (c == '/' || c == '\\') return "holds a separator";
    if (c == '\0') return "holds a zero byte";
  }
  return nullptr;
}

// The members of dictionary that none of the names list, as a dictionary (invalid when none).
BencodeValue OtherMembers(const BencodeValue& dictionary, std::span<const std::string_view> names) {
  // Stays invalid until the first unlisted member turns up, so callers can tell "nothing left
  // over" from a dictionary.
  BencodeValue other;
  for (const BencodeValue::Member& member : *dictionary.dictionary()) {
    const std::string_view key(member.key.data(), member.key.size());
    if (std::find(names.begin(), names.end(), key) != names.end()) continue;
    if (!other.IsValid()) other = BencodeValue::MakeDictionary();
    other.Set(key, member.value);
  }
  return other;
}

void AppendServer(ResponseInfo* info, const String& url, int32_t begin, int32_t end) {
  ServerEntry server;
  server.url = url;
  SplitUrl({url.data(), url.size()}, &server.scheme, &server.host, &server.path);
  server.begin = begin;
  server.end = end;
  info->servers.push_back(std::move(server));
}

// Fields whose keys are absent mostly keep what info already held, so defaults come from the Reset
// that LoadResponse does first.
void ReadRootKeys(const BencodeValue& root, ResponseInfo* info) {
  ReadText(root, "announce", &info->announce);
  ReadLow32(root, "creation date", &info->creationDate);
  ReadText(root, "launch target", &info->launchTarget);
  // Has to follow "launch target": when both keys are present, this one replaces the general
  // value.
  ReadText(root, "mac launch target", &info->launchTarget);
  ReadLow32(root, "autolaunch", &info->autolaunch);
  ReadText(root, "download label", &info->downloadLabel);
  ReadText(root, "done label", &info->doneLabel);
  ReadLow32(root, "show eula", &info->showEula);
  ReadLow32(root, "choose path", &info->choosePath);
  ReadText(root, "direct download", &info->directDownload);
  ReadText(root, "notes url", &info->notesUrl);
  ReadText(root, "locale", &info->locale);
  if (root.Has("disable p2p")) info->disableP2P = root["disable p2p"].integer() != 0;
  if (root.Has("ignore root")) info->ignoreRoot = root["ignore root"].integer() != 0;
  info->usePieces = ReadFlag(root, "use pieces", true);
  if (root.Has("direct download")) {
    const String& text = root["direct download"].string();
    // One text can yield several servers. They go ahead of those from "server list" and carry 0
    // and -1 as begin and end.
    for (const String& url : ExpandUrlList({text.data(), text.size()})) AppendServer(info, url, 0, -1);
  }
  const BencodeValue& serverList = root["server list"];
  if (serverList.IsList()) {
    for (const BencodeValue& element : *serverList.list()) {
      const BencodeValue& begin = element["begin"];
      const BencodeValue& end = element["end"];
      const BencodeValue& url = element["url"];
      // An element without all three members in the right types is skipped; it does not fail the
      // parse.
      if (!begin.IsInteger() || !end.IsInteger() || !url.IsString()) continue;
      // Low 32 bits again, as in ReadLow32: 4294967295 is stored as -1.
      AppendServer(info, url.string(), static_cast<int32_t>(static_cast<uint32_t>(begin.integer())),
                   static_cast<int32_t>(static_cast<uint32_t>(end.integer())));
    }
  }
  ReadLow32(root, "download type", &info->downloadType);
}

// Fills an entry the caller has just made. After false the entry may be half filled, and ReadFiles
// drops it. The index counts from 0 and serves only the messages.
bool ReadFileEntry(const BencodeValue& entry, size_t index, TorrentFileEntry* file, String* error) {
  if (!entry.IsDictionary()) return Refuse(error, "file %zu of the info dictionary is not a dictionary", index);
  if (!ReadSize(entry, "length", &file->length)) return Refuse(error, "file %zu has a negative length", index);
  const BencodeValue& path = entry["path"];
  if (!path.IsList()) return Refuse(error, "file %zu has no path list", index);
  if (path.Count() == 0) return Refuse(error, "file %zu has an empty path", index);
  for (const BencodeValue& element : *path.list()) {
    const String& part = element.string();
    if (const char* fault = PathElementFault(part)) {
      return Refuse(error, "file %zu: a path element %s", index, fault);
    }
    // ["data", "base.bin"] becomes "data/base.bin". As no element may hold a separator, each '/'
    // in the path marks a folder boundary, which RefuseCollidingPaths relies on.
    if (!file->path.empty()) file->path.push_back('/');
    file->path.append(part);
  }
  file->localPath = file->path;
  file->kind = KindOf(entry["type"]);
  ReadLow32(entry, "streamVersion", &file->streamVersion);
  if (entry.Has("priorities")) {
    const BencodeValue& priorities = entry["priorities"];
    if (!priorities.IsList()) return Refuse(error, "file %zu: \"priorities\" is not a list", index);
    for (const BencodeValue& element : *priorities.list()) file->priorities.push_back(element.integer());
  }
  if (entry.Has("tags")) {
    const BencodeValue& tags = entry["tags"];
    if (!tags.IsList()) return Refuse(error, "file %zu: \"tags\" is not a list", index);
    for (const BencodeValue& element : *tags.list()) file->tags.push_back(element.string());
    // Tags end up sorted whatever order the metainfo gives them in; priorities above keep their
    // order.
    std::sort(file->tags.begin(), file->tags.end());
  }
  file->extra = OtherMembers(entry, kFileKeysRead);
  return true;
}

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through
// untouched.
String FoldedCase(std::string_view text) {
  String folded(text.data(), text.size());
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Files are looked up without regard to ASCII case: two entries whose paths differ only in case
// would share one file on disk, as would a file named like another entry's folder, and each would
// overwrite the other's pieces while both are reported complete.
bool RefuseCollidingPaths(const Quorvane::STL::Vector<TorrentFileEntry>& files, size_t first, String* error) {
  // Folded path to entry number, counted from first so that the numbers in messages match the
  // metainfo's list.
  Quorvane::STL::Map<String, size_t> paths;
  for (size_t i = first; i < files.size(); ++i) {
    // emplace does not replace an existing key, so on a clash "at" still points to the earlier
    // entry.
    const auto [at, added] = paths.emplace(FoldedCase(files[i].path), i - first);
    if (!added) {
      return Refuse(error, "files %zu and %zu have the same path \"%s\"", at->second, i - first, files[i].path.c_str());
    }
  }
  // A second pass, because the clashing file may come later in the list. With "Data/a" as entry 0
  // and "data" as entry 1, entry 0's folder "data" is found only once every path is in the map.
  for (size_t i = first; i < files.size(); ++i) {
    const String folded = FoldedCase(files[i].path);
    // Looks up each folder above the file: "a/b/c" tries "a" and "a/b". The full path is left out,
    // as it would find the entry itself.
    for (size_t slash = folded.find('/'); slash != String::npos; slash = folded.find('/', slash + 1)) {
      const auto found = paths.find(folded.substr(0, slash));
      if (found != paths.end()) {
        return Refuse(error, "file %zu is named \"%s\", which file %zu needs as a folder", found->second,
                      files[first + found->second].path.c_str(), i - first);
      }
    }
  }
  return true;
}

// Without "files" the download is one file whose path is the download's name, so ParseMetainfo
// must have read and checked the name before this call.
bool ReadFiles(const BencodeValue& infoDictionary, ResponseInfo* info, String* error) {
  if (!infoDictionary.Has("files")) {
    TorrentFileEntry file;
    if (!ReadSize(infoDictionary, "length", &info->length)) return Refuse(error, "the download has a negative length");
    file.path = info->name;
    file.localPath = info->name;
    file.length = info->length;
    file.kind = KindOf(infoDictionary["type"]);
    info->files.push_back(std::move(file));
    // Unlike kInfoKeysRead this lists "length", which is consumed here; beside a "files" list a
    // "length" would go to infoExtra instead.
    constexpr std::string_view kSingleFileKeys[] = {"length", "name", "piece length", "pieces", "type"};
    info->infoExtra = OtherMembers(infoDictionary, kSingleFileKeys);
    return true;
  }
  const BencodeValue& files = infoDictionary["files"];
  if (!files.IsList()) return Refuse(error, "the info dictionary's \"files\" is not a list");
  info->files.reserve(info->files.size() + files.Count());
  for (size_t i = 0; i < files.Count(); ++i) {
    TorrentFileEntry file;
    if (!ReadFileEntry(files.At(i), i, &file, error)) return false;
    info->files.push_back(std::move(file));
  }
  // The subtraction gives the index of the first entry added by this call; entries already in info
  // are not compared.
  if (!RefuseCollidingPaths(info->files, info->files.size() - files.Count(), error)) return false;
  info->infoExtra = OtherMembers(infoDictionary, kInfoKeysRead);
  return true;
}

}  // namespace

void ResponseInfo::Reset() { *this = ResponseInfo(); }

// A plain sum: for files as a successful ParseMetainfo on an empty record left them it cannot
// wrap, since that sum was checked there.
uint64_t ResponseInfo::TotalLength() const {
  uint64_t total = 0;
  for (const TorrentFileEntry& file : files) total += file.length;
  return total;
}

// Adds to info without clearing it and stops at the first fault, so after false info may be partly
// filled. The root keys come first because the name check needs ignoreRoot.
bool ParseMetainfo(const uint8_t* data, size_t length, ResponseInfo* info, String* error) {
  size_t position = 0;
  BencodeError fault;
  const BencodeValue root = DecodeDictionary(data, &position, length, &fault);
  if (!root.IsDictionary()) {
    return Refuse(error, "the metainfo is not a bencoded dictionary: %s at byte %zu",
                  fault.reason != nullptr ? fault.reason : "no bytes", fault.offset);
  }
  ReadRootKeys(root, info);
  info->alignmentLength = 0;
  if (!ReadSize(root, "alignment length", &info->alignmentLength)) return Refuse(error, "the alignment length is negative");

  const BencodeValue& infoDictionary = root["info"];
  if (!infoDictionary.IsDictionary()) return Refuse(error, "the metainfo has no info dictionary");
  ReadText(infoDictionary, "name", &info->name);
  ReadText(infoDictionary, "pieces", &info->pieces);
  const BencodeValue& pieceLength = infoDictionary["piece length"];
  // Zero must be refused here, as the piece count below divides by this length.
  if (!pieceLength.IsInteger() || pieceLength.integer() <= 0) return Refuse(error, "the piece length is not above 0");
  // A piece is held in memory whole and moved with 32-bit counts.
  if (pieceLength.integer() > std::numeric_limits<int32_t>::max()) {
    return Refuse(error, "the piece length %" PRId64 " is larger than %d bytes", pieceLength.integer(),
                  std::numeric_limits<int32_t>::max());
  }
  info->pieceLength = static_cast<uint64_t>(pieceLength.integer());
  info->chunkLength = 0;
  if (!ReadSize(root, "chunk length", &info->chunkLength)) return Refuse(error, "the chunk length is negative");
  // An absent or zero chunk length means one chunk per piece.
  if (info->chunkLength == 0) info->chunkLength = info->pieceLength;

  if (info->pieces.size() % kPieceDigestSize != 0) {
    return Refuse(error, "the piece list (%zu bytes) is not a whole number of %zu-byte digests", info->pieces.size(),
                  kPieceDigestSize);
  }
  const size_t pieceCount = info->pieces.size() / kPieceDigestSize;
  if (pieceCount > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return Refuse(error, "too many pieces");
  info->pieceCount = static_cast<int32_t>(pieceCount);

  const bool singleFile = !infoDictionary.Has("files");
  // The folder of a download of several files is named after it, unless the root is ignored.
  if ((singleFile || !info->ignoreRoot || !info->name.empty()) && PathElementFault(info->name) != nullptr) {
    return Refuse(error, "the download's name %s", PathElementFault(info->name));
  }
  const size_t firstFile = info->files.size();
  if (!ReadFiles(infoDictionary, info, error)) return false;

  uint64_t total = 0;
  for (size_t i = firstFile; i < info->files.size(); ++i) {
    if (__builtin_add_overflow(total, info->files[i].length, &total)) return Refuse(error, "the files' lengths overflow");
  }
  // Rounds up: 10 bytes in pieces of 4 make 2 + 1 = 3, 8 bytes make 2, and 0 bytes make none.
  // Testing the remainder avoids adding to total, which could overflow near the 64-bit limit.
  const uint64_t expectedPieces = total / info->pieceLength + (total % info->pieceLength != 0 ? 1 : 0);
  if (expectedPieces != pieceCount) {
    return Refuse(error, "the piece list holds %zu pieces, but %" PRIu64 " bytes in pieces of %" PRIu64 " make %" PRIu64,
                  pieceCount, total, info->pieceLength, expectedPieces);
  }
  return true;
}

// Clears info before anything can fail, so a failed load never leaves the previous response's
// values behind.
bool LoadResponse(const char* path, ResponseInfo* info, String* error) {
  info->Reset();
  if (path == nullptr || path[0] == '\0') return Refuse(error, "no response file was given");
  char* data = nullptr;
  uint32_t size = 0;
  if (!Quorvane::File::LoadFile(path, &data, &size, Quorvane::File::OpenReadShared)) {
    return Refuse(error, "the response file %s cannot be read", path);
  }
  // The result is held in a variable so that the file's buffer is freed whether or not the parse
  // succeeds.
  const bool parsed = ParseMetainfo(reinterpret_cast<const uint8_t*>(data), size, info, error);
  Quorvane::Memory::Free(data);
  return parsed;
}

}  // namespace Downloader
