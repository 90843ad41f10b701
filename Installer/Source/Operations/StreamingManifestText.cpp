/*
 * Builds the header of a streaming manifest from server answers and keeps it for the life of the
 * process. GetStreamingManifestText queries component records, and their answers are split into
 * fields. WriteManifestHeader uses those fields to download an XML repair configuration and writes
 * out the servers it lists, so the query has to come first. The text and the manifest name sit in
 * two separate process-wide caches. WriteBufferToFile stands apart and writes a given text to a
 * file.
 */
#include "Operations/StreamingManifestText.h"

#include <expat.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Operations/ControlCharacters.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/URL/TextFetcher.h"
#include "Quorvane/URL/URL.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace {

// Serves both as the fetcher's own timeout and as the limit of the wait on its event.
constexpr uint32_t kRepairConfigWaitMs = 60000;
}  // namespace

const char* const kStreamingUnavailableText =
    "Unable to initialize streaming. Please check your Internet connection. If this problem persists, please contact "
    "Quorvane Technical Support. (CreateStreamingManifest::Execute)";

namespace {

// Process-wide; set on the controller thread before any script pass, never concurrently.
Quorvane::STL::String& CachedText() {
  static Quorvane::STL::String text;
  return text;
}

// Kept apart from the text because GetManifestName can be called on its own.
Quorvane::STL::String& CachedName() {
  static Quorvane::STL::String name;
  return name;
}

// State passed to the expat handlers. productMatches holds from the start of a version element for
// the wanted product to the end of a version element; configuration is borrowed and must be set
// before parsing begins.
struct RepairConfigParseContext {
  bool productMatches = false;
  ManifestConfiguration* configuration = nullptr;
};

// A server goes into the manifest as "server=" and "location=" lines that the streaming runtime
// fetches from: no control character may break a line, and only web servers are accepted.
bool IsAcceptableServer(const Quorvane::STL::String& id, const Quorvane::STL::String& url) {
  if (HasControlCharacter(id) || HasControlCharacter(url)) return false;
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Collects entries as expat reports each opening tag. Servers and thresholds count only inside a
// version element for the wanted product; repairconfig is taken wherever it stands. Attributes
// arrive as name and value pointers in turn, ended by a null.
void XMLCALL StartRepairElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<RepairConfigParseContext*>(data);
  ManifestConfiguration& configuration = *context->configuration;
  if (std::strcmp(name, "server") == 0) {
    if (!context->productMatches) return;
    Quorvane::STL::String id, url;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "url") == 0) url = a[1];
      if (std::strcmp(a[0], "id") == 0) id = a[1];
      // Tested after each attribute, so url and id may come in either order. A server that lacks
      // one of them is dropped.
      if (!id.empty() && !url.empty()) {
        if (IsAcceptableServer(id, url)) configuration.servers.push_back({id, url});
        return;
      }
    }
  } else if (std::strcmp(name, "version") == 0) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "product") == 0 && Version::TagToString(configuration.product) == a[1]) {
        context->productMatches = true;
      }
    }
  } else if (std::strcmp(name, "threshold") == 0) {
    if (!context->productMatches) return;
    RepairThreshold threshold;
    bool seenSpeed = false, seenRed = false, seenYellow = false;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      const int64_t value = std::strtoll(a[1], nullptr, 10);
      if (std::strcmp(a[0], "speed") == 0) {
        threshold.speed = value;
        // A value of -1 counts as not given, so a threshold is stored only when speed, red and
        // yellow all have another value.
        seenSpeed = value != -1;
      } else if (std::strcmp(a[0], "red") == 0) {
        threshold.red = value;
        seenRed = value != -1;
      } else if (std::strcmp(a[0], "yellow") == 0) {
        threshold.yellow = value;
        seenYellow = value != -1;
      }
      if (seenSpeed && seenRed && seenYellow) {
        configuration.thresholds.push_back(threshold);
        return;
      }
    }
  } else if (std::strcmp(name, "repairconfig") == 0) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      // The first non-empty file name wins; later repairconfig elements do not replace it.
      if (std::strcmp(a[0], "file") == 0 && a[1][0] != '\0' && configuration.repairConfigFile.empty()) {
        configuration.repairConfigFile = a[1];
      }
    }
  }
}

