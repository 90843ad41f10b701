/*
 * Keeps one process-wide set of component blueprints behind a global mutex. The first request
 * creates and fills it from the product tables; later requests return the same object until it is
 * released. A reference obtained earlier must not be used after the release.
 */
#include "Shared/Version/ComponentDatabase.h"

namespace Version {
namespace {

Quorvane::Thread::Mutex gDatabaseMutex;  // guards gDatabase's creation and release; taken before the database's own
ComponentDatabase* gDatabase = nullptr;

}  // namespace

void ComponentDatabase::Fill() {
  Quorvane::Thread::ScopedLock lock(mutex_);
  blueprints_.clear();
  ComponentBlueprints built;
  built.Build(productIndex_);
  // Copies are needed because built owns its blueprints and goes away when Fill returns.
  // AddBlueprint locks mutex_ again, which works only with a recursive mutex.
  for (const ComponentBlueprint* blueprint : built.Blueprints()) AddBlueprint(*blueprint);
}

void ComponentDatabase::AddBlueprint(const ComponentBlueprint& blueprint) {
  Quorvane::Thread::ScopedLock lock(mutex_);
  blueprints_.push_back(blueprint);
}

ComponentDatabase& GetComponentDatabase(int32_t productIndex) {
  Quorvane::Thread::ScopedLock lock(gDatabaseMutex);
  if (gDatabase == nullptr) {
    gDatabase = new ComponentDatabase(productIndex);
    gDatabase->Fill();
  }
  return *gDatabase;
}

void ReleaseComponentDatabase() {
  Quorvane::Thread::ScopedLock lock(gDatabaseMutex);
  delete gDatabase;
  gDatabase = nullptr;
}

}  // namespace Version
