// The info dictionary rebuilt from a ResponseInfo. Only what the record holds takes part, so the
// maker's own keys (a file's "type", "streamVersion", "priorities" and "tags", the info "type")
// never change the info hash; other members of the file were kept aside and go back in.
#include <algorithm>
#include <string_view>

#include "Downloader/ResponseInfo.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Hash.h"

namespace Downloader {

namespace {

using Quorvane::STL::String;

// Members as key and encoded value, written in key order.
class MemberWriter {
 public:
  void Add(std::string_view key, String encoded) { members_.push_back({String(key), std::move(encoded)}); }
  void AddExtra(const BencodeValue& extra) {
    if (!extra.IsDictionary()) return;
    for (const BencodeValue::Member& member : *extra.dictionary()) Add(member.key, Encode(member.value));
  }
  void Write(String* out) {
    std::stable_sort(members_.begin(), members_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    out->push_back('d');
    for (size_t i = 0; i < members_.size(); ++i) {
      // A kept member never shares a key with one the record writes; the record's (added first) wins.
      if (i > 0 && members_[i].key == members_[i - 1].key) continue;
      EncodeString(members_[i].key, out);
      out->append(members_[i].value);
    }
    out->push_back('e');
  }

 private:
  struct Entry {
    String key;
    String value;
  };
  Quorvane::STL::Vector<Entry> members_;
};

String EncodedInteger(uint64_t value) {
  String out;
  EncodeInteger(static_cast<int64_t>(value), &out);
  return out;
}

String EncodedString(const String& text) {
  String out;
  EncodeString(text, &out);
  return out;
}

String EncodedFile(const TorrentFileEntry& file) {
  MemberWriter writer;
  writer.Add("length", EncodedInteger(file.length));
  String path = "l";
  for (const String& part : SplitString(file.path, '/')) EncodeString(part, &path);
  path.push_back('e');
  writer.Add("path", std::move(path));
  writer.AddExtra(file.extra);
  String out;
  writer.Write(&out);
  return out;
}

}  // namespace

String EncodeInfo(const ResponseInfo& info) {
  MemberWriter writer;
  if (info.length != 0) {
    writer.Add("length", EncodedInteger(info.length));
  } else {
    String files = "l";
    for (const TorrentFileEntry& file : info.files) files.append(EncodedFile(file));
    files.push_back('e');
    writer.Add("files", std::move(files));
  }
  writer.Add("name", EncodedString(info.name));
  writer.Add("piece length", EncodedInteger(info.pieceLength));
  writer.Add("pieces", EncodedString(info.pieces));
  writer.AddExtra(info.infoExtra);
  String out;
  out.reserve(info.pieces.size() + 64 * info.files.size() + 256);
  writer.Write(&out);
  return out;
}

void ComputeInfoHash(const ResponseInfo& info, uint8_t hash[20]) {
  const String encoded = EncodeInfo(info);
  Quorvane::Hash::SHA1(hash, encoded.data(), encoded.size());
}

}  // namespace Downloader
