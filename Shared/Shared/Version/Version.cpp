/*
 * Implements the version and tag value types and reads bundle versions from property lists.
 * Version text goes through one scanner that reports how many numbers it stored, and each caller
 * decides how many it needs: four for a parsed version string or the first bundle key, one for the
 * fallback key. The path functions build on ReadBundleVersion, which gets its strings from the
 * bundle's Contents/Info.plist.
 */
#include "Shared/Version/Version.h"

#include <cstring>

#include "PropertyList.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "VersionAssert.h"

namespace Version {

void VersionNumber::Clear(int32_t clearTo) {
  VersionAssert(clearTo >= 0 || clearTo == k_invalidValue, "clearTo >= 0 || clearTo == k_invalidValue", __LINE__);
  for (int32_t& part : parts_) part = clearTo;
}

int32_t VersionNumber::Get(int index) const {
  VersionAssert(index >= 0, "index >= 0", __LINE__);
  VersionAssert(index < Size(), "index < Size()", __LINE__);
  // The range is tested apart from the assertions, so a bad index does not reach the array even if
  // they return.
  if (index < 0 || index >= Size()) return k_invalidValue;
  return parts_[index];
}

void VersionNumber::Set(int index, int32_t value) {
  VersionAssert(index >= 0 && index < Size(), "index >= 0 && index < Size()", __LINE__);
  if (index >= 0 && index < Size()) parts_[index] = value;
}

bool VersionNumber::operator==(const VersionNumber& other) const {
  return std::memcmp(parts_, other.parts_, sizeof parts_) == 0;
}

const VersionNumber& InvalidVersion() {
  static const VersionNumber invalid;
  return invalid;
}

// Text beyond four characters is ignored, and shorter text leaves zeros: "Y2" becomes 'Y', '2', 0,
// 0.
Tag::Tag(const char* text) : chars_{0, 0, 0, 0} {
  if (text == nullptr) return;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) chars_[i] = text[i];
}

char Tag::operator[](int index) const {
  VersionAssert(index >= 0 && index < 4, "index >= 0 && index < 4", __LINE__);
  if (index < 0 || index >= 4) return 0;
  return chars_[index];
}

bool Tag::operator==(const Tag& other) const { return std::memcmp(chars_, other.chars_, 4) == 0; }

uint32_t Tag::Value() const {
  uint32_t value = 0;
  // "Kor" gives 0x4B6F7200 and "Y2" gives 0x59320000, so "Kor" sorts first. The cast keeps a
  // character of 0x80 or above from being sign-extended over the higher bytes.
  for (char c : chars_) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

Quorvane::STL::String TagToString(const Tag& tag) {
  Quorvane::STL::String text;
  for (int i = 0; i < 4; ++i) {
    if (tag[i] != '\0') text.push_back(tag[i]);
  }
  return text;
}

int CompareTags(const Tag& a, const Tag& b) {
  const uint32_t x = a.Value();
  const uint32_t y = b.Value();
  // Compared rather than subtracted, because an unsigned difference can wrap and give the wrong
  // sign.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Records with the same product and name are one key in a map ordered by this, even when their
// source or version differs.
bool ComponentRecordLess::operator()(const ComponentRecord& a, const ComponentRecord& b) const {
  const int product = CompareTags(a.product, b.product);
  if (product != 0) return product < 0;
  return CompareTags(a.name, b.name) < 0;
}

namespace {

// sscanf's %d is undefined for numbers out of range; this scan stops at such a number instead.
int ScanParts(const char* text, int32_t parts[4]) {
  const char* p = text;
  int scanned = 0;
  while (scanned < 4) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;  // as %d skips it
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Stopping here, before the next multiplication by ten, keeps the 64-bit value from
      // overflowing however many digits follow.
      if (value > int64_t{0x80000000}) return scanned;
      ++p;
    }
    if (p == digits) return scanned;
    // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
    if (!negative && value > 0x7FFFFFFF) return scanned;
    parts[scanned++] = static_cast<int32_t>(negative ? -value : value);
    if (scanned == 4 || *p != '.') break;
    ++p;
  }
  return scanned;
}

}  // namespace

VersionNumber ParseVersionString(const char* text) {
  if (text == nullptr || text[0] == '\0') return InvalidVersion();
  int32_t parts[4];
  if (ScanParts(text, parts) != 4) return InvalidVersion();
  for (int32_t part : parts) {
    // The scanner accepts signs, so "1.2.-3.4" scans as four parts and is refused only here.
    if (part < 0) return InvalidVersion();
  }
  return VersionNumber(parts[0], parts[1], parts[2], parts[3]);
}

namespace {

bool ReadBundleStrings(const char* path, PropertyStrings& strings) {
  if (path == nullptr) return false;
  char bundle[1024];
  Quorvane::String::CopyWithSlashes(path, bundle, sizeof bundle);
  if (bundle[0] == '\0') return false;
  char plist[1025];
  char contents[1025];
  Quorvane::String::JoinPath(contents, sizeof contents, bundle, "Contents");
  Quorvane::String::JoinPath(plist, sizeof plist, contents, "Info.plist");
  return ReadPropertyListFile(plist, strings);
}

}  // namespace

bool ReadBundleInfoString(const char* path, const char* key, char* out, size_t size) {
  if (key == nullptr || out == nullptr || size == 0) return false;
  PropertyStrings strings;
  if (!ReadBundleStrings(path, strings)) return false;
  auto found = strings.find(key);
  if (found == strings.end()) return false;
  Quorvane::String::Copy(out, found->second.c_str(), size);
  return true;
}

bool ReadBundleVersion(const char* path, int32_t parts[4]) {
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  PropertyStrings strings;
  if (!ReadBundleStrings(path, strings)) return false;
  auto fileVersion = strings.find("QuorvaneFileVersion");
  // A short "QuorvaneFileVersion" leaves its parts for the "CFBundleVersion" scan to overwrite.
  if (fileVersion != strings.end() && ScanParts(fileVersion->second.c_str(), parts) == 4) return true;
  auto bundleVersion = strings.find("CFBundleVersion");
  // One number is enough here. After a first key of "1.2", a value of "7" gives 7, 2, 0, 0.
  if (bundleVersion != strings.end()) return ScanParts(bundleVersion->second.c_str(), parts) >= 1;
  return false;
}

bool GetBundleVersionAtPath(const char* path, VersionNumber* out) {
  if (out == nullptr || path == nullptr || path[0] == '\0') return false;
  int32_t parts[4];
  // The scan goes into a local array because a failed read may already have written some parts;
  // out changes only after success.
  if (!ReadBundleVersion(path, parts)) return false;
  for (int i = 0; i < 4; ++i) out->Set(i, parts[i]);
  return true;
}

// With a null out the result still tells whether the bundle has a readable version.
bool GetFileVersionAtPath(const char* path, int32_t* out) {
  VersionNumber version = InvalidVersion();
  if (!GetBundleVersionAtPath(path, &version)) return false;
  if (out != nullptr) {
    for (int i = 0; i < 4; ++i) out[i] = version.Get(i);
  }
  return true;
}

bool GetProductVersionAtPath(const char* path, int32_t out[4]) {
  if (path == nullptr || path[0] == '\0') return false;
  return ReadBundleVersion(path, out);
}

}  // namespace Version
