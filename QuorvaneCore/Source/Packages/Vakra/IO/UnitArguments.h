// Open arguments that only one unit of the I/O stack reads travel with the request behind its
// one unit-arguments pointer: a chain of records that start with this header and are found by
// the unit's bit (kUnitBit of the arguments type), so a new unit adds no field to the request.
#pragma once

#include <cstdint>

#include "IORequest.h"
#include "UnitState.h"

namespace System_Vakra {

struct UnitArguments {
  uint32_t unitBit;
  const UnitArguments* next;
};

// The caller keeps the arguments alive until the request returns.
template <typename Arguments>
void AddUnitArguments(IORequest* request, Arguments* arguments) {
  PushUnitRecord(request->unitArguments, arguments);
}

// The arguments of that type the request carries; null when it carries none.
template <typename Arguments>
const Arguments* UnitArgumentsOf(const IORequest* request) {
  return static_cast<const Arguments*>(FindByUnitBit(request->unitArguments, Arguments::kUnitBit));
}

}  // namespace System_Vakra
