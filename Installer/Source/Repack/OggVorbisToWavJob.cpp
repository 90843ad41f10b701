/*
 * Hands the bytes of slot 0 to the Ogg converter and passes the converted buffer on as the job's
 * output, or reports an error.
 */
#include "OggVorbisToWavJob.h"

#include "ManagedBuffer.h"
#include "ScriptModel/LocalizedText.h"
#include "Shared/OggConverter/OggConverter.h"

bool OggVorbisToWavJob::Execute() {
  auto* input = dynamic_cast<InstallerBuffer*>(GetInput(0));
  const uint32_t size = input != nullptr ? static_cast<uint32_t>(input->Size()) : 0;
  Quorvane::Jobs::RefPtr<InstallerBuffer> buffer(new InstallerBuffer(size));
  // A missing input never reaches the converter and is reported with the same error as bytes it
  // cannot convert.
  if (input != nullptr && ConvertOggToWav(input->Data(), size, *buffer)) {
    SetOutput(buffer);
    return true;
  }
  ReportStatus(InstallerStatus(InstallerStatus::kError,
                               FormatLocalizedText("Couldn't decompress Ogg data. {ContactTechSupport} (InstallerDecompressOgg)"),
                               Action(Action::kFileError, "")));
  return false;
}
