/*
 * Unsigned integers of arbitrary length, up to modular exponentiation, held as 32-bit words with
 * the lowest word first. PowMod repeats MulMod, which builds a full product and lets Mod reduce it
 * by long division. Results end without zero words at the top, and zero is an empty vector;
 * comparison, bit length and division all depend on that form. Where a result cannot be built in
 * place, it is formed in scratch numbers owned by the destination, so two threads must not compute
 * into the same number at once.
 */
#include "BigNumber.h"

#include <bit>
#include <new>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Vakra {

namespace {
constexpr uint64_t kWordBase = uint64_t{1} << 32;
constexpr uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
constexpr uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
}  // namespace

// Each scratch number can grow a pool of its own when it is itself a destination, so nested calls
// do not all draw on these sixteen slots.
struct BigNumber::ScratchPool {
  static constexpr int kSize = 16;
  BigNumber numbers[kSize];
  int used = 0;
};

// Scratch numbers of one owner, taken in order and given back, in reverse, when the lease ends.
class BigNumber::Lease {
 public:
  // The pool is created on first use, so numbers that never need scratch space carry only a
  // pointer. Leases on one owner must end in the reverse order of their start, because the end
  // simply restores the old count: Mod takes two more while MulMod still holds its product.
  explicit Lease(BigNumber& owner) : owner_(owner) {
    if (owner_.scratch_ == nullptr) {
      owner_.scratch_ = new (QV_ALLOC(sizeof(ScratchPool))) ScratchPool();
    }
    first_ = owner_.scratch_->used;
  }
  ~Lease() { owner_.scratch_->used = first_; }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // A number comes back with whatever value its last user left in it, so set it before reading it.
  BigNumber& Take() {
    ScratchPool& pool = *owner_.scratch_;
    QV_ASSERT(pool.used < ScratchPool::kSize);
    return pool.numbers[pool.used++];
  }

 private:
  BigNumber& owner_;
  int first_;
};

BigNumber::BigNumber() = default;

// The pool was built with placement new, so its destructor has to run by hand before the memory
// goes back; that also frees the pools of the numbers inside.
BigNumber::~BigNumber() {
  if (scratch_ != nullptr) {
    scratch_->~ScratchPool();
    QV_FREE(scratch_);
  }
}

// Only the value is copied. Sharing the scratch pointer would make two destructors free one pool.
BigNumber::BigNumber(const BigNumber& other) : words_(other.words_) {}

BigNumber& BigNumber::operator=(const BigNumber& other) {
  if (this != &other) words_.assign(other.words_.begin(), other.words_.end());
  return *this;
}

// Bytes come lowest first. Five bytes make (5 + 3) / 4 = 2 words, and byte 4 lands in the low bits
// of word 1.
void BigNumber::Import(const uint8_t* bytes, size_t count) {
  words_.assign((count + 3) / 4, 0);
  for (size_t i = 0; i < count; ++i) words_[i / 4] |= uint32_t{bytes[i]} << (8 * (i % 4));
  Normalize();
}

// The low size bytes are written even when the number does not fit; false then says that the high
// part was cut off.
bool BigNumber::Export(uint8_t* buffer, size_t size) const {
  for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(GetWord(i / 4) >> (8 * (i % 4)));
  return (BitLength() + 7) / 8 <= size;
}

size_t BigNumber::BitLength() const {
  if (words_.empty()) return 0;
  return 32 * words_.size() - static_cast<size_t>(std::countl_zero(words_.back()));
}

void BigNumber::Normalize() {
  size_t size = words_.size();
  while (size > 0 && words_[size - 1] == 0) --size;
  words_.resize(size);
}

void BigNumber::SetOne() { SetWord(1); }

void BigNumber::SetWord(uint32_t value) {
  words_.clear();
  if (value != 0) words_.push_back(value);
}

