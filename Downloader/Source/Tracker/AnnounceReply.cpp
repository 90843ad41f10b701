// Reading a tracker's reply: outside input, decoded with the bounded bencode reader.
#include <cstdio>

#include "Downloader/Bencode.h"
#include "Downloader/TrackerClient.h"
#include "Quorvane/Sys/ByteOrder.h"

namespace Downloader {

bool ParseCompactPeers(const uint8_t* data, size_t length, AnnounceResult* result) {
  if (length % 6 != 0) return false;
  for (size_t at = 0; at < length; at += 6) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", data[at], data[at + 1], data[at + 2], data[at + 3]);
    PeerAddress peer;
    peer.address = text;
    peer.port = Quorvane::Bytes::LoadBE16(data + at + 4);
    result->peers.push_back(peer);
  }
  return true;
}

AnnounceResult ParseAnnounceResponse(const uint8_t* data, size_t length) {
  AnnounceResult result;
  // A bencoded dictionary begins with 'd'. The length is tested first because an empty reply has
  // no byte to look at.
  if (length == 0 || data[0] != 'd') {
    result.badData = true;
    return result;
  }
  size_t position = 0;
  const BencodeValue reply = DecodeDictionary(data, &position, length);
  if (!reply.IsDictionary()) {
    result.badData = true;
    return result;
  }
  const BencodeValue& failure = reply["failure reason"];
  // A refusal ends the parse here, so a refused reply without peers is not also marked as bad
  // data.
  if (failure.IsValid()) {
    result.failure = true;
    if (failure.IsString()) {
      result.failureText = failure.string();
    } else {
      result.failureCode = static_cast<int32_t>(failure.integer());
    }
    return result;
  }
  const BencodeValue& warning = reply["warning"];
  if (warning.IsValid()) {
    result.warningPresent = true;
    if (warning.IsString()) {
      result.warningText = warning.string();
    } else {
      result.warningCode = static_cast<uint32_t>(warning.integer());
    }
  }
  const BencodeValue& direct = reply["direct"];
  if (direct.IsDictionary()) {
    if (direct["threshold"].IsInteger()) result.threshold = static_cast<int32_t>(direct["threshold"].integer());
    if (direct["url"].IsString()) {
      // One url string may expand into several servers. They all get begin 0 and end -1, while the
      // entries of the server list below bring their own two numbers.
      for (const Quorvane::STL::String& url : ExpandUrlList(direct["url"].string())) {
        ServerEntry entry;
        entry.url = url;
        entry.begin = 0;
        entry.end = -1;
        result.servers.push_back(entry);
      }
    }
    const BencodeValue& list = direct["server list"];
    if (list.IsList()) {
      for (size_t i = 0; i < list.Count(); ++i) {
        const BencodeValue& item = list.At(i);
        // An item lacking one of its three fields is skipped without spoiling the rest of the
        // list.
        if (!item.IsDictionary() || !item["begin"].IsInteger() || !item["end"].IsInteger() || !item["url"].IsString()) {
          continue;
        }
        ServerEntry entry;
        entry.url = item["url"].string();
        entry.begin = static_cast<int32_t>(item["begin"].integer());
        entry.end = static_cast<int32_t>(item["end"].integer());
        result.servers.push_back(entry);
      }
    }
  }
  if (reply["ip"].IsString()) result.publicAddress = reply["ip"].string();
  const BencodeValue& peers = reply["peers"];
  // Peers come in two forms: a list of dictionaries, or one string of packed six-byte records.
  if (peers.IsList()) {
    for (size_t i = 0; i < peers.Count(); ++i) {
      const BencodeValue& item = peers.At(i);
      if (!item.IsDictionary()) continue;
      PeerAddress peer;
      // A missing or mistyped field keeps the default of PeerAddress, and the peer is still added.
      if (item["ip"].IsString()) peer.address = item["ip"].string();
      if (item["port"].IsInteger()) peer.port = static_cast<int32_t>(item["port"].integer());
      if (item["peer id"].IsString()) peer.peerId = item["peer id"].string();
      result.peers.push_back(peer);
    }
  } else if (peers.IsString()) {
    const Quorvane::STL::String& bytes = peers.string();
    ParseCompactPeers(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &result);
  } else {
    // What was read above stays in the result: HandleReply applies the servers, the threshold and
    // the public address even when badData is set.
    result.badData = true;
  }
  return result;
}

}  // namespace Downloader
