// The operation of the repack element: one output of the current repack target, made from up to
// eight inputs by the converter its "type" chooses. It checks its attributes, estimates its disk
// space and time, hands the per-output pass steps to the target and its work to the converter.
#pragma once

#include <array>
#include <cstdint>

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"
#include "Repack/ConverterTypes.h"
#include "Repack/RepackRecords.h"

class Repack : public FileOperation {
 public:
  // The attributes as name/value pairs in document order, null-terminated. The operation is
  // returned even when an attribute failed; the status says which.
  static Repack* Create(const char* const* attributes, InstallerStatus& status);
  // The same in the form the script reader's element table calls.
  static InstallerStatus Create(Repack** out, const char** attributes);

  Repack();
  ~Repack() override;

  InstallerStatus Validate() override;
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
  InstallerStatus ConflictCheck() override;
  InstallerStatus Preflight() override;
  InstallerStatus Preload() override;
  // A repack opens no progress range of its own: its weight travels to the work order.
  void BeginProgress(bool& opened) override;
  void CountOperation() override {}
  InstallerStatus Execute() override;
  InstallerStatus Postflight() override;
  int32_t GetJobSyncFlags() override;

  InstallerStatus SetPathAndChannelForInput(const char* value, uint32_t index, uint32_t channel);
  InstallerStatus SetMD5ForInput(const char* value, uint32_t index);
  InstallerStatus SetSize(const char* value);
  InstallerStatus SetOutputName(const char* value);
  InstallerStatus SetOptions(const char* value);
  // Fails when a converter is already set, keeping the first.
  InstallerStatus SetConverterTo(ConverterFactory factory);

  const Quorvane::STL::String& GetInputPath(int index) const { return inputPaths_[static_cast<size_t>(index)]; }
  int32_t GetInputChannel(int index) const { return inputChannels_[static_cast<size_t>(index)]; }
  const uint8_t* GetInputMD5(int index) const { return inputMD5s_[static_cast<size_t>(index)]; }
  const Quorvane::STL::String& GetOutputName() const { return outputName_; }
  const Quorvane::STL::String& GetOptions() const { return options_; }
  Converter* GetConverter() const { return converter_; }
  uint32_t GetSize() const { return size_; }
  bool IsSizeApproximate() const { return sizeIsApproximate_ != 0; }

  // Disk bytes of a product: negative or not-a-number gives 0, 2^32 and more saturates.
  static uint32_t ToDiskBytes(float product);

 private:
  std::array<int32_t, kRepackInputCount> inputChannels_{};
  std::array<Quorvane::STL::String, kRepackInputCount> inputPaths_;
  uint8_t inputMD5s_[kRepackInputCount][16] = {};
  Quorvane::STL::String outputName_;
  Quorvane::STL::String options_;
  Converter* converter_ = nullptr;
  uint32_t size_ = kNoRepackSize;
  uint8_t sizeIsApproximate_ = 0;
};