// The longer number is the larger one only because neither has zero words at the top.
int BigNumber::Compare(const BigNumber& a, const BigNumber& b) {
  if (a.words_.size() != b.words_.size()) return a.words_.size() < b.words_.size() ? -1 : 1;
  for (size_t i = a.words_.size(); i-- > 0;) {
    if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i] ? -1 : 1;
  }
  return 0;
}

// A negative result cannot be represented, so a < b returns false and leaves this number as it
// was. After that check no borrow is left over at the top word.
bool BigNumber::Sub(const BigNumber& a, const BigNumber& b) {
  if (Compare(a, b) < 0) return false;
  // Word i of the result depends only on words i of the operands, so writing in place is safe.
  const size_t size = a.words_.size();
  const size_t bSize = b.words_.size();
  words_.resize(size);
  uint32_t borrow = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t difference = uint64_t{a.words_[i]} - (i < bSize ? b.words_[i] : 0) - borrow;
    words_[i] = Low(difference);
    // A difference below zero wraps around in 64 bits and sets the whole high half, so its lowest
    // bit is the borrow: 0 - 1 gives the word 0xFFFFFFFF and borrow 1.
    borrow = High(difference) & 1;
  }
  Normalize();
  return true;
}

void BigNumber::ShiftLeft(const BigNumber& a, size_t bits) {
  if (&a == this) {
    Lease lease(*this);
    BigNumber& result = lease.Take();
    result.ShiftLeft(a, bits);
    Swap(result);
    return;
  }
  if (a.IsZero()) {
    SetZero();
    return;
  }
  const size_t wordShift = bits / 32;
  const unsigned bitShift = bits % 32;
  const size_t size = a.words_.size();
  words_.assign(size + wordShift + 1, 0);
  for (size_t i = 0; i < size; ++i) {
    const uint64_t shifted = uint64_t{a.words_[i]} << bitShift;
    // The low half joins the bits carried up by the previous word, hence the OR; the high half
    // goes to a word not yet touched. Shifting 0x80000001 by 36 gives wordShift 1 and bitShift 4,
    // so word 1 becomes 0x10 and word 2 becomes 8.
    words_[i + wordShift] |= Low(shifted);
    words_[i + wordShift + 1] = High(shifted);
  }
  Normalize();
}

void BigNumber::ShiftRight(const BigNumber& a, size_t bits) {
  const size_t wordShift = bits / 32;
  const unsigned bitShift = bits % 32;
  const size_t size = a.words_.size();
  if (wordShift >= size) {
    SetZero();
    return;
  }
  // Word i of the result reads words i + wordShift and above only: in place from the bottom.
  const size_t resultSize = size - wordShift;
  if (words_.size() < resultSize) words_.resize(resultSize);  // never when this is a
  for (size_t i = 0; i < resultSize; ++i) {
    // Joining two words in 64 bits also covers bitShift 0, where moving the upper word left by 32
    // - bitShift would be an undefined 32-bit shift.
    const uint64_t pair = (uint64_t{a.GetWord(i + wordShift + 1)} << 32) | a.words_[i + wordShift];
    words_[i] = Low(pair >> bitShift);
  }
  // Cut only now: in place, the words above resultSize are still input to the loop.
  words_.resize(resultSize);
  Normalize();
}

void BigNumber::MulWord(const BigNumber& a, uint32_t word) {
  const size_t size = a.words_.size();
  words_.resize(size);
  uint32_t carry = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t product = uint64_t{a.words_[i]} * word + carry;
    words_[i] = Low(product);
    carry = High(product);
  }
  if (carry != 0) words_.push_back(carry);
  Normalize();
}

bool BigNumber::DivWord(const BigNumber& a, uint32_t word, uint32_t* remainder) {
  if (word == 0) return false;
  words_.resize(a.words_.size());
  uint64_t rest = 0;
  for (size_t i = a.words_.size(); i-- > 0;) {
    // rest is below word, so the quotient of this step always fits 32 bits.
    const uint64_t current = (rest << 32) | a.words_[i];
    words_[i] = Low(current / word);
    rest = current % word;
  }
  Normalize();
  if (remainder != nullptr) *remainder = Low(rest);
  return true;
}

