// Each unit of the I/O stack keeps its own typed state behind the stream's one unit-state
// pointer: a chain of records that start with this header and are found by the unit's bit. A
// unit's state type says which bit it belongs to (kUnitBit), so adding a unit touches neither
// the stream nor the request record.
#pragma once

#include <cstdint>

#include "IOStream.h"

namespace System_Vakra {

struct UnitState {
  uint32_t unitBit;
  UnitState* next;
};

// The record of that unit in a chain of unit records (states or open arguments); null when the
// chain holds none.
template <typename Record>
Record* FindByUnitBit(Record* first, uint32_t unitBit) {
  for (Record* record = first; record != nullptr; record = record->next) {
    if (record->unitBit == unitBit) return record;
  }
  return nullptr;
}

// Puts a unit's record (of a type with kUnitBit) at the front of a chain.
template <typename Record, typename Link>
void PushUnitRecord(Link*& first, Record* record) {
  record->unitBit = Record::kUnitBit;
  record->next = first;
  first = record;
}

// The state of the unit of that type on the stream; null when the unit has none there.
template <typename State>
State* UnitStateOf(const IOStream* stream) {
  return static_cast<State*>(FindByUnitBit(stream->unitStates, State::kUnitBit));
}

// Hangs a unit's new state on the stream; a stream holds one state per unit.
template <typename State>
void AttachUnitState(IOStream* stream, State* state) {
  PushUnitRecord(stream->unitStates, state);
}

// Takes the unit's state off the stream and hands it back for freeing; null when there is none.
template <typename State>
State* DetachUnitState(IOStream* stream) {
  for (UnitState** link = &stream->unitStates; *link != nullptr; link = &(*link)->next) {
    if ((*link)->unitBit == State::kUnitBit) {
      UnitState* state = *link;
      *link = state->next;
      state->next = nullptr;
      return static_cast<State*>(state);
    }
  }
  return nullptr;
}

}  // namespace System_Vakra
