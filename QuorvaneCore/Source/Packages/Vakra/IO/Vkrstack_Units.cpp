// Dispatching through unit records, and the two units that do nothing themselves.
#include "VkrstackUnits.h"

namespace System_Vakra {

namespace {
bool Refuse(const IOUnit*, IORequest*) { return false; }
}  // namespace

const IOUnit kDefaultUnit = MakeUnit(0, {.open = Refuse,
                                         .close = Refuse,
                                         .readAt = Refuse,
                                         .writeAt = Refuse,
                                         .flush = Refuse,
                                         .getSize = Refuse,
                                         .setSize = Refuse,
                                         .setPosition = Refuse,
                                         .reopen = Refuse,
                                         .dropCache = Refuse});

// Only a record: its bit stays out of the bit word.
const IOUnit kEmptyUnit = MakeUnit(0, {});

bool Dispatch(const IOUnit* top, IORequest* request) {
  if (top == nullptr) return false;
  const IOUnitHandler handler = top->handlers[OperationSlot(request->operation)];
  return handler != nullptr && handler(top, request);
}

bool PassOn(const IOUnit* self, IORequest* request) { return Dispatch(self->below, request); }

}  // namespace System_Vakra
