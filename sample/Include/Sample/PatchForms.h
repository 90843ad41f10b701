// Builds the patch forms that the patch library reads, from a patch made by Debian's `bsdiff`:
// that tool stores its control, diff and extra blocks as bzip2 streams with 64-bit sign-magnitude
// numbers, while our BSDIFF40 payload stores the blocks raw with 32-bit numbers, and "BSD0"
// packs such a payload with zero runs. Each payload can sit in an old-format patch (24-byte
// header with the source's CRC-32) or a new-format one ("PTCH", "MD5_", "XFRM" chunks).
// Header-only so that benchmarks and fuzz seed makers can use it as well as the sample.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/Hash.h"

namespace QuorvaneSample::PatchForms {

enum class Form { kLegacyBSDP, kLegacyBSD0, kV2BSDP, kV2BSD0 };
inline constexpr Form kAllForms[] = {Form::kLegacyBSDP, Form::kLegacyBSD0, Form::kV2BSDP, Form::kV2BSD0};

inline const char* FormName(Form form) {
  switch (form) {
    case Form::kLegacyBSDP: return "legacy BSDP";
    case Form::kLegacyBSD0: return "legacy BSD0";
    case Form::kV2BSDP: return "v2patch BSDP";
    case Form::kV2BSD0: return "v2patch BSD0";
  }
  return "?";
}

inline void AppendLE16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
inline void AppendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void AppendTag(std::string& out, const char* tag) { out.append(tag, 4); }

// A 32-bit sign-magnitude number.
inline uint32_t SignMagnitude32(int64_t v) {
  return v < 0 ? static_cast<uint32_t>(-v) | 0x80000000u : static_cast<uint32_t>(v);
}

// The decoded content of a BSDIFF40 patch: control triples {add, copy, seek} and two blocks.
struct Delta {
  int64_t targetSize = 0;
  std::vector<std::array<int64_t, 3>> control;
  std::string diff;
  std::string extra;
};

inline bool Bunzip(const char* data, size_t size, std::string* out) {
  bz_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  stream.next_in = const_cast<char*>(data);
  stream.avail_in = static_cast<unsigned>(size);
  out->clear();
  char chunk[1 << 16];
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    rc = BZ2_bzDecompress(&stream);
    out->append(chunk, sizeof chunk - stream.avail_out);
    if (rc == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  BZ2_bzDecompressEnd(&stream);
  return rc == BZ_STREAM_END;
}

// Debian's numbers: 64-bit little-endian, bit 63 the sign.
inline int64_t ReadOfft(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  int64_t magnitude = static_cast<int64_t>(v & 0x7FFFFFFFFFFFFFFFull);
  return (v >> 63) != 0 ? -magnitude : magnitude;
}

// Reads a patch file written by Debian's `bsdiff`.
inline bool ReadBsdiffFile(const std::string& file, Delta* delta) {
  if (file.size() < 32 || file.compare(0, 8, "BSDIFF40") != 0) return false;
  int64_t controlLength = ReadOfft(&file[8]);
  int64_t diffLength = ReadOfft(&file[16]);
  delta->targetSize = ReadOfft(&file[24]);
  if (controlLength < 0 || diffLength < 0 || 32 + static_cast<uint64_t>(controlLength + diffLength) > file.size()) {
    return false;
  }
  std::string control;
  if (!Bunzip(&file[32], static_cast<size_t>(controlLength), &control) ||
      !Bunzip(&file[32 + controlLength], static_cast<size_t>(diffLength), &delta->diff) ||
      !Bunzip(file.data() + 32 + controlLength + diffLength, file.size() - 32 - controlLength - diffLength,
              &delta->extra) ||
      control.size() % 24 != 0) {
    return false;
  }
  delta->control.clear();
  for (size_t at = 0; at < control.size(); at += 24) {
    delta->control.push_back({ReadOfft(&control[at]), ReadOfft(&control[at + 8]), ReadOfft(&control[at + 16])});
  }
  return true;
}

// Our BSDIFF40 payload: raw blocks, each number a 32-bit sign-magnitude value (the header's in the
// low half of an 8-byte field).
inline std::string WriteBSDIFF40(const Delta& delta) {
  std::string out = "BSDIFF40";
  auto field = [&out](int64_t v) {
    AppendLE32(out, SignMagnitude32(v));
    AppendLE32(out, 0);
  };
  field(static_cast<int64_t>(delta.control.size() * 12));
  field(static_cast<int64_t>(delta.diff.size()));
  field(delta.targetSize);
  for (const auto& triple : delta.control) {
    for (int64_t v : triple) AppendLE32(out, SignMagnitude32(v));
  }
  out += delta.diff;
  out += delta.extra;
  return out;
}

// Zero-run packing: a control byte b, then (b & 0x7F) + 1 literal bytes when bit 7 is set, or
// (b & 0x7F) + 1 zeros produced when it is clear. storedSize goes in front as a u32.
inline std::string PackZeroRuns(const std::string& data, uint32_t storedSize) {
  std::string out;
  AppendLE32(out, storedSize);
  const size_t n = data.size();
  auto zeroRunAt = [&](size_t i) { return data[i] == 0 && (i + 1 == n || data[i + 1] == 0); };
  size_t i = 0;
  while (i < n) {
    size_t length = 0;
    if (data[i] == 0) {
      while (i + length < n && length < 128 && data[i + length] == 0) ++length;
      out.push_back(static_cast<char>(length - 1));
    } else {
      // A lone zero inside literals costs no more as a literal than as a run of its own.
      while (i + length < n && length < 128 && !zeroRunAt(i + length)) ++length;
      out.push_back(static_cast<char>(0x80 | (length - 1)));
      out.append(data, i, length);
    }
    i += length;
  }
  return out;
}

// What the headers and chunks around a transform carry.
struct Facts {
  uint32_t sourceCRC = 0;
  uint32_t sourceSize = 0;
  uint32_t targetSize = 0;
  uint8_t sourceMD5[16] = {};
  uint8_t targetMD5[16] = {};
};

inline Facts FactsOf(const std::string& source, const std::string& target) {
  Facts facts;
  facts.sourceCRC = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(source.data()), source.size()));
  facts.sourceSize = static_cast<uint32_t>(source.size());
  facts.targetSize = static_cast<uint32_t>(target.size());
  Quorvane::Hash::MD5(facts.sourceMD5, source.data(), source.size());
  Quorvane::Hash::MD5(facts.targetMD5, target.data(), target.size());
  return facts;
}

