/*
 * Fills a string from a seeded mt19937, so equal size and seed give equal bytes.
 */
#include "support/RandomData.h"

#include <random>

namespace QuorvaneTest {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

}  // namespace QuorvaneTest
