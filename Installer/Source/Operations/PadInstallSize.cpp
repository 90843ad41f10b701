/*
 * Adds a stated amount of padding to the disk space an install is reckoned to need, without
 * writing a file. The attribute is parsed into megabytes_, Validate refuses a count above
 * kMostMegabytes, and the calculation step turns the count into DiskBytes.
 */
#include "Operations/PadInstallSize.h"

#include "Operations/OperationCreate.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/LocalizedText.h"

InstallerStatus PadInstallSize::Create(PadInstallSize** out, AttributeList attributes) {
  static const AttributeParser<PadInstallSize> table{{"megabytes", &PadInstallSize::SetMegabytes}};
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus PadInstallSize::SetMegabytes(const char* value) {
  // A negative number turns into a large unsigned one, which validation refuses.
  megabytes_ = static_cast<uint32_t>(AttributeInteger(value));
  return InstallerStatus();
}

InstallerStatus PadInstallSize::Validate() {
  if (megabytes_ <= kMostMegabytes) return InstallerStatus();
  return InstallerStatus::Error(FormatLocalizedText(
      "Amount of padding is unspecified or too large. {ContactTechSupport} (PadInstallSize::Validate)"));
}

// The limit is tested again here, so a refused count adds 0 bytes instead of a wrapped product; a
// count of 3 gives 3145728.
InstallerStatus PadInstallSize::CalculateDiskSpaceAndInstallDuration() {
  DurationWeight = 0;
  // At most 4000 MiB, which fits the 32-bit field.
  DiskBytes = megabytes_ <= kMostMegabytes ? megabytes_ * 1048576u : 0;
  return InstallerStatus();
}

InstallerStatus PadInstallSize::Execute() { return InstallerStatus(); }