// Old format; typeBit 1 "COPY", 2 "BSDP", 4 "BSD0", 16 "CPOG", 32 "COUP".
inline std::string MakeLegacyPatch(uint8_t typeBit, const Facts& facts, const std::string& transform) {
  std::string out;
  AppendLE16(out, 24);
  out.push_back(4);
  out.push_back(static_cast<char>(typeBit));
  AppendLE32(out, facts.sourceCRC);
  AppendLE32(out, facts.sourceSize);
  AppendLE32(out, facts.targetSize);
  AppendLE32(out, 0);
  AppendLE32(out, 0);
  return out + transform;
}

// New format, chunks in their usual order; type is the four letters of the transform type.
inline std::string MakeV2Patch(const char* type, const Facts& facts, const std::string& transform) {
  std::string out;
  AppendTag(out, "PTCH");
  AppendLE32(out, static_cast<uint32_t>(16 + 40 + 12 + transform.size()));
  AppendLE32(out, facts.sourceSize);
  AppendLE32(out, facts.targetSize);
  AppendTag(out, "MD5_");
  AppendLE32(out, 40);
  out.append(reinterpret_cast<const char*>(facts.sourceMD5), 16);
  out.append(reinterpret_cast<const char*>(facts.targetMD5), 16);
  AppendTag(out, "XFRM");
  AppendLE32(out, static_cast<uint32_t>(12 + transform.size()));
  AppendTag(out, type);
  return out + transform;
}

// A delta in the given form; empty when its numbers do not fit the 32-bit form.
inline std::string MakePatch(const Delta& delta, const std::string& source, const std::string& target, Form form) {
  auto fits = [](int64_t v) { return v > -0x80000000ll && v < 0x80000000ll; };
  if (!fits(delta.targetSize) || !fits(static_cast<int64_t>(delta.control.size() * 12))) return {};
  for (const auto& triple : delta.control) {
    for (int64_t v : triple) {
      if (!fits(v)) return {};
    }
  }
  std::string payload = WriteBSDIFF40(delta);
  Facts facts = FactsOf(source, target);
  switch (form) {
    case Form::kLegacyBSDP: return MakeLegacyPatch(2, facts, payload);
    case Form::kLegacyBSD0:
      // The old format's stored size counts its 24-byte header too.
      return MakeLegacyPatch(4, facts, PackZeroRuns(payload, static_cast<uint32_t>(payload.size() + 24)));
    case Form::kV2BSDP: return MakeV2Patch("BSDP", facts, payload);
    case Form::kV2BSD0: return MakeV2Patch("BSD0", facts, PackZeroRuns(payload, static_cast<uint32_t>(payload.size())));
  }
  return {};
}

// The patch in the given form; empty when the patch file cannot be read or its numbers do not
// fit the 32-bit form.
inline std::string Convert(const std::string& bsdiffFile, const std::string& source, const std::string& target,
                           Form form) {
  Delta delta;
  if (!ReadBsdiffFile(bsdiffFile, &delta)) return {};
  return MakePatch(delta, source, target, form);
}

}  // namespace QuorvaneSample::PatchForms
