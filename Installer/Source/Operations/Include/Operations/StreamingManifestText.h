// The streaming manifest as the installer writes it (".mfil"): the servers that hold the game's
// data and the name of the partial manifest to fetch from them. The text comes from the version
// service's answer for the game and from the repair configuration it points to; it is built once
// per process and kept.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"
#include "Shared/Version/ComponentDatabase.h"
#include "Shared/Version/Version.h"
#include "Shared/Version/VersionQuery.h"

struct RepairThreshold {
  int64_t red = 0;
  int64_t yellow = 0;
  int64_t speed = 0;
};

struct ManifestServer {
  Quorvane::STL::String id;
  Quorvane::STL::String url;
};

struct ManifestConfiguration {
  explicit ManifestConfiguration(const Version::Tag& productTag) : product(productTag) {}

  Version::Tag product;
  Quorvane::STL::Vector<RepairThreshold> thresholds;
  Quorvane::STL::Vector<ManifestServer> servers;
  Quorvane::STL::String namePartA;
  Quorvane::STL::String repairConfigUrl;
  Quorvane::STL::String namePartB;
  Quorvane::STL::String repairConfigFile;
};

class StreamingManifestBuilder {
 public:
  StreamingManifestBuilder(const Version::ComponentDatabase* database, const Version::Tag& product);

  // Queries the version service; the answers are split at ';' (leading blanks dropped).
  bool FetchComponentInfo(const Version::ComponentRecordList& records, const Quorvane::STL::String& url);
  // Reads the repair configuration named by the component's answer, once per builder.
  void FetchRepairConfig(const Version::Tag& product, const Version::Tag& component);
  // Always true.
  bool WriteManifestHeader(const Version::Tag& product, const Version::Tag& component, Quorvane::STL::String& text);
  // The repair configuration document itself, as FetchRepairConfig reads a reply; true when it
  // parsed.
  bool ReadRepairConfig(const char* text, size_t length);

  const ManifestConfiguration& Configuration() const { return configuration_; }

 private:
  const Version::ComponentDatabase* database_;
  ManifestConfiguration configuration_;
  bool loaded_ = false;
  Quorvane::STL::Map<Version::ComponentRecord, Quorvane::STL::Vector<Quorvane::STL::String>, Version::ComponentRecordLess>
      answers_;
};

// The error text when the version service cannot be reached or is not configured.
extern const char* const kStreamingUnavailableText;

// Ok with the cached text, or the text built now; level 3 when the version service gives no answer.
InstallerStatus GetStreamingManifestText(Quorvane::STL::String& text);
// "kor-<A>-<B>.mfil", fixed by the first configuration asked about.
const Quorvane::STL::String& GetManifestName(const ManifestConfiguration& configuration);
// The tag's text cut to three characters, in lower case.
Quorvane::STL::String GetProductTag(const Version::Tag& tag);
// With create, the file is made (or emptied) first; the text is written from the file's start.
InstallerStatus WriteBufferToFile(const char* path, const Quorvane::STL::String& text, bool create);

// Forgets the cached text and name, so that a test starts as a new process would.
void ResetStreamingManifestCacheForTesting();