void XMLCALL EndRepairElement(void* data, const XML_Char* name) {
  // Without this reset, the servers of a following version element for another product would be
  // accepted too.
  if (std::strcmp(name, "version") == 0) static_cast<RepairConfigParseContext*>(data)->productMatches = false;
}

// Splits an answer at semicolons and drops the spaces before each field, but not those after it.
// "a; b;" gives "a", "b" and an empty last field; empty text gives one empty field.
void SplitAnswer(const Quorvane::STL::String& text, Quorvane::STL::Vector<Quorvane::STL::String>& values) {
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] != ';') continue;
    values.push_back(text.substr(start, i - start));
    start = i + 1;
    while (start < text.size() && text[start] == ' ') ++start;
    // The loop's increment then lands on the first character of the next field, so in "a;;b" the
    // second semicolon is still seen and yields an empty field. start is at least 1 here, so this
    // cannot wrap.
    i = start - 1;
  }
  values.push_back(start < text.size() ? text.substr(start) : Quorvane::STL::String());
}

}  // namespace

StreamingManifestBuilder::StreamingManifestBuilder(const Version::ComponentDatabase* database,
                                                   const Version::Tag& product)
    : database_(database), configuration_(product) {}

bool StreamingManifestBuilder::FetchComponentInfo(const Version::ComponentRecordList& records,
                                                  const Quorvane::STL::String& url) {
  // Old answers go first, so a failed query leaves none behind for FetchRepairConfig to find.
  answers_.clear();
  Version::VersionAnswers replies;
  if (database_ == nullptr || !Version::PostVersionQuery(*database_, url.c_str(), records, replies)) return false;
  for (const auto& [record, text] : replies) SplitAnswer(text, answers_[record]);
  return true;
}

