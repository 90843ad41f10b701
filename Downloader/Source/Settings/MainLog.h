// Lines of the downloader's main log, "Logs/Downloader.log" through the core log's slot 0.
#pragma once

inline constexpr const char* kMainLogName = "Logs/Downloader.log";

// Appends the text as it is (the format carries its own line end) and closes the log files, so
// the line is on disk when this returns. Nothing is written while slot 0 is disabled.
void WriteMainLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
