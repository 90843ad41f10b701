/*
 * Gives the rest of the program one place to ask the running application for options, folders and
 * cancel requests. The free functions forward to the registered object, or to a fallback with
 * empty and false answers while none is registered.
 */
#include "ScriptModel/InstallerServices.h"

#include <atomic>

using Text = Quorvane::STL::String;

namespace {

// The answers of a process without an installer application.
class NoApplication final : public InstallerServices {
 public:
  Text GetOptionValue(int32_t) override { return Text(); }
  Text GetBasePath() override { return Text(); }
  Text GetTemporaryDataFolder() override { return Text(); }
  bool IsCancelRequested() override { return false; }
  void RequestCancel() override {}
  bool IsStreamingInitialized() override { return false; }
};

NoApplication& Fallback() {
  static NoApplication services;
  return services;
}

std::atomic<InstallerServices*> gServices{nullptr};

}  // namespace

// Only the pointer is stored, so the object must outlive its registration; null brings the
// fallback back. Release here pairs with acquire in the getter, so a reader also sees the object's
// finished construction.
void RegisterInstallerServices(InstallerServices* services) { gServices.store(services, std::memory_order_release); }

InstallerServices& GetInstallerServices() {
  InstallerServices* services = gServices.load(std::memory_order_acquire);
  return services ? *services : Fallback();
}

Text GetOptionValue(int32_t index) { return GetInstallerServices().GetOptionValue(index); }
Text GetBasePath() { return GetInstallerServices().GetBasePath(); }
Text GetTemporaryDataFolder() { return GetInstallerServices().GetTemporaryDataFolder(); }
bool IsStreamingInitialized() { return GetInstallerServices().IsStreamingInitialized(); }
