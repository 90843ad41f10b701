// A pass-through file-system layer for tests that records the requests reaching it, so a test
// can see how an operation is carried out (a Move across volumes arrives as Copy and Delete).
// Pushed on first use and never removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvaneTest {

class CountingLayer {
 public:
  struct Request {
    uint32_t code;
    std::string path;
    uint32_t count;  // the requested byte count of reads and writes
    int64_t offset;
  };

  static void Install();
  // Clears the counts and the log.
  static void Reset();
  static int Count(uint32_t code);
  // Every request since the last Reset, in order of arrival (at most 100000 are kept).
  static std::vector<Request> Log();
  static std::vector<uint32_t> Codes();
};

}  // namespace QuorvaneTest
