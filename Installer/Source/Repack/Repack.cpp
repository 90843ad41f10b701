#include "Repack/Repack.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "ConflictManager/InstallerPaths.h"
#include "Operations/ControlCharacters.h"
#include "Quorvane/Sys/String.h"
#include "Repack/ConverterTypes.h"
#include "Repack/RepackTarget.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace {

using Text = Quorvane::STL::String;
using Setter = std::function<InstallerStatus(Repack&, const char*)>;

Text Expand(const char* value) { return GetSymbols().ExpandSymbols(value ? value : ""); }

InstallerStatus NoTarget(const char* pass) {
  return InstallerStatus::Error(FormatText("Repack target was unspecified. (Repack::%s)", pass));
}

InstallerStatus Unrecognized(const char* name) {
  return InstallerStatus::Error(FormatText("Unrecognized attribute \"%s\". (AttributeParser::Parse)", name));
}

// Built once: the attribute names of the element and what each sets.
const Quorvane::STL::Map<Text, Setter>& AttributeTable() {
  static const Quorvane::STL::Map<Text, Setter> table = [] {
    Quorvane::STL::Map<Text, Setter> built;
    built[Text("type")] = [](Repack& repack, const char* value) {
      ConverterFactory factory = FindConverterType(value);
      return factory ? repack.SetConverterTo(factory) : Unrecognized(value ? value : "");
    };
    built[Text("from")] = [](Repack& repack, const char* value) { return repack.SetPathAndChannelForInput(value, 0, 0); };
    built[Text("input0")] = built[Text("from")];
    built[Text("input1")] = [](Repack& repack, const char* value) {
      return repack.SetPathAndChannelForInput(value, 1, 1);
    };
    for (uint32_t channel = 0; channel < kRepackInputCount; ++channel) {
      for (uint32_t input = 0; input < kRepackInputCount; ++input) {
        built[FormatText("input%u_channel%u", input, channel)] = [input, channel](Repack& repack, const char* value) {
          return repack.SetPathAndChannelForInput(value, input, channel);
        };
      }
    }
    built[Text("md5")] = [](Repack& repack, const char* value) { return repack.SetMD5ForInput(value, 0); };
    for (uint32_t input = 0; input < kRepackInputCount; ++input) {
      built[FormatText("md5_input%u", input)] = [input](Repack& repack, const char* value) {
        return repack.SetMD5ForInput(value, input);
      };
    }
    built[Text("to")] = [](Repack& repack, const char* value) { return repack.SetOutputName(value); };
    built[Text("size")] = [](Repack& repack, const char* value) { return repack.SetSize(value); };
    built[Text("options")] = [](Repack& repack, const char* value) { return repack.SetOptions(value); };
    return built;
  }();
  return table;
}

bool HasParentComponent(const Text& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("\\/", start);
    const size_t length = (end == Text::npos ? path.size() : end) - start;
    if (length == 2 && path.compare(start, 2, "..") == 0) return true;
    if (end == Text::npos) return false;
    start = end + 1;
  }
}

// A source read from the media must stay inside them: not absolute (a separator or a drive first)
// and no ".." component. A patch run reads the files it patches where they lie, so an absolute
// source inside the game folder or its uninstall-data folder is allowed.
bool LeavesItsFolder(const Text& path) {
  if (path.empty()) return false;
  if (HasParentComponent(path)) return true;
  if (path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':')) {
    const InstallerState& state = GetInstallerState();
    const Text form = ToBackslashes(path);
    return !IsPathUnderFolder(form, state.InstallPath, true) && !IsPathUnderFolder(form, state.BaseUninstallPath, true);
  }
  return false;
}

