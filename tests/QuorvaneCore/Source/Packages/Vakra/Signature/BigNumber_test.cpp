// BigNumber against libcrypto's BIGNUM on random values, with words chosen to reach the edges of
// the arithmetic (all ones, top bit only, zero runs), and with results written over operands.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BigNumber.h"
#include "RSAPublicKey.h"

using Quorvane::Vakra::BigNumber;

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr NewBn() { return BnPtr(BN_new(), BN_free); }

std::vector<uint8_t> Bytes(const BigNumber& n) {
  // Four bytes a word hold the whole value. Zero has no words, so the buffer is empty and Export
  // is expected to accept a length of 0.
  std::vector<uint8_t> bytes(n.WordCount() * 4);
  EXPECT_TRUE(n.Export(bytes.data(), bytes.size()));
  return bytes;
}

BnPtr ToBn(const BigNumber& n) {
  // Export writes the lowest byte first, which is the order BN_lebin2bn reads.
  const std::vector<uint8_t> bytes = Bytes(n);
  return BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free);
}

std::string Hex(const BIGNUM* n) {
  // BN_bn2hex allocates the text, so it is copied before being freed. It writes whole bytes: the
  // value 1 comes out as "01".
  char* text = BN_bn2hex(n);
  std::string out = text;
  OPENSSL_free(text);
  return out;
}

// Both sides of a comparison go through libcrypto's formatting, so equal values give equal text.
std::string Hex(const BigNumber& n) { return Hex(ToBn(n).get()); }

// Source of repeatable operands: the seed fixes the generator, so a failing round can be run
// again.
class Values {
 public:
  explicit Values(uint64_t seed) : random_(seed) {}

  // Up to maxWords words, each random, 0, all ones, the top bit alone or 1.
  BigNumber Number(size_t maxWords, bool nonZero = false) {
    for (;;) {
      // At least one word is drawn when zero is not wanted, but all the words drawn may still be
      // 0. The loop then draws again.
      const size_t words = std::uniform_int_distribution<size_t>(nonZero ? 1 : 0, maxWords)(random_);
      std::vector<uint8_t> bytes(words * 4);
      for (size_t i = 0; i < words; ++i) {
        uint32_t word = static_cast<uint32_t>(random_());
        // Four of the eight cases replace the random word, so about half the words sit on an edge
        // and long carries and borrows turn up often.
        switch (random_() % 8) {
          case 0: word = 0; break;
          case 1: word = 0xFFFFFFFF; break;
          case 2: word = 0x80000000; break;
          case 3: word = 1; break;
          default: break;
        }
        // The lowest byte goes first, as Import expects: 0x80000000 is stored as 00 00 00 80.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
      }
      BigNumber n;
      n.Import(bytes.data(), bytes.size());
      if (!nonZero || !n.IsZero()) return n;
    }
  }
  // Setting the lowest bit keeps the word from being zero, so it can serve as a divisor.
  uint32_t Word() { return random_() % 4 == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(random_()) | 1; }
  size_t Below(size_t limit) { return static_cast<size_t>(random_() % limit); }

 private:
  std::mt19937_64 random_;
};

}  // namespace

