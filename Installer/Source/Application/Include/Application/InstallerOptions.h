// The installer's command-line options. Every option is a long option taking a text; a flag
// option is on when its value is not empty. The command line is read once per process, before
// any other thread starts; afterwards the values are only read.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

class InstallerOptions {
 public:
  static constexpr int32_t kFirstIndex = 1;
  static constexpr int32_t kLastIndex = 28;

  // Reads the options once; later calls change nothing. An unknown option ends the reading there
  // without a message; the values read before it stay. Arguments that are no options are left.
  void Parse(int count, const char* const* arguments);
  // The process's own arguments.
  void ParseProcessCommandLine();
  bool IsParsed() const { return parsed_; }
  // The option the reading stopped at (unknown, or lacking its value); empty when it read them all.
  const Quorvane::STL::String& BadOption() const { return badOption_; }

  // Index 1 to 28; the empty text for an option not given or an index outside that range.
  Quorvane::STL::String GetOptionValue(int32_t index) const;
  // Every "patchlist" value in command-line order (the option itself keeps only the last).
  Quorvane::STL::Vector<Quorvane::STL::String> GetPatchListOption() const { return patchList_; }
  // Option 24 without its '"' characters.
  Quorvane::STL::String GetPassthroughParameters() const;
  // A file the application is asked to open becomes the "path" option.
  void SetOpenedFilePath(const char* path);
  // The options that name files or folders ("path", "errors", the "external" files,
  // "destination", "tomes"), when relative, are taken from the given folder: the one the program
  // was started in, before start-up moves the working folder to "/".
  void ResolveRelativePaths(const char* folder);

 private:
  friend struct InstallerOptionsParser;

  Quorvane::STL::String slots_[kLastIndex + 1];
  Quorvane::STL::Vector<Quorvane::STL::String> patchList_;
  Quorvane::STL::String badOption_;
  bool parsed_ = false;
};

// The one option set of the process.
InstallerOptions& GetInstallerOptions();
