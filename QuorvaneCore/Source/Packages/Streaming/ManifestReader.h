// One reading of manifests, from a top-level manifest through every manifest it chains to: the
// depth of the chain, the manifests already read and whether the text came from a server.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "ManifestReaders.h"
#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Streaming::Manifests {

enum class ManifestKind { kItem, kFile, kSource, kTransport };

class ManifestReader {
 public:
  ManifestReader(ManifestDatabase* database, const ReadOptions& options);

  // Loads the manifest named by a path or an "http://" URL and parses it one level deeper.
  bool Read(ManifestKind kind, const char* source);
  // Parses a text at the current level.
  bool Parse(ManifestKind kind, const char* text, size_t length);

 private:
  bool ParseItemManifest(const char* text, size_t length);
  bool ParseFileManifest(const char* text, size_t length);
  bool ParseSourceManifest(const char* text, size_t length);
  bool ParseTransportManifest(const char* text, size_t length);
  bool ParseFileLine(std::string_view line);
  bool ParseTransportLine(std::string_view line);
  // The absolute path of a file line's name, with forward slashes, kept by the database; empty
  // when it has none. Each folder's absolute path is worked out once per reading. *key becomes
  // the file's key: that path folded to lower case.
  std::string_view AbsolutePathOf(std::string_view name, STL::String* key);
  void FoldInto(std::string_view text, STL::String* out) const;
  bool AddSource(std::string_view url, const char* context);
  bool Load(ManifestKind kind, const char* source, bool url, STL::String* text);
  // Chains to another manifest named in a text, with the context's name for error texts.
  bool Chain(ManifestKind kind, std::string_view source, const char* context);

  ManifestDatabase* database_;
  ReadOptions options_;
  int depth_ = 0;
  bool remote_;
  STL::Set<STL::String> visited_;
  // Absolute folder paths (ending in '/') by the folder text of file names, as given and folded.
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  struct FolderPath {
    STL::String absolute;
    STL::String folded;
  };
  using FolderMap = STL::UnorderedMap<STL::String, FolderPath, ViewHash, std::equal_to<>>;
  FolderMap folderPaths_;
  // The folders met last, by a cheap hash of their text: most lines find theirs here without a
  // full hash and a walk through the map.
  const FolderMap::value_type* recentFolders_[256] = {};
  const FolderMap::value_type* FindFolder(std::string_view folder);
  STL::String scratch_;  // one value as a terminated text, reused line by line
  STL::String fileKey_;  // one file line's key, reused line by line
  // Case folding as the canonical paths of files fold, looked up once per reading.
  unsigned char fold_[256];
};

}  // namespace Quorvane::Streaming::Manifests
