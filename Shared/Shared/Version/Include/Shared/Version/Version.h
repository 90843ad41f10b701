// The value types of component versions: four-part version numbers, four-character product and
// component tags, the record of one installed component, and the readers of a bundle's version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Version {

class VersionNumber {
 public:
  static constexpr int32_t k_invalidValue = -1;

  VersionNumber() { Clear(k_invalidValue); }
  VersionNumber(int32_t a, int32_t b, int32_t c, int32_t d) : parts_{a, b, c, d} {}

  // A value below -1 raises an assertion; the parts are set all the same.
  void Clear(int32_t clearTo);
  // An index outside 0 to 3 raises an assertion and gives k_invalidValue.
  int32_t Get(int index) const;
  void Set(int index, int32_t value);
  static constexpr int Size() { return 4; }
  const int32_t* Parts() const { return parts_; }
  int32_t* Parts() { return parts_; }

  bool operator==(const VersionNumber& other) const;
  bool operator!=(const VersionNumber& other) const { return !(*this == other); }

 private:
  int32_t parts_[4];
};

// Four invalid parts: what a failed parse gives.
const VersionNumber& InvalidVersion();

// A product or component code of exactly four 8-bit characters (zero past the text's end).
class Tag {
 public:
  Tag() : chars_{0, 0, 0, 0} {}
  explicit Tag(const char* text);
  Tag(const Tag&) = default;
  Tag& operator=(const Tag&) = default;

  // An index outside 0 to 3 raises an assertion and gives 0.
  char operator[](int index) const;
  bool operator==(const Tag& other) const;
  bool operator!=(const Tag& other) const { return !(*this == other); }
  // The characters as one number, most significant byte first.
  uint32_t Value() const;

 private:
  char chars_[4];
};

// The non-zero characters in position order, at most four.
Quorvane::STL::String TagToString(const Tag& tag);
// Negative, zero or positive as the tags' numbers compare unsigned.
int CompareTags(const Tag& a, const Tag& b);
inline bool operator<(const Tag& a, const Tag& b) { return CompareTags(a, b) < 0; }

// One installed component as a reader found it.
struct ComponentRecord {
  Tag product;
  Tag name;
  Quorvane::STL::String source;   // the locator's path, an "archive#inner" path, or empty
  Quorvane::STL::String version;  // as found, not parsed
};

using ComponentRecordList = Quorvane::STL::Vector<ComponentRecord>;

// Orders by product, then name; source and version take no part.
struct ComponentRecordLess {
  bool operator()(const ComponentRecord& a, const ComponentRecord& b) const;
};

// "%d.%d.%d.%d" after leading white space; anything short of four non-negative numbers gives the
// invalid version. A null text is allowed.
VersionNumber ParseVersionString(const char* text);

// The version of the bundle at path from its Contents/Info.plist: "QuorvaneFileVersion" when it
// holds four numbers, else "CFBundleVersion" when it holds at least one. The parts start at 0 and
// both scans write into them. '\' in the path counts as '/'.
bool ReadBundleVersion(const char* path, int32_t parts[4]);
// The text of one string value of the bundle's Contents/Info.plist, cut to fit size (with its
// terminating zero). False when the bundle, its property list or the key is missing.
bool ReadBundleInfoString(const char* path, const char* key, char* out, size_t size);
// On success out takes the version; on failure it is left as it was. Null out or empty path: false.
bool GetBundleVersionAtPath(const char* path, VersionNumber* out);
// Like GetBundleVersionAtPath; out may be null.
bool GetFileVersionAtPath(const char* path, int32_t* out);
// ReadBundleVersion straight into out, which is zeroed (and maybe partly filled) even on failure.
bool GetProductVersionAtPath(const char* path, int32_t out[4]);

}  // namespace Version
