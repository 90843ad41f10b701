// Registers modules the way the core does, from static initialisation in fixed steps, and prints
// each shutdown as it runs at process exit.
#include <unistd.h>

#include <cstring>

#include "Quorvane/Sys/Using.h"

namespace Using = Quorvane::Using;

namespace {

void Say(const char* text) {
  ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
  (void)ignored;
}

void ArchiveShutdown() { Say("archive "); }
void FilesShutdown() { Say("files "); }
void LogShutdown() { Say("log "); }
void MemoryShutdown() { Say("memory "); }

struct ArchiveRegistration : Using::ModuleRegistration {
  ArchiveRegistration() : ModuleRegistration("Helper::Archive", ArchiveShutdown) {
    Using::AddDependency("Helper::Archive", "Helper::Files");
    Using::AddDependency("Helper::Archive", "Helper::Memory");
  }
};
struct FilesRegistration : Using::ModuleRegistration {
  FilesRegistration() : ModuleRegistration("Helper::Files", FilesShutdown) {
    Using::AddDependency("Helper::Files", "Helper::Memory");
  }
};
struct LogRegistration : Using::ModuleRegistration {
  LogRegistration() : ModuleRegistration("Helper::Log", LogShutdown) {
    Using::AddDependency("Helper::Log", "Quorvane::Time");
  }
};

// Declared out of step order on purpose: the steps, not the file, decide the order.
Using::ModuleRegistration memory QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_MEMORY)("Helper::Memory", MemoryShutdown);
LogRegistration log QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_LOG);
ArchiveRegistration archive QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_VAKRA);
FilesRegistration files QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_FILE);

}  // namespace

int main() {
  // The ids show the order of first mention during static initialisation.
  const Using::ModuleRecord* archiveRecord = Using::FindOrCreateModule("Helper::Archive");
  const Using::ModuleRecord* memoryRecord = Using::FindOrCreateModule("Helper::Memory");
  Say(archiveRecord->id < memoryRecord->id ? "ordered " : "unordered ");
  Say("exit: ");
  return 0;
}
