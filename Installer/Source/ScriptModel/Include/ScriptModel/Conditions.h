// The installer's named boolean flags. The persistent set holds what start-up and the operations
// set; the run set holds the names of one install run and is emptied between runs. A name is set
// when either set holds it. Every call holds the conditions mutex, so any thread may ask.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/TextHash.h"
#include "Quorvane/Sys/Using.h"

class Conditions : public Quorvane::Using::ScopedUse {
 public:
  using Set = std::unordered_set<Quorvane::STL::String, Quorvane::String::StringHash, std::equal_to<Quorvane::STL::String>,
                                 Quorvane::Memory::AllocSTL<Quorvane::STL::String>>;

  Conditions();

  bool IsSet(const char* name) const;
  void SetCondition(const char* name, bool set);
  void SetRunCondition(const char* name, bool set);
  void SetInSet(Set& names, const char* name, bool set);
  void ClearRunConditions();

 private:
  Set persistent_;
  Set run_;
};

Conditions& GetConditions();

// The machine's facts as names: "MacOS", "IsAdmin", "EnoughRAM", "EnoughCPU".
void SetSystemConditions(Conditions& conditions);

// The two tests of SetSystemConditions, on given figures. A requirement is read as an unsigned
// number, so a negative one is never met.
bool HasEnoughMemory(uint64_t physicalBytes, int32_t requiredMegabytes);
bool HasEnoughProcessor(uint64_t frequencyHertz, int32_t requiredMegahertz);
