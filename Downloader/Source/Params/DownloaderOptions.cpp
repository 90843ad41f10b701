/*
 * Turns a command line into a map of option texts, then writes those onto DownloadParams. One
 * table of options drives both halves: it gives popt the names to accept and tells how each text
 * is converted and where it goes. Response files and pass-through arguments can repeat, so they
 * gather in two static lists instead of the map. ApplyOptions reads these lists as well, so it
 * belongs after the parse it is meant for and before the next one, which clears them.
 */
#include "Downloader/DownloaderOptions.h"

#include <popt.h>

#include <cstring>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Settings/LeadingNumber.h"

namespace Downloader {

using Text = Quorvane::STL::String;
using TextList = Quorvane::STL::Vector<Text>;

namespace {

enum class Conversion {
  kSetWhenTrue,  // seed, flood: a true flag sets the field, a false one leaves it
  kInt,
  kUnsigned,
  kFlag,
  kText,
  kSaveAs,       // made absolute, applied after the others
  kResponseList,
  kPassThrough,
  kNotApplied,   // kept in the map, nothing reads it
};

// A row sets at most the one field pointer that fits its conversion and leaves the others null.
// ApplyOne follows the pointer by conversion alone, so rows should be made with the helpers below,
// which keep the two in step.
struct ValueOption {
  const char* name;
  Conversion conversion;
  int32_t DownloadParams::*intField = nullptr;
  uint32_t DownloadParams::*unsignedField = nullptr;
  bool DownloadParams::*flagField = nullptr;
  Text DownloadParams::*textField = nullptr;
};

constexpr ValueOption Int(const char* name, int32_t DownloadParams::*field) {
  return {name, Conversion::kInt, field, nullptr, nullptr, nullptr};
}
constexpr ValueOption Unsigned(const char* name, uint32_t DownloadParams::*field) {
  return {name, Conversion::kUnsigned, nullptr, field, nullptr, nullptr};
}
constexpr ValueOption Flag(const char* name, bool DownloadParams::*field) {
  return {name, Conversion::kFlag, nullptr, nullptr, field, nullptr};
}
constexpr ValueOption TextOption(const char* name, Text DownloadParams::*field) {
  return {name, Conversion::kText, nullptr, nullptr, nullptr, field};
}
// For conversions that write no field through the table: ApplyOptions handles them itself or they
// stay in the map.
constexpr ValueOption Other(const char* name, Conversion conversion) { return {name, conversion}; }
constexpr ValueOption SetWhenTrue(const char* name, bool DownloadParams::*field) {
  return {name, Conversion::kSetWhenTrue, nullptr, nullptr, field, nullptr};
}

using P = DownloadParams;

// In the order of the option table: options are applied in this order.
constexpr ValueOption kValueOptions[] = {
    SetWhenTrue("seed", &P::seed),
    SetWhenTrue("flood", &P::flood),
    Other("port", Conversion::kNotApplied),
    Int("choosepath", &P::choosePath),
    TextOption("responsefile", &P::responseFile),
    Other("responselist", Conversion::kResponseList),
    TextOption("locale", &P::locale),
    TextOption("url", &P::url),
    TextOption("tracker", &P::tracker),
    Flag("checkhashes", &P::checkHashes),
    Unsigned("minuploadrate", &P::minUploadRate),
    Int("maxuploadrate", &P::maxUploadRate),
    TextOption("launchtarget", &P::launchTarget),
    Int("maxsimultaneous", &P::maxSimultaneous),
    Int("maxuploads", &P::maxUploads),
    Int("maxallowin", &P::maxAllowIn),
    Flag("allowincoming", &P::allowIncoming),
    Flag("trackerless", &P::trackerless),
    Flag("spew", &P::spew),
    Other("passThroughParams", Conversion::kPassThrough),
    Int("updateinterval", &P::updateInterval),
    Other("saveas", Conversion::kSaveAs),
    Other("minpeers", Conversion::kNotApplied),
    Flag("noquorseeds", &P::excludeHouseSeeds),
    Flag("onlyquorseeds", &P::onlyHouseSeeds),
    Flag("noquorpeers", &P::excludeHousePeers),
    Flag("onlyquorpeers", &P::onlyHousePeers),
    Flag("noseeds", &P::noSeeds),
    Flag("piecestorage", &P::pieceStorage),
    Flag("nohttp", &P::noHttp),
    Flag("nop2p", &P::noP2P),
    Flag("background", &P::background),
    TextOption("bgseed", &P::bgSeed),
    Int("autolaunch", &P::autoLaunch),
    Int("maxpending", &P::maxPending),
    Int("directfloor", &P::directFloor),
    TextOption("cookiefile", &P::cookieFile),
    TextOption("cookieName", &P::cookieName),
    TextOption("cookieData", &P::cookieData),
    TextOption("directDownloadURL", &P::directDownloadUrl),
    Other("logfile", Conversion::kNotApplied),
    Flag("log", &P::log),
    TextOption("logFolder", &P::logFolder),
    Other("silent", Conversion::kNotApplied),
    Unsigned("hiddenProcessing", &P::hiddenProcessing),
    Int("hiddenPort", &P::hiddenPort),
    Flag("closewhendiskfull", &P::closeWhenDiskFull),
    Flag("autothrottle", &P::autoThrottle),
    Flag("usemetafile", &P::useMetafile),
    Flag("throttleforeground", &P::throttleForeground),
    Flag("scratch", &P::scratch),
    Flag("rescanifbadpiece", &P::rescanIfBadPiece),
    Flag("memcached", &P::memcached),
    TextOption("mcconfpath", &P::mcConfPath),
    TextOption("idleopt", &P::idleOpt),
    Int("maxallowwhenslow", &P::maxAllowWhenSlow),
    Int("upnpby", &P::upnpBy),
    Flag("dontusetracker", &P::dontUseTracker),
    Flag("dontusebonjour", &P::dontUseBonjour),
    Flag("streaming", &P::streaming),
    Flag("mtui", &P::mtui),
    TextOption("downloadlabel", &P::downloadLabel),
    Flag("usenewthreshold", &P::newThreshold),
    Flag("uponly", &P::upOnly),
    Flag("noskin", &P::noSkin),
    Flag("downloadall", &P::downloadAll),
};
// The slots and the popt table are sized by this count, so a row added without changing it stops
// the build.
static_assert(sizeof kValueOptions / sizeof kValueOptions[0] == kDownloaderValueOptionCount);

constexpr int kOptionCount = kDownloaderValueOptionCount;
constexpr char kHelpText[] = "this is a downloader command";
constexpr char kVersionText[] = "Downloader v2.2.1.1302, Aug 18 2010\n";

TextList& ResponseList() {
  static TextList list;
  return list;
}

TextList& PassThroughList() {
  static TextList list;
  return list;
}

// One parse's option slots; popt's callback gets no pointer of ours.
struct Slots {
  // A repeated option overwrites its slot, so the last value wins. The given flag tells an option
  // with an empty value from one that was absent.
  Text values[kOptionCount];
  bool given[kOptionCount] = {};
};
// Points at the running parse's slots on its stack and is null at other times, when Collect
// ignores calls.
Slots* gSlots = nullptr;
Quorvane::Thread::Mutex gParseMutex;  // guards gSlots and the two lists while a parse runs

void Collect(poptContext, poptCallbackReason reason, const poptOption* option, const char* value, const void*) {
  if (reason != POPT_CALLBACK_REASON_OPTION || option == nullptr || gSlots == nullptr) return;
  // Row 0 has val 1, so the row is val minus one; "version" has val 0 and ends up at -1.
  const int index = option->val - 1;
  if (index < 0 || index >= kOptionCount) return;  // "version"
  const char* text = value != nullptr ? value : "";
  gSlots->values[index] = text;
  gSlots->given[index] = true;
  // Unlike the slots, the lists keep every occurrence in command-line order.
  if (kValueOptions[index].conversion == Conversion::kResponseList) {
    ResponseList().emplace_back(text);
  } else if (kValueOptions[index].conversion == Conversion::kPassThrough) {
    Text unquoted;
    // Drops every double quote, not just an outer pair: a"b"c becomes abc.
    for (const char* p = text; *p != '\0'; ++p)
      if (*p != '"') unquoted.push_back(*p);
    PassThroughList().push_back(std::move(unquoted));
  }
}

bool FlagValue(const Text& value) { return LeadingDecimal(value.c_str()) != 0; }

// Conversions without a case here are left alone; ApplyOptions deals with seed, flood, saveas and
// the two lists in steps of its own.
void ApplyOne(DownloadParams& params, const ValueOption& option, const Text& value) {
  switch (option.conversion) {
    case Conversion::kInt:
      params.*option.intField = LeadingDecimal(value.c_str());
      break;
    case Conversion::kUnsigned:
      // A negative number wraps to a large unsigned one.
      params.*option.unsignedField = static_cast<uint32_t>(LeadingDecimal(value.c_str()));
      break;
    case Conversion::kFlag:
      params.*option.flagField = FlagValue(value);
      break;
    case Conversion::kText:
      params.*option.textField = value;
      break;
    default:
      break;
  }
}

// What a hidden run appends to the launch target's arguments.
Text HiddenArguments(int32_t port) {
  // Large enough for any port value: 34 fixed characters before the number, at most 11 for the
  // number, a space and the terminator make 47.
  char text[64];
  Quorvane::String::Format(text, sizeof text, "--hiddenProcessing=1\n--hiddenPort=%d ", port);
  return text;
}

bool EndsWith(const Text& text, const Text& end) {
  // The size test comes first, as the subtraction would wrap for a text shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

const TextList& GetResponseList() { return ResponseList(); }
const TextList& GetPassThroughList() { return PassThroughList(); }

// Returns only the options that were given, as unconverted text. An argument popt rejects ends the
// reading, but what came before it is still returned; stop, when not null, then tells which
// argument it was and why.
DownloaderOptionMap ParseCommandLine(int argc, const char* const* argv, OptionParseStop* stop) {
  Quorvane::Thread::ScopedLock lock(gParseMutex);
  ResponseList().clear();
  PassThroughList().clear();
  if (stop != nullptr) *stop = OptionParseStop();

  // The callback entry, the value options, "version", the help options and the end.
  poptOption table[kOptionCount + 4] = {};
  int used = 0;
  // The callback entry has to stand ahead of the options it serves.
  table[used].argInfo = POPT_ARG_CALLBACK;
  table[used].arg = reinterpret_cast<void*>(&Collect);
  table[used].descrip = kHelpText;
  ++used;
  for (int index = 0; index < kOptionCount; ++index) {
    poptOption& option = table[used++];
    option.longName = kValueOptions[index].name;
    // Everything is read as a string and converted later, so even a flag needs a value, as in
    // --seed=1.
    option.argInfo = POPT_ARG_STRING;
    // Counted from one, since Collect treats 0 as an option outside the value table.
    option.val = index + 1;
    option.descrip = kHelpText;
  }
  table[used].longName = "version";
  table[used].argInfo = POPT_ARG_NONE;
  table[used].descrip = kVersionText;
  ++used;
  // popt's standard help options (its POPT_AUTOHELP entry); the last entry stays zero, the end.
  table[used++] = poptOption{nullptr, '\0', POPT_ARG_INCLUDE_TABLE, poptHelpOptions, 0, "Help options:", nullptr};

  Slots slots;
  gSlots = &slots;
  if (argc > 0 && argv != nullptr) {
    poptContext context = poptGetContext("downloader", argc, const_cast<const char**>(argv), table, 0);
    if (context != nullptr) {
      // Every value option is handled by the callback; reading stops at the first argument
      // popt cannot accept.
      int result;
      while ((result = poptGetNextOpt(context)) > 0) {
      }
      // popt returns -1 at the normal end of the arguments and lower values for errors.
      if (result < -1 && stop != nullptr) {
        stop->stopped = true;
        const char* bad = poptBadOption(context, POPT_BADOPTION_NOALIAS);
        stop->argument = bad != nullptr ? bad : "";
        stop->reason = poptStrerror(result);
      }
      poptFreeContext(context);
    }
  }
  // The slots are local to this call, so the pointer must not outlast it.
  gSlots = nullptr;

  DownloaderOptionMap options;
  for (int index = 0; index < kOptionCount; ++index) {
    const Conversion conversion = kValueOptions[index].conversion;
    // The list options stay out of the map, since a slot would hold only their last occurrence.
    if (!slots.given[index] || conversion == Conversion::kResponseList || conversion == Conversion::kPassThrough)
      continue;
    options[kValueOptions[index].name] = std::move(slots.values[index]);
  }
  return options;
}

// Writes the options in steps that build on each other: defaults, the table's conversions, the
// lists and the save path, and last the modes that override single settings. Applying the same
// options again is meant to give the same parameters.
void ApplyOptions(DownloadParams& params, const DownloaderOptionMap& options) {
  const auto value = [&options](const char* name) -> const Text* {
    const auto found = options.find(Text(name));
    return found == options.end() ? nullptr : &found->second;
  };

  // Logging is off and the hidden port is 9112 unless this map says otherwise. Both are set before
  // the table loop, so a given option still wins over them.
  params.log = false;
  if (const Text* seed = value("seed"); seed != nullptr && FlagValue(*seed)) params.seed = true;
  if (const Text* flood = value("flood"); flood != nullptr && FlagValue(*flood)) params.flood = true;
  params.hiddenPort = 9112;

  // Follows the table's order, not the order on the command line.
  for (const ValueOption& option : kValueOptions) {
    if (const Text* given = value(option.name)) ApplyOne(params, option, *given);
  }

  const TextList& responses = ResponseList();
  if (!responses.empty()) {
    params.torrentList.assign(responses.begin(), responses.end());
    // Comes after the table loop, so the last listed file replaces a value from the responsefile
    // option: with a and b listed, b is used.
    params.responseFile = responses.back();
  }
  const TextList& passThrough = PassThroughList();
  if (!passThrough.empty()) {
    // Emptied first so that a second application does not repeat the arguments. They are joined by
    // newlines, with none after the last.
    params.passThroughParams.clear();
    for (size_t i = 0; i < passThrough.size(); ++i) {
      if (i > 0) params.passThroughParams.push_back('\n');
      params.passThroughParams += passThrough[i];
    }
  }
  if (params.hiddenProcessing != 0) {
    // A second application of the same options must not append the arguments twice.
    const Text hidden = HiddenArguments(params.hiddenPort);
    if (!EndsWith(params.passThroughParams, hidden)) {
      if (!params.passThroughParams.empty()) params.passThroughParams.push_back('\n');
      params.passThroughParams += hidden;
    }
  }
  if (const Text* saveAs = value("saveas"); saveAs != nullptr && !saveAs->empty()) {
    char absolute[1024];
    if (Quorvane::File::GetAbsolutePath(saveAs->c_str(), absolute, sizeof absolute)) {
      params.savePath = absolute;
      // An explicit save path overrides the choosepath option, but only when it could be made
      // absolute; otherwise both settings stay as they were.
      params.choosePath = 0;
    }
  }
  if (params.noSeeds) params.excludeHouseSeeds = true;
  // Remembers that the rate was chosen, so the seed preset below does not replace it. Nothing here
  // clears the flag again.
  if (value("maxuploadrate") != nullptr) params.maxUploadRateGiven = true;
  // The presets run after the table loop and so override maxuploads and maxallowin from the
  // command line; only the upload rate respects a given value.
  if (params.seed) {
    params.maxUploads = 100;
    if (!params.maxUploadRateGiven) params.maxUploadRate = 10000;
    params.maxAllowIn = 1000;
  }
  // Runs after seed, so with both modes on maxAllowIn ends at 100 rather than 1000, while the seed
  // upload rate stays.
  if (params.flood) {
    params.maxUploads = 100;
    params.maxAllowIn = 100;
    params.maxSimultaneous = 75;
  }
  // Without the option, piece storage set while memcached is on came from an earlier application
  // of these options (the rule below): it must not count here, or that application would differ.
  const bool pieceStorage = params.pieceStorage && (value("piecestorage") != nullptr || !params.memcached);
  // With memcached alone, the first application finds piece storage off and skips this, then turns
  // it on below. The second finds it on, but without the piecestorage option and with memcached
  // set it does not count, so throttling again stays as it was.
  if (params.seed || params.flood || pieceStorage) {
    params.autoThrottle = false;
    params.profileSwitching = false;
  }
  // After the rule above, so memcached alone keeps throttling and profile switching.
  if (params.memcached) params.pieceStorage = true;
}

}  // namespace Downloader
