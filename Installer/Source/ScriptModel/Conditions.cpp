/*
 * Keeps the names of the conditions that hold, in a persistent set and a run set, and fills the
 * persistent one with facts about the machine. A name is true when either set has it and false
 * when neither does, so there is no separate state for an unknown name. ClearRunConditions empties
 * only the run set.
 */
#include "ScriptModel/Conditions.h"

#include <cstdlib>

#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/System.h"
#include "ScriptModel/InstallerPlatform.h"
#include "ScriptModel/SymbolTables.h"

namespace {

// Guards both sets of the one Conditions object; a leaf lock (nothing else is taken under it).
Quorvane::Thread::Mutex gConditionsLock;

bool Fits32(uint64_t value) { return (value >> 32) == 0; }

}  // namespace

Conditions::Conditions() : ScopedUse("Conditions") {
  Quorvane::Using::AddDependency("Conditions", "Quorvane::Memory");
}

bool Conditions::IsSet(const char* name) const {
  if (name == nullptr) return false;
  // Built before the lock is taken, which keeps the allocation outside it.
  const Quorvane::STL::String key(name);
  Quorvane::Thread::ScopedLock lock(gConditionsLock);
  // A name present in both sets stays true after it is removed from one.
  return persistent_.count(key) != 0 || run_.count(key) != 0;
}

void Conditions::SetInSet(Set& names, const char* name, bool set) {
  if (name == nullptr) return;
  Quorvane::Thread::ScopedLock lock(gConditionsLock);
  if (set) {
    names.emplace(name);
  } else {
    names.erase(Quorvane::STL::String(name));
  }
}

void Conditions::SetCondition(const char* name, bool set) { SetInSet(persistent_, name, set); }

void Conditions::SetRunCondition(const char* name, bool set) { SetInSet(run_, name, set); }

void Conditions::ClearRunConditions() {
  Quorvane::Thread::ScopedLock lock(gConditionsLock);
  run_.clear();
}

// Built on the first call, which the language makes safe between threads.
Conditions& GetConditions() {
  static Conditions conditions;
  return conditions;
}

bool HasEnoughMemory(uint64_t physicalBytes, int32_t requiredMegabytes) {
  const uint64_t megabytes = physicalBytes >> 20;
  // 8 GB gives 8192. An amount beyond 32 bits counts as enough, because the cast would cut it down
  // to a small number.
  return !Fits32(megabytes) || static_cast<uint32_t>(megabytes) >= static_cast<uint32_t>(requiredMegabytes);
}

bool HasEnoughProcessor(uint64_t frequencyHertz, int32_t requiredMegahertz) {
  // A processor counts 20 MHz faster than it is, so 1.98 GHz meets a 2000 MHz suggestion.
  const uint64_t megahertz = (frequencyHertz + 20000000u) / 1000000u;
  // The division rounds down: 1,979,999,999 Hz comes to 1999 and misses a requirement of 2000.
  return !Fits32(megahertz) || static_cast<uint32_t>(megahertz) >= static_cast<uint32_t>(requiredMegahertz);
}

// Names are set here but not cleared, so a failed check leaves its condition as it was.
void SetSystemConditions(Conditions& conditions) {
  conditions.SetCondition("MacOS", true);
  if (InstallerIsAdmin()) conditions.SetCondition("IsAdmin", true);
  InstallerProductData& product = GetInstallerProductData();
  int32_t requiredRam = std::atoi(product.ExpandSymbols("{MacOS_SuggestedRAM}").c_str());
  // atoi gives 0 for text that is not a number, so the general suggestion also steps in when the
  // first symbol yields none.
  if (requiredRam == 0) requiredRam = std::atoi(product.ExpandSymbols("{SuggestedRAM}").c_str());
  const int64_t memory = Quorvane::System::GetPhysicalMemory();
  // A negative reading counts as 0 and then meets only a requirement of 0.
  if (HasEnoughMemory(memory > 0 ? static_cast<uint64_t>(memory) : 0, requiredRam)) {
    conditions.SetCondition("EnoughRAM", true);
  }
  const int32_t requiredMhz = std::atoi(product.ExpandSymbols("{Intel_SuggestedMHz}").c_str());
  if (HasEnoughProcessor(Quorvane::System::GetCpuFrequency(), requiredMhz)) {
    conditions.SetCondition("EnoughCPU", true);
  }
  EmptyPlatformStep();
}
