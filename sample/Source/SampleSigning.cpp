/*
 * Signs an archive file by appending an RSA signature of the SHA-1 digest of its bytes and a given
 * text. Big numbers are arrays of 64-bit limbs with the least significant limb first; hex and byte
 * strings are converted to that form, raised to the private exponent by Montgomery multiplication,
 * and turned back into bytes. The public half of the key is handed out in the same low-byte-first
 * order as the signature.
 */
#include "Sample/SampleSigning.h"

#include <array>
#include <cstring>

#include "Quorvane/Sys/Hash.h"
#include "Sample/MediaTools.h"

namespace QuorvaneSample {

namespace {

// Most significant digit first.
constexpr char kModulusHex[] =
    "9734836cc21740340723e09398fb74b6d95be4d1a18830eebc3b7fc03a06f3c32866e0d377dfda054e0d0cc483dd8764"
    "c88a6a8007959d800cbd4416afa43d4dd5574fd744dc536ed9f376bcfee2165cc0ab1a21a2d96d1d0729d80e3a9f1c74"
    "4d23c698d5686a9bfc74933a297b2569236f5f280d5e0345fc916342dc0c489a29ac7134fe89db53ad5abcdc8a853ae1"
    "3fc84747db78f5ad30472461cd56af53d51614b7c70a2c009b3ca5727f4bd72566ebe1a2be0526f81b95b72914744b43"
    "5358233f220be038e018cf8edaf314784e55f3fa7f83fd05ba9502c85e373c25663bf75231daa88c3cef966f89e344aa"
    "2b7dd38800350423f42ae09b11632073";
// The number of digits need not be a multiple of 16, because FromHex places digits from the end of
// the string.
constexpr char kPrivateExponentHex[] =
    "2eb54eea5504367c4258647900876ceb489cef43f29d678d0b22361fb03392630eeff8cd272c44184905aefa65ae7ab3"
    "05c662bc939b35c0e6fb56cecb3cc2a00a227032adf14e817af58f439c58de1f9278154c05171ba5b71f2df390e51903"
    "810a675a1885aa75eeb82762c1bd9d9c11aafa8bb66efc3714031bd4fd1b14b1eabbab873a1f87e0727d60063723dead"
    "23127b65f450a8532b4edd2fdb647cdec5227c68cadfc8016454ca58ff28a5ee118cbafd5637179eb87521f41bcf1ebe"
    "d3b0803c79a9b36a6eced5633d92dfa4624caf92cbbaf7178d61aeb3ee5155dabb209f84cfde2badedbc336378fb2008"
    "ff6e442fd6cd0f301556401714197c5";
constexpr uint32_t kPublicExponent = 65537;

// 32 limbs of 64 bits are 256 bytes, the length of the modulus, the block and the signature.
constexpr size_t kLimbs = 32;  // 2048 bits in 64-bit limbs
using Number = std::array<uint64_t, kLimbs>;

// The signed block, as the archive library checks it: the digest first, 0xBB filler, 0x0B last.
constexpr uint8_t kFillerByte = 0xBB;
// As the last byte of the block it is the most significant one. Being below the modulus's top byte
// 0x97, it keeps the block smaller than the modulus, as Power requires.
constexpr uint8_t kEndByte = 0x0B;

// Digit i from the right goes to limb i / 16, shifted by 4 * (i % 16); digit 17 lands in limb 1,
// bits 4 to 7. Accepts lower-case digits only, and at most 512 of them, since the index is not
// checked.
Number FromHex(const char* hex) {
  Number number{};
  const size_t digits = std::strlen(hex);
  for (size_t i = 0; i < digits; ++i) {
    const char c = hex[digits - 1 - i];
    const uint64_t value = c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
    number[i / 16] |= value << (4 * (i % 16));
  }
  return number;
}

// Byte 9 goes to limb 1, shifted by 8. Short input leaves the upper limbs zero, and bytes after
// the first 256 are ignored.
Number FromBytes(const std::vector<uint8_t>& bytes) {
  Number number{};
  for (size_t i = 0; i < bytes.size() && i < 8 * kLimbs; ++i) number[i / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (i % 8));
  return number;
}

std::vector<uint8_t> ToBytes(const Number& number) {
  std::vector<uint8_t> bytes(8 * kLimbs);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(number[i / 8] >> (8 * (i % 8)));
  return bytes;
}

// Compares from the top limb down, so the first difference decides. Equal numbers give true, which
// makes a value equal to the modulus reduce to zero.
bool AtLeast(const Number& a, const Number& b) {
  for (size_t i = kLimbs; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// Works modulo 2^2048 and drops the final borrow. Callers rely on that when the true value has one
// more bit than the array holds.
void Subtract(Number& a, const Number& b) {
  unsigned __int128 borrow = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const unsigned __int128 difference = static_cast<unsigned __int128>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint64_t>(difference);
    borrow = (difference >> 64) != 0 ? 1 : 0;
  }
}

// Modular arithmetic in Montgomery form over an odd modulus of kLimbs limbs.
class Montgomery {
 public:
  explicit Montgomery(const Number& modulus) : n_(modulus) {
    uint64_t inverse = 1;  // Newton's iteration doubles the correct low bits each round
    // For an odd number, 1 is an inverse in the lowest bit; six rounds extend this to 2, 4, 8, 16,
    // 32 and 64 bits.
    for (int i = 0; i < 6; ++i) inverse *= 2 - modulus[0] * inverse;
    nPrime_ = 0 - inverse;
    // R^2 mod n, by doubling 1 2 * 64 * kLimbs times.
    Number x{};
    x[0] = 1;
    for (size_t i = 0; i < 2 * 64 * kLimbs; ++i) {
      const bool carry = (x[kLimbs - 1] >> 63) != 0;
      // Goes from the top limb down, so that each limb takes the high bit of its neighbour before
      // that one is shifted.
      for (size_t j = kLimbs; j-- > 1;) x[j] = x[j] << 1 | x[j - 1] >> 63;
      x[0] <<= 1;
      // The value was below n, so its double is below 2n and one subtraction is enough.
      if (carry || AtLeast(x, n_)) Subtract(x, n_);
    }
    rSquared_ = x;
  }

  // a * b / R mod n.
  Number Multiply(const Number& a, const Number& b) const {
    uint64_t t[kLimbs + 2] = {};
    for (size_t i = 0; i < kLimbs; ++i) {
      unsigned __int128 carry = 0;
      for (size_t j = 0; j < kLimbs; ++j) {
        // Cannot overflow: (2^64 - 1)^2 + 2 * (2^64 - 1) is exactly 2^128 - 1.
        const unsigned __int128 sum = static_cast<unsigned __int128>(a[j]) * b[i] + t[j] + carry;
        t[j] = static_cast<uint64_t>(sum);
        carry = sum >> 64;
      }
      unsigned __int128 sum = static_cast<unsigned __int128>(t[kLimbs]) + carry;
      t[kLimbs] = static_cast<uint64_t>(sum);
      t[kLimbs + 1] = static_cast<uint64_t>(sum >> 64);
      // This m makes the lowest limb of t + m * n zero. Only its carry is kept, and the loop
      // stores each limb one place lower, which is the division by 2^64.
      const uint64_t m = t[0] * nPrime_;
      carry = (static_cast<unsigned __int128>(m) * n_[0] + t[0]) >> 64;
      for (size_t j = 1; j < kLimbs; ++j) {
        sum = static_cast<unsigned __int128>(m) * n_[j] + t[j] + carry;
        t[j - 1] = static_cast<uint64_t>(sum);
        carry = sum >> 64;
      }
      sum = static_cast<unsigned __int128>(t[kLimbs]) + carry;
      t[kLimbs - 1] = static_cast<uint64_t>(sum);
      t[kLimbs] = t[kLimbs + 1] + static_cast<uint64_t>(sum >> 64);
    }
    Number result;
    std::memcpy(result.data(), t, sizeof result);
    // With both factors below n the result is below 2n, so a single subtraction brings it into
    // range.
    if (t[kLimbs] != 0 || AtLeast(result, n_)) Subtract(result, n_);
    return result;
  }

  // base ^ exponent mod n, base below n.
  Number Power(const Number& base, const Number& exponent) const {
    Number one{};
    one[0] = 1;
    const Number montgomeryBase = Multiply(base, rSquared_);
    Number result = Multiply(one, rSquared_);
    // Squares for each bit from the top and multiplies where the bit is set. For exponent 5,
    // binary 101, the result goes from 1 to b, b^2, b^4 and then b^5; leading zeros just square
    // one.
    for (size_t bit = 64 * kLimbs; bit-- > 0;) {
      result = Multiply(result, result);
      if ((exponent[bit / 64] >> (bit % 64)) & 1) result = Multiply(result, montgomeryBase);
    }
    // Multiplying by plain one divides out R and leaves Montgomery form.
    return Multiply(result, one);
  }

 private:
  Number n_;
  Number rSquared_;
  uint64_t nPrime_;
};

}  // namespace

std::vector<uint8_t> SampleKeyModulus() { return ToBytes(FromHex(kModulusHex)); }

// 65537 is 0x010001, so the bytes are 1, 0, 1.
std::vector<uint8_t> SampleKeyExponent() {
  return {static_cast<uint8_t>(kPublicExponent), static_cast<uint8_t>(kPublicExponent >> 8),
          static_cast<uint8_t>(kPublicExponent >> 16)};
}

// The text enters the digest but is not written to the file. Call this once per finished archive:
// a second call would hash the first signature as well and append another. An empty or unreadable
// file gives false.
bool SignArchiveFile(const std::string& path, const std::string& text) {
  const std::string bytes = ReadBytes(path);
  if (bytes.empty()) return false;
  Quorvane::Hash::SHA1Context context;
  Quorvane::Hash::SHA1Init(&context);
  Quorvane::Hash::SHA1Update(&context, bytes.data(), bytes.size());
  Quorvane::Hash::SHA1Update(&context, text.data(), text.size());
  uint8_t digest[Quorvane::Hash::kSHA1DigestSize];
  Quorvane::Hash::SHA1Final(&context, digest);

  // The 256 bytes are 20 of digest, 235 of filler and the end byte.
  std::vector<uint8_t> block(8 * kLimbs, kFillerByte);
  std::memcpy(block.data(), digest, sizeof digest);
  block.back() = kEndByte;
  const Montgomery arithmetic(FromHex(kModulusHex));
  const std::vector<uint8_t> signature = ToBytes(arithmetic.Power(FromBytes(block), FromHex(kPrivateExponentHex)));
  // The file grows by 260 bytes, the four-byte tag and the signature.
  std::string signed_ = bytes + "KSGN";
  signed_.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  return WriteBytes(path, signed_);
}

}  // namespace QuorvaneSample
