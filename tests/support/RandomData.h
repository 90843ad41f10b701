// Reproducible random contents for test files.
#pragma once

#include <cstddef>
#include <string>

namespace QuorvaneTest {

std::string RandomBytes(size_t size, unsigned seed);

}  // namespace QuorvaneTest
