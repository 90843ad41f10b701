// The downloader's command line: 66 long options, each taking a text ("--name=value" or
// "--name value"), read by popt into a map of the options given; then applied to DownloadParams
// with the rules that derive one field from another. The application keeps the map and applies
// it again after loading a metainfo file, with the same result.
#pragma once

#include <cstdint>

#include "Downloader/DownloadParams.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

inline constexpr int kDownloaderValueOptionCount = 66;

// Option name to its last value, for the options given ("responselist" and
// "passThroughParams" go to their lists instead).
using DownloaderOptionMap = Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::String>;

// Where reading stopped before the end: the first argument that popt did not accept (an unknown
// option, or an option at the end without its value). Options before it took effect.
struct OptionParseStop {
  bool stopped = false;
  Quorvane::STL::String argument;
  Quorvane::STL::String reason;
};

// Reads the arguments (argv[0] is the program) with no flags. Arguments that are not options are
// skipped. "--help" and "--usage" print the table and end the process, as popt does. Empties and
// refills the response and pass-through lists.
DownloaderOptionMap ParseCommandLine(int argc, const char* const* argv, OptionParseStop* stop = nullptr);

// Applies the map (and the two lists) to the parameters.
void ApplyOptions(DownloadParams& params, const DownloaderOptionMap& options);

// Every "responselist" value in command-line order.
const Quorvane::STL::Vector<Quorvane::STL::String>& GetResponseList();
// Every "passThroughParams" value in command-line order, each without its '"' characters.
const Quorvane::STL::Vector<Quorvane::STL::String>& GetPassThroughList();

}  // namespace Downloader
