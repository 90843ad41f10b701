// RSA keys made by libcrypto at run time, and strong-signature blocks signed with them, for the
// tests and benchmarks that check archive signatures. Header only: include it only from targets
// that link OpenSSL::Crypto.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StrongSignature.h"

namespace QuorvaneTest {

class RsaTestKey {
 public:
  // A modulus of exactly bits bits (a multiple of 16, at least 32) from two primes of half the
  // size with their two top bits set, exponent 65537.
  explicit RsaTestKey(int bits) {
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    for (;;) {
      Bn p = New(), q = New(), p1 = New(), q1 = New(), phi = New();
      if (BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr) != 1 ||
          BN_generate_prime_ex(q.get(), bits / 2, 0, nullptr, nullptr, nullptr) != 1) {
        throw std::runtime_error("prime generation failed");
      }
      if (BN_cmp(p.get(), q.get()) == 0) continue;
      BN_mul(n_.get(), p.get(), q.get(), ctx.get());
      if (BN_num_bits(n_.get()) != bits) continue;
      BN_sub(p1.get(), p.get(), BN_value_one());
      BN_sub(q1.get(), q.get(), BN_value_one());
      BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
      BN_set_word(e_.get(), 65537);
      if (BN_mod_inverse(d_.get(), e_.get(), phi.get(), ctx.get()) != nullptr) break;
    }
  }

  size_t ModulusLength() const { return static_cast<size_t>(BN_num_bytes(n_.get())); }
  std::vector<uint8_t> Modulus() const { return LittleEndian(n_.get(), ModulusLength()); }
  std::vector<uint8_t> Exponent() const { return LittleEndian(e_.get(), static_cast<size_t>(BN_num_bytes(e_.get()))); }

  // block ^ d mod n for a block of modulus length, least significant byte first both ways.
  std::vector<uint8_t> Sign(const std::vector<uint8_t>& block) const {
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    Bn m(BN_lebin2bn(block.data(), static_cast<int>(block.size()), nullptr), BN_free);
    Bn s = New();
    BN_mod_exp(s.get(), m.get(), d_.get(), n_.get(), ctx.get());
    return LittleEndian(s.get(), ModulusLength());
  }

  // "KSGN" and the signature of the SHA-1 of the signed bytes (computed by libcrypto), in the
  // block layout of the archive library.
  std::string StrongSignatureBlock(const std::string& signedBytes) const {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(signedBytes.data(), signedBytes.size(), digest, &digestSize, EVP_sha1(), nullptr);
    std::vector<uint8_t> block(ModulusLength(), Quorvane::Vakra::kSignatureFillerByte);
    if (block.size() <= digestSize) return {};
    std::copy(digest, digest + digestSize, block.begin());
    block.back() = Quorvane::Vakra::kSignatureEndByte;
    const std::vector<uint8_t> signature = Sign(block);
    return "KSGN" + std::string(signature.begin(), signature.end());
  }

 private:
  using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  using Ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
  static Bn New() { return Bn(BN_new(), BN_free); }
  static std::vector<uint8_t> LittleEndian(const BIGNUM* n, size_t length) {
    std::vector<uint8_t> bytes(length);
    BN_bn2lebinpad(n, bytes.data(), static_cast<int>(length));
    return bytes;
  }

  Bn n_ = New();
  Bn e_ = New();
  Bn d_ = New();
};

}  // namespace QuorvaneTest
