/*
 * Keeps one map from type word to converter factory for the whole process, guarded by a mutex. A
 * lookup copies the factory pointer out under the lock, so the caller makes its converter after
 * the lock is released.
 */
#include "Repack/ConverterTypes.h"

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace {

struct ConverterTable {
  // Guards the map; a leaf lock.
  Quorvane::Thread::Mutex mutex;
  Quorvane::STL::Map<Quorvane::STL::String, ConverterFactory> factories;
};

ConverterTable& Table() {
  // Built on first use, so a registration made while another source file's statics are being
  // initialised still finds a constructed map.
  static ConverterTable table;
  return table;
}

}  // namespace

void RegisterConverterType(const char* typeWord, ConverterFactory factory) {
  if (!typeWord) return;
  ConverterTable& table = Table();
  Quorvane::Thread::ScopedLock lock(table.mutex);
  if (factory) {
    table.factories[Quorvane::STL::String(typeWord)] = factory;
  } else {
    table.factories.erase(Quorvane::STL::String(typeWord));
  }
}

ConverterFactory FindConverterType(const char* typeWord) {
  if (!typeWord) return nullptr;
  ConverterTable& table = Table();
  Quorvane::Thread::ScopedLock lock(table.mutex);
  auto found = table.factories.find(Quorvane::STL::String(typeWord));
  return found == table.factories.end() ? nullptr : found->second;
}
