/*
 * Turns the process's command line into numbered option slots that other code reads by index.
 * Parse builds a popt table from the name list and popt hands each match to a callback, which
 * files the value under the option's index. A first Parse settles the result, so slots may change
 * afterwards only through SetOpenedFilePath and ResolveRelativePaths. GetInstallerOptions hands
 * out one shared instance.
 */
#include "Application/InstallerOptions.h"

#include <popt.h>
#include <strings.h>

#include <filesystem>

#include "Quorvane/Sys/System.h"

using Text = Quorvane::STL::String;

// Reaches the option slots from popt's callback, which gets no pointer of ours.
struct InstallerOptionsParser {
  static InstallerOptions* target;

  static void Collect(poptContext, poptCallbackReason reason, const poptOption* option, const char* value,
                      const void*) {
    if (reason != POPT_CALLBACK_REASON_OPTION || !option || !target) return;
    const int index = option->val;
    if (index < InstallerOptions::kFirstIndex || index > InstallerOptions::kLastIndex) return;
    // A repeated option keeps its last value here, while patchList_ gathers each one: "--patchlist
    // a --patchlist b" leaves "b" in slot 19 and both in the list.
    target->slots_[index] = value ? value : "";
    if (option->longName && strcasecmp(option->longName, "patchlist") == 0) target->patchList_.emplace_back(value ? value : "");
  }
};

InstallerOptions* InstallerOptionsParser::target = nullptr;

namespace {

// Index order: the position of a name is its option index minus one; indexes 2 to 4 name none.
const char* const kOptionNames[InstallerOptions::kLastIndex] = {
    "path",
    nullptr,
    nullptr,
    nullptr,
    "conditions",
    "errors",
    "nondestructive",
    "noverify",
    "forceincremental",
    "externalpatchcmd",
    "externallocalizationxml",
    "externalproductdataxml",
    "externalproductvariantxml",
    "locale",
    "weaksignaturecheck",
    "destination",
    "skippostlaunch",
    "nopatchnotes",
    "patchlist",
    "hiddenProcessing",
    "hiddenPort",
    "toolsPatching",
    "tomes",
    "passthroughparams",
    "optout",
    "xml",
    "testui",
    "cancelAt",
};

}  // namespace

void InstallerOptions::Parse(int count, const char* const* arguments) {
  if (parsed_) return;
  // Room for the callback entry, up to kLastIndex options and the zeroed entry that ends a popt
  // table.
  poptOption table[kLastIndex + 2] = {};
  int used = 0;
  // popt wants the callback entry ahead of the options it serves.
  table[used].argInfo = POPT_ARG_CALLBACK;
  table[used].arg = reinterpret_cast<void*>(&InstallerOptionsParser::Collect);
  ++used;
  for (int index = kFirstIndex; index <= kLastIndex; ++index) {
    if (!kOptionNames[index - 1]) continue;
    poptOption& option = table[used++];
    option.longName = kOptionNames[index - 1];
    option.argInfo = POPT_ARG_STRING;
    option.val = index;
  }
  InstallerOptionsParser::target = this;
  poptContext context = poptGetContext("installer", count, const_cast<const char**>(arguments), table, 0);
  if (context) {
    // Every option is handled by the callback; an unknown one ends the reading.
    int result = 0;
    while ((result = poptGetNextOpt(context)) > 0) {
    }
    // popt returns -1 at the normal end of the arguments and lower values for errors. The bad
    // option's text is copied before the context is freed.
    if (result < -1) {
      const char* bad = poptBadOption(context, 0);
      badOption_ = bad != nullptr ? bad : "";
    }
    poptFreeContext(context);
  }
  InstallerOptionsParser::target = nullptr;
  // Set after a failed reading too, so a second call never reads again.
  parsed_ = true;
}

void InstallerOptions::ParseProcessCommandLine() {
  Quorvane::System::CommandLine commandLine;
  Parse(commandLine.Count(), commandLine.Arguments());
}

Text InstallerOptions::GetOptionValue(int32_t index) const {
  // An index out of range gives the same empty text as an option that was not given.
  if (index < kFirstIndex || index > kLastIndex) return Text();
  return slots_[index];
}

Text InstallerOptions::GetPassthroughParameters() const {
  Text parameters;
  // Slot 24 is "passthroughparams"; its double quotes are dropped wherever they stand.
  for (char c : slots_[24])
    if (c != '"') parameters.push_back(c);
  return parameters;
}

void InstallerOptions::SetOpenedFilePath(const char* path) { slots_[1] = path ? path : ""; }

void InstallerOptions::ResolveRelativePaths(const char* folder) {
  if (folder == nullptr || folder[0] != '/') return;
  Text base = folder;
  if (base.back() != '/') base.push_back('/');
  // The slots that hold paths, such as 1 "path", 16 "destination" and 23 "tomes". With the folder
  // "/a/b", "../c/x.xml" becomes "/a/c/x.xml"; empty and absolute values stay as they are.
  for (int32_t index : {1, 6, 10, 11, 12, 13, 16, 23}) {
    Text& value = slots_[index];
    // Made plain as well: "." and ".." in an install path are refused later on.
    if (!value.empty() && value[0] != '/') value = std::filesystem::path(base + value).lexically_normal().c_str();
  }
}

InstallerOptions& GetInstallerOptions() {
  static InstallerOptions options;
  return options;
}
