// Thread-local storage keys whose values are destroyed when their thread ends, and, for the main
// thread, when the "Quorvane::ThreadLocalStorage" module shuts down.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Quorvane::Thread {

using TlsDestructor = void (*)(void* value);

// A static object; the platform key is made on first use.
struct TlsKey {
  pthread_key_t key{};
  TlsDestructor destructor = nullptr;
  std::atomic<uint8_t> created{0};
};

// False when the platform refuses the key or the key registry is full.
bool TlsCreateKey(TlsKey* key, TlsDestructor destructor);
// Makes the key unless it exists; true when it exists afterwards.
bool TlsEnsureKey(TlsKey* key, TlsDestructor destructor);
// The calling thread's value, made by create(argument) on the thread's first call; null when the key
// cannot be made.
void* TlsGetOrCreate(TlsKey* key, void* (*create)(void*), void* argument, TlsDestructor destructor);
// Runs each registered destructor on the calling thread's value and clears the value.
void TlsRunDestructors();

}  // namespace Quorvane::Thread
