#include "Shared/Version/ComponentXml.h"
#include "Shared/Version/VersionQuery.h"
#include "fuzz/FuzzTargets.h"

namespace QuorvaneFuzz {

int ComponentXmlParse(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  if ((data[0] & 1) == 0) {
    // Every record carries the source it was read from and a version within the field limit.
    Version::ComponentRecordList list;
    Version::ParseComponentXml(list, "fuzz", text, length);
    for (const Version::ComponentRecord& record : list) {
      QV_FUZZ_CHECK(record.source == "fuzz");
      QV_FUZZ_CHECK(record.version.size() <= Version::kMaxComponentFieldBytes);
    }
    return 0;
  }
  // A reply answers each requested record at most once, and only requested ones.
  Version::VersionReplyContext context;
  context.unanswered = {{Version::Tag("Kor"), Version::Tag("enUS"), "", "1"},
                        {Version::Tag("Hvex"), Version::Tag("Win"), "", "1"}};
  Version::ParseVersionReply(context, text, length);
  QV_FUZZ_CHECK(context.answers.size() + context.unanswered.size() == 2);
  QV_FUZZ_CHECK(context.answer == nullptr);
  return 0;
}

}  // namespace QuorvaneFuzz
