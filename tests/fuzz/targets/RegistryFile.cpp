#include <strings.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Shared/ZRegCompat/ZRegCompat.h"
#include "ZRegFileFormat.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"

namespace QuorvaneFuzz {

namespace {

// The three kinds of preference file: the key every record of it must begin with, and where
// the registry keeps the file of that key.
struct Key {
  const char* prefix;
  const char* hiveName;
  const char* stem;
  int hive;
};
constexpr Key kKeys[] = {{"Local Machine\\Korrath Realms\\", "Local Machine", "Korrath Realms", ZRegHiveLocalMachine},
                         {"Current User\\Quorvane Downloader\\", "Current User", "Quorvane Downloader", ZRegHiveCurrentUser},
                         {"Halvex\\Launcher\\", "Halvex", "Launcher", ZRegHiveHalvex}};

std::string FileOf(const Key& key) {
  const std::string name = std::string("/com.quorvane.") + key.stem + ".prefs";
  if (key.hive == ZRegHiveCurrentUser) return ZRegGetUserPreferencesFolder() + name;
  return std::string(ZRegGetSharedFolder()) + (key.hive == ZRegHiveHalvex ? "/Halvex" : "/Quorvane") + name;
}

struct Value {
  char type;
  int32_t number;
  std::string bytes;
};
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Values = std::map<std::string, Value, NoCase>;

struct Expectation {
  const Key* key;
  size_t records;
  Values values;  // the first record of each name, as the registry keeps it
};

// Only records of the file's own key reach the cache, whole and free of line ends; their values
// survive the escaped form unchanged.
void CheckRecord(const ZRegRecord& record, void* context) {
  auto* expectation = static_cast<Expectation*>(context);
  ++expectation->records;
  QV_FUZZ_CHECK(record.type == '$' || record.type == '@' || record.type == '#');
  const size_t length = std::strlen(record.keyPath);
  QV_FUZZ_CHECK(length <= kZRegMaxKeyPath);
  QV_FUZZ_CHECK(std::strchr(record.keyPath, '\r') == nullptr && std::strchr(record.keyPath, '\n') == nullptr);
  QV_FUZZ_CHECK(strncasecmp(record.keyPath, expectation->key->prefix, std::strlen(expectation->key->prefix)) == 0);
  Value value{record.type, record.number, std::string()};
  if (record.type != '#') {
    QV_FUZZ_CHECK(record.size == 0 || record.bytes != nullptr);
    value.bytes.assign(reinterpret_cast<const char*>(record.bytes), record.size);
    Quorvane::STL::String escaped;
    ZRegWriteEscaped(record.bytes, record.size, escaped);
    QV_FUZZ_CHECK(!escaped.empty() && escaped.back() == '\n');
    Quorvane::STL::Vector<uint8_t> back;
    const size_t used = ZRegReadEscaped(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), back);
    QV_FUZZ_CHECK(used == escaped.size());
    QV_FUZZ_CHECK(back.size() == record.size && (record.size == 0 || std::memcmp(back.data(), record.bytes, record.size) == 0));
  }
  expectation->values.emplace(record.keyPath, value);
}

// What the registry gives for the record's name matches the record: a number, a text up to its
// first NUL, or the bytes.
bool LoadsAs(const Key& key, const std::string& keyPath, const Value& value) {
  const std::string rest = keyPath.substr(std::strlen(key.hiveName) + 1);
  const size_t last = rest.rfind('\\');
  if (last == std::string::npos || last == 0 || last + 1 == rest.size()) return false;
  const std::string folder = rest.substr(0, last);
  const std::string name = rest.substr(last + 1);
  switch (value.type) {
    case '#': {
      int32_t number = 0;
      if (!ZRegLoadNumber(folder.c_str(), name.c_str(), key.hive, &number)) return false;
      QV_FUZZ_CHECK(number == value.number);
      return true;
    }
    case '$': {
      std::vector<char> text(value.bytes.size() + 2);
      if (!ZRegLoadText(folder.c_str(), name.c_str(), key.hive, text.data(), static_cast<uint32_t>(text.size()))) return false;
      QV_FUZZ_CHECK(std::strcmp(text.data(), value.bytes.c_str()) == 0);
      return true;
    }
    default: {
      std::vector<char> bytes(value.bytes.size() + 1);
      uint32_t count = 0;
      if (!ZRegLoadData(folder.c_str(), name.c_str(), key.hive, bytes.data(), static_cast<uint32_t>(bytes.size()), &count)) {
        return false;
      }
      QV_FUZZ_CHECK(count == value.bytes.size() && std::memcmp(bytes.data(), value.bytes.data(), count) == 0);
      char path[1024];
      (void)ZRegLoadAliasPath(folder.c_str(), name.c_str(), key.hive, path, sizeof path);
      return true;
    }
  }
}

constexpr size_t kMaxLookups = 64;

}  // namespace

// Byte 0: which key the file belongs to; then the preference file. Its records parse alone, are
// what the registry gives for their names, and are still that after the registry rewrote the
// file with a value more.
int RegistryFileParse(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Key& key = kKeys[data[0] % 3];
  Expectation expectation{&key, 0, {}};
  const size_t skipped = ZRegParseRecords(data + 1, size - 1, key.prefix, &CheckRecord, &expectation);
  QV_FUZZ_CHECK(expectation.records + skipped <= size);

  std::error_code ignored;
  std::filesystem::create_directories(ZRegGetUserPreferencesFolder(), ignored);
  std::filesystem::create_directories(std::string(ZRegGetSharedFolder()) + "/Quorvane", ignored);
  std::filesystem::create_directories(std::string(ZRegGetSharedFolder()) + "/Halvex", ignored);
  if (!WriteScratchFile(FileOf(key), std::string_view(reinterpret_cast<const char*>(data + 1), size - 1))) return 0;

  const std::string stem = key.stem;
  const std::string ours = key.prefix + std::string("Fuzz\\Added");
  std::vector<std::pair<std::string, Value>> loaded;
  for (const auto& [keyPath, value] : expectation.values) {
    if (loaded.size() == kMaxLookups) break;
    if (strcasecmp(keyPath.c_str(), ours.c_str()) != 0 && LoadsAs(key, keyPath, value)) loaded.emplace_back(keyPath, value);
  }
  // A value of our own makes the flush rewrite the file with every record it read.
  QV_FUZZ_CHECK(ZRegSaveNumber(stem.c_str(), "Fuzz\\Added", key.hive, 7));
  QV_FUZZ_CHECK(ZRegFlush());
  for (const auto& [keyPath, value] : loaded) QV_FUZZ_CHECK(LoadsAs(key, keyPath, value));
  int32_t added = 0;
  QV_FUZZ_CHECK(ZRegLoadNumber(stem.c_str(), "Fuzz\\Added", key.hive, &added) && added == 7);
  // The cache goes empty, so that the next input reads its own file.
  QV_FUZZ_CHECK(ZRegFlush());
  return 0;
}

}  // namespace QuorvaneFuzz
