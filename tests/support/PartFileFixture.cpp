/*
 * Builds the digest-carrying stream in memory, cuts it into files and can later spoil one digest
 * in them. The functions share one piece of arithmetic: 32 digest bytes follow each record, so a
 * position in the stream is the data position plus 32 for every record completed before it.
 * DamageRecordDigest repeats the cut made by WritePartFiles to find the right file, so both need
 * the same layout. ItemManifest only formats text and touches no files.
 */
#include "support/PartFileFixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

#include "support/HexText.h"

namespace QuorvaneTest {
namespace {

std::string DigestText(const char* data, size_t length, bool upperCase) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1 || digestLength != 16)
    throw std::runtime_error("MD5 failed");
  std::string text = HexText(digest, digestLength);
  if (upperCase) std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::toupper(c); });
  return text;
}

// Stream bytes in one full part. With the default layout that is 1048576 / 16384 = 64 records, so
// 1048576 + 64 * 32 = 1050624 bytes.
int64_t PartTransportSize(const PartFileLayout& layout) {
  return layout.splitSize + 32 * static_cast<int64_t>(layout.splitSize / layout.md5Size);
}

}  // namespace

std::string TransportStream(const std::string& data, int32_t md5Size, bool upperCaseDigits) {
  if (md5Size <= 0) throw std::invalid_argument("record size must be positive");
  std::string stream;
  stream.reserve(data.size() + 32 * (data.size() / md5Size + 1));
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(md5Size)) {
    // The last record may be short but still gets a full digest: 40000 bytes at 16384 give records
    // of 16384, 16384 and 7232 bytes and a stream of 40096. Empty data gives an empty stream.
    const size_t length = std::min(data.size() - at, static_cast<size_t>(md5Size));
    stream.append(data, at, length);
    stream += DigestText(data.data() + at, length, upperCaseDigits);
  }
  return stream;
}

std::vector<std::string> WritePartFiles(const std::string& data, const std::string& folder, const std::string& name,
                                        const PartFileLayout& layout) {
  // A whole number of records per part puts every cut right behind a digest, so no record
  // straddles two files.
  if (layout.splitSize <= 0 || layout.splitSize % layout.md5Size != 0)
    throw std::invalid_argument("split size must be a positive multiple of the record size");
  const std::string stream = TransportStream(data, layout.md5Size, layout.upperCaseDigits);
  const size_t partSize = static_cast<size_t>(PartTransportSize(layout));
  std::vector<std::string> paths;
  // The last part holds whatever remains; empty data writes no file and returns no paths.
  for (size_t at = 0, n = 0; at < stream.size(); at += partSize, ++n) {
    paths.push_back(folder + "/" + name + "." + std::to_string(n));
    std::ofstream out(paths.back(), std::ios::binary | std::ios::trunc);
    out.write(stream.data() + at, static_cast<std::streamsize>(std::min(partSize, stream.size() - at)));
    if (!out) throw std::runtime_error("cannot write " + paths.back());
  }
  return paths;
}

// dataOffset has to lie in a full record, as md5Size bytes are counted for it. With the default
// layout, offset 1050000 is in record 64, which ends at data byte 1064960; its digest starts at
// 1064960 + 64 * 32 = 1067008, which is byte 16384 of part 1.
void DamageRecordDigest(const std::string& folder, const std::string& name, const PartFileLayout& layout,
                        int64_t dataOffset) {
  const int64_t record = dataOffset / layout.md5Size;
  const int64_t recordEnd = (record + 1) * static_cast<int64_t>(layout.md5Size);
  // The first digit of the digest behind the record, in the transport stream and then in its part.
  const int64_t digestAt = recordEnd + 32 * record;
  const int64_t partSize = PartTransportSize(layout);
  const std::string path = folder + "/" + name + "." + std::to_string(digestAt / partSize);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(digestAt % partSize);
  char digit = 0;
  file.get(digit);
  // Reading moved the shared file position on by one, and a file stream needs a seek between
  // reading and writing.
  file.seekp(digestAt % partSize);
  // A '0' becomes '1' and any other digit '0', so the digit always changes and stays hexadecimal.
  file.put(digit == '0' ? '1' : '0');
  if (!file) throw std::runtime_error("cannot damage " + path);
}

std::string ItemManifest(const std::string& name, uint64_t size, const std::string& serverPath,
                         const PartFileLayout& layout, const std::vector<ManifestServer>& servers) {
  std::string text = "version=2\n";
  for (const ManifestServer& server : servers) {
    text += "server=" + server.name + "\nlocation=" + server.location + "\nmaxretry=" +
            std::to_string(server.maxRetry) + "\ncandeactivate=" + std::to_string(server.canDeactivate) + "\n";
  }
  text += "serverpath=" + name + "-path\npath=" + serverPath + "\n";
  text += "transport=" + name + "-transport\nmd5size=" + std::to_string(layout.md5Size) +
          "\nsplitsize=" + std::to_string(layout.splitSize) + "\n";
  text += "file=" + name + "\nname=" + name + "\nsize=" + std::to_string(size) + "\npath=" + name +
          "-path\ntransportitem=" + name + "-transport\n";
  for (const ManifestServer& server : servers) text += "validserver=" + server.name + "\n";
  return text;
}

}  // namespace QuorvaneTest
