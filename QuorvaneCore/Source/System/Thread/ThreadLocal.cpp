#include "Thread/ThreadLocal.h"

#include <cerrno>
#include <cstring>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Using.h"
#include "Thread/ThreadInternal.h"

namespace Quorvane::Thread {

namespace {

// The system makes fewer than ten keys; a full table refuses further keys.
constexpr int kMaxKeys = 32;

struct KeyRegistry {
  Mutex mutex;  // guards keys and count, and key creation; taken alone
  TlsKey* keys[kMaxKeys] = {};
  int count = 0;
};

KeyRegistry& Keys() {
  static Internal::NeverDestroyed<KeyRegistry> registry;
  return registry.Get();
}

}  // namespace

bool TlsCreateKey(TlsKey* key, TlsDestructor destructor) {
  Internal::EnsureThreadModule();
  KeyRegistry& registry = Keys();
  ScopedLock lock(registry.mutex);
  if (registry.count == kMaxKeys) {
    Debug::ReportError(ENOSPC, 0, "TlsCreateKey: all %d thread-local keys are in use", kMaxKeys);
    return false;
  }
  int result = pthread_key_create(&key->key, destructor);
  if (result != 0) {
    Debug::ReportError(result, 0, "TlsCreateKey: %s", std::strerror(result));
    return false;
  }
  key->destructor = destructor;
  registry.keys[registry.count++] = key;
  key->created.store(1, std::memory_order_release);
  return true;
}

bool TlsEnsureKey(TlsKey* key, TlsDestructor destructor) {
  if (key->created.load(std::memory_order_acquire) != 0) return true;
  ScopedLock lock(Keys().mutex);
  if (key->created.load(std::memory_order_acquire) != 0) return true;
  return TlsCreateKey(key, destructor);
}

void* TlsGetOrCreate(TlsKey* key, void* (*create)(void*), void* argument, TlsDestructor destructor) {
  if (!TlsEnsureKey(key, destructor)) return nullptr;
  void* value = pthread_getspecific(key->key);
  if (value != nullptr) return value;
  value = create(argument);
  if (value != nullptr) pthread_setspecific(key->key, value);
  return value;
}

void TlsRunDestructors() {
  KeyRegistry& registry = Keys();
  ScopedLock lock(registry.mutex);
  for (int i = 0; i < registry.count; ++i) {
    TlsKey* key = registry.keys[i];
    if (key->destructor == nullptr) continue;
    void* value = pthread_getspecific(key->key);
    if (value == nullptr) continue;
    key->destructor(value);
    // Cleared, so a later use makes a new value instead of finding a destroyed one.
    pthread_setspecific(key->key, nullptr);
  }
}

// Step 9 of the core's static registrations; its needs are declared by the modules around it.
Using::ModuleRegistration RegisterTlsModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_TLS)("Quorvane::ThreadLocalStorage",
                                                                                          &TlsRunDestructors);

}  // namespace Quorvane::Thread
