/*
 * Turns progress events into text for one output stream. The setters only store state and then
 * call Draw, which rewrites a single line on a terminal or, elsewhere, prints a new line when the
 * phase or file has changed. Line builds the text from the stored state each time, so a skipped
 * draw loses nothing. Finish closes the rewritten line, and both ShowList and the destructor go
 * through it.
 */
#include "TerminalProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// The file a progress message names: the text between the first pair of double quotes, else the
// whole message.
std::string CurrentFile(const std::string& message) {
  const size_t open = message.find('"');
  const size_t close = open == std::string::npos ? std::string::npos : message.find('"', open + 1);
  if (close == std::string::npos) return message;
  return message.substr(open + 1, close - open - 1);
}

// Scales by 1000, not 1024: 1,500,000 becomes "1.5 MB". GB is the last unit, so larger values just
// grow in front of it.
std::string Bytes(double bytes) {
  const char* const units[] = {"B", "KB", "MB", "GB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 3) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// Minutes are not folded into hours: 3725 seconds gives "62:05".
std::string Duration(double seconds) {
  const long whole = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// Long names keep their end, where the file's name is.
std::string Shortened(const std::string& text, size_t most) {
  // The dots count towards the limit, so with 40 the last 37 bytes stay. The limit must be at
  // least 3, or the unsigned subtraction wraps.
  if (text.size() <= most) return text;
  return "..." + text.substr(text.size() - (most - 3));
}

}  // namespace

TerminalProgress::TerminalProgress(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::Show(const std::string&) { Draw(true); }

void TerminalProgress::SetPhase(const std::string& phase, uint64_t bytes) {
  // A repeated phase must not restart the clock or move the starting fraction, as the rate in Line
  // is measured from both.
  if (phase == phase_) return;
  phase_ = phase;
  phaseBytes_ = bytes;
  phaseStart_ = fraction_;
  phaseTime_ = Clock::now();
  Draw(true);
}

void TerminalProgress::SetMessage(const std::string& text) {
  message_ = text;
  Draw(false);
}

void TerminalProgress::UpdateBar(float fraction, const std::string&) {
  fraction_ = fraction;
  Draw(false);
}

std::string TerminalProgress::Line() const {
  char percent[16];
  // Adds just under a half before truncating, so 0.994 shows 99% and 0.996 shows 100%.
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction_ * 100.0f + 0.499999f));
  std::string line = "[" + (phase_.empty() ? std::string("Starting") : phase_) + "] " + percent;
  const std::string file = CurrentFile(message_);
  if (!file.empty()) line += "  " + Shortened(file, 40);
  // Rate and time left while the phase writes bytes of a known total.
  const double seconds = std::chrono::duration<double>(Clock::now() - phaseTime_).count();
  const float done = phaseStart_ < 1.0f ? (fraction_ - phaseStart_) / (1.0f - phaseStart_) : 0.0f;
  if (phaseBytes_ > 0 && seconds > 0.02 && done > 0) {
    // The execute range ends at 98 % of the bar.
    const double share = std::min(1.0, done / ((0.98 - phaseStart_) / (1.0 - phaseStart_)));
    const double written = share * static_cast<double>(phaseBytes_);
    const double rate = written / seconds;
    line += "  " + Bytes(rate) + "/s";
    if (rate > 0) line += "  " + Duration((static_cast<double>(phaseBytes_) - written) / rate) + " left";
  }
  return line;
}

void TerminalProgress::Draw(bool force) {
  const Clock::time_point now = Clock::now();
  if (terminal_) {
    if (!force && now - drawn_ < std::chrono::milliseconds(50)) return;
    drawn_ = now;
    // The escape sequence erases to the end of the line, so a shorter text leaves no remains of a
    // longer one.
    std::fprintf(out_, "\r\033[K%s", Line().c_str());
    lineOpen_ = true;
    std::fflush(out_);
    return;
  }
  // Plain lines: one when the part of the run or the file changes.
  const std::string key = phase_ + "\n" + CurrentFile(message_);
  if (key == lastPlain_) return;
  lastPlain_ = key;
  std::fprintf(out_, "%s\n", Line().c_str());
  std::fflush(out_);
}

void TerminalProgress::ShowList(const std::string& message, const InstallerStatusList& list) {
  Finish();
  std::fprintf(stderr, "%s\n", message.c_str());
  for (const InstallerStatus& status : list) {
    if (!status.text.empty()) std::fprintf(stderr, "  %s: %s\n", InstallerStatus::LevelName(status.level), status.text.c_str());
  }
  std::fflush(stderr);
}

void TerminalProgress::Finish() {
  if (!lineOpen_) return;
  // Draws once more because the 50 ms limit may have held back the latest state.
  std::fprintf(out_, "\r\033[K%s\n", Line().c_str());
  std::fflush(out_);
  lineOpen_ = false;
}