TEST(BigNumber, ImportExportAndNormalisation) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00};
  BigNumber n;
  n.Import(bytes, sizeof bytes);
  EXPECT_EQ(n.WordCount(), 2u);  // the zero bytes at the top leave no words
  EXPECT_EQ(n.GetWord(0), 0x04030201u);
  EXPECT_EQ(n.GetWord(1), 0x05u);
  EXPECT_EQ(n.GetWord(7), 0u);
  // The low word counts in full and the 5 above it takes 3 bits: 32 + 3 = 35.
  EXPECT_EQ(n.BitLength(), 35u);

  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(n.Export(out, sizeof out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  // 35 bits fit in 5 bytes, so the length is judged by the value and not by its two whole words.
  EXPECT_TRUE(n.Export(out, 5));
  EXPECT_FALSE(n.Export(out, 4));  // does not fit

  BigNumber zero;
  // The four bytes from index 5 on are all zero.
  zero.Import(bytes + 5, 4);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(BigNumber::Compare(zero, BigNumber()), 0);
  BigNumber one;
  one.SetOne();
  EXPECT_EQ(BigNumber::Compare(zero, one), -1);
  EXPECT_EQ(BigNumber::Compare(n, one), 1);
  EXPECT_FALSE(zero.Sub(one, n));  // a negative result is refused
  // The refused subtraction left its destination as it was.
  EXPECT_TRUE(zero.IsZero());

  uint32_t remainder = 7;
  EXPECT_FALSE(n.DivWord(n, 0, &remainder));
  // A refused division does not touch the remainder.
  EXPECT_EQ(remainder, 7u);
  EXPECT_FALSE(n.Mod(n, zero));
  EXPECT_FALSE(n.PowMod(n, one, zero));
  // n was the destination of all three refused calls and still holds its value.
  EXPECT_EQ(n.GetWord(0), 0x04030201u);
}

TEST(BigNumber, ArithmeticMatchesLibcrypto) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  Values values(20240611);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const BigNumber a = values.Number(70);
    const BigNumber b = values.Number(70);
    // The modulus must not be zero, since Mod refuses that. Its length is drawn separately, so the
    // dividend may be shorter, equal or longer.
    const BigNumber m = values.Number(66, true);
    const BnPtr bnA = ToBn(a), bnB = ToBn(b), bnM = ToBn(m);
    BnPtr expected = NewBn();
    BigNumber r;

    ASSERT_EQ(BigNumber::Compare(a, b), BN_cmp(bnA.get(), bnB.get()));

    BN_mul(expected.get(), bnA.get(), bnB.get(), ctx.get());
    r.Mul(a, b);
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "mul";

    BN_sqr(expected.get(), bnA.get(), ctx.get());
    r.Square(a);
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "square";

    BN_mod(expected.get(), bnA.get(), bnM.get(), ctx.get());
    ASSERT_TRUE(r.Mod(a, m));
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "mod";

    BigNumber product;
    product.Mul(a, b);
    // The mod step above overwrote expected, so the product is computed again before it is
    // reduced.
    BN_mul(expected.get(), bnA.get(), bnB.get(), ctx.get());
    BN_mod(expected.get(), expected.get(), bnM.get(), ctx.get());
    ASSERT_TRUE(r.Mod(product, m));  // a dividend about twice the divisor's length
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "mod of product";
    // expected still holds a * b mod m, so the one-step form is held to the same value.
    ASSERT_TRUE(r.MulMod(a, b, m));
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "mulmod";

    // 0 to 199 bits covers no shift, whole words and parts of words. Shifting right by more than
    // the length of a must give zero.
    const size_t bits = values.Below(200);
    BN_lshift(expected.get(), bnA.get(), static_cast<int>(bits));
    r.ShiftLeft(a, bits);
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "shift left " << bits;
    BN_rshift(expected.get(), bnA.get(), static_cast<int>(bits));
    r.ShiftRight(a, bits);
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "shift right " << bits;

    const uint32_t word = values.Word();
    // BN_mul_word works in place, so it gets a copy of a.
    BN_copy(expected.get(), bnA.get());
    BN_mul_word(expected.get(), word);
    r.MulWord(a, word);
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "mul word";
    BN_copy(expected.get(), bnA.get());
    // BN_div_word leaves the quotient in expected and returns the remainder.
    const BN_ULONG expectedRemainder = BN_div_word(expected.get(), word);
    uint32_t remainder = 0;
    ASSERT_TRUE(r.DivWord(a, word, &remainder));
    ASSERT_EQ(Hex(r), Hex(expected.get())) << "div word";
    ASSERT_EQ(remainder, expectedRemainder);

    // Sub refuses a negative result, so it is compared only where a is at least b.
    if (BN_cmp(bnA.get(), bnB.get()) >= 0) {
      BN_sub(expected.get(), bnA.get(), bnB.get());
      ASSERT_TRUE(r.Sub(a, b));
      ASSERT_EQ(Hex(r), Hex(expected.get())) << "sub";
    }
  }
}

