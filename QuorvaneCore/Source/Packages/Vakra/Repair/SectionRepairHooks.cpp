/*
 * Passes repair requests on through two function slots that are set at run time, and answers false
 * while the slot asked for is empty. The slots are atomic one by one, not as a pair, so a request
 * made during installation can find one filled and the other still null.
 */
#include "SectionRepairHooks.h"

#include <atomic>

namespace Quorvane::Vakra {

namespace {

std::atomic<decltype(SectionRepairHooks::repairSection)> gRepairSection{nullptr};
std::atomic<decltype(SectionRepairHooks::repairAndVerifySection)> gRepairAndVerifySection{nullptr};

}  // namespace

void SetSectionRepairHooks(const SectionRepairHooks* hooks) {
  gRepairSection.store(hooks != nullptr ? hooks->repairSection : nullptr, std::memory_order_release);
  gRepairAndVerifySection.store(hooks != nullptr ? hooks->repairAndVerifySection : nullptr,
                                std::memory_order_release);
}

bool RequestSectionRepair(System_Vakra::IOStream* container, uint64_t offset, uint32_t length) {
  // One load into a local: the pointer tested is the one called, even if the hooks are removed in
  // between.
  auto repair = gRepairSection.load(std::memory_order_acquire);
  return repair != nullptr && repair(container, offset, length);
}

bool RequestVerifiedSectionRepair(Archive* archive, void* buffer, uint64_t offset, uint32_t length,
                                  const uint8_t expectedMd5[16]) {
  auto repair = gRepairAndVerifySection.load(std::memory_order_acquire);
  return repair != nullptr && repair(archive, buffer, offset, length, expectedMd5);
}

}  // namespace Quorvane::Vakra
