#include <strings.h>

#include <cstring>

#include "Shared/ZRegCompat/ZRegFileFormat.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

namespace {

constexpr const char* kPrefixes[] = {"Local Machine\\Korrath Realms\\", "Current User\\Quorvane Downloader\\",
                                     "Halvex\\Launcher\\"};

struct Expectation {
  const char* prefix;
  size_t records;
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
  QV_FUZZ_CHECK(strncasecmp(record.keyPath, expectation->prefix, std::strlen(expectation->prefix)) == 0);
  if (record.type == '#') return;
  QV_FUZZ_CHECK(record.size == 0 || record.bytes != nullptr);
  Quorvane::STL::String escaped;
  ZRegWriteEscaped(record.bytes, record.size, escaped);
  QV_FUZZ_CHECK(!escaped.empty() && escaped.back() == '\n');
  Quorvane::STL::Vector<uint8_t> back;
  const size_t used = ZRegReadEscaped(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), back);
  QV_FUZZ_CHECK(used == escaped.size());
  QV_FUZZ_CHECK(back.size() == record.size && (record.size == 0 || std::memcmp(back.data(), record.bytes, record.size) == 0));
}

}  // namespace

// Byte 0: which key the file belongs to; then the preference file.
int RegistryFileParse(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Expectation expectation{kPrefixes[data[0] % 3], 0};
  const size_t skipped = ZRegParseRecords(data + 1, size - 1, expectation.prefix, &CheckRecord, &expectation);
  QV_FUZZ_CHECK(expectation.records + skipped <= size);
  return 0;
}

}  // namespace QuorvaneFuzz
