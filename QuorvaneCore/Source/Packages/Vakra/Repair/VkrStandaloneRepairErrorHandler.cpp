/*
 * Lists reported sectors in order of arrival, repeats included; handing out a copy does not clear
 * the list.
 */
#include "VkrStandaloneRepairErrorHandler.h"

namespace Quorvane::Vakra {

bool VkrStandaloneRepairErrorHandler::OnBadSector(uint32_t sector) {
  badSectors_.push_back(sector);
  return true;
}

bool VkrStandaloneRepairErrorHandler::GetBadSectors(STL::Vector<uint32_t>* sectors) {
  if (sectors != nullptr) *sectors = badSectors_;
  return true;
}

}  // namespace Quorvane::Vakra
