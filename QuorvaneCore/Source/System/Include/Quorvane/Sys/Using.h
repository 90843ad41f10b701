// The module registry. Each module registers under a name with a shutdown function and declares
// the modules it needs; every user holds a use. When the last use of a module goes, its shutdown
// runs and it releases what it needed, so modules stop in dependency order. The registry lives in
// fixed static tables: it needs no allocation or set-up and works during static initialisation.
#pragma once

#include <cstdint>

namespace Quorvane::Using {

using ShutdownFunction = void (*)();

inline constexpr int kMaxModules = 32;
inline constexpr int kHashSlots = 64;
inline constexpr int kNamePoolSize = 1024;
inline constexpr int kMaxDependencies = 128;

struct DependencyNode {
  int16_t neededModuleId;
  DependencyNode* next;
};

struct ModuleRecord {
  const char* name;  // the pooled copy, for diagnostics: modules are told apart by name hash
  int16_t id;
  int16_t useCount;           // in use while above 0
  ShutdownFunction shutdown;  // null once the module has been shut down
  int16_t dependencyCount;
  DependencyNode* dependencies;
};

// The default shutdown function of a new record.
void NoShutdown();

ModuleRecord* FindOrCreateModule(const char* name);
ModuleRecord* Acquire(const char* name);
// Removes one use (the count may go below zero), then shuts down whatever is unused.
void Release(const char* name);
// Declares once per pair that needing needs needed; needed then holds a use from needing.
void AddDependency(const char* needing, const char* needed);
ModuleRecord* SetShutdownFunction(const char* name, ShutdownFunction function);
// Shuts down every module whose use count is 0 or less, until a pass changes nothing.
void ShutdownUnusedModules();

// A static holder of one registration: acquires the name and sets its shutdown function; the
// destructor (at process exit for a static holder) releases it.
class ModuleRegistration {
 public:
  ModuleRegistration(const char* name, ShutdownFunction shutdown);
  ~ModuleRegistration();
  ModuleRegistration(const ModuleRegistration&) = delete;
  ModuleRegistration& operator=(const ModuleRegistration&) = delete;

  const char* Name() const { return name_; }

 private:
  const char* name_;
};

// A registration that also needs "Quorvane::Memory" and "Quorvane::ThreadLocalStorage".
class RegisterModuleNeedingTls : public ModuleRegistration {
 public:
  RegisterModuleNeedingTls(const char* name, ShutdownFunction shutdown);
};

// Base of objects that hold a use of a module for their lifetime; the derived class declares
// its own needs with AddDependency.
class ScopedUse {
 public:
  explicit ScopedUse(const char* name);
  ~ScopedUse();
  ScopedUse(const ScopedUse& other);
  ScopedUse& operator=(const ScopedUse& other);

  const char* Name() const { return name_; }

 private:
  const char* name_;
};

// The use that process-wide objects hold: "Quorvane::Using::GlobalUse", which needs
// "Quorvane::File" and "Quorvane::Memory".
class GlobalUse : public ScopedUse {
 public:
  GlobalUse();
};

}  // namespace Quorvane::Using

// The core's static registrations run in this order, and their at-exit releases in reverse.
#define QV_REGISTRATION_STEP_VAKRA 1
#define QV_REGISTRATION_STEP_FILE_USES 2
#define QV_REGISTRATION_STEP_INODE 3
#define QV_REGISTRATION_STEP_FILE 4
#define QV_REGISTRATION_STEP_LOG 5
#define QV_REGISTRATION_STEP_MEMORY 6
#define QV_REGISTRATION_STEP_LAUNCH_SERVICES 7
#define QV_REGISTRATION_STEP_THREAD 8
#define QV_REGISTRATION_STEP_TLS 9
#define QV_REGISTRATION_STEP_GLOBAL_USE 10
// Placed after the declarator of a static registration object.
#define QV_CORE_REGISTRATION(step) __attribute__((init_priority(1000 + (step))))
