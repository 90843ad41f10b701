// The process-wide component database: the blueprints of one game product, built at first use.
#pragma once

#include "Quorvane/Sys/Mutex.h"
#include "Shared/Version/ComponentBlueprints.h"

namespace Version {

class ComponentDatabase {
 public:
  explicit ComponentDatabase(int32_t productIndex) : productIndex_(productIndex) {}
  ComponentDatabase(const ComponentDatabase&) = delete;
  ComponentDatabase& operator=(const ComponentDatabase&) = delete;

  // Empties the list and appends a copy of every blueprint the product's builder makes.
  void Fill();
  void AddBlueprint(const ComponentBlueprint& blueprint);

  int32_t ProductIndex() const { return productIndex_; }
  // Read without the lock: callers use the database from one thread while it is not rebuilt.
  const Quorvane::STL::Vector<ComponentBlueprint>& Blueprints() const { return blueprints_; }

  static void* operator new(size_t size) { return QV_ALLOC(size); }
  static void operator delete(void* pointer) { QV_FREE(pointer); }

 private:
  Quorvane::Thread::Mutex mutex_;  // guards blueprints_ while it is filled; recursive, taken alone
  int32_t productIndex_;
  Quorvane::STL::Vector<ComponentBlueprint> blueprints_;
};

// The database, created and filled at the first call with that product index (0 or 1).
ComponentDatabase& GetComponentDatabase(int32_t productIndex);
// Destroys the database; the next GetComponentDatabase builds a new one.
void ReleaseComponentDatabase();

}  // namespace Version
