/*
 * Formats, escapes and writes the lines of a generated script, holding errors back until a line is
 * written. Printf and Format share one formatting routine; Printf passes its text on to Write,
 * Format hands it back. Value and Write note a refusal in one shared field, which Write merges
 * into its status and clears, so an error raised while a line's values are prepared surfaces with
 * that line.
 */
#include "ScriptLines.h"

#include <cstdarg>
#include <cstdio>

#include "ScriptModel/LineWriter.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// Printed whole; the caller decides what a line too long means.
STL::String VPrint(const char* format, va_list arguments) {
  char small[ScriptLines::kLongestLine + 1];
  // The first pass uses up the list it is given, so it works on a copy and the original stays fit
  // for the second pass.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return STL::String();
  // The length leaves out the terminator: 4095 characters still fit the 4096 bytes, 4096 need the
  // second pass.
  if (static_cast<size_t>(length) < sizeof small) return STL::String(small, static_cast<size_t>(length));
  // One character more than the text, for the terminator vsnprintf writes; the resize drops it
  // again.
  STL::String text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

// A value as it may be shown in a message: at most 200 characters.
STL::String Shown(const STL::String& text) {
  return text.size() > 200 ? STL::String(text.substr(0, 200)) + "..." : text;
}

}  // namespace

void ScriptLines::Refuse(const InstallerStatus& status) {
  // The first refusal is the one the user sees.
  if (refusal_.level < InstallerStatus::kError) refusal_ = status;
}

InstallerStatus ScriptLines::Write(const STL::String& line) {
  InstallerStatus status;
  // A refused line never reaches the writer, so the script holds no part of it.
  if (line.size() > kLongestLine) {
    Refuse(InstallerStatus(
        InstallerStatus::kError,
        FormatLocalizedText("A line of the patch's install script would be longer than %u characters: \"%s\". "
                            "{ContactTechSupport} (ScriptLines::Write)",
                            static_cast<unsigned>(kLongestLine), Shown(line).c_str()),
        Action(Action::kFileError, "")));
  } else {
    status = writer_.WriteLine(line);
  }
  status.MergeWorse(TakeRefusal());
  return status;
}

InstallerStatus ScriptLines::Printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const STL::String line = VPrint(format, arguments);
  va_end(arguments);
  return Write(line);
}

STL::String ScriptLines::Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  STL::String line = VPrint(format, arguments);
  va_end(arguments);
  return line;
}

STL::String ScriptLines::Value(const STL::String& text) {
  if (text.find_first_of("{}") != STL::String::npos) {
    Refuse(InstallerStatus(
        InstallerStatus::kError,
        FormatLocalizedText("The name \"%s\" holds a brace, which no name in an install script may hold. "
                            "{ContactTechSupport} (ScriptLines::Value)",
                            Shown(text).c_str()),
        Action(Action::kFileError, "")));
    return STL::String();
  }
  STL::String escaped = text;
  return EscapeXML(escaped);
}

InstallerStatus ScriptLines::TakeRefusal() {
  InstallerStatus taken = refusal_;
  // Clearing makes each report a single one and lets the next refusal count as the first again.
  refusal_ = InstallerStatus();
  return taken;
}

STL::String SeparatorLine(int blanks, int width) {
  return STL::String(static_cast<size_t>(blanks), ' ') + "<!-- " + STL::String(static_cast<size_t>(width), '=') + " -->";
}