TEST(BigNumber, ResultsWrittenOverOperands) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  Values values(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const BigNumber a = values.Number(40);
    const BigNumber m = values.Number(20, true);
    const BnPtr bnA = ToBn(a), bnM = ToBn(m);
    BnPtr expected = NewBn();
    BigNumber x = a;

    BN_sqr(expected.get(), bnA.get(), ctx.get());
    // The destination is also both factors, so writing result words before the operands have been
    // read would spoil the product. x is set back to a before each of the next operations.
    x.Mul(x, x);
    ASSERT_EQ(Hex(x), Hex(expected.get()));
    x = a;
    x.Square(x);
    ASSERT_EQ(Hex(x), Hex(expected.get()));

    BN_mod(expected.get(), bnA.get(), bnM.get(), ctx.get());
    x = a;
    ASSERT_TRUE(x.Mod(x, m));
    ASSERT_EQ(Hex(x), Hex(expected.get()));
    BigNumber modulus = m;
    // Here the destination is the divisor, which the division needs until its end.
    ASSERT_TRUE(modulus.Mod(a, modulus));
    ASSERT_EQ(Hex(modulus), Hex(expected.get()));

    BN_mod_sqr(expected.get(), bnA.get(), bnM.get(), ctx.get());
    x = a;
    ASSERT_TRUE(x.MulMod(x, x, m));
    ASSERT_EQ(Hex(x), Hex(expected.get()));

    // 37 bits is one whole word and 5 bits, so words move and bits cross word borders.
    BN_lshift(expected.get(), bnA.get(), 37);
    x = a;
    x.ShiftLeft(x, 37);
    ASSERT_EQ(Hex(x), Hex(expected.get()));
    // x still holds the left shift, so shifting back must give exactly a.
    x.ShiftRight(x, 37);
    ASSERT_EQ(Hex(x), Hex(bnA.get()));

    BigNumber exponent = values.Number(3);
    BnPtr bnE = ToBn(exponent);
    BN_mod_exp(expected.get(), bnA.get(), bnE.get(), bnM.get(), ctx.get());
    // The exponent is overwritten by the result, although its bits are needed through the whole
    // computation.
    ASSERT_TRUE(exponent.PowMod(a, exponent, m));
    ASSERT_EQ(Hex(exponent), Hex(expected.get()));
  }
}

TEST(BigNumber, PowModMatchesLibcrypto) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  Values values(99);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const BigNumber base = values.Number(70);
    // Every tenth round allows up to 64 words, or 2048 bits. The cost grows with the exponent's
    // length, so the other rounds stay at 4 words.
    const BigNumber exponent = values.Number(round % 10 == 0 ? 64 : 4);
    // The modulus may be even, so a method that works only for odd ones would fail here.
    const BigNumber m = values.Number(64, true);
    const BnPtr bnBase = ToBn(base), bnE = ToBn(exponent), bnM = ToBn(m);
    BnPtr expected = NewBn();
    BN_mod_exp(expected.get(), bnBase.get(), bnE.get(), bnM.get(), ctx.get());
    BigNumber r;
    ASSERT_TRUE(r.PowMod(base, exponent, m));
    ASSERT_EQ(Hex(r), Hex(expected.get())) << Hex(base) << " ^ " << Hex(exponent) << " mod " << Hex(m);
  }

  BigNumber one, zero, seven, r;
  one.SetOne();
  seven.SetWord(7);
  ASSERT_TRUE(r.PowMod(seven, zero, seven));  // x^0 = 1 ...
  EXPECT_EQ(Hex(r), "01");
  ASSERT_TRUE(r.PowMod(seven, zero, one));  // ... reduced modulo 1
  EXPECT_TRUE(r.IsZero());
  ASSERT_TRUE(r.PowMod(zero, seven, seven));
  EXPECT_TRUE(r.IsZero());
}

TEST(BigNumber, PublicKeyRefusesInputsNotBelowTheModulus) {
  Quorvane::Vakra::RSAPublicKey key;
  const uint8_t modulus[] = {0x21, 0x00, 0x00, 0x80};  // 0x80000021
  const uint8_t exponent[] = {0x03};
  Quorvane::Vakra::ImportRSAPublicKey(key, modulus, 4, exponent, 1);
  uint8_t out[4];
  const uint8_t two[] = {0x02, 0, 0, 0};
  ASSERT_TRUE(Quorvane::Vakra::ApplyRSAPublicKey(key, two, 4, out));
  // 2^3 = 8 is below the modulus, so nothing is reduced. The output has the modulus's length,
  // lowest byte first.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{8, 0, 0, 0}));
  // The modulus itself is the smallest input that is refused; the next one is larger by 1.
  EXPECT_FALSE(Quorvane::Vakra::ApplyRSAPublicKey(key, modulus, 4, out));
  const uint8_t above[] = {0x22, 0x00, 0x00, 0x80};
  EXPECT_FALSE(Quorvane::Vakra::ApplyRSAPublicKey(key, above, 4, out));
}
