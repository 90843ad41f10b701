/*
 * Turns the outcome of one Ogg decode into an installer status. DecodeOggToWav fills the output
 * and names the kind of failure; the switch picks a localized text for that kind, and the single
 * return at the end wraps it as an error with a file-error action. Success leaves early, so the
 * code after the switch runs for failures alone.
 */
#include "Repack/InstallerOgg.h"

#include "ScriptModel/LocalizedText.h"

InstallerStatus InstallerDecompressOgg(const uint8_t* data, uint32_t size, OggWavBuffer& output) {
  const OggDecodeResult result = DecodeOggToWav(data, size, output, false);
  Quorvane::STL::String text;
  // There is no default case: a kind not listed here would still end as an error, but with an
  // empty text.
  switch (result.failure) {
    case OggDecodeResult::kNone:
      return InstallerStatus();
    case OggDecodeResult::kOpen:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: ov_open_callbacks=%d. {ContactTechSupport} (InstallerDecompressOgg)",
          result.value);
      break;
    case OggDecodeResult::kNoInfo:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: ov_info=NULL. {ContactTechSupport} (InstallerDecompressOgg)");
      break;
    case OggDecodeResult::kChannels:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: channels=%d. {ContactTechSupport} (InstallerDecompressOgg)", result.value);
      break;
    case OggDecodeResult::kRead:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: ov_read=%d. {ContactTechSupport} (InstallerDecompressOgg)", result.value);
      break;
    // Both numbers are reported: value 44100 with other 48000 reads "44100:48000".
    case OggDecodeResult::kRateChanged:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: sample rate not constant, %d:%d. {ContactTechSupport} "
          "(InstallerDecompressOgg)",
          result.value, result.other);
      break;
    case OggDecodeResult::kChannelsChanged:
      text = FormatLocalizedText(
          "Couldn't decompress Ogg data: channel count not constant, %d:%d. {ContactTechSupport} "
          "(InstallerDecompressOgg)",
          result.value, result.other);
      break;
  }
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}