bool StreamingManifestBuilder::ReadRepairConfig(const char* text, size_t length) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  RepairConfigParseContext context;
  // The parser keeps a pointer to the local context, which is why it is freed before this function
  // returns.
  context.configuration = &configuration_;
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(parser, StartRepairElement, EndRepairElement);
  // XML_Parse takes an int, so the length is checked before the cast. The final 1 marks the last
  // piece of input, which makes an unfinished document an error.
  const bool parsed = length <= static_cast<size_t>(INT32_MAX) &&
                      XML_Parse(parser, text, static_cast<int>(length), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

// Downloads and parses the repair configuration unless that has already succeeded. Failures are
// not reported to the caller: loaded_ stays false, and a later call tries again.
void StreamingManifestBuilder::FetchRepairConfig(const Version::Tag& product, const Version::Tag& component) {
  if (loaded_) return;
  // The key has to equal a record of the query in each part, the empty text and the "1" included,
  // or no answer is found.
  auto found = answers_.find(Version::ComponentRecord{product, component, "", "1"});
  // Fields 0, 2 and 3 are read below, so an answer needs at least four.
  if (found == answers_.end() || found->second.size() < 4) return;
  const Quorvane::STL::Vector<Quorvane::STL::String>& values = found->second;
  // The name parts end up in a manifest line: a control character would forge further lines.
  if (HasControlCharacter(values[2]) || HasControlCharacter(values[3])) return;
  // Address and name parts are stored before the download, so the manifest name can be formed even
  // if the download fails.
  configuration_.repairConfigUrl = values[0];
  configuration_.namePartB = values[2];
  configuration_.namePartA = values[3];

  Quorvane::Thread::Event event;
  if (!Quorvane::Thread::EventCreate(&event)) return;
  bool counts = false;
  Quorvane::STL::String reply;
  {
    // The fetcher holds the address of the event, so this block ends its life before the event is
    // closed.
    Glint::TextFetcher fetcher(configuration_.repairConfigUrl.c_str(), &event, kRepairConfigWaitMs);
    if (Quorvane::URL::Download(configuration_.repairConfigUrl.c_str(), &fetcher) &&
        Quorvane::Thread::EventWaitTimeout(kRepairConfigWaitMs, &event) != nullptr) {
      // Only a 2xx status with a non-empty body is worth parsing; a 404 page is ignored.
      counts = fetcher.GetStatus() >= 200 && fetcher.GetStatus() <= 299 && !fetcher.GetText().empty();
      // The text is copied out because the fetcher is gone once the block ends.
      if (counts) reply = fetcher.GetText();
    }
  }
  Quorvane::Thread::EventClose(&event);
  if (!counts) return;
  if (ReadRepairConfig(reply.data(), reply.size())) loaded_ = true;
}

// Replaces text with the version line, two lines for each server and the manifest name. No line
// break follows the name. The result is true even without a repair configuration, in which case
// the server lines may be absent.
bool StreamingManifestBuilder::WriteManifestHeader(const Version::Tag& product, const Version::Tag& component,
                                                   Quorvane::STL::String& text) {
  FetchRepairConfig(product, component);
  text = "version=2\r\n";
  for (const ManifestServer& server : configuration_.servers) {
    char pair[1024];
    std::snprintf(pair, sizeof pair, "server=%s\r\n\tlocation=%s\r\n", server.id.c_str(), server.url.c_str());
    text += pair;
  }
  text += "manifest_partial=";
  text += GetManifestName(configuration_);
  return true;
}

Quorvane::STL::String GetProductTag(const Version::Tag& tag) {
  Quorvane::STL::String text = Version::TagToString(tag).substr(0, 3);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name is formed once and then returned whatever configuration is passed, until the cache is
// reset. Part A comes first although it is the later field of the answer: with tag text "Kor", A
// "x" and B "y" it is "kor-x-y.mfil".
const Quorvane::STL::String& GetManifestName(const ManifestConfiguration& configuration) {
  Quorvane::STL::String& name = CachedName();
  if (name.empty()) {
    name = GetProductTag(configuration.product) + "-" + configuration.namePartA + "-" + configuration.namePartB +
           ".mfil";
  }
  return name;
}

// Returns the cached text if there is one; otherwise it queries, builds and caches. A failed query
// stores nothing, so the next call asks again.
InstallerStatus GetStreamingManifestText(Quorvane::STL::String& text) {
  if (!CachedText().empty()) {
    text = CachedText();
    return InstallerStatus();
  }
  StreamingManifestBuilder builder(&Version::GetComponentDatabase(0), Version::Tag("Kor"));
  // Both records go out in one query. The header below looks up the answer to the first, so its
  // product and component must match those given to WriteManifestHeader.
  const Version::ComponentRecordList records = {{Version::Tag("Kor"), Version::Tag("enUS"), "", "1"},
                                                {Version::Tag("Hvex"), Version::Tag("Win"), "", "1"}};
  const Quorvane::STL::String url = GetInstallerProductData().ExpandSymbols("{LDAP}");
  if (!builder.FetchComponentInfo(records, url)) {
    return InstallerStatus(InstallerStatus::kError, kStreamingUnavailableText, Action());
  }
  builder.WriteManifestHeader(Version::Tag("Kor"), Version::Tag("enUS"), text);
  CachedText() = text;
  return InstallerStatus();
}

// Overwrites the file at path with the text, first creating it if asked. Warnings are gathered and
// the work goes on; a worse status ends it. The text's size has to fit an int.
InstallerStatus WriteBufferToFile(const char* path, const Quorvane::STL::String& text, bool create) {
  InstallerStatus result;
  auto merge = [&result](const InstallerStatus& status) { result.MergeWorse(status); };
  InstallerFile file;
  if (create) {
    merge(file.Create(path));
    if (result.level > InstallerStatus::kWarning) return result;
    // The new file is closed at once so that both cases go through the same Open and Overwrite
    // below.
    merge(file.Close());
  }
  merge(file.Open(path));
  if (result.level > InstallerStatus::kWarning) return result;
  merge(file.Overwrite(static_cast<int>(text.size()), text.data()));
  if (result.level <= InstallerStatus::kWarning) merge(file.Close());
  return result;
}

// Both caches have to go together, or a rebuilt text would carry the name formed from the earlier
// configuration.
void ResetStreamingManifestCacheForTesting() {
  CachedText().clear();
  CachedName().clear();
}
