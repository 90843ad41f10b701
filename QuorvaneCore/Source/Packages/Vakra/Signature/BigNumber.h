// Unsigned multi-precision integers for the signature check: 32-bit words, least significant
// first, with 64-bit intermediate products. Every operation that writes into a number accepts
// that number among its operands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

class BigNumber {
 public:
  BigNumber();
  ~BigNumber();
  // Copies the value only; the scratch numbers stay with each number.
  BigNumber(const BigNumber& other);
  BigNumber& operator=(const BigNumber& other);

  // count bytes, least significant first.
  void Import(const uint8_t* bytes, size_t count);
  // The number in size bytes, least significant first, zero above its length. False when it
  // needs more than size bytes (the low size bytes are written).
  bool Export(uint8_t* buffer, size_t size) const;

  // Word i of the number; 0 past its end.
  uint32_t GetWord(size_t index) const { return index < words_.size() ? words_[index] : 0; }
  // Words up to the most significant non-zero one (0 for zero).
  size_t WordCount() const { return words_.size(); }
  size_t BitLength() const;
  bool IsZero() const { return words_.empty(); }

  // Drops zero words at the top. The operations keep their results normalised.
  void Normalize();
  void SetZero() { words_.clear(); }
  void SetOne();
  void SetWord(uint32_t value);

  // -1, 0 or 1 as a is below, equal to or above b.
  static int Compare(const BigNumber& a, const BigNumber& b);

  // this = a - b; false, and this unchanged, when b exceeds a.
  bool Sub(const BigNumber& a, const BigNumber& b);
  void ShiftLeft(const BigNumber& a, size_t bits);
  void ShiftRight(const BigNumber& a, size_t bits);
  void MulWord(const BigNumber& a, uint32_t word);
  // this = a / word with the remainder; false, and nothing changed, for a word of 0.
  bool DivWord(const BigNumber& a, uint32_t word, uint32_t* remainder);
  void Mul(const BigNumber& a, const BigNumber& b);
  void Square(const BigNumber& a);
  // this = a mod modulus; false, and this unchanged, for a modulus of 0.
  bool Mod(const BigNumber& a, const BigNumber& modulus);
  bool MulMod(const BigNumber& a, const BigNumber& b, const BigNumber& modulus);
  // this = base ^ exponent mod modulus (an exponent of 0 gives 1 mod modulus); false for a
  // modulus of 0.
  bool PowMod(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus);

 private:
  struct ScratchPool;
  class Lease;

  void Swap(BigNumber& other) { words_.swap(other.words_); }

  STL::Vector<uint32_t> words_;
  // Scratch numbers for intermediate values of the operations that write into this number,
  // made on first use and reused, so that a modular exponentiation allocates nothing per step.
  ScratchPool* scratch_ = nullptr;
};

}  // namespace Quorvane::Vakra
