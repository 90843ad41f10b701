// Log files. A caller names a slot (a small number that selects a group of settings) and a file
// name such as "Logs/repair-on-demand.log"; Printf appends a line with the time of day first.
// At most 16 files stay open; a writer thread closes those open or idle too long. The first file
// opened through each of the 16 entries gets the start header, a new file afterwards the date
// header. The module registers as "Quorvane::Log".
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Quorvane::Log {

// Options of SetSlotOption. A value of 0 (null) means "as slot 0" for the pointer and time options.
enum SlotOption : int {
  kOptionOpenMode = 0,         // const char*, kept as given (not copied); default "a"
  kOptionStartHeader = 1,      // HeaderFunction
  kOptionDateHeader = 2,       // HeaderFunction
  kOptionDisabled = 3,         // 0 or 1; a slot writes nothing when it or slot 0 is disabled
  kOptionNoTimestamps = 4,     // 0 or 1; no time prefix when this slot or slot 0 has it
  kOptionMaximumOpenTime = 5,  // milliseconds; default 30000
  kOptionIdleTime = 6,         // milliseconds; default 15000
  kOptionDirectory = 7,        // const char*, copied with '\' turned into '/'; null removes it
};

// Returns a new text in a block of the core allocator, which the log frees after writing it;
// null writes nothing.
using HeaderFunction = char* (*)();

// The format's text is written as it is, with no line end added.
void Printf(int slot, const char* fileName, const char* format, ...) __attribute__((format(printf, 3, 4)));
void VPrintf(int slot, const char* fileName, const char* format, va_list arguments);

// A pointer-sized value: a string, a function, a flag or a number as the option needs.
void SetSlotOption(int slot, int option, intptr_t value);

// Closes every open log file, so that what was written is on disk.
void CloseAllFiles(int slot);
void CloseFiles(int slot);  // the same
// With force every open file is closed; otherwise those past their slot's limits.
void CloseExpiredFiles(bool force);

// Holds the log's lock (recursive) for a sequence of calls; false after shutdown (and then
// Unlock must not be called).
bool Lock(int slot);
void Unlock();

// The path a file name of the slot leads to: the slot's directory (else slot 0's), then the
// name with "%T" (start time yymmdd-hhmmss), "%Y" (start date yymmdd) and "%%" expanded.
// With createFolders the folders are made (failures ignored). Always true.
bool MakeLogPath(int slot, const char* fileName, char* out, int size, bool createFolders);

// The module's shutdown: closes every file; later calls do nothing.
void Shutdown();

// How often the writer thread wakes and how often it closes expired files (100 and 5000 ms).
void SetWriterPeriods(uint32_t wakeMilliseconds, uint32_t sweepMilliseconds);

}  // namespace Quorvane::Log