// The leading decimal number as strtoll reads it: blanks and a sign first, saturated on overflow.
int64_t LeadingNumber(const char* text) {
  errno = 0;
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

Repack::Repack() = default;

Repack::~Repack() { delete converter_; }

InstallerStatus Repack::Create(Repack** out, const char** attributes) {
  InstallerStatus status;
  *out = Create(attributes, status);
  return status;
}

Repack* Repack::Create(const char* const* attributes, InstallerStatus& status) {
  const Quorvane::STL::Map<Text, Setter>& table = AttributeTable();
  auto* repack = new Repack;
  status = InstallerStatus();
  for (const char* const* pair = attributes; pair && pair[0]; pair += 2) {
    auto found = table.find(Text(pair[0]));
    InstallerStatus one = found == table.end() ? Unrecognized(pair[0]) : found->second(*repack, pair[1]);
    status.MergeWorse(one);
  }
  return repack;
}

InstallerStatus Repack::SetPathAndChannelForInput(const char* value, uint32_t index, uint32_t channel) {
  if (index >= kRepackInputCount) {
    return InstallerStatus::Error(FormatText("Invalid input index %d. (Repack::SetPathAndChannelForInput)", index));
  }
  if (channel >= kRepackInputCount) {
    return InstallerStatus::Error(FormatText("Invalid channel %d. (Repack::SetPathAndChannelForInput)", channel));
  }
  inputChannels_[index] = static_cast<int32_t>(channel);
  inputPaths_[index] = Expand(value);
  return InstallerStatus();
}

InstallerStatus Repack::SetMD5ForInput(const char* value, uint32_t index) {
  if (index >= kRepackInputCount) {
    return InstallerStatus::Error(FormatText("Invalid input index %d. (Repack::SetMD5ForInput)", index));
  }
  if (!value || Quorvane::String::Length(value) != 32) return InstallerStatus();
  for (int i = 0; i < 16; ++i) {
    inputMD5s_[index][i] = static_cast<uint8_t>((Quorvane::String::HexDigitValue(value[2 * i]) << 4) |
                                                Quorvane::String::HexDigitValue(value[2 * i + 1]));
  }
  return InstallerStatus();
}

InstallerStatus Repack::SetSize(const char* value) {
  const Text expanded = Expand(value);
  if (!expanded.empty() && expanded.back() == '?') sizeIsApproximate_ = 1;
  size_ = static_cast<uint32_t>(static_cast<uint64_t>(LeadingNumber(expanded.c_str())));
  return InstallerStatus();
}

InstallerStatus Repack::SetOutputName(const char* value) {
  outputName_ = Expand(value);
  return InstallerStatus();
}

InstallerStatus Repack::SetOptions(const char* value) {
  options_ = Expand(value);
  return InstallerStatus();
}

InstallerStatus Repack::SetConverterTo(ConverterFactory factory) {
  if (converter_) {
    return InstallerStatus::Error("Can't set multiple converters on a single repack operation! (Repack::SetConverterTo)");
  }
  converter_ = factory();
  return InstallerStatus();
}

InstallerStatus Repack::Validate() {
  if (outputName_.empty()) outputName_ = inputPaths_[0];
  if (!converter_) {
    ConverterFactory passthrough = FindConverterType("raw");
    if (!passthrough) return InstallerStatus::Error("No converter is available for type \"raw\". (Repack::Validate)");
    converter_ = passthrough();
  }
  // Names become paths: no control character (a line feed would reach the commit's journal), and
  // a source that would be read from outside the media is refused.
  if (HasControlCharacter(outputName_)) {
    return InstallerStatus::Error(FormatLocalizedText("Output name \"%s\" holds a control character. {ContactTechSupport} (Repack::Validate)",
                                                      ToForwardSlashes(outputName_).c_str()));
  }
  // "\\" or "Data\\" names a folder, and inside an archive an entry without a name.
  if (outputName_.empty() || outputName_.back() == '\\' || outputName_.back() == '/') {
    return InstallerStatus::Error(FormatText("Output name \"%s\" names no file. (Repack::Validate)",
                                             ToForwardSlashes(outputName_).c_str()));
  }
  for (const Text& input : inputPaths_) {
    if (HasControlCharacter(input)) {
      return InstallerStatus::Error(FormatLocalizedText("Source \"%s\" holds a control character. {ContactTechSupport} (Repack::Validate)",
                                                        ToForwardSlashes(input).c_str()));
    }
    if (LeavesItsFolder(input)) {
      return InstallerStatus::Error(FormatLocalizedText(
          "Source \"%s\" must stay inside its folder: no absolute path and no \"..\". {ContactTechSupport} (Repack::Validate)",
          ToForwardSlashes(input).c_str()));
    }
  }
  // Only the first two inputs count: the others serve converters that find them on their own.
  const int32_t count = (inputPaths_[0].empty() ? 0 : 1) + (inputPaths_[1].empty() ? 0 : 1);
  const Text shown = ToForwardSlashes(inputPaths_[0]);
  if (!converter_->AcceptsInputCount(count)) {
    return InstallerStatus::Error(
        FormatText("Converter for \"%s\" cannot take %d input(s). (Repack::Validate)", shown.c_str(), count));
  }
  // An output made from no input (an empty file, a deletion marker) has no size to give.
  if (size_ == kNoRepackSize && count > 0) {
    return InstallerStatus(InstallerStatus::kWarning,
                           FormatText("No size was given for \"%s\". (Repack::Validate)", shown.c_str()));
  }
  return InstallerStatus();
}

uint32_t Repack::ToDiskBytes(float product) {
  if (std::isnan(product) || product < 0.0f) return 0;
  if (product >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(product);
}

InstallerStatus Repack::CalculateDiskSpaceAndInstallDuration() {
  RepackTarget* target = GetCurrentRepackTarget();
  if (!target) return NoTarget("CalculateDiskSpaceAndInstallDuration");
  if (!converter_) return InstallerStatus::Error("Repack has no converter. (Repack::CalculateDiskSpaceAndInstallDuration)");
  if (size_ == kNoRepackSize) {
    DiskBytes = 1;
    DurationWeight = 1.0f;
    return InstallerStatus();
  }
  const auto size = static_cast<float>(size_);
  const float converterSize = converter_->GetSizeFactor();
  const float targetSize = target->GetSizeFactor();
  const float converterDuration = converter_->GetDurationFactor();
  const float targetDuration = target->GetDurationFactor();
  // Single precision throughout, left to right, as the estimates have always been made.
  const float bytes = (size * converterSize) * targetSize;
  DiskBytes = ToDiskBytes(bytes);
  DurationWeight = (size * converterDuration) * targetDuration;
  return InstallerStatus();
}

InstallerStatus Repack::ConflictCheck() {
  RepackTarget* target = GetCurrentRepackTarget();
  if (!target) return NoTarget("ConflictCheck");
  return target->ConflictCheckFile(outputName_.c_str());
}

InstallerStatus Repack::Preflight() {
  RepackTarget* target = GetCurrentRepackTarget();
  if (!target) return NoTarget("Preflight");
  return target->PreflightFile(outputName_.c_str());
}

InstallerStatus Repack::Postflight() {
  RepackTarget* target = GetCurrentRepackTarget();
  if (!target) return NoTarget("Postflight");
  return target->PostflightFile(outputName_.c_str());
}

void Repack::BeginProgress(bool&) {}

InstallerStatus Repack::Execute() {
  RepackTarget* target = GetCurrentRepackTarget();
  if (!target) return NoTarget("Execute");
  if (!converter_) return InstallerStatus::Error("Repack has no converter. (Repack::Execute)");
  const RepackInputs inputs{inputPaths_.data(), inputChannels_.data(), inputMD5s_};
  RepackOutput output;
  output.target = target;
  output.name = &outputName_;
  output.options = &options_;
  RepackSizing sizing;
  sizing.size = size_;
  sizing.sizeIsApproximate = sizeIsApproximate_;
  sizing.weight = DurationWeight;
  InstallerStatus status = converter_->Repack(inputs, output, sizing);
  // A failed output leaves no empty placeholder to be committed (inside a nonfatal block the run
  // goes on and commits): the old file, if any, stays.
  // Only a plan whose own jobs are not waiting to write: the status may be another output's,
  // reported by a job of its that ended while this one was being submitted.
  if (status.level >= InstallerStatus::kError && !target->IsOutputPending(outputName_.c_str())) {
    target->WithdrawFile(outputName_.c_str());
  }
  return status;
}

InstallerStatus Repack::Preload() {
  InstallerStatus result;
  if (!converter_) return result;
  InstallerJobController::ArchiveList archives;
  bool listed = false;
  for (int i = 0; i < kRepackInputCount; ++i) {
    if (inputPaths_[static_cast<size_t>(i)].empty() || inputChannels_[static_cast<size_t>(i)] != 0) continue;
    if (!listed) {
      archives = GetInstallerState().GetSearchArchives(0);
      listed = true;
    }
    result.MergeWorse(converter_->Preload(inputPaths_[static_cast<size_t>(i)].c_str(), inputMD5s_[i], archives));
  }
  return result;
}

int32_t Repack::GetJobSyncFlags() { return converter_ ? converter_->GetJobSyncFlags() : kWaitBefore; }
