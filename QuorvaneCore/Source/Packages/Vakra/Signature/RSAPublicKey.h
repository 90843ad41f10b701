// An RSA public key and its one operation, as the signature check uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BigNumber.h"

namespace Quorvane::Vakra {

struct RSAPublicKey {
  BigNumber modulus;
  BigNumber exponent;
};

// Both numbers from bytes stored least significant first.
void ImportRSAPublicKey(RSAPublicKey& key, const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                        size_t exponentLength);

// output = input ^ exponent mod modulus, as length bytes least significant first (zero above).
// False when the input, read as length bytes least significant first, is not below the modulus
// (no signature of the key is), or when the result does not fit length bytes.
bool ApplyRSAPublicKey(const RSAPublicKey& key, const uint8_t* input, size_t length, uint8_t* output);

}  // namespace Quorvane::Vakra
