// The system log: short diagnostic lines an application writes outside its own log files (what a
// window did, which button answered a dialog). Each line goes to standard error as
// "<program>[<pid>] <text>", and to a sink when one is installed (tests read lines there).
#pragma once

#include <functional>
#include <string>

namespace Platform {

void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The sink sees each line's text without the prefix and without a trailing line end. Null removes
// it. Any thread; the sink runs on the logging thread.
using SystemLogSink = std::function<void(const std::string& line)>;
void SetSystemLogSink(SystemLogSink sink);

}  // namespace Platform