void BigNumber::Mul(const BigNumber& a, const BigNumber& b) {
  if (&a == this || &b == this) {
    Lease lease(*this);
    BigNumber& result = lease.Take();
    result.Mul(a, b);
    Swap(result);
    return;
  }
  const size_t aSize = a.words_.size();
  const size_t bSize = b.words_.size();
  words_.assign(aSize + bSize, 0);
  for (size_t i = 0; i < aSize; ++i) {
    const uint64_t multiplier = a.words_[i];
    uint32_t carry = 0;
    uint32_t* row = words_.data() + i;
    for (size_t j = 0; j < bSize; ++j) {
      // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: no overflow.
      const uint64_t t = multiplier * b.words_[j] + row[j] + carry;
      row[j] = Low(t);
      carry = High(t);
    }
    // Earlier rows reached only up to row[bSize - 1], so this word is still zero and can be
    // assigned.
    row[bSize] = carry;
  }
  Normalize();
}

void BigNumber::Square(const BigNumber& a) {
  if (&a == this) {
    Lease lease(*this);
    BigNumber& result = lease.Take();
    result.Square(a);
    Swap(result);
    return;
  }
  const size_t size = a.words_.size();
  words_.assign(2 * size, 0);
  uint32_t* out = words_.data();
  // Every cross product a[i] a[j] (i < j) once, then doubled, then the squares a[i]^2.
  for (size_t i = 0; i < size; ++i) {
    const uint64_t multiplier = a.words_[i];
    uint32_t carry = 0;
    for (size_t j = i + 1; j < size; ++j) {
      const uint64_t t = multiplier * a.words_[j] + out[i + j] + carry;
      out[i + j] = Low(t);
      carry = High(t);
    }
    out[i + size] = carry;
  }
  // Doubling is a separate pass because twice a 64-bit cross product may not fit 64 bits. For the
  // words {1, 1} the cross product puts 1 in out[1], doubling makes it 2, and the squares add 1 to
  // out[0] and out[2]: {1, 2, 1}.
  uint32_t topBit = 0;
  for (size_t k = 0; k < 2 * size; ++k) {
    const uint32_t word = out[k];
    out[k] = (word << 1) | topBit;
    topBit = word >> 31;
  }
  uint64_t carry = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t square = uint64_t{a.words_[i]} * a.words_[i];
    uint64_t t = uint64_t{out[2 * i]} + Low(square) + carry;
    out[2 * i] = Low(t);
    t = uint64_t{out[2 * i + 1]} + High(square) + High(t);
    out[2 * i + 1] = Low(t);
    carry = High(t);
  }
  Normalize();
}

