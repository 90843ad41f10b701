/*
 * Turns little-endian key bytes into two big numbers and raises an input to the key's exponent
 * modulo its modulus.
 */
#include "RSAPublicKey.h"

namespace Quorvane::Vakra {

void ImportRSAPublicKey(RSAPublicKey& key, const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                        size_t exponentLength) {
  key.modulus.Import(modulus, modulusLength);
  key.exponent.Import(exponent, exponentLength);
}

bool ApplyRSAPublicKey(const RSAPublicKey& key, const uint8_t* input, size_t length, uint8_t* output) {
  BigNumber value;
  value.Import(input, length);
  if (BigNumber::Compare(value, key.modulus) >= 0) return false;
  // value can be both base and result because PowMod accepts its own number among its operands.
  if (!value.PowMod(value, key.exponent, key.modulus)) return false;
  return value.Export(output, length);
}

}  // namespace Quorvane::Vakra
