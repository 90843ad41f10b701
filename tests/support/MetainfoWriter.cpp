/*
 * Builds a tree of Bencoded values and encodes it recursively into one string. The metainfo
 * writers collect dictionary members in plain vectors, in whatever order is convenient, and sort
 * them by key when the dictionary is made, so the order of the statements does not affect the
 * output. Both writers take piece digests and path lists from the same helpers, so for the same
 * input their info dictionaries differ only by the maker's extra keys.
 */
#include "support/MetainfoWriter.h"

#include <algorithm>

#include "Quorvane/Sys/Hash.h"

namespace QuorvaneTest {

// The factories for the four kinds set the kind and the one field that Encode reads for it; the
// other fields keep their defaults.
Bencoded Bencoded::Int(int64_t value) {
  Bencoded b;
  b.kind_ = Kind::kInt;
  b.integer_ = value;
  return b;
}

Bencoded Bencoded::Str(std::string bytes) {
  Bencoded b;
  b.kind_ = Kind::kStr;
  b.bytes_ = std::move(bytes);
  return b;
}

Bencoded Bencoded::List(std::vector<Bencoded> elements) {
  Bencoded b;
  b.kind_ = Kind::kList;
  b.elements_ = std::move(elements);
  return b;
}

Bencoded Bencoded::Dict(std::vector<std::pair<std::string, Bencoded>> members) {
  Bencoded b;
  b.kind_ = Kind::kDict;
  b.members_ = std::move(members);
  return b;
}

// The sort is stable, so repeated keys stay in the order given. Only this level is sorted: nested
// dictionaries keep the order they were built with.
Bencoded Bencoded::SortedDict(std::vector<std::pair<std::string, Bencoded>> members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return Dict(std::move(members));
}

// The member goes last even in a dictionary made by SortedDict, which can leave the keys unsorted.
// The kind is not checked: on a value that is not a dictionary, Encode ignores the member.
Bencoded& Bencoded::Add(std::string key, Bencoded value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Bencoded& Bencoded::Push(Bencoded value) {
  elements_.push_back(std::move(value));
  return *this;
}

// Containers wrap the encodings of their children: a dictionary with a = 1 and b = ["xy"] gives
// "d1:ai1e1:bl2:xyee".
std::string Bencoded::Encode() const {
  switch (kind_) {
    case Kind::kInt: {
      std::string out = "i";
      out += std::to_string(integer_);
      out += 'e';
      return out;
    }
    case Kind::kStr:
      // The prefix counts bytes, not characters, so binary strings such as piece digests pass
      // through whole, zero bytes included.
      return std::to_string(bytes_.size()) + ":" + bytes_;
    case Kind::kList: {
      std::string out = "l";
      for (const Bencoded& element : elements_) out += element.Encode();
      return out + "e";
    }
    case Kind::kDict: {
      std::string out = "d";
      for (const auto& [key, value] : members_) out += std::to_string(key.size()) + ":" + key + value.Encode();
      return out + "e";
    }
  }
  return {};
}

std::string PieceDigests(const std::string& content, uint64_t pieceLength) {
  std::string digests;
  // pieceLength must not be zero, or the loop would never advance on non-empty content. The last
  // piece may be short: 40000 bytes in pieces of 16384 hash as 16384, 16384 and 7232, giving 60
  // bytes of digests.
  for (uint64_t at = 0; at < content.size(); at += pieceLength) {
    uint8_t digest[20];
    const uint64_t length = std::min<uint64_t>(pieceLength, content.size() - at);
    Quorvane::Hash::SHA1(digest, content.data() + at, length);
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  return digests;
}

namespace {

// Pieces given by the test win over computed ones, so it can write digests that do not match the
// content.
std::string Pieces(const MakerMetainfo& m) {
  return m.pieces.empty() && !m.content.empty() ? PieceDigests(m.content, m.pieceLength) : m.pieces;
}

Bencoded PathList(const std::vector<std::string>& path) {
  Bencoded list = Bencoded::List();
  for (const std::string& part : path) list.Push(Bencoded::Str(part));
  return list;
}

}  // namespace

std::string WriteMakerMetainfo(const MakerMetainfo& m) {
  std::vector<std::pair<std::string, Bencoded>> info;
  info.emplace_back("name", Bencoded::Str(m.name));
  info.emplace_back("piece length", Bencoded::Int(static_cast<int64_t>(m.pieceLength)));
  info.emplace_back("pieces", Bencoded::Str(Pieces(m)));
  if (!m.infoType.empty()) info.emplace_back("type", Bencoded::Str(m.infoType));
  // File lengths come from the entries themselves and are not compared with the size of content;
  // the single-file form takes its length from content.
  if (m.files.empty()) {
    info.emplace_back("length", Bencoded::Int(static_cast<int64_t>(m.content.size())));
  } else {
    Bencoded files = Bencoded::List();
    for (const MakerFile& file : m.files) {
      std::vector<std::pair<std::string, Bencoded>> entry;
      entry.emplace_back("length", Bencoded::Int(static_cast<int64_t>(file.length)));
      entry.emplace_back("path", PathList(file.path));
      if (!file.type.empty()) entry.emplace_back("type", Bencoded::Str(file.type));
      // Zero is a real version and is written; only a negative value leaves the key out.
      if (file.streamVersion >= 0) entry.emplace_back("streamVersion", Bencoded::Int(file.streamVersion));
      if (!file.priorities.empty()) {
        Bencoded priorities = Bencoded::List();
        for (int64_t p : file.priorities) priorities.Push(Bencoded::Int(p));
        entry.emplace_back("priorities", priorities);
      }
      if (!file.tags.empty()) {
        Bencoded tags = Bencoded::List();
        for (const std::string& t : file.tags) tags.Push(Bencoded::Str(t));
        entry.emplace_back("tags", tags);
      }
      files.Push(Bencoded::SortedDict(std::move(entry)));
    }
    info.emplace_back("files", files);
  }

  std::vector<std::pair<std::string, Bencoded>> root;
  // An empty string means the key is absent, so this helper cannot write a key with an empty
  // value.
  auto text = [&root](const char* key, const std::string& value) {
    if (!value.empty()) root.emplace_back(key, Bencoded::Str(value));
  };
  // Zero is written, as a flag that is present but off; a negative value drops the key, including
  // the creation date, which has a default.
  auto number = [&root](const char* key, int64_t value) {
    if (value >= 0) root.emplace_back(key, Bencoded::Int(value));
  };
  text("announce", m.announce);
  number("creation date", m.creationDate);
  text("launch target", m.launchTarget);
  text("mac launch target", m.macLaunchTarget);
  text("done label", m.doneLabel);
  text("download label", m.downloadLabel);
  text("direct download", m.directDownload);
  text("notes url", m.notesUrl);
  text("locale", m.locale);
  number("show eula", m.showEula);
  number("choose path", m.choosePath);
  number("autolaunch", m.autolaunch);
  number("disable p2p", m.disableP2P);
  number("ignore root", m.ignoreRoot);
  number("use pieces", m.usePieces);
  number("download type", m.downloadType);
  number("chunk length", m.chunkLength);
  number("alignment length", m.alignmentLength);
  // A flag of its own, not the list's size, decides this, so a test can write the key with an
  // empty list.
  if (m.hasServerList) {
    Bencoded servers = Bencoded::List();
    for (const MakerMetainfo::Server& s : m.serverList) {
      servers.Push(Bencoded::SortedDict(
          {{"begin", Bencoded::Int(s.begin)}, {"end", Bencoded::Int(s.end)}, {"url", Bencoded::Str(s.url)}}));
    }
    root.emplace_back("server list", servers);
  }
  root.emplace_back("info", Bencoded::SortedDict(std::move(info)));
  // Sorting puts "info" between keys such as "ignore root" and "launch target", although it was
  // added last.
  return Bencoded::SortedDict(std::move(root)).Encode();
}

// When the input has no info type and its files carry no extra keys, these bytes equal the info
// value inside WriteMakerMetainfo's output.
std::string StandardInfo(const MakerMetainfo& m) {
  std::vector<std::pair<std::string, Bencoded>> info;
  info.emplace_back("name", Bencoded::Str(m.name));
  info.emplace_back("piece length", Bencoded::Int(static_cast<int64_t>(m.pieceLength)));
  info.emplace_back("pieces", Bencoded::Str(Pieces(m)));
  if (m.files.empty()) {
    info.emplace_back("length", Bencoded::Int(static_cast<int64_t>(m.content.size())));
  } else {
    Bencoded files = Bencoded::List();
    for (const MakerFile& file : m.files) {
      files.Push(Bencoded::SortedDict(
          {{"length", Bencoded::Int(static_cast<int64_t>(file.length))}, {"path", PathList(file.path)}}));
    }
    info.emplace_back("files", files);
  }
  return Bencoded::SortedDict(std::move(info)).Encode();
}

}  // namespace QuorvaneTest