bool BigNumber::Mod(const BigNumber& a, const BigNumber& modulus) {
  if (modulus.IsZero()) return false;
  if (Compare(a, modulus) < 0) {
    *this = a;
    return true;
  }
  const size_t n = modulus.words_.size();
  // The long division below reads the divisor's second word, v[n - 2], so a one-word modulus goes
  // through DivWord.
  if (n == 1) {
    uint32_t remainder = 0;
    Lease lease(*this);
    lease.Take().DivWord(a, modulus.words_[0], &remainder);
    SetWord(remainder);
    return true;
  }

  // Long division with the divisor's top bit set, so that each estimated quotient word is at
  // most one too large after the two-word check (Knuth, TAOCP vol. 2, 4.3.1, algorithm D).
  Lease lease(*this);
  BigNumber& dividend = lease.Take();
  BigNumber& divisor = lease.Take();
  // Scaling both operands by the same power of two keeps the quotient and scales the remainder,
  // which the final ShiftRight undoes. A top word of 1 gives a shift of 31.
  const unsigned shift = static_cast<unsigned>(std::countl_zero(modulus.words_.back()));
  divisor.ShiftLeft(modulus, shift);
  dividend.ShiftLeft(a, shift);
  dividend.words_.resize(a.words_.size() + 1);  // one word above the top, zero or not
  uint32_t* u = dividend.words_.data();
  const uint32_t* v = divisor.words_.data();
  const uint64_t vTop = v[n - 1];
  const uint64_t vNext = v[n - 2];

  for (size_t j = dividend.words_.size() - n; j-- > 0;) {
    const uint64_t top = (uint64_t{u[j + n]} << 32) | u[j + n - 1];
    uint64_t quotient = top / vTop;
    uint64_t rest = top % vTop;
    // The first test also protects the second: with quotient below 2^32 its product with vNext
    // cannot overflow. Likewise the loop stops once rest needs more than 32 bits, as rest << 32
    // would lose its top.
    while (quotient >= kWordBase || quotient * vNext > ((rest << 32) | u[j + n - 2])) {
      --quotient;
      rest += vTop;
      if (rest >= kWordBase) break;
    }
    // u[j .. j + n] -= quotient * v
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t product = quotient * v[i] + carry;
      carry = High(product);
      const uint64_t difference = uint64_t{u[i + j]} - Low(product) - borrow;
      u[i + j] = Low(difference);
      borrow = High(difference) & 1;
    }
    const uint64_t difference = uint64_t{u[j + n]} - carry - borrow;
    u[j + n] = Low(difference);
    if ((High(difference) & 1) != 0) {
      // The estimate was one too large: add the divisor back once.
      uint32_t addCarry = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t sum = uint64_t{u[i + j]} + v[i] + addCarry;
        u[i + j] = Low(sum);
        addCarry = High(sum);
      }
      // The carry out of this word is dropped on purpose; it cancels the borrow that made the
      // difference negative.
      u[j + n] += addCarry;
    }
  }
  dividend.words_.resize(n);
  dividend.Normalize();
  ShiftRight(dividend, shift);
  return true;
}

// The product is formed in scratch, so this number may also be a, b or the modulus.
bool BigNumber::MulMod(const BigNumber& a, const BigNumber& b, const BigNumber& modulus) {
  if (modulus.IsZero()) return false;
  Lease lease(*this);
  BigNumber& product = lease.Take();
  if (&a == &b) {
    product.Square(a);
  } else {
    product.Mul(a, b);
  }
  return Mod(product, modulus);
}

// Nothing is written to this number before the final Swap, so it may be any of the operands. The
// results of the inner calls need no check, since a zero modulus is their only failure and is
// refused here.
bool BigNumber::PowMod(const BigNumber& base, const BigNumber& exponent, const BigNumber& modulus) {
  if (modulus.IsZero()) return false;
  Lease lease(*this);
  // powers[d] = base^d mod modulus for the two-bit digits d = 1, 2, 3.
  BigNumber* powers[4] = {nullptr, &lease.Take(), &lease.Take(), &lease.Take()};
  BigNumber& result = lease.Take();
  powers[1]->Mod(base, modulus);
  powers[2]->MulMod(*powers[1], *powers[1], modulus);
  powers[3]->MulMod(*powers[2], *powers[1], modulus);

  result.SetOne();
  // Gives 0 for modulus 1, and is the answer for a zero exponent, where the loop does not run.
  result.Mod(result, modulus);
  bool started = false;
  // Digits go from the top down, 16 to a word; two squarings raise the result to the fourth power
  // before the next digit is multiplied in. Exponent 13 has the digits 3 and 1: base^3, then
  // base^12, then base^13.
  for (size_t digit = (exponent.BitLength() + 1) / 2; digit-- > 0;) {
    const unsigned value = (exponent.GetWord(digit / 16) >> (2 * (digit % 16))) & 3;
    if (started) {
      result.MulMod(result, result, modulus);
      result.MulMod(result, result, modulus);
    }
    if (value != 0) {
      if (started) {
        result.MulMod(result, *powers[value], modulus);
      } else {
        result = *powers[value];
      }
      started = true;
    }
  }
  Swap(result);
  return true;
}

}  // namespace Quorvane::Vakra
