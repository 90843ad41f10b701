/*
 * Turns a locator into component records: the locator supplies a path, and the decode type picks
 * the reader for what lies there. A failed path lookup ends the read before the decode type is
 * looked at. The registry key type converts its key path to backslashes when it is built from
 * strings, copied or assigned.
 */
#include "Shared/Version/ComponentLocator.h"

#include "Quorvane/Sys/String.h"
#include "Shared/Version/ComponentXml.h"
#include "VersionAssert.h"

namespace Version {
namespace {

Quorvane::STL::String WithBackslashes(const Quorvane::STL::String& path) {
  Quorvane::STL::String out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

// Null strings become empty ones, and a path such as A/B is stored as A\B.
RegistryKey::RegistryKey(int32_t kindValue, const char* path, const char* value)
    : kind(kindValue), keyPath(WithBackslashes(path ? path : "")), valueName(value ? value : "") {}

// Converting again matters because keyPath is public and may have been given forward slashes since
// construction; text already converted comes through unchanged.
RegistryKey::RegistryKey(const RegistryKey& other)
    : kind(other.kind), keyPath(WithBackslashes(other.keyPath)), valueName(other.valueName) {}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
  kind = other.kind;
  keyPath = WithBackslashes(other.keyPath);
  valueName = other.valueName;
  return *this;
}

// Serves a locator class that does not override it; the false result makes ReadComponents stop
// with an empty list.
bool ComponentLocator::GetPath(Quorvane::STL::String&) const {
  VersionAssert(false, "false", __LINE__);
  return false;
}

bool ComponentLocator::ReadComponents(ComponentRecordList& records) const {
  records.clear();
  Quorvane::STL::String path;
  if (!GetPath(path)) return false;
  switch (decodeType_) {
    case kDecodeUnset:
      VersionAssertMessage("0", "Attempting to decode invalid locator", __LINE__);
      return false;
    case kDecodeNothing:
    case 2:
    case 3:
    case 7:
      return false;  // nothing that this platform reads
    case kDecodeBundleXml:
    case kDecodeBundleXmlAlt:
      return ReadComponentXmlFromBundle(path.c_str(), records);
    case kDecodeGameBundle:
      return ReadGameBundleComponent(path.c_str(), records);
    case kDecodeArchiveXml:
      return ReadComponentXmlFromArchive(path.c_str(), records);
    case kDecodeSection:
      return ReadComponentSection(path.c_str(), records);
    case kDecodeOffsetFile:
      return ReadComponentFile(path.c_str(), records);
    default: {
      char message[1024];
      Quorvane::String::FormatBuffer(message, "Unrecognized decode type '%d' for '%s'", decodeType_, path.c_str());
      VersionAssertMessage("0", message, __LINE__);
      return false;
    }
  }
}

}  // namespace Version
