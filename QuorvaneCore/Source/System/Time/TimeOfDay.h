// The time-of-day rule, apart from the clock so that it can be checked at any instant.
#pragma once

#include <cstdint>

namespace Quorvane::Time::Detail {

// Keeps the hour and minute of time and puts them on 2000-01-01.
int64_t TimeOfDayAt(int64_t time);

}  // namespace Quorvane::Time::Detail
