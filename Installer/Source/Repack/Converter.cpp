/*
 * Allocates and frees converters through the tagged memory functions and answers Preload with an
 * error, whatever its arguments.
 */
#include "Repack/Converter.h"

#include "Quorvane/Sys/Memory.h"

Converter::~Converter() = default;

// Derived converters inherit this pair unless they declare their own.
void* Converter::operator new(size_t size) { return Quorvane::Memory::AllocateTagged(size, 0, __FILE__, __LINE__, "Converter"); }

void Converter::operator delete(void* pointer) { Quorvane::Memory::FreeTagged(pointer, 0, __FILE__, __LINE__, "Converter"); }

InstallerStatus Converter::Preload(const char*, const uint8_t*, const InstallerJobController::ArchiveList&) {
  return InstallerStatus::Error("Inputs cannot be fetched ahead of time here. (Converter::Preload)");
}
